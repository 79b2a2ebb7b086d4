/*
 * Computes the transform in two steps: the input is put in bit-reversed order, then butterflies of
 * doubling length combine it. Lengths 2 and 4 are done directly in stages, the rest by the shared
 * template at the lane width the machine offers. The in-place transform swaps first and passes no
 * order, while the other one lets the first stages gather through the order table. Both rely on
 * tables that prepare must have built for a power-of-two size.
 */
#include "keva/processor/RadixTwoFft.h"

#include "keva/processor/CpuLanes.h"
#include "keva/processor/FastMath.h"
#include "keva/processor/RadixTwoFftStages.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace keva
{

void RadixTwoFft::prepare (int newSize)
{
    size = newSize;
    int bits = 0;
    // Ends with bits = log2(size), 3 for size 8; the reversal below relies on size being a power
    // of two.
    while ((1 << bits) < size)
        ++bits;

    bitReversed.assign ((size_t) size, 0);
    for (int i = 0; i < size; ++i)
    {
        // Mirrors the index's bits: for size 8, 3 (011) becomes 6 (110).
        int r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b))
                r |= 1 << (bits - 1 - b);
        bitReversed[(size_t) i] = r;
    }
    swapPairs.clear();
    // Reversal is its own inverse, so each pair is listed once, from its smaller index; listed
    // twice, the second swap would undo the first. Size 8 gives (1, 4) and (3, 6).
    for (int i = 0; i < size; ++i)
        if (bitReversed[(size_t) i] > i)
        {
            swapPairs.push_back (i);
            swapPairs.push_back (bitReversed[(size_t) i]);
        }

    cosTable.assign ((size_t) (size / 2), 0.0);
    minusSinTable.assign ((size_t) (size / 2), 0.0);
    for (int i = 0; i < size / 2; ++i)
    {
        const double angle = 2.0 * std::numbers::pi * i / size;
        cosTable[(size_t) i] = std::cos (angle);
        minusSinTable[(size_t) i] = -std::sin (angle);
    }

    // The stages need 1 + 2 + 4 + ... + size / 2 = size - 1 entries in all.
    stageCos.assign ((size_t) std::max (1, size - 1), 1.0);
    stageMinusSin.assign ((size_t) std::max (1, size - 1), 0.0);
    for (int length = 2; length <= size; length <<= 1)
    {
        const int half = length / 2;
        const int stride = size / length;
        for (int k = 0; k < half; ++k)
        {
            // A shorter stage takes every stride-th table entry. For size 8, length 4 fills places
            // 1 and 2 from entries 0 and 2, and length 8 fills places 3 to 6 from entries 0 to 3.
            stageCos[(size_t) (half - 1 + k)] = cosTable[(size_t) (k * stride)];
            stageMinusSin[(size_t) (half - 1 + k)] = minusSinTable[(size_t) (k * stride)];
        }
    }
}

#if defined(KEVA_WIDE_LANES)
namespace wide
{
// Four butterflies at a time (RadixTwoFftWide.cpp).
void butterflyStages (double* re, double* im, int size, const double* stageCos, const double* stageMinusSin,
                      bool inverseDirection) noexcept;
// Lengths 2 and 4 from the permuted input, four groups at a time (sizes from 16 on).
void gatheredFirstStages (const double* fromRe, const double* fromIm, const int* order, double* re, double* im, int size,
                          bool inverseDirection) noexcept;
} // namespace wide
#endif

void RadixTwoFft::transform (double* re, double* im, bool inverseDirection) const noexcept
{
    for (size_t p = 0; p < swapPairs.size(); p += 2)
    {
        const int i = swapPairs[p], j = swapPairs[p + 1];
        std::swap (re[i], re[j]);
        std::swap (im[i], im[j]);
    }
    // The data is already permuted, so source and destination are the same arrays and order is
    // null.
    stages (re, im, nullptr, re, im, inverseDirection);
}

void RadixTwoFft::transform (const double* inRe, const double* inIm, double* re, double* im, bool inverseDirection) const noexcept
{
    // Below size 4, stages never reads its source pointers and works on re and im alone, so the
    // input has to be copied there first.
    if (size < 4)
    {
        for (int i = 0; i < size; ++i)
        {
            re[i] = inRe[bitReversed[(size_t) i]];
            im[i] = inIm[bitReversed[(size_t) i]];
        }
        stages (re, im, nullptr, re, im, inverseDirection);
        return;
    }
    stages (inRe, inIm, bitReversed.data(), re, im, inverseDirection);
}

void RadixTwoFft::stages (const double* fromRe, const double* fromIm, const int* order, double* re, double* im,
                          bool inverseDirection) const noexcept
{
    // Lengths 2 and 4 have trivial twiddles (1, and 1 and -i or +i): both
    // stages in one pass over each group of four, in registers.
    if (size == 2)
    {
        // Kept aside because re[1] and im[1] are overwritten before the sums need their old
        // values.
        const double tr = re[1], ti = im[1];
        re[1] = re[0] - tr;
        im[1] = im[0] - ti;
        re[0] += tr;
        im[0] += ti;
    }
#if defined(KEVA_WIDE_LANES)
    const bool wide = hasWideLanes();
#else
    constexpr bool wide = false;
#endif
    // The gathering version loads four neighbours from each quarter of the input, so a quarter
    // must hold at least four values. It also needs a separate source, which only the call with an
    // order has.
    if (wide && order != nullptr && size >= 16)
    {
#if defined(KEVA_WIDE_LANES)
        wide::gatheredFirstStages (fromRe, fromIm, order, re, im, size, inverseDirection);
#endif
    }
    else if (size >= 4)
    {
        const double sign = inverseDirection ? -1.0 : 1.0;
        for (int a = 0; a < size; a += 4)
        {
            // The group's four inputs (all read before any output is written).
            int j0 = a, j1 = a + 1, j2 = a + 2, j3 = a + 3;
            if (order != nullptr)
            {
                // For size 4 the order is 0, 2, 1, 3. A forward transform of 0, 1, 0, 0 then has
                // r0 = r1 = 0 and r2 = r3 = 1, and the outputs are 1, -i, -1, i.
                j0 = order[a];
                j1 = order[a + 1];
                j2 = order[a + 2];
                j3 = order[a + 3];
            }
            // Length 2.
            const double r0 = fromRe[j0] + fromRe[j1], r1 = fromRe[j0] - fromRe[j1];
            const double i0 = fromIm[j0] + fromIm[j1], i1 = fromIm[j0] - fromIm[j1];
            const double r2 = fromRe[j2] + fromRe[j3], r3 = fromRe[j2] - fromRe[j3];
            const double i2 = fromIm[j2] + fromIm[j3], i3 = fromIm[j2] - fromIm[j3];
            // Length 4.
            re[a + 2] = r0 - r2;
            im[a + 2] = i0 - i2;
            re[a] = r0 + r2;
            im[a] = i0 + i2;
            // times -i (forward) or +i (inverse)
            const double tr = sign * i3;
            const double ti = -sign * r3;
            re[a + 3] = r1 - tr;
            im[a + 3] = i1 - ti;
            re[a + 1] = r1 + tr;
            im[a + 1] = i1 + ti;
        }
    }

    // Up to size 4 the result is complete here.
    if (size < 8)
        return;
#if defined(KEVA_WIDE_LANES)
    // In-place transforms also come this way, after the scalar first pass.
    if (wide)
        return wide::butterflyStages (re, im, size, stageCos.data(), stageMinusSin.data(), inverseDirection);
#endif
    fft::butterflyStages<Double2> (re, im, size, stageCos.data(), stageMinusSin.data(), inverseDirection);
}

} // namespace keva
