#include "UpdateCheckBuildInfo.h"

#include "module/core/ModuleIdentity.h"

// The timestamp comes from the build system; the fallback only keeps a build
// without it compiling, and is deliberately invalid so that such a build never
// offers updates.
#ifndef STAGELINK_UPDATE_BUILD_TIMESTAMP
 #define STAGELINK_UPDATE_BUILD_TIMESTAMP ""
#endif

namespace zel::buildinfo
{
juce::String getModuleVersion()  { return moduleVersion; }
juce::String getBuildTimestamp() { return STAGELINK_UPDATE_BUILD_TIMESTAMP; }
} // namespace zel::buildinfo
