#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <memory>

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

// A juce::PropertiesFile on `file`, opened only once the safe layer has
// checked its bytes (saferead::checkSettingsFile): a file JUCE's reader or
// writer cannot take is set aside (kept as "<name>.unreadable", never
// overwritten) with one error line under `category`, and the settings start
// from their defaults. The options' process lock, if any, is held across the
// check and the read, so another process cannot write in between.
//
// Threading: blocks on the file system; callable from any thread.
std::unique_ptr<juce::PropertiesFile> openSettingsFile (const juce::File& file,
                                                        const juce::PropertiesFile::Options& options,
                                                        const char* category);
} // namespace zel
