#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace kevaui
{
// The loudness history of the last 330 editor ticks (about 11 s): input
// trace, glowing output trace and gain-reduction bars over a dB grid, the
// target line and a large short-term read-out. Takes no mouse clicks.
//
// Threading: message thread only; the editor's timer pushes one column per
// tick. The histories are fixed arrays, so push never allocates; the still
// background is kept as an image of the display's size in physical pixels.
class Display : public juce::Component
{
public:
    static constexpr int historyLength = 330;

    Display();

    // One history column (LUFS, LUFS, dB, LUFS); repaints.
    void push (float in, float out, float reduction, float shortTerm);

    void paint (juce::Graphics&) override;
    void resized() override;

    // The target loudness drawn as a line; the owner repaints after setting it.
    float target = -16.0f;

private:
    // Everything that does not move (background, grid, scale, time lines),
    // drawn once per size and display scale into `background`.
    void paintBackground (juce::Graphics&) const;

    juce::Image background;
    float backgroundScale = 0.0f;

    std::array<float, historyLength> inputHistory;
    std::array<float, historyLength> outputHistory;
    std::array<float, historyLength> reductionHistory;
    int writeIndex = 0;
    float shortTerm = -70.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Display)
};
} // namespace kevaui
