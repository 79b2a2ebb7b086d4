/*
 * Runs each input through fuzzSettingsFile, with an opener that holds the lock and a reader that
 * rewrites the recent-files value. The reader also runs on the empty settings left by a refused
 * file.
 */
#include "SettingsFileFuzz.h"

#include "module/core/SettingsFile.h"
#include "module/pluginhost2/MainHostWindow.h"

// PluginHost2's own settings file ("Mirovane PluginHost2.settings"), opened
// as the graph host opens it, and the values its window reads.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Static, as the opener keeps a pointer to it.
    static juce::InterProcessLock lock ("stagelink-fuzz-pluginhost2-settings");
    zel::fuzz::fuzzSettingsFile (
        data, size, {}, {},
        zel::fuzz::openedLikeTheHosts (zel::openSettingsFile, lock),
        [] (juce::PropertiesFile& settings)
        {
            // Stored before the save, so the reopened file must give back this rewritten list.
            juce::RecentlyOpenedFilesList recent;
            recent.restoreFromString (settings.getValue (zel::MainHostWindow::recentFilesKey));
            settings.setValue (zel::MainHostWindow::recentFilesKey, recent.toString());
            juce::ignoreUnused (settings.getIntValue (zel::MainHostWindow::sortMethodKey, 3),
                                settings.getBoolValue (zel::MainHostWindow::autoScaleKey, false),
                                settings.getValue (zel::MainHostWindow::windowPosKey));
        });
    return 0;
}
