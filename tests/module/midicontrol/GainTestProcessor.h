#pragma once

#include "tests/support/NullProcessor.h"

namespace zel::test
{
// A plug-in as the hosts register it with the last-touched tracker: a gain
// and a pan parameter.
class GainProcessor final : public NullProcessor
{
public:
    GainProcessor()
    {
        // Continuous ranges: the short constructor would snap to steps of 0.01.
        addParameter (gain = new juce::AudioParameterFloat (juce::ParameterID ("gain", 1), "Gain", juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f));
        addParameter (pan = new juce::AudioParameterFloat (juce::ParameterID ("pan", 1), "Pan", juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f));
    }
    const juce::String getName() const override { return "Gain"; }

    // As an editor's slider does it: a gesture around the change.
    static void touch (juce::AudioParameterFloat* p, float value)
    {
        p->beginChangeGesture();
        p->setValueNotifyingHost (value);
        p->endChangeGesture();
    }

    juce::AudioParameterFloat* gain;
    juce::AudioParameterFloat* pan;
};
} // namespace zel::test
