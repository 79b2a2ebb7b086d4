#pragma once

#include <juce_core/juce_core.h>

namespace zel::buildinfo
{
// The module's file name without extension; release manifests must carry it
// and the release archive is named after it.
inline constexpr const char* moduleIdentifier = "mirovane-stagelink";

// The module version, e.g. "0.35.0".
juce::String getModuleVersion();

// When this build was configured, in UTC, as yyyymmdd-hhmmss.
juce::String getBuildTimestamp();
} // namespace zel::buildinfo
