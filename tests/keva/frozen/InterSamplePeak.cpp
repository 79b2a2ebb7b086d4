/*
 * Builds a table of interpolation filters and applies it to a sliding window of recent samples for
 * each channel. prepare sizes every buffer and must run before any push. Each push goes through
 * store, which updates the window and its running maximum, and then interpolate, which takes three
 * dot products over that window. pushAbove uses the running maximum to leave out the dot products
 * when they cannot matter.
 */
#include "tests/keva/frozen/InterSamplePeak.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace frozen
{

namespace keva
{
namespace
{
// Modified Bessel function of order zero from its power series: each term is the last one times (x
// / 2k) squared, and the sum stops once a term no longer changes it noticeably.
double besselI0 (double x) noexcept
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < 1e-17 * sum)
            break;
    }
    return sum;
}

// Kaiser-windowed sinc; the window reaches zero at +-halfLength samples.
double kernel (double t, int halfLength) noexcept
{
    constexpr double beta = 5.0;
    const double u = t / halfLength;
    if (std::abs (u) >= 1.0)
        return 0.0;
    const double sinc = t == 0.0 ? 1.0 : std::sin (std::numbers::pi * t) / (std::numbers::pi * t);
    return sinc * besselI0 (beta * std::sqrt (1.0 - u * u)) / besselI0 (beta);
}
} // namespace

void InterSamplePeak::prepare (int numChannels, int half)
{
    channels = std::max (1, numChannels);
    halfLength = std::clamp (half, 1, maxHalfLength);
    // Always even, which interpolate relies on when it reads taps in pairs.
    taps = 2 * halfLength;

    // Tap j holds the sample at offset j - (halfLength - 1) from the sample
    // the estimate belongs to; phase p interpolates at offset p / 4.
    coefficients.assign ((size_t) ((phases - 1) * taps), 0.0);
    for (int p = 1; p < phases; ++p)
    {
        const double fraction = static_cast<double> (p) / phases;
        double* c = coefficients.data() + (p - 1) * taps;
        double sum = 0.0;
        for (int j = 0; j < taps; ++j)
        {
            // With halfLength 8 and p = 2, tap 7 has offset 0 and gets kernel (0.5), while tap 8
            // has offset 1 and gets kernel (-0.5), so the two neighbours of the midpoint weigh the
            // same.
            c[j] = kernel (fraction - (j - (halfLength - 1)), halfLength);
            sum += c[j];
        }
        for (int j = 0; j < taps; ++j)
            c[j] /= sum; // unity gain at DC for every phase
    }

    bound = 1.0;
    for (int p = 1; p < phases; ++p)
    {
        double sum = 0.0;
        for (int j = 0; j < taps; ++j)
            sum += std::abs (coefficients[(size_t) ((p - 1) * taps + j)]);
        // A dot product cannot exceed the sum of absolute coefficients times the largest sample;
        // the tiny margin covers rounding.
        bound = std::max (bound, sum * (1.0 + 1e-12));
    }

    history.assign ((size_t) (channels * 2 * taps), 0.0);
    positions.assign ((size_t) channels, 0);
    windowMax.assign ((size_t) channels, 0.0);
    windowMaxAge.assign ((size_t) channels, 0);
    reset();
}

void InterSamplePeak::reset() noexcept
{
    std::fill (history.begin(), history.end(), 0.0);
    std::fill (positions.begin(), positions.end(), 0);
    std::fill (windowMax.begin(), windowMax.end(), 0.0);
    std::fill (windowMaxAge.begin(), windowMaxAge.end(), 0);
}

double* InterSamplePeak::store (int channel, double x) noexcept
{
    double* h = history.data() + channel * 2 * taps;
    int& p = positions[(size_t) channel];
    p = (p + 1 == taps) ? 0 : p + 1;
    h[p] = x;
    // The second copy keeps the window contiguous across the wrap: with 16 taps and p = 3, w
    // covers h[4] to h[19], and h[19] is this copy.
    h[p + taps] = x;
    double* w = h + p + 1; // oldest first, newest last

    double& largest = windowMax[(size_t) channel];
    int& age = windowMaxAge[(size_t) channel];
    // A tie also counts as the new maximum, because the younger value stays in the window longer
    // and puts off the rescan.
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

double InterSamplePeak::interpolate (const double* w) const noexcept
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

double InterSamplePeak::push (int channel, double x) noexcept
{
    return interpolate (store (channel, x));
}

double InterSamplePeak::pushAbove (int channel, double x, double floor) noexcept
{
    const double* w = store (channel, x);
    // The delayed sample lies in the window too, so it is also at or below floor here.
    if (windowMax[(size_t) channel] * bound <= floor)
        return std::abs (w[halfLength - 1]);
    return interpolate (w);
}

double InterSamplePeak::delayedSample (int channel) const noexcept
{
    const double* h = history.data() + channel * 2 * taps;
    // The same element as w[halfLength - 1] in store, since w starts at position + 1.
    return h[positions[(size_t) channel] + halfLength];
}

} // namespace keva

} // namespace frozen
