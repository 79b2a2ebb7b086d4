#include "SettingsFileFuzz.h"

#include "module/pluginhost/SharedPluginList.h"

// The shared plug-in list's settings file ("Mirovane Shared.settings"), opened
// by SharedPluginList's constructor, its list read into a plug-in list and
// written back through the shared list.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    std::weak_ptr<zel::SharedPluginList> opened;
    zel::fuzz::fuzzSettingsFile (
        data, size, {}, {},
        [&opened] (const juce::File& file)
        {
            auto shared = std::make_shared<zel::SharedPluginList> (file);
            opened = shared;
            return std::shared_ptr<juce::PropertiesFile> (shared, &shared->getPropertiesFile());
        },
        [&opened] (juce::PropertiesFile&)
        {
            const auto shared = opened.lock();
            juce::KnownPluginList list;
            shared->loadInto (list, false);
            shared->save (list);
        });
    return 0;
}
