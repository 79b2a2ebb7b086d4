#pragma once

#include "module/graph/AudioProcessorGraphMT.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>
#include <string>

namespace zel
{
class MidiClient;
class PluginFileVetting;
class PluginGraph;

// What a graph document needs of its host: the plug-in format manager (the
// default formats and "Internal"), the known-plug-in list kept in step with
// the shared list, the graph host's settings file ("Mirovane PluginHost2"),
// the owning source's UUID and the filter's name, and the vetting of plug-in
// files before they are loaded into OBS's process. The main host window is
// one (it adds the plug-in windows and the graph editor through the virtual
// hooks); without a window the hooks do nothing.
//
// Threading contract: message thread only, except the identity getters,
// which may be read from any thread (they copy under a lock). Owns the
// format manager, the known list, the vetting and the settings file; the
// document and its plug-ins hold references to them, so the host outlives
// the document's plug-in creation (the document is destroyed first).
class PluginGraphHost : private juce::ChangeListener
{
public:
    PluginGraphHost();
    ~PluginGraphHost() override;

    juce::AudioPluginFormatManager& getFormatManager() noexcept { return formatManager; }
    juce::KnownPluginList& getKnownPlugins() noexcept { return knownPlugins; }
    PluginFileVetting& getVetting() noexcept { return *vetting; }
    // Null when the module has no configuration folder.
    juce::PropertiesFile* getSettingsFile() noexcept { return settingsFile.get(); }

    std::string getOwnerSourceUuid() const;
    void setOwnerSourceUuid (const std::string& uuid);
    std::string getFilterName() const;
    void setFilterName (const std::string& name);

    // OBS's output channel count (stereo without OBS audio).
    virtual int getObsOutputChannels() const;

    // Window hooks (the main host window's).
    virtual bool closeAnyOpenPluginWindows() { return false; }
    virtual void closeWindowsOfMissingNodes (const AudioProcessorGraphMT& /*graph*/) {}
    virtual juce::Component* getOrCreateWindowFor (AudioProcessorGraphMT::Node*, int /*windowType*/) { return nullptr; }
    virtual bool isGraphAttached() const { return attached != nullptr; }
    virtual void attachGraph (PluginGraph& graph) { attached = &graph; }
    virtual juce::Component* getWindowComponent() { return nullptr; }
    virtual void setCpuLoadProvider (std::function<float()> provider) { cpuLoad = std::move (provider); }
    virtual void setMidiClient (MidiClient* client) { midiClient = client; }

protected:
    PluginGraph* attached = nullptr;
    std::function<float()> cpuLoad;
    MidiClient* midiClient = nullptr;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList knownPlugins;
    std::unique_ptr<PluginFileVetting> vetting;
    std::unique_ptr<juce::PropertiesFile> settingsFile;
    mutable juce::CriticalSection identityLock;
    std::string ownerSourceUuid, filterName;

    JUCE_DECLARE_NON_COPYABLE (PluginGraphHost)
};

// The host a PluginHost2 module builds (the main host window when the window
// half is linked in).
std::unique_ptr<PluginGraphHost> createPluginGraphHost (juce::AudioDeviceManager& deviceManager);
} // namespace zel
