/*
 * Defines the plugin's parameters and the text conversions attached to them. createParameterLayout
 * hands JUCE the format functions for showing the three numeric values and the readTyped functions
 * for turning typed text back into values. Typed text can be anything, so the readers give a
 * finite number or a plain on/off for every input instead of reporting an error.
 */
#include "keva/processor/KevaParameters.h"

#include "saferead/Numbers.h"

#include <limits>
#include <string>

namespace KevaParameters
{
namespace
{
constexpr int versionHint = 1;
}

juce::StringArray makeLowCutChoices()
{
    // A choice parameter's value is the index into this list, so inserting or reordering entries
    // changes what saved settings mean and which entry the default in createParameterLayout picks.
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
    // Rounded before the test, so 0.4 and -0.4 both show as Neutral instead of a signed zero.
    // Typed back, that word has no digits and reads as 0 again.
    const auto rounded = juce::roundToInt (value);
    if (rounded == 0)
        return "Neutral";
    return rounded > 0 ? "+" + juce::String (rounded) : juce::String (rounded);
}

juce::String formatTarget (float value)
{
    return juce::String (value, 1) + " LUFS";
}

// Reads the longest number at the start of the text and ignores what follows, so the units shown
// by the format functions may stay: "-16.0 LUFS" gives -16 and "50%" gives 50. Text without a
// leading number gives 0. The parameter's own range is not applied here.
float readTypedNumber (const juce::String& text)
{
    const auto s = text.trimStart().toStdString();
    // Returns its argument unchanged when no digit is there, so comparing positions tells whether
    // at least one digit was found.
    const auto digitsFrom = [&s] (std::size_t at) {
        while (at < s.size() && s[at] >= '0' && s[at] <= '9')
            ++at;
        return at;
    };
    std::size_t at = 0;
    if (at < s.size() && (s[at] == '+' || s[at] == '-'))
        ++at;
    const auto mantissa = at;
    at = digitsFrom (at);
    const auto wholeDigits = at - mantissa;
    // The point is taken only with a digit after it: "5." stops at 5.
    if (at < s.size() && s[at] == '.' && digitsFrom (at + 1) > at + 1)
        at = digitsFrom (at + 1);
    if (wholeDigits == 0 && at == mantissa)
        return 0.0f;
    auto negativeExponent = false;
    if (at < s.size() && (s[at] == 'e' || s[at] == 'E'))
    {
        auto e = at + 1;
        const auto minus = e < s.size() && s[e] == '-';
        if (e < s.size() && (s[e] == '+' || s[e] == '-'))
            ++e;
        // An exponent without digits is left out, so "2em" reads as 2.
        if (digitsFrom (e) > e)
        {
            at = digitsFrom (e);
            negativeExponent = minus;
        }
    }
    constexpr auto largest = (double) std::numeric_limits<float>::max();
    // A double can exceed a float's range, where the conversion would be undefined; "1e39" is
    // limited to the largest float first.
    if (const auto number = zel::saferead::parseFiniteDouble (std::string_view (s).substr (0, at)))
        return (float) juce::jlimit (-largest, largest, *number);
    // Out of a double's range: too small is 0, too large its signed largest.
    if (negativeExponent)
        return 0.0f;
    // At least one digit was read above, so s is not empty and front() is valid. "-1e400" ends
    // here as the negative largest float.
    return (float) (s.front() == '-' ? -largest : largest);
}

bool readTypedSwitch (const juce::String& text)
{
    const auto word = text.trim().toLowerCase();
    if (word == "on" || word == "yes" || word == "true")
        return true;
    if (word == "off" || word == "no" || word == "false")
        return false;
    // Other text counts as a number: "1" and "-2" switch on, while "0" and words without a leading
    // number switch off.
    return readTypedNumber (text) != 0.0f;
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    using Attributes = juce::AudioParameterFloatAttributes;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { amount, versionHint }, "Amount", juce::NormalisableRange<float> (0.0f, 100.0f, 0.1f), 50.0f,
        Attributes().withLabel ("%").withStringFromValueFunction ([] (float v, int) { return formatAmount (v); })
            .withValueFromStringFunction (readTypedNumber)));

    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { brightness, versionHint }, "Brightness", juce::NormalisableRange<float> (-100.0f, 100.0f, 0.1f), 0.0f,
        Attributes().withStringFromValueFunction ([] (float v, int) { return formatBrightness (v); })
            .withValueFromStringFunction (readTypedNumber)));

    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { target, versionHint }, "Target Loudness", juce::NormalisableRange<float> (-30.0f, -9.0f, 0.5f), -16.0f,
        Attributes().withLabel ("LUFS").withStringFromValueFunction ([] (float v, int) { return formatTarget (v); })
            .withValueFromStringFunction (readTypedNumber)));

    // The default is an index: 2 is "80 Hz".
    layout.add (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { lowCut, versionHint }, "Low Cut", makeLowCutChoices(), 2));

    layout.add (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { ceiling, versionHint }, "Ceiling", makeCeilingChoices(), 0));

    const auto switchAttributes = juce::AudioParameterBoolAttributes().withValueFromStringFunction (readTypedSwitch);
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { pause, versionHint }, "Noise Cleanup", true,
                                                            switchAttributes));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { bypass, versionHint }, "Bypass", false,
                                                            switchAttributes));
    return layout;
}
} // namespace KevaParameters
