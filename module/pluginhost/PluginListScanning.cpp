/*
 * Builds a plug-in list component whose scans go through the sandboxed scanner. The scanner gets
 * its retry targets while this function still owns it, then moves into the list, and the component
 * is built over that prepared list.
 */
#include "PluginListScanning.h"

namespace zel
{
std::unique_ptr<juce::PluginListComponent> createScanningListComponent (juce::AudioPluginFormatManager& formats,
                                                                       juce::KnownPluginList& list,
                                                                       juce::PropertiesFile* settings,
                                                                       std::unique_ptr<SandboxedScanner> scanner)
{
    if (scanner == nullptr)
        scanner = std::make_unique<SandboxedScanner>();
    scanner->setRetryTargets (&formats, &list);
    list.setCustomScanner (std::move (scanner));

    // Without a settings file this is an empty File, so the component gets no pedal path.
    const auto deadMansPedal = settings != nullptr ? settings->getFile().getSiblingFile ("RecentlyCrashedPluginsList")
                                                   : juce::File();
    auto component = std::make_unique<juce::PluginListComponent> (formats, list, deadMansPedal, settings);
    component->setNumberOfThreadsForScanning (1);
    return component;
}
} // namespace zel
