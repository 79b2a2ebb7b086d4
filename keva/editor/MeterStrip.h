#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kevaui
{
// Three vertical bars: IN and OUT momentary loudness with falling peak
// holds, GR total gain reduction hanging from the top, and the target mark.
//
// Threading: message thread only; the editor's timer feeds it.
class MeterStrip : public juce::Component
{
public:
    MeterStrip() { setOpaque (true); }

    // Stores the readings; the holds fall 0.25 dB per call and jump up at
    // once. Repaints the rows of each bar that changed (all of the strip
    // when the target moved).
    void setLevels (float in, float out, float reduction, float target);

    float getInHold() const noexcept { return inHold; }
    float getOutHold() const noexcept { return outHold; }

    void paint (juce::Graphics&) override;

private:
    float in = -70.0f;
    float out = -70.0f;
    float reduction = 0.0f;
    float target = -16.0f;
    float inHold = -70.0f;
    float outHold = -70.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterStrip)
};
} // namespace kevaui
