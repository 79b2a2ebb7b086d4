#include "UpdateCheckBuildInfo.h"

// Both values come from the build system; the fallbacks only keep a build
// without them compiling, and the timestamp fallback is deliberately invalid
// so that such a build never offers updates.
#ifndef STAGELINK_UPDATE_MODULE_VERSION
 #define STAGELINK_UPDATE_MODULE_VERSION "0.0.0"
#endif
#ifndef STAGELINK_UPDATE_BUILD_TIMESTAMP
 #define STAGELINK_UPDATE_BUILD_TIMESTAMP ""
#endif

namespace zel::buildinfo
{
juce::String getModuleVersion()  { return STAGELINK_UPDATE_MODULE_VERSION; }
juce::String getBuildTimestamp() { return STAGELINK_UPDATE_BUILD_TIMESTAMP; }
} // namespace zel::buildinfo
