/*
 * Labels the routing panel's rows and columns and loads the current matrices into it. Row names
 * come from the host processor's first bus, column names from the buses of the hosted plug-in.
 * Names are set before the mappings, and without a plug-in the panel gets a fixed channel count
 * and no mappings.
 */
#include "module/pluginhost/RoutingPanelSetup.h"

#include "module/devices/AudioServerSettingsComponent.h"
#include "module/pluginhost/HostAudioProcessor.h"

namespace zel
{
namespace
{
// Gives one label per channel of the plug-in, in process buffer order. With a stereo main bus and
// a mono second bus named "Sidechain", channel 2 falls in bus 1 (first 2, count 1) and becomes
// "Centre Sidechain". A channel that no enabled bus covers gets its number counted from 1, such as
// "In 3".
juce::StringArray pluginChannelLabels (juce::AudioProcessor& plugin, bool isInput)
{
    juce::StringArray labels;
    const int total = isInput ? plugin.getTotalNumInputChannels() : plugin.getTotalNumOutputChannels();
    const int buses = plugin.getBusCount (isInput);
    for (int i = 0; i < total; ++i)
    {
        juce::String label;
        // The search ends at the first bus that yields a name, and bus names are added from the
        // second bus on, so main channels stay short.
        for (int b = 0; b < buses && label.isEmpty(); ++b)
        {
            auto* bus = plugin.getBus (isInput, b);
            if (bus == nullptr || ! bus->isEnabled())
                continue;
            const int first = bus->getChannelIndexInProcessBlockBuffer (0);
            const int count = bus->getNumberOfChannels();
            if (i < first || i >= first + count)
                continue;
            const auto layout = bus->getCurrentLayout();
            label = juce::AudioChannelSet::getChannelTypeName (layout.getTypeOfChannel (i - first));
            if (b > 0)
                label << " " << bus->getName();
        }
        labels.add (label.isNotEmpty() ? label : (isInput ? "In " : "Out ") + juce::String (i + 1));
    }
    return labels;
}

juce::StringArray obsRows (juce::AudioProcessor& host, bool isInput, const juce::String& prefix)
{
    juce::StringArray rows;
    // A host without a bus in this direction gives no rows.
    if (auto* bus = host.getBus (isInput, 0))
    {
        const auto layout = bus->getCurrentLayout();
        for (int c = 0; c < layout.size(); ++c)
            rows.add (prefix + juce::AudioChannelSet::getChannelTypeName (layout.getTypeOfChannel (c)));
    }
    return rows;
}
} // namespace

void configureRoutingPanel (AudioServerSettingsComponent& panel, HostAudioProcessorImpl* processor)
{
    auto* plugin = processor != nullptr ? processor->getPlugin() : nullptr;
    if (plugin == nullptr)
    {
        panel.setClientChannelCount (2, "Plugin");
        return;
    }
    // Both groups read the main input bus: a stereo host gives "OBS Left", "OBS Right", "OBS
    // Sidechain Left", "OBS Sidechain Right". The order fixes which matrix row each name stands
    // beside.
    auto inputRows = obsRows (*processor, true, "OBS ");
    inputRows.addArray (obsRows (*processor, true, "OBS Sidechain "));
    panel.setInputChannelNames (inputRows, true);
    panel.setOutputChannelNames (obsRows (*processor, false, "OBS "), true);
    panel.setClientChannelNames (pluginChannelLabels (*plugin, true), pluginChannelLabels (*plugin, false),
                                 plugin->getName());
    const auto input = processor->getInputMapping();
    const auto output = processor->getOutputMapping();
    // If either matrix is empty, neither is passed and the panel keeps the mappings it has.
    if (! input.empty() && ! output.empty())
        panel.setMappings (input, output);
}
} // namespace zel
