#pragma once

#include "module/filters/NearlyEqual.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <memory>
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
    int getMaxDelaySamples() const noexcept { return (int) maxDelay; }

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

// A filter's output delay lines, one per output channel. The buffers around
// them are rebuilt whenever the block, rate or inputs change; the lines are
// rebuilt only when the number of outputs changes (or a rate needs longer
// lines), so a delayed output carries on through every other rebuild instead
// of restarting empty at delay 0.
//
// Threading: made on the message thread; the snapshots that share one set
// hand it to one audio thread at a time, which alone runs it.
using DelayLines = std::vector<GlidingDelay>;

inline std::shared_ptr<DelayLines> keepOrMakeDelayLines (const std::shared_ptr<DelayLines>& previous, int count,
                                                         double sampleRate, int maxSeconds, double rampSeconds)
{
    const int maxDelaySamples = (int) (sampleRate * maxSeconds);
    if (previous != nullptr && (int) previous->size() == count
        && std::all_of (previous->begin(), previous->end(),
                        [&] (const GlidingDelay& line) { return line.getMaxDelaySamples() >= maxDelaySamples; }))
        return previous;
    auto lines = std::make_shared<DelayLines> ((size_t) std::max (0, count));
    for (auto& line : *lines)
        line.prepare (sampleRate, maxDelaySamples, rampSeconds);
    return lines;
}
} // namespace zel
