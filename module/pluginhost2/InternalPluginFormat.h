#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

namespace zel
{
// The plug-in format "Internal": the graph's four I/O nodes and the built-in
// processors, listed by description and created by name like any plug-in.
// Its entries keep a fixed order: the first four are the audio input, MIDI
// input, audio output and MIDI output nodes (a new graph takes them by
// position), then the built-in processors.
//
// Threading contract: construction and instance creation on the message
// thread; the lists are read-only after construction, so reading the
// descriptions needs no lock. Instances are owned by the caller and may
// outlive the format.
class InternalPluginFormat final : public juce::AudioPluginFormat
{
public:
    InternalPluginFormat();

    const std::vector<juce::PluginDescription>& getBuiltInDescriptions() const noexcept { return descriptions; }

    // A new instance of the first entry whose name equals this one ignoring
    // case, or null.
    std::unique_ptr<juce::AudioPluginInstance> createByName (const juce::String& name) const;

    juce::String getName() const override { return "Internal"; }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override {}
    bool fileMightContainThisPluginType (const juce::String&) override { return true; }
    juce::String getNameOfPluginFromIdentifier (const juce::String& identifier) override { return identifier; }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription&) override { return true; }
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }

private:
    void createPluginInstance (const juce::PluginDescription& description, double, int, PluginCreationCallback callback) override;
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

    std::vector<std::function<std::unique_ptr<juce::AudioPluginInstance>()>> factories;
    std::vector<juce::PluginDescription> descriptions;
};
} // namespace zel
