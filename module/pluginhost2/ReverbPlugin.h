#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace zel
{
// The built-in "Reverb": JUCE's reverb with its default settings, on the
// first two channels (a mono buffer as mono); further channels come out silent.
//
// Threading contract: processBlock on the rendering thread, no locks and no
// allocation; everything else on the message thread. No state.
class ReverbPlugin final : public juce::AudioProcessor
{
public:
    ReverbPlugin();

    const juce::String getName() const override { return "Reverb"; }
    void prepareToPlay (double sampleRate, int) override { reverb.setSampleRate (sampleRate); }
    void releaseResources() override {}
    void reset() override { reverb.reset(); }
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }

private:
    juce::Reverb reverb;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReverbPlugin)
};
} // namespace zel
