#include "PluginHostKnownList.h"

#include "module/pluginhost/SharedPluginList.h"

namespace zel
{
// The single host leaves the graph host's built-in ("Internal") types out;
// the shared list's merging save keeps them in the file all the same.
void loadKnownPlugins (juce::KnownPluginList& list)
{
    if (auto* shared = SharedPluginList::getInstance())
        shared->loadInto (list, true);
}

void storeKnownPlugins (const juce::KnownPluginList& list)
{
    if (auto* shared = SharedPluginList::getInstance())
        shared->save (list);
}

void forgetKnownPlugins (const juce::KnownPluginList& list)
{
    if (auto* shared = SharedPluginList::getInstanceWithoutCreating())
        shared->forget (list);
}
} // namespace zel
