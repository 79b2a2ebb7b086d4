/*
 * Finds the path of a settings file through OBS and opens such a file after its bytes have been
 * checked. The two functions share no state: the File that getSettingsFile returns can be handed
 * to openSettingsFile, which may end up opening another location if the check says so.
 */
#include "SettingsFile.h"

#include "Log.h"
#include "ModuleHandle.h"

#include "saferead/SafeSettingsFile.h"

#include <obs-module.h>

namespace zel
{
juce::File getSettingsFile (const juce::String& baseName)
{
    constexpr const char* category = "SETTINGS";

    auto* module = getModuleHandle();
    if (module == nullptr)
    {
        logError (category, "Settings path resolution requires an OBS module context");
        return {};
    }

    const auto fileName = baseName + ".settings";
    char* path = obs_module_get_config_path (module, fileName.toRawUTF8());

    if (path == nullptr)
    {
        const char* binaryPath = obs_get_module_binary_path (module);
        logError (category, "obs_module_get_config_path returned nullptr for settings file: " + baseName
                                + ", moduleBinaryPath=" + juce::String::fromUTF8 (binaryPath != nullptr ? binaryPath : "(unknown)"));
        return {};
    }

    // The text is copied into the File first, because the buffer belongs to OBS's allocator and is
    // given back with bfree on the next line.
    const juce::File file (juce::String::fromUTF8 (path));
    bfree (path);

    const auto directory = file.getParentDirectory();
    // A failure here is only logged; the caller still gets the path, even though its directory may
    // not exist.
    if (! directory.isDirectory() && ! directory.createDirectory())
        logError (category, "failed to create settings directory for \"" + baseName + "\"; path=\""
                                + directory.getFullPathName() + "\"");

    return file;
}

std::unique_ptr<juce::PropertiesFile> openSettingsFile (const juce::File& file,
                                                        const juce::PropertiesFile::Options& options,
                                                        const char* category)
{
    // Stays empty when the options carry no process lock. Otherwise it is released on return,
    // after the PropertiesFile constructor has loaded the file.
    std::unique_ptr<juce::InterProcessLock::ScopedLockType> held;
    if (options.processLock != nullptr)
        held = std::make_unique<juce::InterProcessLock::ScopedLockType> (*options.processLock);

    const auto checked = saferead::checkSettingsFile (file);
    if (checked.refusal.isNotEmpty())
        logError (category, checked.refusal);
    // A refusal does not end the function: the settings are opened at the location the check
    // returned, not at the path passed in.
    return std::make_unique<juce::PropertiesFile> (checked.location, options);
}
} // namespace zel
