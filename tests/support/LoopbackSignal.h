#pragma once

// A smooth, non-repeating test signal and the analysis that finds it again
// after a trip through devices and clock-bridging buffers.

#include <juce_core/juce_core.h>

#include <cmath>
#include <vector>

namespace zel::test
{
// Random points every `spacing` samples joined by raised-cosine segments: band
// limited well below the resamplers' error region, yet with one sharp
// correlation peak, so that its delay can be measured unambiguously.
inline std::vector<float> makeLoopbackSignal (int numSamples, int spacing = 64, juce::int64 seed = 12345)
{
    juce::Random random (seed);
    std::vector<float> points ((size_t) (numSamples / spacing + 2));
    for (auto& p : points)
        p = random.nextFloat() - 0.5f;

    std::vector<float> signal ((size_t) numSamples);
    for (int n = 0; n < numSamples; ++n)
    {
        const int i = n / spacing;
        const float x = (float) (n % spacing) / (float) spacing;
        const float w = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::pi * x);
        signal[(size_t) n] = points[(size_t) i] * (1.0f - w) + points[(size_t) i + 1] * w;
    }
    return signal;
}

struct Alignment
{
    int lag = -1;
    double correlation = 0.0;
};

// Normalised correlation of received[start, start + length) with sent delayed by lag.
inline double correlationAt (const std::vector<float>& sent, const std::vector<float>& received, int start, int length, int lag)
{
    double sr = 0.0, ss = 0.0, rr = 0.0;
    for (int n = start; n < start + length; ++n)
    {
        const double s = sent[(size_t) (n - lag)];
        const double r = received[(size_t) n];
        sr += s * r;
        ss += s * s;
        rr += r * r;
    }
    return (ss > 0.0 && rr > 0.0) ? sr / std::sqrt (ss * rr) : 0.0;
}

inline Alignment align (const std::vector<float>& sent, const std::vector<float>& received, int start, int length,
                        int minLag, int maxLag)
{
    Alignment best;
    for (int lag = juce::jmax (0, minLag); lag <= maxLag && lag <= start; ++lag)
    {
        const double c = correlationAt (sent, received, start, length, lag);
        if (c > best.correlation)
            best = { lag, c };
    }
    return best;
}
} // namespace zel::test
