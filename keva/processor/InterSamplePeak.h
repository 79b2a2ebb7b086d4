#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace keva
{

// Estimates the peak of the continuous signal that a stream of samples
// stands for, as true-peak meters do: each channel is interpolated at four
// times the sample rate with a windowed-sinc polyphase filter, and the
// largest magnitude among the sample and the three points after it is
// reported. The filter needs `getDelay` samples of look-ahead, so the
// estimate belongs to the sample that many frames before the newest one.
//
// Threading: not thread-safe; owned and run by one thread. Only prepare allocates.
class InterSamplePeak
{
public:
    static constexpr int phases = 4;
    static constexpr int maxHalfLength = 8;

    // halfLength: samples on each side of the interpolated interval (1..8).
    void prepare (int channels, int halfLength);
    void reset() noexcept;

    // Takes the newest sample of a channel; returns the largest magnitude of
    // the delayed sample and the interpolated points between it and the next.
    double push (int channel, double x) noexcept;
    // As push, but when no point of the window can exceed `floor` it only
    // returns some value at or below `floor` and skips the interpolation.
    // Callers that only compare the estimate against `floor` see no difference.
    double pushAbove (int channel, double x, double floor) noexcept;
    // The sample the last estimate of this channel belongs to.
    double delayedSample (int channel) const noexcept;

    int getDelay() const noexcept { return halfLength; }
    int getNumChannels() const noexcept { return channels; }

private:
    int channels = 0;
    int halfLength = maxHalfLength;
    int taps = 2 * maxHalfLength;
    // Coefficients of the three fractional phases, oldest tap first.
    std::vector<double> coefficients;
    // Per channel, the last `taps` samples twice over, so that a contiguous
    // window always ends at the newest sample.
    std::vector<double> history;
    std::vector<int> positions;
    // The window's largest magnitude in two pieces (exact, at a few steps a
    // push): the history is cut into blocks of `taps` pushes, one ring turn
    // each, and a window spans the end of the last block and the start of
    // the current one. Per channel: the largest magnitude of the current
    // block so far, and of every tail of the last block (`taps` + 1
    // entries, the empty tail last).
    std::vector<double> blockHeads;
    std::vector<double> lastBlockTails;
    // No interpolated point exceeds this multiple of the window's largest magnitude.
    double bound = 1.0;

    double interpolate (const double* window) const noexcept;
    double* store (int channel, double x) noexcept;
    // Largest magnitude in the channel's window.
    double windowLargest (int channel) const noexcept;
    // A ring turn is complete: its tails, before the next block overwrites
    // it; the new block starts empty. Out of line, so that store stays small.
    void closeBlock (int channel) noexcept;
};

// Inline: the limiter and the engine call these once per sample and channel.

inline double* InterSamplePeak::store (int channel, double x) noexcept
{
    double* h = history.data() + channel * 2 * taps;
    int& p = positions[(size_t) channel];
    double& head = blockHeads[(size_t) channel];
    p = (p + 1 == taps) ? 0 : p + 1;
    if (p == 0)
        closeBlock (channel);
    h[p] = x;
    h[p + taps] = x;
    head = std::max (head, std::abs (x));
    return h + p + 1; // oldest first, newest last
}

inline double InterSamplePeak::windowLargest (int channel) const noexcept
{
    const int p = positions[(size_t) channel];
    return std::max (blockHeads[(size_t) channel], lastBlockTails[(size_t) (channel * (taps + 1) + p + 1)]);
}

inline double InterSamplePeak::interpolate (const double* w) const noexcept
{
    const double* c1 = coefficients.data();
    const double* c2 = c1 + taps;
    const double* c3 = c2 + taps;
    // The three phases side by side, each in two partial sums, so that the
    // multiply-adds do not wait on one another.
    double y1a = 0.0, y1b = 0.0, y2a = 0.0, y2b = 0.0, y3a = 0.0, y3b = 0.0;
    for (int j = 0; j < taps; j += 2)
    {
        y1a += c1[j] * w[j];
        y2a += c2[j] * w[j];
        y3a += c3[j] * w[j];
        y1b += c1[j + 1] * w[j + 1];
        y2b += c2[j + 1] * w[j + 1];
        y3b += c3[j + 1] * w[j + 1];
    }
    return std::max ({ std::abs (w[halfLength - 1]), std::abs (y1a + y1b), std::abs (y2a + y2b), std::abs (y3a + y3b) });
}

inline double InterSamplePeak::push (int channel, double x) noexcept
{
    return interpolate (store (channel, x));
}

[[gnu::always_inline]] inline double InterSamplePeak::pushAbove (int channel, double x, double floor) noexcept
{
    const double* w = store (channel, x);
    if (windowLargest (channel) * bound <= floor)
        return std::abs (w[halfLength - 1]);
    return interpolate (w);
}

inline double InterSamplePeak::delayedSample (int channel) const noexcept
{
    const double* h = history.data() + channel * 2 * taps;
    return h[positions[(size_t) channel] + halfLength];
}

} // namespace keva
