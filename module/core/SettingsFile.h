#pragma once

#include <juce_core/juce_core.h>

namespace zel
{
// The location of one of the module's settings files: the base name plus
// ".settings" in the configuration directory OBS assigns to the module. Makes
// sure the directory exists; neither creates nor opens the file. Returns an
// empty File (and logs an error) when there is no module handle or OBS has
// no configuration path.
//
// Threading: stateless, callable from any thread. Logs at error level only,
// so it may run under the global settings lock.
juce::File getSettingsFile (const juce::String& baseName);
} // namespace zel
