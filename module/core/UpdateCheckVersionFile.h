#pragma once

#include <juce_core/juce_core.h>

namespace zel::versionfile
{
// After this long since its creation the version file is thrown away, which
// forgets a skipped build.
inline constexpr juce::int64 maximumAgeMs = 7'776'000'000;      // 90 days
// Within this long since its last change the check asks nothing.
inline constexpr juce::int64 quietPeriodMs = 604'800'000;       // 7 days

// When the file was created, in milliseconds since 1970. On Linux this is the
// file system's birth time where it keeps one: the inode-change time that JUCE
// reports instead moves with every touch, which would keep the file young
// forever.
juce::int64 getCreationTimeMs (const juce::File& file);

// Replaces the whole content in place (no byte-order mark, no line end), so
// that the file keeps its creation time.
bool replaceContent (const juce::File& file, const juce::String& text);
} // namespace zel::versionfile
