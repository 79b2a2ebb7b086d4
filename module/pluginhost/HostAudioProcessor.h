#pragma once

#include "module/devices/AudioClient.h"
#include "module/devices/ChannelMappingState.h"
#include "module/devices/MidiClient.h"
#include "module/pluginhost/LoadFailureBox.h"
#include "module/pluginhost/RetainedPluginState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace zel
{
// How the hosted plug-in's editor is shown; saved as "editor_style".
enum class EditorStyle : int
{
    inHostWindow = 0,
    separateWindow = 1
};

// Decides whether a plug-in file may be loaded into this process, and answers
// later on the message thread. See PluginFileVetting.h.
class PluginFileVetting;

// The processor behind one "Mirovane PluginHost" filter: it hosts one VST3
// plug-in and runs it on the filter's blocks, routing the filter's channels,
// its side-chain channels and subscribed device channels into the plug-in and
// back through two matrices, with MIDI in and out through the MIDI server.
//
// Threading contract:
// - Message thread (JUCE's, the OBS Qt main thread): construction,
//   destruction, prepareToPlay, releaseResources, reset, setNewPlugin,
//   unloadPlugin, the identity setters, the mapping setters and the state
//   calls. They enter pluginLock blocking. JUCE delivers plug-in creation and
//   known-list changes on the message thread.
// - processBlock: the OBS audio thread or a real-time pool worker (one at a
//   time; the module guarantees it). It only tries pluginLock and leaves the
//   block untouched when it is busy; it never allocates once prepared for the
//   block's size and channel count.
// - The matrices and the audio client's subscriptions are published snapshots
//   read by processBlock without pluginLock.
// - Lock order: the module's locks, then the callback lock, then pluginLock,
//   then the last-touched tracker's locks.
// Ownership: the processor owns the hosted plug-in instance; getPlugin hands
// out a borrowed pointer valid until the next load or unload.
class HostAudioProcessorImpl : public juce::AudioProcessor,
                               private juce::ChangeListener
{
public:
    explicit HostAudioProcessorImpl (int numChannels);
    ~HostAudioProcessorImpl() override;

    // The fixed play head handed to the hosted plug-in.
    class MirovanePlayHead : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override { return info; }
        PositionInfo info;
    };

    // AudioProcessor
    const juce::String getName() const override { return "Mirovane PluginHost"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void reset() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override {}
    // The host editor (HostAudioProcessorEditor): the loader, or the hosted plug-in's view.
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    double getTailLengthSeconds() const override { return 0.0; }
    int getNumPrograms() override { return 0; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "None"; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // What the last setStateInformation refused: the whole state (key
    // "state"), or the plug-in's inner state ("inner_state"); empty for
    // nothing. Called on the thread that set the state.
    struct StateRefusal
    {
        std::string state, innerState;
    };
    StateRefusal getLastStateRefusal() const { const juce::ScopedLock lock (pluginLock); return lastStateRefusal; }

    // Requests that the described plug-in be hosted with the inner state as
    // its saved state. A file the known-plug-in list does not hold is first
    // scanned out of process; the result arrives later on the message thread.
    void setNewPlugin (const juce::PluginDescription& description, EditorStyle style, const juce::MemoryBlock& innerState);
    void unloadPlugin();
    bool hasHostedPlugin() const;
    juce::AudioPluginInstance* getPlugin() const;
    std::unique_ptr<juce::AudioProcessorEditor> createPluginEditor();
    EditorStyle getHostedEditorStyle() const { return editorStyle; }

    void setOwnerSourceUuid (const juce::String& uuid);
    void setFilterName (const juce::String& name);

    ChannelMappingState::Matrix getInputMapping() const   { return channelMapping.getInputMapping(); }
    void setInputMapping (const ChannelMappingState::Matrix& m) { channelMapping.setInputMapping (m); }
    ChannelMappingState::Matrix getOutputMapping() const  { return channelMapping.getOutputMapping(); }
    void setOutputMapping (const ChannelMappingState::Matrix& m) { channelMapping.setOutputMapping (m); }

    // Whether a load is waiting for preparation, for an out-of-process scan,
    // or kept from a plug-in that could not be loaded.
    bool hasRetainedPlugin() const;

    // Loads that could not run (refused files, failed creations) since construction.
    int getFailedLoadCount() const noexcept { return failedLoads.load(); }

    std::unique_ptr<juce::PropertiesFile> settingsFile;
    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList knownPlugins;
    std::function<void()> onPluginChanged;
    MidiClient midiClient { 65536 };
    AudioClient audioClient { 8192 };
    std::function<bool()> multiCoreGetter;
    std::function<void (bool)> multiCoreSetter;
    std::function<float()> cpuLoadProvider;
    std::function<int()> latencyProvider;

private:
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    void requestLoad (const juce::PluginDescription& description, EditorStyle style, const juce::MemoryBlock& innerState,
                      RetainedPluginState kept);
    void startLoad (const juce::PluginDescription& description, EditorStyle style, const juce::MemoryBlock& innerState,
                    RetainedPluginState kept);
    void createInstance (const juce::PluginDescription& description, EditorStyle style, const juce::MemoryBlock& innerState);
    void completePluginLoad (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error,
                             const juce::PluginDescription& requested, EditorStyle style, const juce::MemoryBlock& innerState);
    void refuseLoad (const juce::String& reason);
    void configureHostedLayout (double sampleRate, int blockSize);
    void registerWithTracker();
    void unregisterFromTracker();

    juce::CriticalSection pluginLock;
    std::unique_ptr<juce::AudioPluginInstance> hostedPlugin;
    struct PendingLoad
    {
        juce::PluginDescription description;
        juce::MemoryBlock innerState;
        EditorStyle style = EditorStyle::inHostWindow;
        bool pending = false;
    } pendingLoad;
    juce::String ownerSourceUuid;
    juce::String filterName;
    EditorStyle editorStyle = EditorStyle::inHostWindow;
    bool prepared = false;
    LoadFailureBox loadFailureBox;
    MirovanePlayHead playHead;
    ChannelMappingState channelMapping;
    juce::AudioBuffer<float> pluginBuffer;
    juce::AudioBuffer<float> deviceInputBuffer;
    juce::AudioBuffer<float> deviceOutputBuffer;
    juce::MidiBuffer midiInputCopy;

    // The last plug-in part of a state that is not (yet) the hosted plug-in:
    // written back by getStateInformation, so that a save never drops a
    // plug-in that could not be loaded. Guarded by pluginLock.
    RetainedPluginState retained;
    // The "PLUGIN" element the hosted plug-in was asked for by: written back
    // as it came, so that a save after a load changes nothing. Guarded by pluginLock.
    std::unique_ptr<juce::XmlElement> hostedElement;
    // Requests whose answer is still to come; a newer one supersedes the older.
    int loadGeneration = 0;
    std::atomic<int> failedLoads { 0 };
    std::unique_ptr<PluginFileVetting> vetting;
    StateRefusal lastStateRefusal;
    std::shared_ptr<const int> vettingToken; // the vetting's token of the latest load request

    JUCE_DECLARE_WEAK_REFERENCEABLE (HostAudioProcessorImpl)
    JUCE_DECLARE_NON_COPYABLE (HostAudioProcessorImpl)
};

// The processor the PluginHost module creates: two channels.
class HostAudioProcessor final : public HostAudioProcessorImpl
{
public:
    HostAudioProcessor() : HostAudioProcessorImpl (2) {}
};
} // namespace zel
