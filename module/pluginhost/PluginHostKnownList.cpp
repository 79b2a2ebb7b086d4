#include "PluginHostKnownList.h"

namespace zel
{
// The shared list file comes with the shared known-plug-in list; until then a
// host starts with an empty list of its own and keeps it in memory.
void loadKnownPlugins (juce::KnownPluginList&) {}
void storeKnownPlugins (const juce::KnownPluginList&) {}
} // namespace zel
