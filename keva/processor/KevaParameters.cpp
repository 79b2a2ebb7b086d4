#include "keva/processor/KevaParameters.h"

namespace KevaParameters
{
namespace
{
constexpr int versionHint = 1;
}

juce::StringArray makeLowCutChoices()
{
    return { "Off", "60 Hz", "80 Hz", "100 Hz", "120 Hz" };
}

juce::StringArray makeCeilingChoices()
{
    return { "-1 dBTP", "-1.5 dBTP", "-2 dBTP", "-3 dBTP" };
}

juce::String formatAmount (float value)
{
    return juce::String (juce::roundToInt (value)) + "%";
}

juce::String formatBrightness (float value)
{
    const auto rounded = juce::roundToInt (value);
    if (rounded == 0)
        return "Neutral";
    return rounded > 0 ? "+" + juce::String (rounded) : juce::String (rounded);
}

juce::String formatTarget (float value)
{
    return juce::String (value, 1) + " LUFS";
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    using Attributes = juce::AudioParameterFloatAttributes;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { amount, versionHint }, "Amount", juce::NormalisableRange<float> (0.0f, 100.0f, 0.1f), 50.0f,
        Attributes().withLabel ("%").withStringFromValueFunction ([] (float v, int) { return formatAmount (v); })));

    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { brightness, versionHint }, "Brightness", juce::NormalisableRange<float> (-100.0f, 100.0f, 0.1f), 0.0f,
        Attributes().withStringFromValueFunction ([] (float v, int) { return formatBrightness (v); })));

    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { target, versionHint }, "Target Loudness", juce::NormalisableRange<float> (-30.0f, -9.0f, 0.5f), -16.0f,
        Attributes().withLabel ("LUFS").withStringFromValueFunction ([] (float v, int) { return formatTarget (v); })));

    layout.add (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { lowCut, versionHint }, "Low Cut", makeLowCutChoices(), 2));

    layout.add (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { ceiling, versionHint }, "Ceiling", makeCeilingChoices(), 0));

    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { pause, versionHint }, "Noise Cleanup", true));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { bypass, versionHint }, "Bypass", false));
    return layout;
}
} // namespace KevaParameters
