/*
 * Builds the filters and peak records that the inline push functions rely on. prepare must come
 * first, as it sizes the buffers and computes bound; from then on store calls closeBlock at each
 * ring turn, and pushAbove uses the result to skip interpolation.
 */
#include "keva/processor/InterSamplePeak.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace keva
{
namespace
{
// Sums the power series, making each term from the last: x = 2 gives 1 + 1 + 0.25 and so on, until
// a term is lost in rounding.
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
            // With halfLength 8, phase 2 puts taps 7 and 8 at t = 0.5 and -0.5, so they weigh the
            // same.
            c[j] = kernel (fraction - (j - (halfLength - 1)), halfLength);
            sum += c[j];
        }
        for (int j = 0; j < taps; ++j)
            c[j] /= sum; // unity gain at DC for every phase
    }

    // Starts at 1 because the delayed sample itself counts. The sum of magnitudes is the most a
    // phase can amplify, with a margin for rounding; a smaller bound would let pushAbove skip real
    // peaks.
    bound = 1.0;
    for (int p = 1; p < phases; ++p)
    {
        double sum = 0.0;
        for (int j = 0; j < taps; ++j)
            sum += std::abs (coefficients[(size_t) ((p - 1) * taps + j)]);
        bound = std::max (bound, sum * (1.0 + 1e-12));
    }

    history.assign ((size_t) (channels * 2 * taps), 0.0);
    positions.assign ((size_t) channels, 0);
    blockHeads.assign ((size_t) channels, 0.0);
    lastBlockTails.assign ((size_t) (channels * (taps + 1)), 0.0);
    reset();
}

void InterSamplePeak::reset() noexcept
{
    std::fill (history.begin(), history.end(), 0.0);
    std::fill (positions.begin(), positions.end(), 0);
    std::fill (blockHeads.begin(), blockHeads.end(), 0.0);
    std::fill (lastBlockTails.begin(), lastBlockTails.end(), 0.0);
}

void InterSamplePeak::closeBlock (int channel) noexcept
{
    const double* h = history.data() + channel * 2 * taps;
    double* tails = lastBlockTails.data() + channel * (taps + 1);
    double largest = 0.0;
    // Going backwards makes tails[j] cover h[j] to the end. tails[taps] is not written and stays
    // 0, for a window wholly inside the current block.
    for (int j = taps - 1; j >= 0; --j)
    {
        largest = std::max (largest, std::abs (h[j]));
        tails[j] = largest;
    }
    blockHeads[(size_t) channel] = 0.0;
}

} // namespace keva
