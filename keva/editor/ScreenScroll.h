#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace kevaui
{
// Moves pixels that a component's window already shows within the window,
// so that a view that scrolls repaints only what the move uncovers instead
// of sending all of itself to the window again on every step. Pushing the
// pixels is what a scrolling view costs; the window system moves them for
// far less.
//
// Works where the component's window is an X11 window and the component
// covers whole pixels of it at the caller's pixel scale; elsewhere (another
// platform, no window, hidden, a size that puts the component between
// pixels) begin answers false and the caller repaints the usual way.
//
// Threading: message thread only.
class ScreenScroll
{
public:
    explicit ScreenScroll (juce::Component& owner);
    ~ScreenScroll();

    // Paints what the window has pending now, so that it shows the frame
    // last painted everywhere; true when the owner's pixels can then be
    // moved. `pixelScale` is the owner's pixels per unit that the caller's
    // images are drawn at, which the window must use too. Call it before
    // changing anything the owner paints.
    bool begin (float pixelScale);

    // Moves `area` (the owner's pixels, as begin checked them) `pixels` to
    // the left on the screen. Answers, in the owner's units, what the caller
    // must repaint besides what it changed itself: where the window could not
    // supply the pixels moved (covered, off the screen, exposed and not yet
    // painted) and whatever lies in front of the owner in its window, as
    // last painted and as now (it does not move with the owner's pixels).
    juce::RectangleList<int> moveLeft (juce::Rectangle<int> area, int pixels);

    // Call from the owner's paint: records what lies in front of it then.
    void painted();

private:
    // Later siblings of the owner and of its parents that overlap it, in the
    // owner's units.
    juce::RectangleList<int> inFront() const;

    juce::Component& owner;
    juce::RectangleList<int> shownInFront;
    struct Native;
    std::unique_ptr<Native> native;

    JUCE_DECLARE_NON_COPYABLE (ScreenScroll)
};
} // namespace kevaui
