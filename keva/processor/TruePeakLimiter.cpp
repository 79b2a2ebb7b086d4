/*
 * Prepares and resets a look-ahead limiter and picks the loop build that runs it. prepare splits
 * the look-ahead between the peak estimator and the gain window, sizes the rings and ends in
 * reset; process and processFrames then share one loop, so single frames and long runs advance the
 * same state.
 */
#include "keva/processor/TruePeakLimiter.h"

#include "keva/processor/CpuLanes.h"
#include "keva/processor/TruePeakLimiterRun.h"

#include <algorithm>
#include <cmath>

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
    // The loop reads the ring one slot after the one it writes, a delay of window - 1 frames.
    // Adding the estimator's delay gives exactly `lookahead`, for example 144 frames for 3 ms at
    // 48 kHz.
    window = lookahead - peakEstimator.getDelay() + 1;

    delayRings.assign ((size_t) (channels * window), 0.0);
    gainRing.assign ((size_t) window, 1.0);
    targetBlock.assign ((size_t) window, noTarget);
    // The extra last entry stays at infinity, because the loop refills indexes 0 to window - 1. It
    // is read on a block's final frame, when the previous block has left the window.
    lastBlockTails.assign ((size_t) (window + 1), noTarget);
    reset();
}

void TruePeakLimiter::reset() noexcept
{
    peakEstimator.reset();
    previousIntervalPeak = 0.0;
    std::fill (delayRings.begin(), delayRings.end(), 0.0);
    std::fill (gainRing.begin(), gainRing.end(), 1.0);
    // Must equal the sum of the gain ring just filled with ones, since the loop updates it by
    // differences.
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
#if defined(KEVA_WIDE_LANES)
    if (keva::hasWideLanes())
        return runWide (frames, count);
#endif
    // Mono and stereo get loops of their own with the channel count fixed.
    if (channels == 1)
        run<1, 2> (frames, count);
    else if (channels == 2)
        run<2, 2> (frames, count);
    else
        run<0, 2> (frames, count);
}
