#pragma once

// The noise cleanup's per-frame loops (SpectralNoiseCleanup.cpp) written once
// over a vector type of two or four lanes, for the translation units that
// instantiate them at the lane widths a machine offers. Included only by
// those units.
//
// Every lane takes the very steps of the scalar loop it replaces, in the same
// order (element-wise IEEE arithmetic; the units are built without FMA), and
// the bins no vector serves run the scalar steps, so each value is the same
// at any width. Every function is a member of a template over the vector
// type, so no unit shares an out-of-line copy with a unit built for other
// lanes.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace keva::cleanup
{

constexpr double unmeasured = 1e30;
constexpr double powerSmoothing = 0.85;
constexpr double overEstimation = 2.2;
constexpr double decisionDirectedWeight = 0.96;
constexpr int storedMinima = 8;

// One channel's rows for a transformed frame. Bin rows have `bins` entries,
// the transform rows `half`; `minima` holds storedMinima rows of bins.
struct ChannelRows
{
    double* binRe;
    double* binIm;
    double* power;
    double* clean;
    double* current;
    double* minima;
    double* storedLowest;
    double* rawGains;
    double* smoothedGains;
    const double* splitCos;
    const double* splitSin;
    int bins;
    int half;
};

template <typename V>
struct BinLoops
{
    static constexpr int lanes = (int) (sizeof (V) / sizeof (double));
    static_assert (lanes == 2 || lanes == 4);

    static V load (const double* x) noexcept
    {
        V v;
        std::memcpy (&v, x, sizeof (V));
        return v;
    }
    static void store (double* x, V v) noexcept { std::memcpy (x, &v, sizeof (V)); }
    static V splat (double x) noexcept { return V {} + x; }
    static V reversed (V v) noexcept
    {
        if constexpr (lanes == 2)
            return __builtin_shufflevector (v, v, 1, 0);
        else
            return __builtin_shufflevector (v, v, 3, 2, 1, 0);
    }
    // std::min and std::max, lane by lane and scalar, with their very choices on ties.
    static V lesser (V a, V b) noexcept { return b < a ? b : a; }
    static V greater (V a, V b) noexcept { return a < b ? b : a; }
    static double lesser (double a, double b) noexcept { return b < a ? b : a; }
    static double greater (double a, double b) noexcept { return a < b ? b : a; }

    // Frames passed through: out[k] += weight[k] * in[k] over the frame,
    // both rings read in their unwrapped pieces (every start and piece is a
    // multiple of the hop).
    static void passThrough (const double* in, std::size_t start, double* out, std::size_t outStart, const double* weight,
                             int n) noexcept
    {
        const std::size_t inMask = (std::size_t) n - 1, outMask = 2 * (std::size_t) n - 1;
        for (int k = 0; k < n;)
        {
            const auto inAt = (start + (std::size_t) k) & inMask, outAt = (outStart + (std::size_t) k) & outMask;
            const std::size_t inLeft = (std::size_t) n - inAt, outLeft = 2 * (std::size_t) n - outAt;
            const int pieceEnd = k + (int) (inLeft < outLeft ? inLeft : outLeft);
            const int end = pieceEnd < n ? pieceEnd : n;
            const double* x = in + inAt - k;
            double* y = out + outAt - k;
            for (; k < end; k += lanes)
                store (y + k, load (y + k) + load (weight + k) * load (x + k));
        }
    }

    // The windowed frame as a half-size complex input: even samples into
    // re, odd ones into im, from the ring's two pieces.
    static void windowFrame (const double* in, int start, const double* window, int n, double* re, double* im) noexcept
    {
        const int firstPiece = n - start;
        for (int k = 0; k < n; k += 2 * lanes)
        {
            const double* x0 = in + (k < firstPiece ? start + k : start + k - n);
            const V a = load (window + k) * load (x0), b = load (window + k + lanes) * load (x0 + lanes);
            if constexpr (lanes == 2)
            {
                store (re + k / 2, __builtin_shufflevector (a, b, 0, 2));
                store (im + k / 2, __builtin_shufflevector (a, b, 1, 3));
            }
            else
            {
                store (re + k / 2, __builtin_shufflevector (a, b, 0, 2, 4, 6));
                store (im + k / 2, __builtin_shufflevector (a, b, 1, 3, 5, 7));
            }
        }
    }

    // Bin k's smoothed power, running minimum, noise estimate and gain from
    // its power x, for `lanes` bins from k or one.
    static V gains (const ChannelRows& rows, int k, V x, bool firstFrame, V floorV, int protectedBins) noexcept
    {
        const V p = firstFrame ? x : powerSmoothing * load (rows.power + k) + (1.0 - powerSmoothing) * x;
        store (rows.power + k, p);
        const V m = lesser (load (rows.current + k), p);
        store (rows.current + k, m);
        const V estimate = lesser (m, load (rows.storedLowest + k));
        const V inverseNoise = 1.0 / greater (splat (1e-24), overEstimation * estimate);
        const V xi = 0.5 * ((1.0 - decisionDirectedWeight) * greater (splat (0.0), x * inverseNoise - 1.0)
                            + decisionDirectedWeight * load (rows.clean + k) * inverseNoise);
        V g = xi / (1.0 + xi);
        if (k < protectedBins)
            for (int lane = 0; lane < lanes && k + lane < protectedBins; ++lane)
                g[lane] = greater (0.5, g[lane]);
        return greater (floorV, g);
    }
    static double gains (const ChannelRows& rows, int k, double x, bool firstFrame, double floorGain, int protectedBins) noexcept
    {
        rows.power[k] = firstFrame ? x : powerSmoothing * rows.power[k] + (1.0 - powerSmoothing) * x;
        const double m = lesser (rows.current[k], rows.power[k]);
        rows.current[k] = m;
        const double estimate = lesser (m, rows.storedLowest[k]);
        const double inverseNoise = 1.0 / greater (1e-24, overEstimation * estimate);
        const double xi = 0.5 * ((1.0 - decisionDirectedWeight) * greater (0.0, x * inverseNoise - 1.0)
                                 + decisionDirectedWeight * rows.clean[k] * inverseNoise);
        double g = xi / (1.0 + xi);
        if (k < protectedBins)
            g = greater (0.5, g);
        return greater (floorGain, g);
    }

    // The half-size transform's output split into the real frame's bins,
    // and each bin's gain (gains) from them.
    static void splitSpectrum (const double* re, const double* im, const ChannelRows& rows, bool firstFrame, double floorGain,
                               int protectedBins) noexcept
    {
        const int half = rows.half;
        const auto split = [&] (int k, int i, int j) {
            // Spectra of the even (e) and odd (o) samples.
            const double er = 0.5 * (re[i] + re[j]);
            const double ei = 0.5 * (im[i] - im[j]);
            const double orr = 0.5 * (im[i] + im[j]);
            const double oi = -0.5 * (re[i] - re[j]);
            // X_k = E_k + e^(-2 pi i k / N) O_k
            const double wr = rows.splitCos[k], wi = -rows.splitSin[k];
            const double binR = er + wr * orr - wi * oi;
            const double binI = ei + wr * oi + wi * orr;
            rows.binRe[k] = binR;
            rows.binIm[k] = binI;
            rows.rawGains[k] = gains (rows, k, binR * binR + binI * binI, firstFrame, floorGain, protectedBins);
        };
        split (0, 0, 0);
        // Bin k pairs with half - k, so the partners are read backwards.
        const V floorV = splat (floorGain);
        int k = 1;
        for (; k + lanes <= half; k += lanes)
        {
            const V ri = load (re + k), ii = load (im + k);
            const V rj = reversed (load (re + half - k - (lanes - 1))), ij = reversed (load (im + half - k - (lanes - 1)));
            const V er = 0.5 * (ri + rj);
            const V ei = 0.5 * (ii - ij);
            const V orr = 0.5 * (ii + ij);
            const V oi = -0.5 * (ri - rj);
            const V wr = load (rows.splitCos + k), wi = -load (rows.splitSin + k);
            const V binR = er + wr * orr - wi * oi;
            const V binI = ei + wr * oi + wi * orr;
            store (rows.binRe + k, binR);
            store (rows.binIm + k, binI);
            store (rows.rawGains + k, gains (rows, k, binR * binR + binI * binI, firstFrame, floorV, protectedBins));
        }
        for (; k < half; ++k)
            split (k, k, half - k);
        split (half, 0, 0);
    }

    // A closing sub-window stores each bin's minimum in `slot`, starts the
    // next one afresh and takes the smallest of the stored minima.
    static void closeSubWindow (const ChannelRows& rows, int slot) noexcept
    {
        const int bins = rows.bins;
        double* stored = rows.minima;
        int b = 0;
        for (; b + lanes <= bins; b += lanes)
        {
            store (stored + slot * bins + b, load (rows.current + b));
            store (rows.current + b, splat (unmeasured));
            V lowest = load (stored + b);
            for (int s = 1; s < storedMinima; ++s)
                lowest = lesser (lowest, load (stored + s * bins + b));
            store (rows.storedLowest + b, lowest);
        }
        for (; b < bins; ++b)
        {
            stored[slot * bins + b] = rows.current[b];
            rows.current[b] = unmeasured;
            double lowest = stored[b];
            for (int s = 1; s < storedMinima; ++s)
                lowest = lesser (lowest, stored[s * bins + b]);
            rows.storedLowest[b] = lowest;
        }
    }

    // The gains smoothed across neighbouring bins and applied; each bin's
    // clean power kept for the next frame. Returns gainSum plus the smoothed
    // gains, added in bin order.
    static double smoothAndApply (const ChannelRows& rows, double gainSum) noexcept
    {
        const int bins = rows.bins;
        const double* raw = rows.rawGains;
        const auto applyAt = [&] (int k) {
            const double below = raw[k > 0 ? k - 1 : 0];
            const double above = raw[k + 1 < bins ? k + 1 : bins - 1];
            const double s = 0.25 * below + 0.5 * raw[k] + 0.25 * above;
            rows.smoothedGains[k] = s;
            const double x = rows.binRe[k] * rows.binRe[k] + rows.binIm[k] * rows.binIm[k];
            rows.clean[k] = x * s * s;
            rows.binRe[k] *= s;
            rows.binIm[k] *= s;
            gainSum += s;
        };
        applyAt (0);
        int k = 1;
        for (; k + lanes <= bins - 1; k += lanes)
        {
            const V s = 0.25 * load (raw + k - 1) + 0.5 * load (raw + k) + 0.25 * load (raw + k + 1);
            store (rows.smoothedGains + k, s);
            const V r = load (rows.binRe + k), i = load (rows.binIm + k);
            const V x = r * r + i * i;
            store (rows.clean + k, x * s * s);
            store (rows.binRe + k, r * s);
            store (rows.binIm + k, i * s);
            for (int lane = 0; lane < lanes; ++lane)
                gainSum += s[lane];
        }
        for (; k < bins; ++k)
            applyAt (k);
        return gainSum;
    }

    // The (conjugate-symmetric) spectrum joined for the inverse through the
    // half-size transform: Z_k = (Y_k + conj Y_(M-k)) + i e^(2 pi i k / N) (Y_k - conj Y_(M-k)).
    static void joinSpectrum (const ChannelRows& rows, double* re, double* im) noexcept
    {
        const int half = rows.half;
        const double* br = rows.binRe;
        const double* bi = rows.binIm;
        const auto join = [&] (int k) {
            const int j = half - k;
            const double sr = br[k] + br[j];
            const double si = bi[k] - bi[j];
            const double dr = br[k] - br[j];
            const double di = bi[k] + bi[j];
            const double wr = rows.splitCos[k], wi = rows.splitSin[k];
            const double tr = wr * dr - wi * di; // e^(+i..) (Y_k - conj Y_(M-k))
            const double ti = wr * di + wi * dr;
            re[k] = sr - ti;
            im[k] = si + tr;
        };
        join (0);
        // Partners read backwards.
        int k = 1;
        for (; k + lanes <= half; k += lanes)
        {
            const V rk = load (br + k), ik = load (bi + k);
            const V rj = reversed (load (br + half - k - (lanes - 1))), ij = reversed (load (bi + half - k - (lanes - 1)));
            const V sr = rk + rj;
            const V si = ik - ij;
            const V dr = rk - rj;
            const V di = ik + ij;
            const V wr = load (rows.splitCos + k), wi = load (rows.splitSin + k);
            const V tr = wr * dr - wi * di;
            const V ti = wr * di + wi * dr;
            store (re + k, sr - ti);
            store (im + k, si + tr);
        }
        for (; k < half; ++k)
            join (k);
    }

    // Everything between the forward and the inverse transform of a
    // channel: re/im (the forward output) split into bins, the gains found
    // (and the sub-window closed in closingSlot, if not negative) and
    // applied, and the spectrum joined into joinedRe/joinedIm. Returns
    // gainSum plus this channel's smoothed gains.
    static double shapeSpectrum (const double* re, const double* im, const ChannelRows& rows, bool firstFrame,
                                 double floorGain, int protectedBins, int closingSlot, double gainSum, double* joinedRe,
                                 double* joinedIm) noexcept
    {
        splitSpectrum (re, im, rows, firstFrame, floorGain, protectedBins);
        // The estimates above were taken before the sub-window closes.
        if (closingSlot >= 0)
            closeSubWindow (rows, closingSlot);
        gainSum = smoothAndApply (rows, gainSum);
        joinSpectrum (rows, joinedRe, joinedIm);
        return gainSum;
    }

    // The inverse transform's output windowed, scaled and added into the
    // output ring from outStart, over the ring's unwrapped pieces.
    static void overlapAdd (const double* re, const double* im, const double* window, double scale, double* out,
                            std::size_t outStart, int n) noexcept
    {
        const int half = n / 2;
        const std::size_t outMask = 2 * (std::size_t) n - 1;
        for (int m = 0; m < half;)
        {
            const auto outAt = (outStart + (std::size_t) (2 * m)) & outMask;
            const int pieceEnd = m + (int) ((2 * (std::size_t) n - outAt) / 2);
            const int end = pieceEnd < half ? pieceEnd : half;
            double* y = out + outAt - (std::size_t) (2 * m);
            for (; m < end; m += lanes)
            {
                const V r = load (re + m), i = load (im + m);
                const auto k = (std::size_t) (2 * m);
                if constexpr (lanes == 2)
                {
                    store (y + k, load (y + k) + __builtin_shufflevector (r, i, 0, 2) * load (window + k) * scale);
                    store (y + k + 2, load (y + k + 2) + __builtin_shufflevector (r, i, 1, 3) * load (window + k + 2) * scale);
                }
                else
                {
                    store (y + k, load (y + k) + __builtin_shufflevector (r, i, 0, 4, 1, 5) * load (window + k) * scale);
                    store (y + k + 4, load (y + k + 4) + __builtin_shufflevector (r, i, 2, 6, 3, 7) * load (window + k + 4) * scale);
                }
            }
        }
    }
};

} // namespace keva::cleanup
