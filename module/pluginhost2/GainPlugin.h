#pragma once

#include "module/core/ProcessorDefaults.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace zel
{
// The built-in "Gain Plugin": a linear gain, a second gain in decibels and a
// phase switch; a MIDI controller can drive the linear gain, and "learn"
// binds the next controller seen.
//
// Threading contract: processBlock on the rendering thread (OBS audio thread
// or a real-time worker) reads the parameters' atomic values and hands MIDI
// results to the message thread only through the atomics below; the 30 ms
// timer on the message thread writes the parameters with host notification.
// No locks. Construction, preparation, state and the editor: message thread.
class GainPlugin final : public ProcessorDefaults<>,
                         private juce::Timer
{
public:
    GainPlugin();
    ~GainPlugin() override;

    const juce::String getName() const override { return "Gain Plugin"; }
    void prepareToPlay (double sampleRate, int blockSize) override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    bool acceptsMidi() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    const juce::String getProgramName (int) override { return "None"; }
    void getStateInformation (juce::MemoryBlock& data) override;
    void setStateInformation (const void* data, int size) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState& getParameterState() noexcept { return state; }

    // Runs the timer's hand-over at once (the timer calls it every 30 ms).
    void applyMidiResults() { timerCallback(); }

private:
    void timerCallback() override;

    juce::AudioProcessorValueTreeState state;
    std::atomic<float>* gain = nullptr;
    std::atomic<float>* midiOn = nullptr;
    std::atomic<float>* channel = nullptr;
    std::atomic<float>* controller = nullptr;
    std::atomic<float>* learn = nullptr;
    std::atomic<float>* gainDb = nullptr;
    std::atomic<float>* invert = nullptr;
    juce::RangedAudioParameter* gainParameter = nullptr;
    juce::RangedAudioParameter* channelParameter = nullptr;
    juce::RangedAudioParameter* controllerParameter = nullptr;
    juce::RangedAudioParameter* midiParameter = nullptr;
    juce::RangedAudioParameter* learnParameter = nullptr;

    juce::LinearSmoothedValue<float> gainSmoother, gain2Smoother;

    std::atomic<float> pendingGain { 1.0f };
    std::atomic<float> learnedChannel { 1.0f };
    std::atomic<float> learnedController { 1.0f };
    std::atomic<bool> learnedPending { false };
    std::atomic<bool> gainPending { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GainPlugin)
};
} // namespace zel
