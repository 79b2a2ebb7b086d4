#pragma once

#include "module/core/ProcessorDefaults.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace zel
{
// The built-in "Reverb": JUCE's reverb with its default settings, on the
// first two channels (a mono buffer as mono); further channels come out silent.
//
// Threading contract: processBlock on the rendering thread, no locks and no
// allocation; everything else on the message thread. No state.
class ReverbPlugin final : public ProcessorDefaults<>
{
public:
    ReverbPlugin();

    const juce::String getName() const override { return "Reverb"; }
    void prepareToPlay (double sampleRate, int) override { reverb.setSampleRate (sampleRate); }
    void reset() override { reverb.reset(); }
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

private:
    juce::Reverb reverb;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReverbPlugin)
};
} // namespace zel
