#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace keva
{

// exp and log for the engine's per-sample gain and level conversions:
// inline, branch-free in the normal range and accurate to a few units in
// the last place of the dB values they feed (relative error below 1e-14),
// at a fraction of the library calls' cost.

inline double fastExp (double y) noexcept
{
    if (! (std::abs (y) < 700.0))
        return std::exp (y);
    constexpr double log2e = 1.4426950408889634;
    constexpr double ln2Hi = 6.93147180369123816490e-01;
    constexpr double ln2Lo = 1.90821492927058770002e-10;
    constexpr double shifter = 0x1.8p52;
    const double k = (y * log2e + shifter) - shifter; // round to nearest
    const double r = (y - k * ln2Hi) - k * ln2Lo;     // |r| <= ln2 / 2
    double p = 1.0 / 39916800.0;                      // 1 / 11!
    p = p * r + 1.0 / 3628800.0;
    p = p * r + 1.0 / 362880.0;
    p = p * r + 1.0 / 40320.0;
    p = p * r + 1.0 / 5040.0;
    p = p * r + 1.0 / 720.0;
    p = p * r + 1.0 / 120.0;
    p = p * r + 1.0 / 24.0;
    p = p * r + 1.0 / 6.0;
    p = p * r + 0.5;
    p = p * r + 1.0;
    p = p * r + 1.0;
    const auto scale = std::bit_cast<double> ((std::uint64_t) ((std::int64_t) k + 1023) << 52);
    return p * scale;
}

// Natural logarithm of a positive, normal number.
inline double fastLog (double x) noexcept
{
    if (! (x >= 2.2250738585072014e-308 && x < 1.7976931348623157e308))
        return std::log (x);
    constexpr double ln2 = 0.69314718055994530942;
    const auto bits = std::bit_cast<std::uint64_t> (x);
    // Mantissa scaled into [sqrt(1/2), sqrt(2)), exponent adjusted to match.
    const std::uint64_t shifted = bits + (0x3ff0000000000000ull - 0x3fe6a09e667f3bcdull);
    const auto exponent = (double) ((std::int64_t) (shifted >> 52) - 1023);
    const auto m = std::bit_cast<double> ((shifted & 0x000fffffffffffffull) + 0x3fe6a09e667f3bcdull);
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    double p = 1.0 / 17.0;
    p = p * s2 + 1.0 / 15.0;
    p = p * s2 + 1.0 / 13.0;
    p = p * s2 + 1.0 / 11.0;
    p = p * s2 + 1.0 / 9.0;
    p = p * s2 + 1.0 / 7.0;
    p = p * s2 + 1.0 / 5.0;
    p = p * s2 + 1.0 / 3.0;
    p = p * s2 + 1.0;
    return exponent * ln2 + 2.0 * s * p;
}

} // namespace keva
