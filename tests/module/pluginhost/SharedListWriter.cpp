// shared_list_writer <settings file> <prefix> <count>: one OBS-less process
// of the shared-list test. Like a host, it keeps its own list, adds one
// scanned type at a time and saves after each.

#include "module/pluginhost/SharedPluginList.h"

int main (int argc, char* argv[])
{
    if (argc < 4)
        return 2;
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::String prefix (argv[2]);
    const int count = juce::String (argv[3]).getIntValue();
    zel::SharedPluginList shared { juce::File { juce::String (argv[1]) } };

    juce::KnownPluginList list;
    shared.loadInto (list, true);
    for (int i = 0; i < count; ++i)
    {
        juce::PluginDescription type;
        type.name = prefix + " " + juce::String (i);
        type.pluginFormatName = "VST3";
        type.fileOrIdentifier = "/plugins/" + prefix + juce::String (i) + ".vst3";
        type.uniqueId = i + 1;
        list.addType (type);
        shared.save (list);
    }
    return 0;
}
