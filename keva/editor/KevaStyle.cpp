#include "keva/editor/KevaStyle.h"

#include <cmath>

namespace kevaui
{
juce::Font makeFont (float height, bool bold)
{
    const juce::Font font (height, juce::Font::plain);
    return bold ? font.boldened() : font;
}

juce::String notMeasuredText()
{
    return juce::String::fromUTF8 ("\xe2\x80\x93\xe2\x80\x93");
}

juce::String minusSign()
{
    return juce::String::fromUTF8 ("\xe2\x88\x92");
}

juce::String formatDb (float value, int decimals)
{
    // Also catches NaN: a reading that is not a number shows as unmeasured.
    if (! (value > -69.9f))
        return notMeasuredText();

    const juce::String magnitude (std::abs (value), decimals);
    return value < -0.0001f ? minusSign() + magnitude : magnitude;
}
} // namespace kevaui
