// Built into KEVA's standalone program only. JUCE's standalone application
// opens its settings file (a juce::PropertiesFile, read with JUCE's own XML
// reader) before any of KEVA's code runs, and hands its "filterState" to
// MemoryBlock::fromBase64Encoding, which sizes the block from the text
// unchecked, and its "audioSetup" to the device manager, which reads the
// sample rate with JUCE's own number reader. So the file is checked by the safe layer while the program's
// statics are made, before main: a file it refuses is set aside (kept as
// "KEVA.settings.unreadable") and the program starts from its defaults.

#include "saferead/SafeSettingsFile.h"

#include <juce_data_structures/juce_data_structures.h>

namespace
{
struct StandaloneSettingsCheck
{
    StandaloneSettingsCheck()
    {
        // The file JUCE's standalone application opens (juce_StandaloneFilterApp.cpp).
        juce::PropertiesFile::Options options;
        options.applicationName = JucePlugin_Name;
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        options.folderName = "~/.config";

        const auto checked = zel::saferead::checkSettingsFile (options.getDefaultFile(), { "filterState" }, { "audioDeviceRate" });
        if (checked.refusal.isNotEmpty())
            juce::Logger::writeToLog ("KEVA: " + checked.refusal);
    }
};

const StandaloneSettingsCheck check;
} // namespace
