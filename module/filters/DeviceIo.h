#pragma once

#include "module/core/MirovaneModule.h"
#include "module/core/RefusedStateText.h"
#include "module/devices/SnapshotSlot.h"
#include "module/filters/GlidingDelay.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace zel
{
class DeviceIoApp;
class AudioAppMainWindow;

// An OBS filter's exchange of whole blocks with one hardware device of its own
// (chosen in its device window): the device's inputs replace the source's
// audio or are mixed into it, and what goes on to OBS is also sent, delayed
// (gliding over 0.4 s, up to 10 s) and with its own gain, to the device. A
// scene-following mute fades both directions.
//
// Threading contract:
// - Construction, destruction, getState, setState and the window: message
//   thread (the destructor may run elsewhere; it then hands the window and the
//   device to the message thread, which owns everything it deletes).
// - process runs on one audio thread at a time and never locks, allocates or
//   waits: its buffers and delay lines are built on the message thread for the
//   block configuration it asks for (prepareIfNeeded, from a 30 Hz timer) and
//   published as a snapshot; until they fit, blocks pass through (muted as the
//   scene says) and nothing is sent.
// - Every setter stores an atomic and may be called from any thread; the
//   next block reads it.
class DeviceIo final : public MirovaneModule,
                       private juce::Timer
{
public:
    DeviceIo();
    ~DeviceIo() override;

    void setSceneMuted (bool muted) noexcept { sceneMuted.store (muted, std::memory_order_relaxed); }
    void setFadeSeconds (double seconds) noexcept;
    void setMixInput (bool mix) noexcept { mixInput.store (mix, std::memory_order_relaxed); }
    void setOutputDelayMs (float milliseconds) noexcept;
    void setInputGain (float linear) noexcept;
    void setOutputGain (float linear) noexcept;

    void process (float** planes, int numChannels, int numFrames, double sampleRate) override;

    void getState (std::string& state) override;
    void setState (const std::string& state) override;
    juce::Component* getWindowComponent() override;

    // Message thread.
    void prepareIfNeeded();
    bool isPreparedFor (int numChannels, int numFrames, double sampleRate) const;
    DeviceIoApp* getApp() noexcept { return app.get(); }

    std::uint64_t getNonFiniteSamples() const noexcept { return nonFiniteSamples.load (std::memory_order_relaxed); }

    static constexpr int maximumDelaySeconds = 10;
    static constexpr double delayRampSeconds = 0.4;
    static constexpr double gainRampSeconds = 0.05;
    static constexpr int maxDeviceChannels = 256;

private:
    // The OBS settings key the state text is saved under (named in refusals).
    static constexpr const char* stateKey = "mirovane_device_io";
    RefusedStateText refusedState;

    struct Work
    {
        int numChannels = 0, blockSize = 0;
        double sampleRate = 0.0;
        juce::AudioBuffer<float> deviceInput, send;
        std::shared_ptr<DelayLines> delays; // kept across rebuilds (see DelayLines)
    };

    void timerCallback() override { prepareIfNeeded(); }

    std::unique_ptr<DeviceIoApp> app;
    std::unique_ptr<AudioAppMainWindow> window;

    SnapshotSlot<Work> work;
    std::atomic<int> wantedChannels { 0 }, wantedBlockSize { 0 };
    std::atomic<double> wantedRate { 0.0 };
    std::atomic<std::uint64_t> requestGeneration { 0 };
    std::uint64_t servedGeneration = 0; // message thread
    int largestBlock = 0;               // audio thread

    std::atomic<float> outputDelayMs { 0.0f }, inputGainTarget { 1.0f }, outputGainTarget { 1.0f };
    std::atomic<bool> mixInput { false }, sceneMuted { false };
    std::atomic<double> fadeSeconds { 0.5 };
    std::atomic<std::uint64_t> nonFiniteSamples { 0 };

    // Audio thread only.
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> muteGain { 1.0f }, inputGain { 1.0f }, outputGain { 1.0f };
    double gainSampleRate = 0.0;
};
} // namespace zel
