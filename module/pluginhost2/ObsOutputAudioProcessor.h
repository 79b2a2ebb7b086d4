#pragma once

#include "module/core/ProcessorDefaults.h"
#include "module/pluginhost2/InternalPlugin.h"
#include "module/pluginhost2/ObsConnectionRetry.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include <obs.h>

namespace zel
{
// The graph node "OBS Output": sends what reaches its input into OBS through
// a helper source of its own ("mirovane_ph2helper", named "Ph2Out"), which it
// creates in the current scene or, after a reload, adopts by the identifier
// kept in its state. The graph renders it as a sink.
//
// Threading contract:
// - Construction, destruction, state, editor, front-end events, the timer and
//   every creation, adoption and removal of the helper: message thread (the
//   graph host builds and tears its nodes down there). The timer makes the
//   attempt 2 s after a request; nothing is posted from other threads.
// - processBlock: the thread rendering the graph. It only tries helperLock:
//   while the message thread holds it (for swapping the helper pointer only,
//   never across an OBS call) the block is skipped and counted. It allocates
//   nothing; obs_source_output_audio is OBS's own call and takes OBS's locks.
// - Ownership: the node holds one reference to its helper. Destroying the
//   node leaves the helper in OBS (it is saved with the scene collection and
//   adopted after a reload); a node the user deletes from the graph
//   (removedFromGraph) removes its helper from OBS.
class ObsOutputAudioProcessor final : public ProcessorDefaults<>,
                                      public GraphRemovalAware,
                                      private juce::Timer
{
public:
    ObsOutputAudioProcessor();
    ~ObsOutputAudioProcessor() override;

    // OBS's speaker layout for a channel count; SPEAKERS_UNKNOWN for counts
    // OBS has no layout for (0, 7, more than 8).
    static speaker_layout speakerLayoutFor (int numChannels) noexcept;

    const juce::String getName() const override { return "OBS Output"; }
    void prepareToPlay (double, int) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    void getStateInformation (juce::MemoryBlock& data) override;
    void setStateInformation (const void* data, int size) override;
    // Only input layouts OBS can carry: 1 to 6 or 8 channels.
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void processorLayoutsChanged() override;

    void removedFromGraph() override;

    // Any thread: asks for one helper attempt (made by the timer 2 s later).
    void scheduleHelperSourceConnection() noexcept;
    // Message thread.
    void connectHelperSource();
    void disconnectHelperSource (bool removeFromObs);
    bool isHelperConnected() const noexcept { return helperConnected.load(); }
    juce::String getCurrentHelperUuid() const { return currentHelperUuid; }
    juce::String getSavedHelperUuid() const { return savedHelperUuid; }

    // Blocks not sent because the helper was being changed, and blocks whose
    // channel count OBS has no layout for.
    std::uint64_t getSkippedBlocks() const noexcept { return skippedBlocks.load(); }
    std::uint64_t getRefusedBlocks() const noexcept { return refusedBlocks.load(); }

    void runTimerWork() { timerCallback(); }
    static void handleFrontendEvent (int event, void* node);

private:
    void timerCallback() override;
    void createHelperSource();
    void adoptHelperSource (const juce::String& uuid);
    void useHelper (obs_source_t* helper, bool createdHere);
    void readoptSavedHelper();

    juce::AudioProcessorValueTreeState parameters;

    std::mutex helperLock; // helperSource and helperAudio; never held across an OBS call
    obs_source_t* helperSource = nullptr;
    obs_source_audio helperAudio {};

    ObsConnectionRetry retry;
    std::atomic<bool> helperConnected { false };
    std::atomic<bool> shuttingDown { false };
    std::atomic<bool> removed { false };
    std::atomic<bool> releaseRequested { false };
    std::atomic<int> inputChannels { 2 };
    std::atomic<std::uint64_t> skippedBlocks { 0 }, refusedBlocks { 0 };

    // Message thread.
    bool helperCreatedHere = false;
    juce::String savedHelperUuid, currentHelperUuid;
    bool frontendHooked = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ObsOutputAudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ObsOutputAudioProcessor)
};
} // namespace zel
