#pragma once

class QPalette;

namespace zel
{
// Takes the OBS main window's window and window-text colours (alpha
// dropped) into the shared look and feel: applied at once when an instance
// exists, otherwise remembered for the next one. Called when OBS has finished
// loading and whenever its theme changes.
//
// Threading: OBS's Qt main thread (JUCE's message thread) only.
void applyThemeColorsFromObsMainWindow();

// The same from a given palette.
void applyThemeColorsFromPalette (const QPalette& palette);
} // namespace zel
