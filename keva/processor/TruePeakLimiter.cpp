#include "keva/processor/TruePeakLimiter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// The smallest of no targets: larger than any.
constexpr double noTarget = std::numeric_limits<double>::infinity();
} // namespace

TruePeakLimiter::TruePeakLimiter()
    : ceiling (std::pow (10.0, -1.0 / 20.0)),
      threshold (std::pow (10.0, -1.5 / 20.0))
{
}

void TruePeakLimiter::prepare (double sampleRate, int numChannels, double lookaheadMs, double releaseMs)
{
    channels = std::max (1, numChannels);
    lookahead = std::max (2, static_cast<int> (std::lround (0.001 * lookaheadMs * sampleRate)));
    releaseCoefficient = releaseMs > 0.0 ? std::exp (-1.0 / (sampleRate * releaseMs / 1000.0)) : 0.0;

    // The interpolator needs a few samples of look-ahead of its own; they
    // come out of the limiter's window so that the total delay stays at
    // `lookahead`.
    const int estimatorDelay = std::min (keva::InterSamplePeak::maxHalfLength, std::max (1, lookahead / 2));
    peakEstimator.prepare (channels, estimatorDelay);
    window = lookahead - peakEstimator.getDelay() + 1;

    delayRings.assign ((size_t) (channels * window), 0.0);
    gainRing.assign ((size_t) window, 1.0);
    targetBlock.assign ((size_t) window, noTarget);
    lastBlockTails.assign ((size_t) (window + 1), noTarget);
    reset();
}

void TruePeakLimiter::reset() noexcept
{
    peakEstimator.reset();
    previousIntervalPeak = 0.0;
    std::fill (delayRings.begin(), delayRings.end(), 0.0);
    std::fill (gainRing.begin(), gainRing.end(), 1.0);
    gainSum = window;
    position = 0;
    std::fill (targetBlock.begin(), targetBlock.end(), noTarget);
    std::fill (lastBlockTails.begin(), lastBlockTails.end(), noTarget);
    blockHead = noTarget;
    blockPosition = 0;
    sampleIndex = 0;
    gain = 1.0;
    smoothedGain = 1.0;
}

void TruePeakLimiter::setCeiling (double ceilingGain, double thresholdGain) noexcept
{
    ceiling = ceilingGain;
    threshold = thresholdGain;
}

void TruePeakLimiter::process (double* frame) noexcept
{
    processFrames (frame, 1);
}

void TruePeakLimiter::processFrames (double* frames, int count) noexcept
{
    if (channels <= 0 || count <= 0)
        return;
    // Mono and stereo get loops of their own with the channel count fixed.
    if (channels == 1)
        run<1> (frames, count);
    else if (channels == 2)
        run<2> (frames, count);
    else
        run<0> (frames, count);
}

// The steps of one frame, numbered, on local copies of the state (the
// frames could alias members, so the compiler would otherwise reload them
// after every store). fixedChannels is the channel count, or 0 for any.
template <int fixedChannels>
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
