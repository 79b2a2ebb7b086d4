/*
 * Computes an in-place complex Fourier transform on separate real and imaginary arrays. prepare
 * builds the bit-reversal and twiddle tables for one size, and transform only reads them: it
 * reorders the input, then merges blocks of doubling length until one block spans the whole array.
 * Neither direction scales the result, so a forward pass followed by an inverse one returns the
 * input multiplied by size.
 */
#include "tests/keva/frozen/RadixTwoFft.h"

#include "tests/keva/frozen/FastMath.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace frozen
{

namespace keva
{

void RadixTwoFft::prepare (int newSize)
{
    // Must be a power of two: with 6, bits would be 3 and index 3 would map to 6, beyond the
    // arrays.
    size = newSize;
    int bits = 0;
    while ((1 << bits) < size)
        ++bits;

    bitReversed.assign ((size_t) size, 0);
    for (int i = 0; i < size; ++i)
    {
        // Mirrors the low bits of i: for size 8, index 3 (011) goes to 6 (110).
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

    // The stages lie end to end, 1 + 2 + 4 and so on up to size / 2 entries, which makes size - 1.
    // Length 8 has half = 4 and fills entries 3 to 6. Each stage's twiddles are thus adjacent, so
    // transform can load them in pairs.
    stageCos.assign ((size_t) std::max (1, size - 1), 1.0);
    stageMinusSin.assign ((size_t) std::max (1, size - 1), 0.0);
    for (int length = 2; length <= size; length <<= 1)
    {
        const int half = length / 2;
        // A shorter block steps through the full circle faster: for size 16 and length 4, k = 1
        // reads entry 4, a quarter turn.
        const int stride = size / length;
        for (int k = 0; k < half; ++k)
        {
            stageCos[(size_t) (half - 1 + k)] = cosTable[(size_t) (k * stride)];
            stageMinusSin[(size_t) (half - 1 + k)] = minusSinTable[(size_t) (k * stride)];
        }
    }
}

namespace
{
inline Double2 load2 (const double* x) noexcept { return Double2 { x[0], x[1] }; }
inline void store2 (double* x, Double2 v) noexcept
{
    x[0] = v[0];
    x[1] = v[1];
}
} // namespace

void RadixTwoFft::transform (double* re, double* im, bool inverseDirection) const noexcept
{
    for (int i = 0; i < size; ++i)
    {
        const int j = bitReversed[(size_t) i];
        // Swaps each pair once; without the test the second visit would undo the first.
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
            // The upper element is copied first because both outputs need it and its slot is
            // overwritten next.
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

    // Each length combines the finished halves of the one before, so the stages must run in rising
    // order.
    for (int length = 8; length <= size; length <<= 1)
    {
        const int half = length >> 1;
        const double* wc = stageCos.data() + (half - 1);
        const double* ws = stageMinusSin.data() + (half - 1);
        for (int start = 0; start < size; start += length)
        {
            double* ar = re + start;
            double* ai = im + start;
            double* br = ar + half;
            double* bi = ai + half;
            // From length 8 on, half is even: butterflies two at a time, each
            // lane taking the scalar steps.
            if (inverseDirection)
                for (int k = 0; k < half; k += 2)
                {
                    const Double2 c = load2 (wc + k), s = load2 (ws + k);
                    const Double2 xr = load2 (br + k), xi = load2 (bi + k), yr = load2 (ar + k), yi = load2 (ai + k);
                    // Multiplies by the conjugate twiddle c - i s, which turns the rotation round
                    // for the inverse; s already holds the negated sine.
                    const Double2 tr = xr * c + xi * s;
                    const Double2 ti = xi * c - xr * s;
                    store2 (br + k, yr - tr);
                    store2 (bi + k, yi - ti);
                    store2 (ar + k, yr + tr);
                    store2 (ai + k, yi + ti);
                }
            else
                for (int k = 0; k < half; k += 2)
                {
                    const Double2 c = load2 (wc + k), s = load2 (ws + k);
                    const Double2 xr = load2 (br + k), xi = load2 (bi + k), yr = load2 (ar + k), yi = load2 (ai + k);
                    // The plain complex product with c + i s, the forward rotation.
                    const Double2 tr = xr * c - xi * s;
                    const Double2 ti = xr * s + xi * c;
                    store2 (br + k, yr - tr);
                    store2 (bi + k, yi - ti);
                    store2 (ar + k, yr + tr);
                    store2 (ai + k, yi + ti);
                }
        }
    }
}

} // namespace keva

} // namespace frozen
