#pragma once

#include "module/core/ModuleIdentity.h"

#include <juce_core/juce_core.h>

namespace zel::buildinfo
{
// The module's file name without extension; release manifests must carry it
// and the release archive is named after it.
inline constexpr const char* moduleIdentifier = moduleName;

// The module version (the project's).
juce::String getModuleVersion();

// When this build was configured, in UTC, as yyyymmdd-hhmmss.
juce::String getBuildTimestamp();
} // namespace zel::buildinfo
