#pragma once

// TruePeakLimiter's loop, written once and built twice: by
// TruePeakLimiter.cpp at the x86-64 baseline (lanes = 2) and by
// TruePeakLimiterWide.cpp for AVX2 without FMA (lanes = 4, entered only
// where keva::hasWideLanes()), with the same operations in the same order.
// Included by those two units only; see VoiceEngineStages.h for what a wide
// unit may leave out of line (keva_wide_units_check).

#include "keva/processor/TruePeakLimiter.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace
{
// The smallest of no targets: larger than any.
constexpr double noTarget = std::numeric_limits<double>::infinity();
} // namespace

// The steps of one frame, numbered, on local copies of the state (the
// frames could alias members, so the compiler would otherwise reload them
// after every store). fixedChannels is the channel count, or 0 for any.
template <int fixedChannels, int lanes>
void TruePeakLimiter::run (double* frames, int count) noexcept
{
    const int n = fixedChannels > 0 ? fixedChannels : channels;
    double* const blockTargets = targetBlock.data();
    double* const tails = lastBlockTails.data();
    double* const gains = gainRing.data();
    double* const rings = delayRings.data();
    const double limit = threshold, clip = ceiling, release = releaseCoefficient;
    double previousPeak = previousIntervalPeak;
    double g = gain, sum = gainSum, smoothed = smoothedGain;
    double head = blockHead;
    int at = position, inBlock = blockPosition;
    std::int64_t index = sampleIndex;

    for (int t = 0; t < count; ++t)
    {
        double* frame = frames + (size_t) t * (size_t) n;

        // 1. Peak of the sample about to enter the delay rings and of the
        //    intervals on both sides of it, over all channels.
        double intervalPeak = 0.0;
        for (int c = 0; c < n; ++c)
            intervalPeak = std::max (intervalPeak, peakEstimator.pushAbove (c, frame[c], limit));
        const double peak = std::max (intervalPeak, previousPeak);
        previousPeak = intervalPeak;

        // 2. Gain that brings this peak to the threshold (estimates skipped as
        //    unable to exceed the threshold never matter here).
        const double target = peak > limit ? limit / peak : 1.0;

        // 3. Minimum of the targets of the last `window` frames: the current
        //    block's head and the last block's tail after this position.
        blockTargets[inBlock] = target;
        head = std::min (head, target);
        const double windowMinimum = std::min (head, tails[inBlock + 1]);
        if (++inBlock == window)
        {
            double smallest = noTarget;
            for (int i = window - 1; i >= 0; --i)
            {
                smallest = std::min (smallest, blockTargets[i]);
                tails[i] = smallest;
            }
            head = noTarget;
            inBlock = 0;
        }

        // 4. Instant attack to the window minimum, exponential release.
        g = std::min (release * g + (1.0 - release), windowMinimum);

        // 5. Mean of the last `window` gains: a straight-line ramp into every peak.
        sum += g - gains[at];
        gains[at] = g;
        smoothed = sum / window;

        // 6. Delayed output with the ramped gain, hard-clipped as a last guard.
        const int readPosition = at + 1 == window ? 0 : at + 1;
        for (int c = 0; c < n; ++c)
        {
            double* ring = rings + c * window;
            ring[at] = peakEstimator.delayedSample (c);
            frame[c] = std::clamp (smoothed * ring[readPosition], -clip, clip);
        }

        // 7. Advance; renew the running sum now and then so rounding cannot drift.
        ++index;
        at = readPosition;
        if ((index & 0xffff) == 0)
        {
            double renewed = 0.0;
            for (int i = 0; i < window; ++i)
                renewed += gains[i];
            sum = renewed;
        }
    }

    previousIntervalPeak = previousPeak;
    gain = g;
    gainSum = sum;
    smoothedGain = smoothed;
    blockHead = head;
    blockPosition = inBlock;
    position = at;
    sampleIndex = index;
}
