#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kevaui
{
// The loudness scale shared by the display and the meter strip: -42 LUFS at
// the area's bottom edge to -6 LUFS at its top, clamped at both ends.
inline float levelToY (float level, juce::Rectangle<float> area)
{
    return area.getY() + area.getHeight() - area.getHeight() * juce::jlimit (0.0f, 1.0f, (level + 42.0f) / 36.0f);
}
} // namespace kevaui
