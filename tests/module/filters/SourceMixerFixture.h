#pragma once

// Helpers for Source Mixer tests on a real libobs: a feeder that pushes a
// constant level from a test source at real-time pace, and a fixture that
// records the mixer's output.

#include "harness/ObsHarness.h"
#include "harness/TestAudioSource.h"
#include "tests/support/RealtimeTestThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zel::test
{
inline std::vector<std::vector<float>> constantBlock (int channels, int frames, float value = 0.0f)
{
    return std::vector<std::vector<float>> ((size_t) channels, std::vector<float> ((size_t) frames, value));
}

// Lets the module's message-thread timers run.
inline void pumpQt (int ms)
{
    processEventsUntil ([] { return false; }, ms);
}

inline std::string numbered (const char* prefix, int n) { return prefix + std::to_string (n); }

// Pushes blocks of one constant level from a test source, as a capture device
// (or, with long blocks, a media source) would, until destroyed.
class Feeder
{
public:
    Feeder (TestAudioSource& source, float level, int channels = 2, int frames = 1024) : target (source), value (level)
    {
        thread = std::thread ([this, channels, frames]
        {
            const auto period = std::chrono::microseconds ((long long) frames * 1000000 / 48000);
            raiseTestAudioThread();
            auto next = std::chrono::steady_clock::now();
            while (running.load())
            {
                target.push (constantBlock (channels, frames, value.load()));
                next += period;
                std::this_thread::sleep_until (next);
            }
        });
    }
    ~Feeder() { running.store (false); thread.join(); }

    Feeder (const Feeder&) = delete;
    Feeder& operator= (const Feeder&) = delete;

private:
    TestAudioSource& target;
    std::atomic<float> value;
    std::atomic<bool> running { true };
    std::thread thread;
};

// Owns one Source Mixer and records the first plane of everything it outputs.
class MixerOutput
{
public:
    explicit MixerOutput (const std::function<void (obs_data_t*)>& initial, const char* name = "mixer")
    {
        auto* settings = obs_data_create();
        initial (settings);
        mixer = obs_source_create ("mirovane_source_mixer", name, settings, nullptr);
        obs_data_release (settings);
        if (mixer != nullptr)
            obs_source_add_audio_capture_callback (mixer, &MixerOutput::onAudio, this);
    }

    ~MixerOutput()
    {
        if (mixer == nullptr)
            return;
        obs_source_remove_audio_capture_callback (mixer, &MixerOutput::onAudio, this);
        obs_source_release (mixer);
    }

    MixerOutput (const MixerOutput&) = delete;
    MixerOutput& operator= (const MixerOutput&) = delete;

    obs_source_t* get() const noexcept { return mixer; }

    void update (const std::function<void (obs_data_t*)>& change)
    {
        auto* settings = obs_source_get_settings (mixer);
        change (settings);
        obs_source_update (mixer, settings);
        obs_data_release (settings);
    }

    // Number of "sidechain_source" rows the property sheet shows.
    int propertyRows() const
    {
        auto* props = obs_source_properties (mixer);
        int rows = 0;
        while (obs_properties_get (props, numbered ("sidechain_source", rows + 1).c_str()) != nullptr)
            ++rows;
        obs_properties_destroy (props);
        return rows;
    }

    size_t recorded() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return left.size();
    }

    std::vector<float> samplesFrom (size_t start) const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        std::vector<float> samples;
        for (auto i = start; i < left.size(); ++i)
            samples.push_back (left[i]);
        return samples;
    }

    // Mean of the last 100 ms of output (NaN before that much has come).
    float recentLevel() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const size_t n = 4800;
        if (left.size() < n)
            return NAN;
        double sum = 0.0;
        for (size_t i = left.size() - n; i < left.size(); ++i)
            sum += left[i];
        return (float) (sum / (double) n);
    }

    // Waits, running Qt events, until the recent level is within tolerance
    // of the target; false when it never got there. The default bound is
    // generous: libobs's audio and video threads run late on a loaded machine.
    bool settlesAt (float target, float tolerance = 2e-3f, int timeoutMs = 10000)
    {
        return processEventsUntil ([&] { return std::abs (recentLevel() - target) <= tolerance; }, timeoutMs);
    }

    // Waits the given time and tells whether the level stayed within
    // tolerance of the target throughout its last part.
    bool staysAt (float target, int ms, float tolerance = 2e-3f)
    {
        pumpQt (ms);
        return std::abs (recentLevel() - target) <= tolerance;
    }

private:
    static void onAudio (void* param, obs_source_t*, const audio_data* audio, bool)
    {
        auto* self = static_cast<MixerOutput*> (param);
        const std::lock_guard<std::mutex> lock (self->mutex);
        auto* samples = reinterpret_cast<const float*> (audio->data[0]);
        for (uint32_t i = 0; i < audio->frames; ++i)
            self->left.push_back (samples != nullptr ? samples[i] : NAN);
    }

    obs_source_t* mixer = nullptr;
    mutable std::mutex mutex;
    std::vector<float> left;
};
} // namespace zel::test
