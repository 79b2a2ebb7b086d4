#pragma once

// The butterfly stages of RadixTwoFft from length 8 on, written once over a
// vector type of any lane count up to four, for the translation units that
// instantiate them at the lane widths a machine offers. Included only by
// those units. Every lane takes the very steps of one scalar butterfly
// (element-wise IEEE arithmetic; the units are built without FMA).

#include <cstring>

namespace keva::fft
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

// One butterfly of every lane: a += t, b = a - t with t = b times the
// twiddle (c + i s), or its conjugate for the inverse.
template <typename V, bool inverseDirection>
inline void butterfly (V& ar, V& ai, V& br, V& bi, V c, V s) noexcept
{
    V tr, ti;
    if constexpr (inverseDirection)
    {
        tr = br * c + bi * s;
        ti = bi * c - br * s;
    }
    else
    {
        tr = br * c - bi * s;
        ti = br * s + bi * c;
    }
    br = ar - tr;
    bi = ai - ti;
    ar = ar + tr;
    ai = ai + ti;
}

// stageCos / stageMinusSin: for a stage of length L, the L/2 twiddles from offset L/2 - 1.
// Two stages (L and 2L) per pass over the data where a pair is left: the
// four values of a stage-2L pair of pairs stay in registers between the two
// stages, and each still takes its butterflies in the stages' order.
template <typename V, bool inverseDirection>
void butterflyStagesIn (double* re, double* im, int size, const double* stageCos, const double* stageMinusSin) noexcept
{
    constexpr int lanes = (int) (sizeof (V) / sizeof (double));
    static_assert (lanes <= 4, "from length 8 on, half a stage is a multiple of four");
    int length = 8;
    for (; 2 * length <= size; length <<= 2)
    {
        const int quarter = length >> 1; // half of L: a quarter of the two stages' block
        const double* c1 = stageCos + (quarter - 1);
        const double* s1 = stageMinusSin + (quarter - 1);
        const double* c2 = stageCos + (length - 1);
        const double* s2 = stageMinusSin + (length - 1);
        for (int start = 0; start < size; start += 2 * length)
        {
            double* r = re + start;
            double* i = im + start;
            for (int k = 0; k < quarter; k += lanes)
            {
                V ar = load<V> (r + k), ai = load<V> (i + k);
                V br = load<V> (r + k + quarter), bi = load<V> (i + k + quarter);
                V cr = load<V> (r + k + 2 * quarter), ci = load<V> (i + k + 2 * quarter);
                V dr = load<V> (r + k + 3 * quarter), di = load<V> (i + k + 3 * quarter);
                const V w1c = load<V> (c1 + k), w1s = load<V> (s1 + k);
                butterfly<V, inverseDirection> (ar, ai, br, bi, w1c, w1s);
                butterfly<V, inverseDirection> (cr, ci, dr, di, w1c, w1s);
                butterfly<V, inverseDirection> (ar, ai, cr, ci, load<V> (c2 + k), load<V> (s2 + k));
                butterfly<V, inverseDirection> (br, bi, dr, di, load<V> (c2 + k + quarter), load<V> (s2 + k + quarter));
                store (r + k, ar);
                store (i + k, ai);
                store (r + k + quarter, br);
                store (i + k + quarter, bi);
                store (r + k + 2 * quarter, cr);
                store (i + k + 2 * quarter, ci);
                store (r + k + 3 * quarter, dr);
                store (i + k + 3 * quarter, di);
            }
        }
    }
    if (length > size)
        return;
    // The last stage alone.
    const int half = length >> 1;
    const double* wc = stageCos + (half - 1);
    const double* ws = stageMinusSin + (half - 1);
    for (int start = 0; start < size; start += length)
    {
        double* r = re + start;
        double* i = im + start;
        for (int k = 0; k < half; k += lanes)
        {
            V ar = load<V> (r + k), ai = load<V> (i + k);
            V br = load<V> (r + k + half), bi = load<V> (i + k + half);
            butterfly<V, inverseDirection> (ar, ai, br, bi, load<V> (wc + k), load<V> (ws + k));
            store (r + k, ar);
            store (i + k, ai);
            store (r + k + half, br);
            store (i + k + half, bi);
        }
    }
}

template <typename V>
void butterflyStages (double* re, double* im, int size, const double* stageCos, const double* stageMinusSin,
                      bool inverseDirection) noexcept
{
    if (inverseDirection)
        butterflyStagesIn<V, true> (re, im, size, stageCos, stageMinusSin);
    else
        butterflyStagesIn<V, false> (re, im, size, stageCos, stageMinusSin);
}

} // namespace keva::fft
