/*
 * Plays MIDI notes as sine tones on eight voices, mixed by a JUCE synthesiser into a stereo
 * output. startNote sets a voice's pitch and level, renderNextBlock adds its samples, and a note
 * released with a tail fades out there before the voice is freed. A step of zero marks a voice
 * with nothing to render.
 */
#include "SineWaveSynth.h"

#include <cmath>

namespace zel
{
SineWaveSynth::SineWaveSynth() : ProcessorDefaults (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    for (int i = 0; i < 8; ++i)
        synth.addVoice (new SineWaveVoice());
    synth.addSound (new SineWaveSound());
}

void SineWaveSynth::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // The voices add to what the buffer already holds, so old samples must go first.
    buffer.clear();
    synth.renderNextBlock (buffer, midi, 0, buffer.getNumSamples());
    buffer.applyGain (0.8f);
}

bool SineWaveSynth::SineWaveVoice::canPlaySound (juce::SynthesiserSound* sound)
{
    return dynamic_cast<SineWaveSound*> (sound) != nullptr;
}

void SineWaveSynth::SineWaveVoice::startNote (int note, float velocity, juce::SynthesiserSound*, int)
{
    phase = 0.0;
    tail = 0.0;
    level = velocity * 0.15;
    // Note 69 gives 440 Hz; 12 notes higher, 81 gives 880 Hz.
    const double hz = 440.0 * std::pow (2.0, (note - 69) / 12.0);
    // Without a playback rate there is nothing to play at.
    step = getSampleRate() > 0.0 ? juce::MathConstants<double>::twoPi * hz / getSampleRate() : 0.0;
}

void SineWaveSynth::SineWaveVoice::stopNote (float, bool allowTailOff)
{
    if (allowTailOff)
    {
        // A repeated release must not restart a fade already under way.
        if (tail == 0.0)
            tail = 1.0;
        return;
    }
    clearCurrentNote();
    step = 0.0;
}

void SineWaveSynth::SineWaveVoice::renderNextBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples)
{
    if (step == 0.0)
        return;
    const int channels = output.getNumChannels();
    for (int i = startSample; i < startSample + numSamples; ++i)
    {
        const double value = std::sin (phase) * level * (tail > 0.0 ? tail : 1.0);
        for (int c = 0; c < channels; ++c)
            output.addSample (c, i, (float) value);
        phase += step;
        if (tail > 0.0)
        {
            // Starting at 1.0, the fade passes 0.005 after 528 samples, about 12 ms at 44.1 kHz.
            tail *= 0.99;
            if (tail <= 0.005)
            {
                clearCurrentNote();
                step = 0.0;
                return;
            }
        }
    }
}
} // namespace zel
