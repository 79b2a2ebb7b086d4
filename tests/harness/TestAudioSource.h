#pragma once

// A private OBS input source for tests: audio pushed by the test with
// obs_source_output_audio, and a capture of what comes out after its filters.

#include <obs.h>

#include <mutex>
#include <string>
#include <vector>

namespace zel::test
{
// Registers the "stagelink_test_audio" source type (once per process).
void registerTestAudioSourceType();

class TestAudioSource
{
public:
    explicit TestAudioSource (const std::string& name, int channels = 2, int sampleRate = 48000);
    ~TestAudioSource();

    obs_source_t* get() const noexcept { return source; }

    // Pushes one planar block; the timestamp advances by the block length.
    void push (const std::vector<std::vector<float>>& planes);

    // Everything captured after the source's filters, per channel.
    std::vector<std::vector<float>> captured() const;
    size_t capturedFrames() const;
    void startCapture();

private:
    static void onCapture (void* param, obs_source_t*, const audio_data* audio, bool muted);

    obs_source_t* source = nullptr;
    int numChannels;
    int rate;
    uint64_t timestamp;
    bool capturing = false;

    mutable std::mutex mutex;
    std::vector<std::vector<float>> capture;
};
} // namespace zel::test
