#pragma once

#include "module/core/ProcessorDefaults.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>

namespace zel
{
// The built-in "Delay Line": up to 10 s of delay, gliding over 0.4 s when the
// delay changes.
//
// Threading contract: processBlock on the rendering thread reads the "delay"
// parameter's atomic value and touches only memory sized at preparation; no
// locks, no allocation. Construction, preparation, release, state and the
// editor: message thread.
class DelayLinePlugin final : public ProcessorDefaults<>
{
public:
    DelayLinePlugin();

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    const juce::String getName() const override { return "Delay Line"; }
    void prepareToPlay (double sampleRate, int blockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 10.0; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    const juce::String getProgramName (int) override { return "None"; }
    void getStateInformation (juce::MemoryBlock& data) override;
    void setStateInformation (const void* data, int size) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState& getParameterState() noexcept { return state; }
    int getMaximumDelaySamples() const noexcept { return maxDelaySamples; }

private:
    juce::AudioProcessorValueTreeState state;
    std::atomic<float>* delayMs = nullptr;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> line;
    juce::LinearSmoothedValue<float> delaySmoother;
    int maxDelaySamples = 0;
    bool prepared = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DelayLinePlugin)
};

// A labelled slider bound to the "delay" parameter.
class DelayLineEditor final : public juce::AudioProcessorEditor
{
public:
    explicit DelayLineEditor (DelayLinePlugin& processor);
    void resized() override;

private:
    juce::Label label;
    juce::Slider slider;
    juce::AudioProcessorValueTreeState::SliderAttachment attachment;
};
} // namespace zel
