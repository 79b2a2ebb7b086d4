#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kevaui
{
// One processing stage as a name, a horizontal bar and a dB reading. A
// bipolar row (the Leveler's gain) draws from its centre both ways; the
// others show a reduction drawn from the left.
//
// Threading: message thread only; the editor's timer feeds it.
class ActivityRow : public juce::Component, public juce::SettableTooltipClient
{
public:
    // range: the dB that fill the bar completely.
    ActivityRow (const juce::String& name, juce::Colour colour, float range, bool bipolar);

    // Smooths toward the reading (fast when it rises in magnitude, slow when
    // it falls) and repaints only when the shown value moved: the stretch
    // of the bar between its old and new end, and the reading when its text
    // changed.
    void setValue (float db);
    float getValue() const noexcept { return value; }

    void paint (juce::Graphics&) override;

private:
    struct Reading
    {
        juce::String text;
        juce::Colour colour;
        bool operator!= (const Reading& o) const { return text != o.text || colour != o.colour; }
    };
    Reading reading() const;
    juce::Rectangle<float> barArea() const; // the filled part of the bar

    juce::String name;
    juce::Colour colour;
    float range;
    float value = 0.0f;
    bool bipolar;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ActivityRow)
};
} // namespace kevaui
