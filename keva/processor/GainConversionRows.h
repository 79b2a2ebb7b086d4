#pragma once

// The row conversions of GainConversions.h written once over a vector type
// of any lane count, for the translation units that instantiate them at the
// lane widths a machine offers. Included only by those units.
//
// Every lane takes the very steps of the scalar function (element-wise IEEE
// arithmetic, no fused operations: the units are built without FMA), and a
// group a lane function does not serve falls back to the scalar function
// for each of its values, so a value's result never depends on its group.

#include "keva/processor/GainConversions.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace keva::rows
{

template <typename V>
inline V load (const double* x) noexcept
{
    V v;
    std::memcpy (&v, x, sizeof (V));
    return v;
}

template <typename V>
inline void store (double* x, V v) noexcept
{
    std::memcpy (x, &v, sizeof (V));
}

// Whether every lane of a comparison's mask is set, from the lanes' sign
// bits at once (a lane-by-lane test costs more than the polynomial it guards).
template <typename M>
inline bool all (M m) noexcept
{
#if defined(__SSE2__)
    if constexpr (sizeof (M) == 16)
        return __builtin_ia32_movmskpd ((double __attribute__ ((vector_size (16)))) m) == 0x3;
#endif
#if defined(__AVX__)
    if constexpr (sizeof (M) == 32)
        return __builtin_ia32_movmskpd256 ((double __attribute__ ((vector_size (32)))) m) == 0xf;
#endif
    for (size_t i = 0; i < sizeof (M) / sizeof (m[0]); ++i)
        if (! m[i])
            return false;
    return true;
}

// fastExp of every lane, or false when a lane lies outside the polynomial's range.
template <typename V, typename I>
inline bool exp (V y, V& result) noexcept
{
    const V magnitude = y < 0.0 ? -y : y;
    if (! all (magnitude < 700.0))
        return false;
    constexpr double log2e = 1.4426950408889634;
    constexpr double ln2Hi = 6.93147180369123816490e-01;
    constexpr double ln2Lo = 1.90821492927058770002e-10;
    constexpr double shifter = 0x1.8p52;
    const V shifted = y * log2e + shifter;
    const V k = shifted - shifter;
    const V r = (y - k * ln2Hi) - k * ln2Lo;
    V p = r * (1.0 / 39916800.0) + 1.0 / 3628800.0;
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
    const I bits = (I) shifted - std::bit_cast<std::int64_t> (shifter);
    const V scale = (V) ((bits + 1023) << 52);
    result = p * scale;
    return true;
}

// fastLog of every lane, or false when a lane is not a positive, normal, finite number.
template <typename V, typename I, typename U>
inline bool log (V x, V& result) noexcept
{
    if (! all ((x >= 2.2250738585072014e-308) & (x < 1.7976931348623157e308)))
        return false;
    constexpr double ln2 = 0.69314718055994530942;
    constexpr double shifter = 0x1.8p52;
    const I bits = (I) x;
    const I shifted = bits + (std::int64_t) (0x3ff0000000000000ull - 0x3fe6a09e667f3bcdull);
    // The biased exponent (0..2047) as a double, through the same shifter.
    const I biased = (I) ((U) shifted >> 52);
    const V exponent = ((V) (biased + std::bit_cast<std::int64_t> (shifter)) - shifter) - 1023.0;
    const V m = (V) ((shifted & (std::int64_t) 0x000fffffffffffffull) + (std::int64_t) 0x3fe6a09e667f3bcdull);
    const V s = (m - 1.0) / (m + 1.0);
    const V s2 = s * s;
    V p = s2 * (1.0 / 17.0) + 1.0 / 15.0;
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

// powerToDb (amplitude false) or amplitudeToDb (amplitude true) of every value.
template <bool amplitude, typename V, typename I, typename U>
void levelsToDb (const double* level, double* db, int count) noexcept
{
    constexpr int lanes = (int) (sizeof (V) / sizeof (double));
    constexpr double smallest = amplitude ? 1e-12 : 1e-20;
    constexpr double scale = (amplitude ? 20.0 : 10.0) / std::numbers::ln10;
    const auto scalar = [] (double x) { return amplitude ? keva::amplitudeToDb (x) : keva::powerToDb (x); };
    int t = 0;
    for (; t + lanes <= count; t += lanes)
    {
        const V p = load<V> (level + t);
        const V floor = V {} + smallest;
        V l;
        if (log<V, I, U> (p < smallest ? floor : p, l))
            store (db + t, scale * l);
        else
            for (int i = 0; i < lanes; ++i)
                db[t + i] = scalar (p[i]);
    }
    for (; t < count; ++t)
        db[t] = scalar (level[t]);
}

// 10^(db / 20) (depth false) or 1 - 10^(-db / 20) (depth true), with the
// series near 0 dB as in dbToGain and cutDepth.
template <bool depth, typename V, typename I>
void convert (const double* db, double* out, int count) noexcept
{
    constexpr int lanes = (int) (sizeof (V) / sizeof (double));
    const auto scalar = [] (double x) { return depth ? keva::cutDepth (x) : keva::dbToGain (x); };
    int t = 0;
    for (; t + lanes <= count; t += lanes)
    {
        const V in = load<V> (db + t);
        const V y = in * dbToNeper;
        const V series = depth ? y * (1.0 - y * (0.5 - y * (1.0 / 6.0))) : 1.0 + y * (1.0 + y * (0.5 + y * (1.0 / 6.0)));
        const V magnitude = y < 0.0 ? -y : y;
        const I small = magnitude < 1e-5;
        // Idle cuts and settled gains sit at 0 dB for long stretches: no exp then.
        if (all (small))
        {
            store (out + t, series);
            continue;
        }
        V e;
        if (! exp<V, I> (depth ? -y : y, e))
        {
            for (int i = 0; i < lanes; ++i)
                out[t + i] = scalar (in[i]);
            continue;
        }
        store (out + t, small ? series : (depth ? 1.0 - e : e));
    }
    for (; t < count; ++t)
        out[t] = scalar (db[t]);
}

} // namespace keva::rows
