#pragma once

#include "keva/processor/FileAnalysis.h"
#include "tests/support/SpeechLikeSignal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// What the file-mode identity tests share: the material (speech-like
// channels) and the two comparisons against the plain steps, every sample
// and every figure bit for bit. No JUCE, so that the engine-only tests use it too.
namespace keva::test
{
// `seconds` of speech-like signal at `rate` peaking near `peak`, one vector per
// channel, then `extraFrames` of silence. `sameChannels` gives every channel
// the first one's samples.
inline std::vector<std::vector<float>> speechChannels (double rate, int channels, double seconds, double peak,
                                                       bool sameChannels = false, std::int64_t extraFrames = 0)
{
    const auto made = sameChannels ? 1 : channels;
    const auto interleaved = kevatest::makeSpeechLike (rate, made, seconds, 42, peak);
    const auto frames = (std::int64_t) (interleaved.size() / (size_t) made);
    std::vector<std::vector<float>> out ((size_t) channels, std::vector<float> ((size_t) (frames + extraFrames)));
    for (std::int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out[(size_t) c][(size_t) i] = (float) interleaved[(size_t) (i * made + (sameChannels ? 0 : c))];
    return out;
}

inline void expectSameFigures (const FileAnalysis& live, const FileAnalysis& reference, const std::string& what = {})
{
    SCOPED_TRACE (what);
    // Exact comparisons on purpose: the figures must not move by one ulp.
    EXPECT_EQ (live.durationSeconds, reference.durationSeconds);
    EXPECT_EQ (live.integratedLufs, reference.integratedLufs);
    EXPECT_EQ (live.samplePeakDb, reference.samplePeakDb);
    EXPECT_EQ (live.noiseFloorDb, reference.noiseFloorDb);
    EXPECT_EQ (live.voiceLevelDb, reference.voiceLevelDb);
    EXPECT_EQ (live.loudnessSpreadLu, reference.loudnessSpreadLu);
    EXPECT_EQ (live.sibilanceRatioDb, reference.sibilanceRatioDb);
    EXPECT_EQ (live.rumbleRatioDb, reference.rumbleRatioDb);
    EXPECT_EQ (live.airRatioDb, reference.airRatioDb);
}
} // namespace keva::test
