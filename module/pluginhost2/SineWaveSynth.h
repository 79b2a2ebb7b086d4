#pragma once

#include "module/core/ProcessorDefaults.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace zel
{
// The built-in "Sine Wave Synth": eight sine voices played by MIDI notes.
//
// Threading contract: processBlock on the rendering thread (the synthesiser
// takes its own lock, which nothing else holds while the graph renders);
// construction and preparation on the message thread. No state.
class SineWaveSynth final : public ProcessorDefaults<>
{
public:
    SineWaveSynth();

    struct SineWaveSound final : public juce::SynthesiserSound
    {
        bool appliesToNote (int) override { return true; }
        bool appliesToChannel (int) override { return true; }
    };

    struct SineWaveVoice final : public juce::SynthesiserVoice
    {
        bool canPlaySound (juce::SynthesiserSound* sound) override;
        void startNote (int note, float velocity, juce::SynthesiserSound*, int) override;
        void stopNote (float, bool allowTailOff) override;
        void pitchWheelMoved (int) override {}
        void controllerMoved (int, int) override {}
        void renderNextBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples) override;
        using juce::SynthesiserVoice::renderNextBlock;

    private:
        double phase = 0.0, step = 0.0, level = 0.0, tail = 0.0;
    };

    const juce::String getName() const override { return "Sine Wave Synth"; }
    void prepareToPlay (double sampleRate, int) override { synth.setCurrentPlaybackSampleRate (sampleRate); }
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }

private:
    juce::Synthesiser synth;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SineWaveSynth)
};
} // namespace zel
