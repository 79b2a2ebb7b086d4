#pragma once

// What libobs mixes for its outputs: while alive, the given source is on
// output channel 0 and every block of mix 0 is checked for non-finite
// samples. The callback runs on libobs's audio thread.

#include <obs.h>

#include <atomic>
#include <cstdint>

namespace zel::test
{
class ObsMixCapture
{
public:
    explicit ObsMixCapture (obs_source_t* source);
    ~ObsMixCapture();

    ObsMixCapture (const ObsMixCapture&) = delete;
    ObsMixCapture& operator= (const ObsMixCapture&) = delete;

    bool connected() const noexcept { return isConnected; }
    std::uint64_t frames() const noexcept { return mixedFrames.load(); }
    std::uint64_t nonFiniteSamples() const noexcept { return nonFinite.load(); }
    // Mean of the left channel's last block (0 before the first).
    float lastLevel() const noexcept { return level.load(); }

private:
    static void onMix (void* param, size_t mixIndex, audio_data* data);

    bool isConnected = false;
    std::atomic<std::uint64_t> mixedFrames { 0 }, nonFinite { 0 };
    std::atomic<float> level { 0.0f };
};
} // namespace zel::test
