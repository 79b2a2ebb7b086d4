#pragma once

namespace zel::test
{
// Inside OBS, Qt handles X errors. A bare test display has no window manager,
// so some of the window-manager atoms JUCE asks for do not exist there, and
// Xlib's default handler would end the program over that: ignore X errors.
void ignoreXErrors();
} // namespace zel::test
