#include "keva/processor/RadixTwoFft.h"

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
}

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

    const double sinSign = inverseDirection ? -1.0 : 1.0;
    for (int length = 2; length <= size; length <<= 1)
    {
        const int half = length >> 1;
        const int stride = size / length;
        for (int start = 0; start < size; start += length)
        {
            for (int k = 0; k < half; ++k)
            {
                const double wr = cosTable[(size_t) (k * stride)];
                const double wi = sinSign * minusSinTable[(size_t) (k * stride)];
                const int a = start + k;
                const int b = a + half;
                const double tr = re[b] * wr - im[b] * wi;
                const double ti = re[b] * wi + im[b] * wr;
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
        }
    }
}

} // namespace keva
