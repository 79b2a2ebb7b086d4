#pragma once

// Modules (the device filters, PluginHost2 on a server device) over an audio
// server whose only backend is JACK, on a JACK server of the suite's own
// (dummy backend): real device callback threads without a sound card. The
// server's device is "system"; its client's ports are "JUCEJack:in_N" and
// "JUCEJack:out_N".

#include "tests/support/AudioServerFixture.h"
#include "module/devices/JackAudioIODeviceType.h"
#include "tests/support/JackDummyServer.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cmath>
#include <iterator>
#include <memory>
#include <vector>

namespace zel::test
{
class JackDeviceServer : public ServerFixture
{
protected:
    static constexpr int period = 256;

    static void SetUpTestSuite() { jack = std::make_unique<JackDummyServer> (48000, period); }
    static void TearDownTestSuite() { jack.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE (jack->isReady()) << "jackd (dummy backend) did not come up";
        std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
        types.emplace_back (std::make_unique<zel::JackAudioIODeviceType>());
        startServer (std::move (types));
    }

    inline static std::unique_ptr<JackDummyServer> jack;
};

// Levels of a running stream of constant OBS blocks: what the filter made of
// the last block, per channel.
struct ConstantObsStream
{
    ConstantObsStream (std::vector<float> channelLevels, int blockFrames)
        : levels (std::move (channelLevels)), block ((int) levels.size(), blockFrames)
    {
    }

    // Called on the paced OBS thread; process is the filter's block function.
    template <typename Process>
    void run (int frames, double rate, Process&& process)
    {
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            juce::FloatVectorOperations::fill (block.getWritePointer (ch), levels[(size_t) ch], frames);
        process (const_cast<float**> (block.getArrayOfWritePointers()), block.getNumChannels(), frames, rate);
        for (int ch = 0; ch < block.getNumChannels() && ch < (int) std::size (out); ++ch)
            out[(size_t) ch] = block.getSample (ch, frames - 1);
        ++blocks;
    }

    float last (int ch) const { return out[(size_t) ch].load(); }

    std::vector<float> levels;
    juce::AudioBuffer<float> block;
    std::atomic<float> out[2] { { 0.0f }, { 0.0f } };
    std::atomic<int> blocks { 0 };
};

inline bool near (float value, float expected, float tolerance = 2.0e-3f) { return std::abs (value - expected) < tolerance; }
} // namespace zel::test
