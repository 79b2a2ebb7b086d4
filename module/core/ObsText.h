#pragma once

#include <juce_core/juce_core.h>

namespace zel::obsx
{
// Text libobs hands over (source, filter, hotkey and property names, list
// items) as a juce::String. libobs keeps whatever bytes a script or plug-in
// gave it; JUCE's own conversion reads past the end of a cut-off sequence.
// Well-formed UTF-8 comes through unchanged; each byte that starts no
// well-formed sequence becomes U+FFFD; null gives an empty string.
// Stateless; any thread.
juce::String textFromObs (const char* text);
} // namespace zel::obsx
