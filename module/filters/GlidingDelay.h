#pragma once

#include "module/filters/NearlyEqual.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <vector>

namespace zel
{
// One channel's delay of up to a fixed maximum whose length glides linearly
// to each new target (read with linear interpolation between neighbouring
// samples). A steady delay reads with one fixed split per block, so the
// common case costs little more than a copy.
//
// Threading: prepare allocates (message thread, before publication); process
// belongs to one audio thread and never allocates or locks.
class GlidingDelay
{
public:
    void prepare (double sampleRate, int maxDelaySamples, double rampSeconds)
    {
        int size = 1;
        while (size < maxDelaySamples + 2)
            size <<= 1;
        ring.assign ((size_t) size, 0.0f);
        mask = size - 1;
        maxDelay = (float) maxDelaySamples;
        writeIndex = 0;
        delay.reset (sampleRate, rampSeconds);
        delay.setCurrentAndTargetValue (0.0f);
    }

    // Replaces samples[0, n) by the input delayed by targetSamples (clamped to
    // the maximum), gliding from the previous target when it changed.
    void process (float* samples, int n, float targetSamples) noexcept
    {
        targetSamples = std::clamp (targetSamples, 0.0f, maxDelay);
        if (! nearlyEqual (targetSamples, delay.getTargetValue()))
            delay.setTargetValue (targetSamples);

        if (! delay.isSmoothing())
        {
            const auto d = delay.getCurrentValue();
            const int whole = (int) d;
            const float fraction = d - (float) whole;
            for (int i = 0; i < n; ++i)
            {
                ring[(size_t) writeIndex] = samples[i];
                samples[i] = read (whole, fraction);
                writeIndex = (writeIndex + 1) & mask;
            }
            return;
        }

        for (int i = 0; i < n; ++i)
        {
            ring[(size_t) writeIndex] = samples[i];
            const auto d = delay.getNextValue();
            const int whole = (int) d;
            samples[i] = read (whole, d - (float) whole);
            writeIndex = (writeIndex + 1) & mask;
        }
    }

    float getTargetSamples() const noexcept { return delay.getTargetValue(); }

private:
    float read (int whole, float fraction) const noexcept
    {
        const auto a = ring[(size_t) ((writeIndex - whole) & mask)];
        const auto b = ring[(size_t) ((writeIndex - whole - 1) & mask)];
        return a + fraction * (b - a);
    }

    std::vector<float> ring;
    int mask = 0;
    int writeIndex = 0;
    float maxDelay = 0.0f;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> delay;
};
} // namespace zel
