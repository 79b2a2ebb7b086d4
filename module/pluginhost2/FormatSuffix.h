#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace zel
{
// The plug-in format name shown after a node's name ("VST3"), or empty for
// processors that are no plug-in instance and for the built-in ones (format
// "Internal"), so built-in nodes and the graph's I/O nodes show bare names.
// Threading: message thread (reads the processor's description).
juce::String formatSuffixFor (juce::AudioProcessor* processor);
} // namespace zel
