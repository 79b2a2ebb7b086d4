#pragma once

#include "module/pluginhost/HostAudioProcessor.h"
#include "module/pluginhost/PluginHostFooter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace zel
{
// What the single host shows while no plug-in is loaded: the known-plug-in
// table (scanning out of process through its "Options..." menu) over a footer
// whose "Load plugin" hands the selected description to the load callback.
//
// Threading contract: message thread only. Formats, list, settings and the
// processor are not owned and outlive the loader; the processor may be null.
// The "Audio" and "MIDI" dialogs are owned by the loader and deleted with it,
// since they hold the processor's clients.
class PluginLoaderComponent : public juce::Component
{
public:
    using LoadCallback = std::function<void (const juce::PluginDescription&, EditorStyle)>;

    PluginLoaderComponent (juce::AudioPluginFormatManager& formats, juce::KnownPluginList& list,
                           juce::PropertiesFile* sharedSettings, HostAudioProcessorImpl* processor,
                           LoadCallback onLoad);
    ~PluginLoaderComponent() override;

    void resized() override;

    // Grid of a main part over a bottom band, shared by the hosts' loaders.
    static void doLayout (juce::Component& main, juce::Component& bottom, int bottomHeight,
                          juce::Rectangle<int> bounds);

    void loadSelected();
    void showAudioDialog();
    void showMidiDialog();

    juce::PluginListComponent& getPluginList() noexcept { return *pluginList; }
    PluginHostFooter& getFooter() noexcept { return footer; }
    juce::DialogWindow* getAudioDialog() const noexcept { return audioDialog.get(); }
    juce::DialogWindow* getMidiDialog() const noexcept { return midiDialog.get(); }

private:
    std::unique_ptr<juce::DialogWindow> launch (const juce::String& title, std::unique_ptr<juce::Component> content);

    HostAudioProcessorImpl* processor = nullptr;
    juce::KnownPluginList& knownList;
    std::unique_ptr<juce::PluginListComponent> pluginList;
    PluginHostFooter footer { "Load plugin", true };
    LoadCallback loadCallback;
    std::unique_ptr<juce::DialogWindow> audioDialog, midiDialog;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginLoaderComponent)
};
} // namespace zel
