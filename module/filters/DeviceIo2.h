#pragma once

#include "module/core/MirovaneModule.h"
#include "module/core/RefusedStateText.h"
#include "module/devices/AudioClient.h"
#include "module/devices/ChannelMappingState.h"
#include "module/devices/SnapshotSlot.h"
#include "module/filters/DeviceIo2Settings.h"
#include "module/filters/GlidingDelay.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zel
{
class ModuleDeviceManager;

// An OBS filter's exchange with single channels of hardware devices through
// the audio server: device inputs (with input gain) and the OBS channels are
// routed into client channels, the client channels back onto the OBS channels
// and onto device outputs (with output gain, a gliding delay of up to 10 s, and
// a volume-following gain), and a scene-following mute fades everything.
//
// Threading contract:
// - Construction, destruction, setState, getState, getWindowComponent,
//   createEmbeddableSettingsComponent, prepareIfNeeded and the window run on
//   the message thread. The destructor may run elsewhere: it then hands the
//   window, the device managers and the client to the message thread, and the
//   window's panel reaches this object only through a guard the destructor
//   closes first, so nothing calls in after it returns.
// - process runs on one audio thread at a time. It never locks, allocates or
//   waits: it works in buffers and delay lines prepared for its block
//   configuration on the message thread (prepareIfNeeded, from a 30 Hz timer)
//   and published as a snapshot; a block that does not fit them passes through
//   untouched and asks for new ones. Subscription counts come from the
//   client's published plan, the matrices from their snapshots.
// - applySettings and setOutputDelayMs may be called from any thread; they
//   store atomics that the next block reads.
class DeviceIo2 final : public MirovaneModule,
                        private juce::Timer
{
public:
    DeviceIo2();
    ~DeviceIo2() override;

    void applySettings (const DeviceIo2Settings& settings) noexcept;
    void setOutputDelayMs (float milliseconds) noexcept;

    void process (float** planes, int numChannels, int numFrames, double sampleRate) override;

    void getState (std::string& state) override;
    void setState (const std::string& state) override;

    // Owned here; null only without a device manager.
    juce::Component* getWindowComponent() override;
    // A new panel wired like the window's; the caller owns it and deletes it
    // on the message thread before this object.
    juce::Component* createEmbeddableSettingsComponent();

    void setInputMapping (const ChannelMappingState::Matrix& matrix);
    ChannelMappingState::Matrix getInputMapping() const;
    void setOutputMapping (const ChannelMappingState::Matrix& matrix);
    ChannelMappingState::Matrix getOutputMapping() const;

    // Message thread: builds the buffers the audio thread asked for (the timer
    // calls it; tests may call it at once).
    void prepareIfNeeded();
    bool isPreparedFor (int numChannels, int numFrames, double sampleRate) const;

    AudioClient& getClient() noexcept { return *client; }
    int getNumClientChannels() const noexcept { return numClientChannels; }
    std::uint64_t getNonFiniteSamples() const noexcept { return nonFiniteSamples.load (std::memory_order_relaxed); }

    static constexpr int maximumDelaySeconds = 10;
    static constexpr double gainRampSeconds = 0.05;
    static constexpr double delayRampSeconds = 0.05;

    // Shared with the panel's callbacks: they call in only while it is open.
    struct Guard
    {
        std::mutex lock;
        DeviceIo2* owner = nullptr;
    };

private:
    // The OBS settings key the state text is saved under (named in refusals).
    static constexpr const char* stateKey = "mirovane_device_io2";
    RefusedStateText refusedState;

    struct Work
    {
        int obsChannels = 0, blockSize = 0, numInputs = 0, numOutputs = 0;
        double sampleRate = 0.0;
        juce::AudioBuffer<float> deviceInput, deviceOutput, clientChannels;
        std::shared_ptr<DelayLines> delays; // kept across rebuilds (see DelayLines)
    };

    struct Request
    {
        int obsChannels = 0, blockSize = 0, numInputs = 0, numOutputs = 0;
        double sampleRate = 0.0;
    };

    void timerCallback() override { prepareIfNeeded(); }
    void request (const Request& wanted) noexcept;
    void applyObsChannelCount (int numChannels);
    void wirePanel (juce::Component& panel);
    void processDelay (Work& work, int numOutputs, int numFrames, double sampleRate) noexcept;

    std::shared_ptr<AudioClient> client;
    ChannelMappingState channelMapping;
    std::unique_ptr<juce::AudioDeviceManager> deviceManager;
    std::unique_ptr<ModuleDeviceManager> moduleDeviceManager;
    std::unique_ptr<juce::Component> settingsWindow;
    std::shared_ptr<Guard> guard;

    int numClientChannels = 2; // message thread

    SnapshotSlot<Work> work;
    // The wanted configuration: written by the audio thread, then the
    // generation is bumped; the message thread serves the latest generation.
    std::atomic<int> wantedChannels { 0 }, wantedBlockSize { 0 }, wantedInputs { 0 }, wantedOutputs { 0 };
    std::atomic<double> wantedRate { 0.0 };
    std::atomic<std::uint64_t> requestGeneration { 0 };
    std::uint64_t servedGeneration = 0; // message thread
    int largestBlock = 0;               // audio thread

    // Settings, any thread to the audio thread.
    std::atomic<bool> followSourceVolume { false }, followScene { false }, sourceMuted { false },
        sceneStateKnown { false }, sceneHidden { true };
    std::atomic<float> inputGainDb { 0.0f }, outputGainDb { 0.0f }, sourceVolume { 1.0f }, outputDelayMs { 0.0f };
    std::atomic<double> fadeSeconds { 0.5 };
    std::atomic<std::uint64_t> nonFiniteSamples { 0 };

    // Audio thread only.
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> inputGain { 1.0f }, outputGain { 1.0f }, muteGain { 1.0f };
    double gainSampleRate = 0.0;
    bool sceneMuted = false;
};
} // namespace zel
