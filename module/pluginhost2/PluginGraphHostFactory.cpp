#include "module/pluginhost2/PluginGraphHost.h"

namespace zel
{
// The one place that decides what hosts a graph.
std::unique_ptr<PluginGraphHost> createPluginGraphHost (juce::AudioDeviceManager&)
{
    return std::make_unique<PluginGraphHost>();
}
} // namespace zel
