// Built for AVX2 without FMA; entered only where hasWideLanes() holds.
#include "keva/processor/RadixTwoFftStages.h"

namespace keva::wide
{
namespace
{
using Double4 = double __attribute__ ((vector_size (32)));

// Rows of a 4 x 4 block from its columns.
inline void transpose (Double4& a, Double4& b, Double4& c, Double4& d) noexcept
{
    const Double4 ab0 = __builtin_shufflevector (a, b, 0, 4, 2, 6), ab1 = __builtin_shufflevector (a, b, 1, 5, 3, 7);
    const Double4 cd0 = __builtin_shufflevector (c, d, 0, 4, 2, 6), cd1 = __builtin_shufflevector (c, d, 1, 5, 3, 7);
    a = __builtin_shufflevector (ab0, cd0, 0, 1, 4, 5);
    b = __builtin_shufflevector (ab1, cd1, 0, 1, 4, 5);
    c = __builtin_shufflevector (ab0, cd0, 2, 3, 6, 7);
    d = __builtin_shufflevector (ab1, cd1, 2, 3, 6, 7);
}
} // namespace

void butterflyStages (double* re, double* im, int size, const double* stageCos, const double* stageMinusSin,
                      bool inverseDirection) noexcept
{
    fft::butterflyStages<Double4> (re, im, size, stageCos, stageMinusSin, inverseDirection);
}

void gatheredFirstStages (const double* fromRe, const double* fromIm, const int* order, double* re, double* im, int size,
                          bool inverseDirection) noexcept
{
    // The group of four outputs at a (a multiple of 4) reads order[a] + 0,
    // N/2, N/4 and 3N/4, and order[a] < N/4; the groups whose first reads
    // are r .. r + 3 are order[r] .. order[r + 3] (the permutation is its own
    // inverse). So four groups read four contiguous runs, one group a lane,
    // and their outputs are the columns of a 4 x 4 block.
    const int quarter = size / 4;
    const double sign = inverseDirection ? -1.0 : 1.0;
    for (int r = 0; r < quarter; r += 4)
    {
        const Double4 x0r = fft::load<Double4> (fromRe + r), x0i = fft::load<Double4> (fromIm + r);
        const Double4 x1r = fft::load<Double4> (fromRe + r + 2 * quarter), x1i = fft::load<Double4> (fromIm + r + 2 * quarter);
        const Double4 x2r = fft::load<Double4> (fromRe + r + quarter), x2i = fft::load<Double4> (fromIm + r + quarter);
        const Double4 x3r = fft::load<Double4> (fromRe + r + 3 * quarter), x3i = fft::load<Double4> (fromIm + r + 3 * quarter);
        // Length 2.
        const Double4 r0 = x0r + x1r, r1 = x0r - x1r;
        const Double4 i0 = x0i + x1i, i1 = x0i - x1i;
        const Double4 r2 = x2r + x3r, r3 = x2r - x3r;
        const Double4 i2 = x2i + x3i, i3 = x2i - x3i;
        // Length 4; times -i (forward) or +i (inverse).
        const Double4 tr = sign * i3;
        const Double4 ti = -sign * r3;
        Double4 o0r = r0 + r2, o1r = r1 + tr, o2r = r0 - r2, o3r = r1 - tr;
        Double4 o0i = i0 + i2, o1i = i1 + ti, o2i = i0 - i2, o3i = i1 - ti;
        transpose (o0r, o1r, o2r, o3r);
        transpose (o0i, o1i, o2i, o3i);
        fft::store (re + order[r], o0r);
        fft::store (re + order[r + 1], o1r);
        fft::store (re + order[r + 2], o2r);
        fft::store (re + order[r + 3], o3r);
        fft::store (im + order[r], o0i);
        fft::store (im + order[r + 1], o1i);
        fft::store (im + order[r + 2], o2i);
        fft::store (im + order[r + 3], o3i);
    }
}

} // namespace keva::wide
