#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace frozen
{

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

namespace keva
{

// Two lanes of the same functions for loops over independent values: each
// lane takes exactly the steps of the scalar function above (the
// arithmetic is element-wise IEEE, with no fused operations at the target
// baseline), so the results are bit for bit the scalar ones.
using Double2 = double __attribute__ ((vector_size (16)));
using Int2 = std::int64_t __attribute__ ((vector_size (16)));

// fastExp of both lanes, or false (and nothing written) when a lane lies
// outside the range the polynomial serves.
inline bool fastExp (Double2 y, Double2& result) noexcept
{
    const Double2 magnitude = y < 0.0 ? -y : y;
    const Int2 inRange = magnitude < 700.0;
    if (! (inRange[0] && inRange[1]))
        return false;
    constexpr double log2e = 1.4426950408889634;
    constexpr double ln2Hi = 6.93147180369123816490e-01;
    constexpr double ln2Lo = 1.90821492927058770002e-10;
    constexpr double shifter = 0x1.8p52;
    const Double2 shifted = y * log2e + shifter;
    const Double2 k = shifted - shifter;
    const Double2 r = (y - k * ln2Hi) - k * ln2Lo;
    Double2 p = r * (1.0 / 39916800.0) + 1.0 / 3628800.0;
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
    // k + shifter is `shifted` exactly; its low mantissa bits hold k.
    const Int2 bits = (Int2) shifted - std::bit_cast<std::int64_t> (shifter);
    const Double2 scale = (Double2) ((bits + 1023) << 52);
    result = p * scale;
    return true;
}

// fastLog of both lanes, or false (and nothing written) when a lane is not
// a positive, normal, finite number.
inline bool fastLog (Double2 x, Double2& result) noexcept
{
    const Int2 valid = (x >= 2.2250738585072014e-308) & (x < 1.7976931348623157e308);
    if (! (valid[0] && valid[1]))
        return false;
    constexpr double ln2 = 0.69314718055994530942;
    constexpr double shifter = 0x1.8p52;
    const Int2 bits = (Int2) x;
    const Int2 shifted = bits + (std::int64_t) (0x3ff0000000000000ull - 0x3fe6a09e667f3bcdull);
    // The biased exponent (0..2047) as a double, through the same shifter.
    const Int2 biased = (Int2) ((std::uint64_t __attribute__ ((vector_size (16)))) shifted >> 52);
    const Double2 exponent = ((Double2) (biased + std::bit_cast<std::int64_t> (shifter)) - shifter) - 1023.0;
    const Double2 m = (Double2) ((shifted & (std::int64_t) 0x000fffffffffffffull) + (std::int64_t) 0x3fe6a09e667f3bcdull);
    const Double2 s = (m - 1.0) / (m + 1.0);
    const Double2 s2 = s * s;
    Double2 p = s2 * (1.0 / 17.0) + 1.0 / 15.0;
    p = p * s2 + 1.0 / 13.0;
    p = p * s2 + 1.0 / 11.0;
    p = p * s2 + 1.0 / 9.0;
    p = p * s2 + 1.0 / 7.0;
    p = p * s2 + 1.0 / 5.0;
    p = p * s2 + 1.0 / 3.0;
    p = p * s2 + 1.0;
    result = exponent * ln2 + 2.0 * s * p;
    return true;
}

} // namespace keva

} // namespace frozen
