#pragma once

// Speech-like stereo input with bursts of non-finite samples, as a broken
// capture device or an upstream plug-in gives them, beside the same input
// with silence in the bursts' place and the clean input. A path that treats
// a non-finite sample as silence turns `bursts` into exactly what it makes of
// `silenced`; once its own state has settled, its output matches `clean`'s.

#include "tests/support/SpeechLikeSignal.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace zel::test
{
struct NonFiniteBursts
{
    using Planes = std::vector<std::vector<float>>;

    Planes clean, bursts, silenced;
    std::vector<size_t> starts; // first frame of each burst
    static constexpr int length = 10;
};

// A NaN burst at the first time, then bursts of alternating +inf and -inf.
inline NonFiniteBursts speechWithNonFiniteBursts (double sampleRate, double seconds,
                                                   const std::vector<double>& burstSeconds = { 5.0, 12.0 },
                                                   std::uint64_t seed = 31, double peakLevel = 0.5)
{
    const auto interleaved = kevatest::makeSpeechLike (sampleRate, 2, seconds, seed, peakLevel);
    const auto frames = interleaved.size() / 2;
    NonFiniteBursts s;
    s.clean.assign (2, std::vector<float> (frames));
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < 2; ++c)
            s.clean[c][i] = (float) interleaved[i * 2 + c];
    s.bursts = s.clean;
    s.silenced = s.clean;

    constexpr auto inf = std::numeric_limits<float>::infinity();
    for (size_t b = 0; b < burstSeconds.size(); ++b)
    {
        const auto start = (size_t) (burstSeconds[b] * sampleRate);
        s.starts.push_back (start);
        for (size_t i = 0; i < (size_t) NonFiniteBursts::length && start + i < frames; ++i)
            for (size_t c = 0; c < 2; ++c)
            {
                s.bursts[c][start + i] = b == 0 ? std::numeric_limits<float>::quiet_NaN() : (i % 2 == 0 ? inf : -inf);
                s.silenced[c][start + i] = 0.0f;
            }
    }
    return s;
}

// RMS level in dB of frames [from, to) of both planes.
inline double rmsDb (const NonFiniteBursts::Planes& planes, size_t from, size_t to)
{
    double sum = 0.0;
    size_t n = 0;
    for (const auto& plane : planes)
        for (size_t i = from; i < to && i < plane.size(); ++i, ++n)
            sum += (double) plane[i] * plane[i];
    return 10.0 * std::log10 (sum / (double) std::max<size_t> (n, 1) + 1e-30);
}

// Index of the first non-finite sample of the planes, or -1.
inline long firstNonFinite (const NonFiniteBursts::Planes& planes)
{
    for (const auto& plane : planes)
        for (size_t i = 0; i < plane.size(); ++i)
            if (! std::isfinite (plane[i]))
                return (long) i;
    return -1;
}
} // namespace zel::test
