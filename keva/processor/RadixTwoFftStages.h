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

// stageCos / stageMinusSin: for a stage of length L, the L/2 twiddles from offset L/2 - 1.
template <typename V>
void butterflyStages (double* re, double* im, int size, const double* stageCos, const double* stageMinusSin,
                      bool inverseDirection) noexcept
{
    constexpr int lanes = (int) (sizeof (V) / sizeof (double));
    static_assert (lanes <= 4, "from length 8 on, half a stage is a multiple of four");
    for (int length = 8; length <= size; length <<= 1)
    {
        const int half = length >> 1;
        const double* wc = stageCos + (half - 1);
        const double* ws = stageMinusSin + (half - 1);
        for (int start = 0; start < size; start += length)
        {
            double* ar = re + start;
            double* ai = im + start;
            double* br = ar + half;
            double* bi = ai + half;
            if (inverseDirection)
                for (int k = 0; k < half; k += lanes)
                {
                    const V c = load<V> (wc + k), s = load<V> (ws + k);
                    const V xr = load<V> (br + k), xi = load<V> (bi + k), yr = load<V> (ar + k), yi = load<V> (ai + k);
                    const V tr = xr * c + xi * s;
                    const V ti = xi * c - xr * s;
                    store (br + k, yr - tr);
                    store (bi + k, yi - ti);
                    store (ar + k, yr + tr);
                    store (ai + k, yi + ti);
                }
            else
                for (int k = 0; k < half; k += lanes)
                {
                    const V c = load<V> (wc + k), s = load<V> (ws + k);
                    const V xr = load<V> (br + k), xi = load<V> (bi + k), yr = load<V> (ar + k), yi = load<V> (ai + k);
                    const V tr = xr * c - xi * s;
                    const V ti = xr * s + xi * c;
                    store (br + k, yr - tr);
                    store (bi + k, yi - ti);
                    store (ar + k, yr + tr);
                    store (ai + k, yi + ti);
                }
        }
    }
}

} // namespace keva::fft
