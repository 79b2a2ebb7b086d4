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
    // Largest magnitude in each channel's window and how many pushes ago it came in.
    std::vector<double> windowMax;
    std::vector<int> windowMaxAge;
    // No interpolated point exceeds this multiple of the window's largest magnitude.
    double bound = 1.0;

    double interpolate (const double* window) const noexcept;
    double* store (int channel, double x) noexcept;
};

// Inline: the limiter and the engine call these once per sample and channel.

inline double* InterSamplePeak::store (int channel, double x) noexcept
{
    double* h = history.data() + channel * 2 * taps;
    int& p = positions[(size_t) channel];
    p = (p + 1 == taps) ? 0 : p + 1;
    h[p] = x;
    h[p + taps] = x;
    double* w = h + p + 1; // oldest first, newest last

    double& largest = windowMax[(size_t) channel];
    int& age = windowMaxAge[(size_t) channel];
    if (std::abs (x) >= largest)
    {
        largest = std::abs (x);
        age = 0;
    }
    else if (++age >= taps)
    {
        // The largest value has left the window: look again.
        largest = 0.0;
        for (int j = 0; j < taps; ++j)
            if (std::abs (w[j]) >= largest)
            {
                largest = std::abs (w[j]);
                age = taps - 1 - j;
            }
    }
    return w;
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

inline double InterSamplePeak::pushAbove (int channel, double x, double floor) noexcept
{
    const double* w = store (channel, x);
    if (windowMax[(size_t) channel] * bound <= floor)
        return std::abs (w[halfLength - 1]);
    return interpolate (w);
}

inline double InterSamplePeak::delayedSample (int channel) const noexcept
{
    const double* h = history.data() + channel * 2 * taps;
    return h[positions[(size_t) channel] + halfLength];
}

} // namespace keva
