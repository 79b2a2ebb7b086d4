#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The colours, the font and the dB/LUFS number format every KEVA component
// draws with. Pure; callable from any thread (the editor uses them on the
// message thread only).
namespace kevaui
{
namespace Palette
{
inline const juce::Colour background { 0xff141316 };
inline const juce::Colour text { 0xffefe7d8 };
inline const juce::Colour textDim { 0xff8f8798 };
inline const juce::Colour faint { 0xff59535f };
inline const juce::Colour line { 0xff2a272e };
inline const juce::Colour outline { 0xff3a3640 };
inline const juce::Colour accent { 0xffff7a59 };
inline const juce::Colour good { 0xff74d2b3 };
inline const juce::Colour warning { 0xffe0b25a };
// Same value as warning, kept apart because it means gain reduction.
inline const juce::Colour reduction { 0xffe0b25a };
inline const juce::Colour input { 0xff9a93a3 };
inline const juce::Colour displayTop { 0xff1d1b20 };
inline const juce::Colour displayBottom { 0xff161519 };
// Same value as good, kept apart because it names a stage.
inline const juce::Colour leveler { 0xff74d2b3 };
inline const juce::Colour deEsser { 0xffb9a8ff };
inline const juce::Colour cleanup { 0xff8f8798 };
inline const juce::Colour brightness { 0xffefe7d8 };
} // namespace Palette

// The panel colour of menus, framed controls and the top of the control
// panel, and the empty track of bars and arcs.
inline const juce::Colour panelColour { 0xff1e1c22 };
inline const juce::Colour trackColour { 0xff0f0e12 };

// The default typeface at the given height; its bold form when asked.
juce::Font makeFont (float height, bool bold = false);

// "––" for values at the loudness floor (nothing measured); otherwise the
// magnitude with the given decimals, after a real minus sign (U+2212) for
// negative values. Zero decimals give the framework's shortest form.
juce::String formatDb (float value, int decimals);

// The two-en-dash text formatDb gives for nothing measured.
juce::String notMeasuredText();
// The minus sign (U+2212) every reading uses instead of a hyphen.
juce::String minusSign();
} // namespace kevaui
