#include "tests/keva/frozen/TruePeakLimiter.h"

#include <algorithm>
#include <cmath>

namespace frozen
{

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
    queue.assign ((size_t) (window + 1), Candidate { 0, 1.0 });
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
    queueFront = 0;
    queueSize = 0;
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
    if (channels <= 0)
        return;

    // 1. Peak of the sample about to enter the delay rings and of the
    //    intervals on both sides of it, over all channels.
    double intervalPeak = 0.0;
    for (int c = 0; c < channels; ++c)
        intervalPeak = std::max (intervalPeak, peakEstimator.pushAbove (c, frame[c], threshold));
    const double peak = std::max (intervalPeak, previousIntervalPeak);
    previousIntervalPeak = intervalPeak;

    // 2. Gain that brings this peak to the threshold (estimates skipped as
    //    unable to exceed the threshold never matter here).
    const double target = peak > threshold ? threshold / peak : 1.0;

    // 3. Minimum of the targets of the last `window` frames (monotonic queue).
    // Positions stay below 2 x capacity, so wrapping is one subtraction
    // (a division per frame would cost more than the rest of this step).
    const int capacity = window + 1;
    const auto wrap = [capacity] (int i) { return i >= capacity ? i - capacity : i; };
    while (queueSize > 0)
    {
        const int back = wrap (queueFront + queueSize - 1);
        if (queue[(size_t) back].gain < target)
            break;
        --queueSize;
    }
    queue[(size_t) wrap (queueFront + queueSize)] = Candidate { sampleIndex, target };
    ++queueSize;
    while (queueSize > 0 && sampleIndex - queue[(size_t) queueFront].index >= window)
    {
        queueFront = wrap (queueFront + 1);
        --queueSize;
    }
    const double windowMinimum = queue[(size_t) queueFront].gain;

    // 4. Instant attack to the window minimum, exponential release.
    gain = std::min (releaseCoefficient * gain + (1.0 - releaseCoefficient), windowMinimum);

    // 5. Mean of the last `window` gains: a straight-line ramp into every peak.
    gainSum += gain - gainRing[(size_t) position];
    gainRing[(size_t) position] = gain;
    smoothedGain = gainSum / window;

    // 6. Delayed output with the ramped gain, hard-clipped as a last guard.
    const int readPosition = position + 1 == window ? 0 : position + 1;
    for (int c = 0; c < channels; ++c)
    {
        double* ring = delayRings.data() + c * window;
        ring[position] = peakEstimator.delayedSample (c);
        frame[c] = std::clamp (smoothedGain * ring[readPosition], -ceiling, ceiling);
    }

    // 7. Advance; renew the running sum now and then so rounding cannot drift.
    ++sampleIndex;
    position = readPosition;
    if ((sampleIndex & 0xffff) == 0)
    {
        double sum = 0.0;
        for (const double g : gainRing)
            sum += g;
        gainSum = sum;
    }
}

} // namespace frozen
