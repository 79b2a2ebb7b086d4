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
    while ((1 << bits) < size)
        ++bits;

    bitReversed.assign ((size_t) size, 0);
    for (int i = 0; i < size; ++i)
    {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b))
                r |= 1 << (bits - 1 - b);
        bitReversed[(size_t) i] = r;
    }

    cosTable.assign ((size_t) (size / 2), 0.0);
    minusSinTable.assign ((size_t) (size / 2), 0.0);
    for (int i = 0; i < size / 2; ++i)
    {
        const double angle = 2.0 * std::numbers::pi * i / size;
        cosTable[(size_t) i] = std::cos (angle);
        minusSinTable[(size_t) i] = -std::sin (angle);
    }

    stageCos.assign ((size_t) std::max (1, size - 1), 1.0);
    stageMinusSin.assign ((size_t) std::max (1, size - 1), 0.0);
    for (int length = 2; length <= size; length <<= 1)
    {
        const int half = length / 2;
        const int stride = size / length;
        for (int k = 0; k < half; ++k)
        {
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
} // namespace wide
#endif

void RadixTwoFft::transform (double* re, double* im, bool inverseDirection) const noexcept
{
    for (int i = 0; i < size; ++i)
    {
        const int j = bitReversed[(size_t) i];
        if (j > i)
        {
            std::swap (re[i], re[j]);
            std::swap (im[i], im[j]);
        }
    }

    // Lengths 2 and 4 have trivial twiddles (1, and 1 and -i or +i).
    if (size >= 2)
        for (int a = 0; a < size; a += 2)
        {
            const double tr = re[a + 1], ti = im[a + 1];
            re[a + 1] = re[a] - tr;
            im[a + 1] = im[a] - ti;
            re[a] += tr;
            im[a] += ti;
        }
    if (size >= 4)
    {
        const double sign = inverseDirection ? -1.0 : 1.0;
        for (int a = 0; a < size; a += 4)
        {
            double tr = re[a + 2], ti = im[a + 2];
            re[a + 2] = re[a] - tr;
            im[a + 2] = im[a] - ti;
            re[a] += tr;
            im[a] += ti;
            // times -i (forward) or +i (inverse)
            tr = sign * im[a + 3];
            ti = -sign * re[a + 3];
            re[a + 3] = re[a + 1] - tr;
            im[a + 3] = im[a + 1] - ti;
            re[a + 1] += tr;
            im[a + 1] += ti;
        }
    }

    if (size < 8)
        return;
#if defined(KEVA_WIDE_LANES)
    if (hasWideLanes())
        return wide::butterflyStages (re, im, size, stageCos.data(), stageMinusSin.data(), inverseDirection);
#endif
    fft::butterflyStages<Double2> (re, im, size, stageCos.data(), stageMinusSin.data(), inverseDirection);
}

} // namespace keva
