#include "module/pluginhost2/MainHostWindow.h"

namespace zel
{
// The one place that decides what hosts a graph: the main host window.
std::unique_ptr<PluginGraphHost> createPluginGraphHost (juce::AudioDeviceManager& deviceManager)
{
    return std::make_unique<MainHostWindow> (deviceManager);
}
} // namespace zel
