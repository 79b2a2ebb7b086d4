#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel::test
{
// Paints, now, what a window's components have asked to repaint since its
// last paint (as the window's own vertical-blank timer would) and returns
// once the X server holds the result, so that the window's pixels can be
// read back. False when the window could not paint: no peer, or an earlier
// paint the server has not finished.
//
// Message thread only; between this and the read-back the message loop
// must not run (a tick would ask for more).
bool paintPendingRepaints (juce::Component& window);
} // namespace zel::test
