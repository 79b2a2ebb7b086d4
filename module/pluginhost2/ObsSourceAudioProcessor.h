#pragma once

#include "module/core/ProcessorDefaults.h"
#include "module/devices/SyncBuffer.h"
#include "module/pluginhost2/InternalPlugin.h"
#include "module/pluginhost2/ObsConnectionRetry.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <string>
#include <vector>

struct obs_source;
typedef struct obs_source obs_source_t;
struct obs_weak_source;
typedef struct obs_weak_source obs_weak_source_t;
struct audio_data;

namespace zel
{
// The graph node "OBS Source": plays the audio of one OBS source chosen by the
// user (kept by the module's source identifier in the node's state), carried
// across the clock boundary in a SyncBuffer. It can follow that source's
// volume and mute, and drive them from MIDI controllers (each with learn).
//
// Threading contract:
// - Construction, destruction, state, editor, front-end events, the 33 ms
//   timer and every connection attempt: message thread (the graph host builds
//   and tears its nodes down there). The timer is the only place an attempt
//   is made, 2 s after a request; nothing is posted from other threads.
// - processBlock: the thread rendering the graph. It never locks, never
//   allocates and never touches an OBS source: it reads the buffer and the
//   source's volume and mute as the capture callback last published them,
//   and hands MIDI results over through atomics.
// - onSourceAudio: OBS's thread of the connected source's audio. It only
//   try-locks its link to the node (skipping the block when the message
//   thread is cutting the link), writes the buffer and publishes the
//   source's volume and mute; libobs keeps the source alive while it calls.
// - The connected source is held by a weak reference, taken and released on
//   the message thread under sourceLock: a source deleted while connected is
//   never touched again. releaseResources off the message thread only asks
//   the timer to disconnect.
class ObsSourceAudioProcessor final : public ProcessorDefaults<>,
                                      public OwnerSourceAware,
                                      private juce::Timer,
                                      private juce::ValueTree::Listener
{
public:
    ObsSourceAudioProcessor();
    ~ObsSourceAudioProcessor() override;

    const juce::String getName() const override { return "OBS Source"; }
    void prepareToPlay (double, int) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    bool acceptsMidi() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    void getStateInformation (juce::MemoryBlock& data) override;
    void setStateInformation (const void* data, int size) override;
    void processorLayoutsChanged() override;

    void setOwnerSourceUuid (const std::string& uuid) override { ownerSourceUuid = uuid; }
    const std::string& getOwnerSourceUuid() const noexcept { return ownerSourceUuid; }

    juce::AudioProcessorValueTreeState& getParameterState() noexcept { return parameters; }

    // Any thread: asks for one connection attempt (made by the timer 2 s later).
    void scheduleSourceConnection() noexcept;
    // Message thread.
    void connectToSelectedSource();
    void disconnectSource();
    bool isSourceConnected() const noexcept { return sourceConnected.load(); }

    // The source list's row: chooses the named source, or deselects it when
    // it is the chosen one. Message thread.
    void toggleSourceSelection (const juce::String& sourceName);
    juce::String getSelectedSourceUuid() const;
    void setFollowVolume (bool on);
    void setFollowMute (bool on);
    bool getFollowVolume() const;
    bool getFollowMute() const;

    // What the last blocks handed over for the timer to apply to the source.
    struct MidiHandOver
    {
        bool volumePending = false;
        float volume = 1.0f;
        bool mutePending = false;
        bool mute = false;
    };
    MidiHandOver getMidiHandOver() const noexcept
    {
        return { volumePending.load(), pendingVolume.load(), mutePending.load(), pendingMute.load() };
    }

    // Runs the timer's work at once (the timer calls it every 33 ms).
    void runTimerWork() { timerCallback(); }

    static void onSourceAudio (void* node, obs_source_t* source, const audio_data* audio, bool muted);
    static void handleFrontendEvent (int event, void* node);

    // The names the source list offers: audio sources, not the graph's own
    // source (ownerUuid, may be null) and not the output nodes' helpers.
    static std::vector<std::string> getObsAudioSourceNames (const char* ownerUuid);

private:
    void timerCallback() override;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { refreshFollowFlags(); }
    void valueTreeRedirected (juce::ValueTree&) override { refreshFollowFlags(); }
    void refreshFollowFlags();
    void applyMidiToSource();
    void applyLearned();

    SyncBuffer sourceBuffer { "ObsSource" };
    juce::CriticalSection sourceLock; // connectedSource and changes of the source
    obs_weak_source_t* connectedSource = nullptr;
    // What the capture callback is given instead of the node (see CaptureLink).
    struct CaptureLink;
    CaptureLink* link = nullptr;

    juce::AudioProcessorValueTreeState parameters;
    ObsConnectionRetry retry;
    std::atomic<bool> sourceConnected { false };
    std::atomic<bool> collectionSwitching { false };
    std::atomic<bool> disconnectRequested { false };
    std::atomic<int> outputChannels { 2 };

    // Published by the capture callback for the follow switches.
    std::atomic<float> sourceVolume { 1.0f };
    std::atomic<bool> sourceSilenced { false };
    // The follow switches of the state tree, mirrored for the render thread.
    std::atomic<bool> followVolume { false }, followMute { false };

    std::atomic<float>* midiOn = nullptr;
    std::atomic<float>* channel = nullptr;
    std::atomic<float>* controller = nullptr;
    std::atomic<float>* learn = nullptr;
    std::atomic<float>* midiMuteOn = nullptr;
    std::atomic<float>* muteChannel = nullptr;
    std::atomic<float>* muteController = nullptr;
    std::atomic<float>* muteLearn = nullptr;
    juce::RangedAudioParameter* channelParameter = nullptr;
    juce::RangedAudioParameter* controllerParameter = nullptr;
    juce::RangedAudioParameter* midiParameter = nullptr;
    juce::RangedAudioParameter* learnParameter = nullptr;
    juce::RangedAudioParameter* muteChannelParameter = nullptr;
    juce::RangedAudioParameter* muteControllerParameter = nullptr;
    juce::RangedAudioParameter* midiMuteParameter = nullptr;
    juce::RangedAudioParameter* muteLearnParameter = nullptr;

    std::atomic<float> pendingVolume { 1.0f };
    std::atomic<float> learnedChannel { 1.0f }, learnedController { 1.0f };
    std::atomic<bool> learnPending { false }, volumePending { false };
    std::atomic<float> learnedMuteChannel { 1.0f }, learnedMuteController { 2.0f };
    std::atomic<bool> pendingMute { false }, muteLearnPending { false }, mutePending { false };

    std::string ownerSourceUuid;
    bool frontendHooked = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ObsSourceAudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ObsSourceAudioProcessor)
};
} // namespace zel
