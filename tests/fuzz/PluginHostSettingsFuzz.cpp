#include "SettingsFileFuzz.h"

#include "module/core/SettingsFile.h"

// PluginHost's own settings file, opened as the hosting processor opens it
// (XML, under the hosts' process lock), with the plug-in list window's scan
// folders read from it as JUCE's list component reads them.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static juce::InterProcessLock lock ("stagelink-fuzz-pluginhost-settings");
    zel::fuzz::fuzzSettingsFile (
        data, size, {}, {},
        zel::fuzz::openedLikeTheHosts (zel::openSettingsFile, lock),
        [] (juce::PropertiesFile& settings)
        {
            const juce::FileSearchPath path (settings.getValue ("lastPluginScanPath_VST3"));
            settings.setValue ("lastPluginScanPath_VST3", path.toString());
        });
    return 0;
}
