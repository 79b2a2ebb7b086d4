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
// tick, and a push repaints only the rows that change (the window's copy of
// the display is what costs, not the drawing). The histories are fixed arrays, so push never allocates; the still
// background, the two traces and the two composed are kept as images of the
// display's size in physical pixels. A tick scrolls the traces' image by whole pixels and draws
// only the newly exposed columns; every 330 ticks (and on any change of size
// or scale) the traces are drawn whole again, so the sub-pixel remainder of
// the scrolling never grows past half a pixel and does not pile up.
class Display : public juce::Component
{
public:
    static constexpr int historyLength = 330;

    Display();

    // One history column (LUFS, LUFS, dB, LUFS); repaints what it changes:
    // the rows the traces and the reduction bars cover now or covered
    // before (the plot's background does not change along a row, so
    // scrolling changes nothing outside them) and the read-out when its text
    // changes.
    void push (float in, float out, float reduction, float shortTerm);

    void paint (juce::Graphics&) override;
    void resized() override;

    // The target loudness drawn as a line; the owner repaints after setting it.
    float target = -16.0f;

private:
    // Everything that does not move (background, grid, scale, time lines),
    // drawn once per size and display scale into `background`.
    void paintBackground (juce::Graphics&) const;

    // Brings `traces` up to the histories: whole, or scrolled by the ticks
    // pushed since the last paint.
    void updateTraces (float scale);
    void drawTraces (juce::Graphics&, int firstColumn, float inputDashPhase) const;

    juce::Image background;
    float backgroundScale = 0.0f;

    // The rows (component units, top and bottom) a layer covers.
    struct Rows
    {
        float top = 0.0f, bottom = 0.0f;
        juce::Rectangle<int> across (float width) const;
    };
    Rows outputRows() const;
    Rows inputRows() const;
    Rows reductionRows() const;
    Rows traceRows() const; // both traces
    Rows paintedRows;       // what `traces` held when last brought up to date
    juce::Rectangle<int> readoutArea() const;
    float traceReach() const; // right of it, no trace ever draws a pixel
    Rows shownOutputRows, shownInputRows, shownReductionRows;
    juce::String shownReadout;
    float labelTarget = 1.0f; // never a target: the label is laid out on the first paint
    juce::String labelText;
    float labelWidth = 0.0f;

    // Redraws `area` (physical pixels) of `composed` from the background
    // and the traces.
    void recompose (juce::Rectangle<int> area);

    juce::Image traces;
    float tracesScale = 0.0f;
    // The background with the traces over it, scrolled along with them; the
    // strip of new columns and the time lines (which stay put) are composed
    // again after each scroll, so a paint copies one opaque image.
    juce::Image composed;
    int pendingColumns = 0;       // pushed, not yet in `traces`
    int columnsSinceWhole = 0;    // scrolled into `traces` since it was drawn whole
    int scrolledPixels = 0;       // how far `traces` has moved since then
    float subPixelOffset = 0.0f;  // scrolled pixels minus the exact distance

    // Length of the input trace from the column at which `traces` was last
    // drawn whole to each history entry's column, so a newly drawn tail
    // continues the dash pattern where the scrolled part left it.
    std::array<float, historyLength> inputArc;

    std::array<float, historyLength> inputHistory;
    std::array<float, historyLength> outputHistory;
    std::array<float, historyLength> reductionHistory;
    int writeIndex = 0;
    float shortTerm = -70.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Display)
};
} // namespace kevaui
