#include "keva/processor/SpectralNoiseCleanup.h"

#include "keva/processor/FastMath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
constexpr double unmeasured = 1e30;
constexpr double powerSmoothing = 0.85;
constexpr double overEstimation = 2.2;
constexpr double decisionDirectedWeight = 0.96;

// std::min and std::max lane by lane, with their very choices on ties.
inline keva::Double2 min2 (keva::Double2 a, keva::Double2 b) noexcept { return b < a ? b : a; }
inline keva::Double2 max2 (keva::Double2 a, keva::Double2 b) noexcept { return a < b ? b : a; }
inline keva::Double2 load2 (const double* x) noexcept { return keva::Double2 { x[0], x[1] }; }
inline void store2 (double* x, keva::Double2 v) noexcept
{
    x[0] = v[0];
    x[1] = v[1];
}
constexpr double floorFollow = 0.15;
} // namespace

SpectralNoiseCleanup::SpectralNoiseCleanup() = default;

int SpectralNoiseCleanup::frameSizeForRate (double sampleRate) noexcept
{
    if (sampleRate <= 70000.0)
        return 1024;
    if (sampleRate <= 140000.0)
        return 2048;
    return 4096;
}

void SpectralNoiseCleanup::prepare (double sampleRate, int numChannels)
{
    channels = std::max (1, numChannels);
    frameSize = frameSizeForRate (sampleRate);
    hopSize = frameSize / 4;
    bins = frameSize / 2 + 1;

    const int half = frameSize / 2;
    fft.prepare (half);
    splitCos.resize ((size_t) bins);
    splitSin.resize ((size_t) bins);
    for (int k = 0; k < bins; ++k)
    {
        const double angle = 2.0 * std::numbers::pi * k / frameSize;
        splitCos[(size_t) k] = std::cos (angle);
        splitSin[(size_t) k] = std::sin (angle);
    }
    window.resize ((size_t) frameSize);
    for (int i = 0; i < frameSize; ++i)
        window[(size_t) i] = std::sqrt (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * i / frameSize));
    passWeights.resize ((size_t) frameSize);
    for (int i = 0; i < frameSize; ++i)
        passWeights[(size_t) i] = window[(size_t) i] * window[(size_t) i] * 0.5;

    const auto perChannel = [this] (int length) { return (size_t) (channels * length); };
    inputRing.assign (perChannel (frameSize), 0.0);
    outputRing.assign (perChannel (2 * frameSize), 0.0);
    smoothedPower.assign (perChannel (bins), 0.0);
    noiseEstimate.assign (perChannel (bins), unmeasured);
    previousClean.assign (perChannel (bins), 0.0);
    currentMinimum.assign (perChannel (bins), unmeasured);
    minima.assign (perChannel (storedMinima * bins), unmeasured);
    storedMinimum.assign (perChannel (bins), unmeasured);
    re.assign ((size_t) half, 0.0);
    im.assign ((size_t) half, 0.0);
    frameRe.assign ((size_t) half, 0.0);
    frameIm.assign ((size_t) half, 0.0);
    binRe.assign ((size_t) bins, 0.0);
    binIm.assign ((size_t) bins, 0.0);
    rawGains.assign ((size_t) bins, 1.0);
    smoothedGains.assign ((size_t) bins, 1.0);

    framesPerSubWindow = std::max (2, static_cast<int> (std::lround (0.2 * sampleRate / hopSize)));
    protectedBins = std::max (1, static_cast<int> (std::lround (60.0 * frameSize / sampleRate)));
    reset();
}

void SpectralNoiseCleanup::reset() noexcept
{
    std::fill (inputRing.begin(), inputRing.end(), 0.0);
    std::fill (outputRing.begin(), outputRing.end(), 0.0);
    std::fill (smoothedPower.begin(), smoothedPower.end(), 0.0);
    std::fill (previousClean.begin(), previousClean.end(), 0.0);
    std::fill (noiseEstimate.begin(), noiseEstimate.end(), unmeasured);
    std::fill (currentMinimum.begin(), currentMinimum.end(), unmeasured);
    std::fill (minima.begin(), minima.end(), unmeasured);
    std::fill (storedMinimum.begin(), storedMinimum.end(), unmeasured);
    subWindowFrame = 0;
    subWindowSlot = 0;
    sampleCounter = 0;
    frameCounter = 0;
    floorGain = 1.0;
    reductionDb = 0.0;
}

void SpectralNoiseCleanup::process (double* frame) noexcept
{
    if (inputRing.empty())
        return;

    // Frame sizes are powers of two, so ring positions are masks of the count.
    const auto inIndex = (size_t) (sampleCounter & (std::uint64_t) (frameSize - 1));
    const auto outIndex = (size_t) (sampleCounter & (std::uint64_t) (2 * frameSize - 1));
    for (int c = 0; c < channels; ++c)
    {
        inputRing[(size_t) (c * frameSize) + inIndex] = frame[c];
        double& out = outputRing[(size_t) (c * 2 * frameSize) + outIndex];
        frame[c] = out;
        out = 0.0;
    }

    if ((++sampleCounter & (std::uint64_t) (hopSize - 1)) == 0)
        processFrame();
}

void SpectralNoiseCleanup::processFrames (double* frames, int count) noexcept
{
    if (inputRing.empty())
        return;

    // Up to the next hop at a time: the rings are written and read as in
    // process, without the test for a frame after every sample.
    int done = 0;
    while (done < count)
    {
        const auto inHop = (int) (sampleCounter & (std::uint64_t) (hopSize - 1));
        const int run = std::min (count - done, hopSize - inHop);
        const auto inIndex = (size_t) (sampleCounter & (std::uint64_t) (frameSize - 1));
        const auto outIndex = (size_t) (sampleCounter & (std::uint64_t) (2 * frameSize - 1));
        // A run never crosses a hop, and hops divide both ring lengths, so
        // it never wraps either ring.
        double* x = frames + (size_t) done * (size_t) channels;
        for (int c = 0; c < channels; ++c)
        {
            double* in = inputRing.data() + (size_t) (c * frameSize) + inIndex;
            double* out = outputRing.data() + (size_t) (c * 2 * frameSize) + outIndex;
            for (int t = 0; t < run; ++t)
            {
                double& sample = x[(size_t) t * (size_t) channels + (size_t) c];
                in[t] = sample;
                sample = out[t];
                out[t] = 0.0;
            }
        }
        sampleCounter += (std::uint64_t) run;
        done += run;
        if ((sampleCounter & (std::uint64_t) (hopSize - 1)) == 0)
            processFrame();
    }
}

void SpectralNoiseCleanup::processFrame() noexcept
{
    const int n = frameSize;
    const int half = n / 2;
    const size_t inMask = (size_t) n - 1;
    const size_t outMask = (size_t) (2 * n) - 1;
    const auto start = (size_t) (sampleCounter & inMask);     // oldest input sample
    const auto outStart = (size_t) (sampleCounter & outMask); // where this frame lands

    ++frameCounter;
    bool closesSubWindow = false;
    if (++subWindowFrame >= framesPerSubWindow)
    {
        subWindowFrame = 0;
        closesSubWindow = true;
    }

    floorGain += floorFollow * (floorTarget - floorGain);

    if (floorGain > 0.999)
    {
        // Pass-through: the squared windows of four overlapping frames add
        // up to 2, so halving them rebuilds the input exactly.
        for (int c = 0; c < channels; ++c)
        {
            const double* in = inputRing.data() + c * n;
            double* out = outputRing.data() + c * 2 * n;
            // Sample pairs over the pieces in which neither ring wraps (all
            // starts and piece ends are even).
            const double* weight = passWeights.data();
            for (int k = 0; k < n;)
            {
                const auto inAt = (start + (size_t) k) & inMask, outAt = (outStart + (size_t) k) & outMask;
                const int end = std::min (n, k + (int) std::min ((size_t) n - inAt, 2 * (size_t) n - outAt));
                const double* x = in + inAt - k;
                double* y = out + outAt - k;
                for (; k < end; k += 2)
                    store2 (y + k, load2 (y + k) + load2 (weight + k) * load2 (x + k));
            }
        }
        if (closesSubWindow)
            subWindowSlot = (subWindowSlot + 1) % storedMinima;
        reductionDb = 0.0;
        return;
    }

    double gainSum = 0.0;
    long gainCount = 0;
    const bool firstFrame = frameCounter == 1;

    for (int c = 0; c < channels; ++c)
    {
        // Forward transform of the windowed frame: even samples as the real
        // part, odd ones as the imaginary part of a half-size transform.
        // The ring is read in its two contiguous pieces (the start is a
        // multiple of the hop, so even), two samples of a piece at a time.
        const double* in = inputRing.data() + c * n;
        {
            const double* w = window.data();
            double* r = frameRe.data();
            double* i = frameIm.data();
            const int firstPiece = n - (int) start;
            for (int k = 0; k < n; k += 4)
            {
                const double* x0 = in + (k < firstPiece ? (int) start + k : (int) start + k - n);
                const double* x1 = in + (k + 2 < firstPiece ? (int) start + k + 2 : (int) start + k + 2 - n);
                const keva::Double2 a = load2 (w + k) * load2 (x0), b = load2 (w + k + 2) * load2 (x1);
                store2 (r + k / 2, keva::Double2 { a[0], b[0] });
                store2 (i + k / 2, keva::Double2 { a[1], b[1] });
            }
        }
        fft.forward (frameRe.data(), frameIm.data(), re.data(), im.data());
        const auto split = [&] (int k, int i, int j) {
            // Spectra of the even (e) and odd (o) samples.
            const double er = 0.5 * (re[(size_t) i] + re[(size_t) j]);
            const double ei = 0.5 * (im[(size_t) i] - im[(size_t) j]);
            const double orr = 0.5 * (im[(size_t) i] + im[(size_t) j]);
            const double oi = -0.5 * (re[(size_t) i] - re[(size_t) j]);
            // X_k = E_k + e^(-2 pi i k / N) O_k
            const double wr = splitCos[(size_t) k], wi = -splitSin[(size_t) k];
            binRe[(size_t) k] = er + wr * orr - wi * oi;
            binIm[(size_t) k] = ei + wr * oi + wi * orr;
        };
        split (0, 0, 0);
        {
            // Bins 1 .. half - 1 two at a time: bin k pairs with half - k,
            // so the partners are read backwards.
            const double* r = re.data();
            const double* i = im.data();
            int k = 1;
            for (; k + 2 <= half; k += 2)
            {
                const keva::Double2 ri = load2 (r + k), ii = load2 (i + k);
                const keva::Double2 rjBack = load2 (r + half - k - 1), ijBack = load2 (i + half - k - 1);
                const keva::Double2 rj { rjBack[1], rjBack[0] }, ij { ijBack[1], ijBack[0] };
                const keva::Double2 er = 0.5 * (ri + rj);
                const keva::Double2 ei = 0.5 * (ii - ij);
                const keva::Double2 orr = 0.5 * (ii + ij);
                const keva::Double2 oi = -0.5 * (ri - rj);
                const keva::Double2 wr = load2 (splitCos.data() + k), wi = -load2 (splitSin.data() + k);
                store2 (binRe.data() + k, er + wr * orr - wi * oi);
                store2 (binIm.data() + k, ei + wr * oi + wi * orr);
            }
            for (; k < half; ++k)
                split (k, k, half - k);
        }
        split (half, 0, 0);

        double* power = smoothedPower.data() + c * bins;
        double* noise = noiseEstimate.data() + c * bins;
        double* clean = previousClean.data() + c * bins;
        double* current = currentMinimum.data() + c * bins;
        double* stored = minima.data() + c * storedMinima * bins;
        double* storedLowest = storedMinimum.data() + c * bins;

        // Bins two at a time: the two divisions of a bin dominate, and a
        // vector divides both bins' at once. Each lane takes the scalar
        // steps, so the values are the very same.
        int k = 0;
        {
            const keva::Double2 floor2 { floorGain, floorGain };
            for (; k + 2 <= bins; k += 2)
            {
                const keva::Double2 binR = load2 (binRe.data() + k), binI = load2 (binIm.data() + k);
                const keva::Double2 x = binR * binR + binI * binI;
                const keva::Double2 p = firstFrame ? x : powerSmoothing * load2 (power + k) + (1.0 - powerSmoothing) * x;
                store2 (power + k, p);
                const keva::Double2 m = min2 (load2 (current + k), p);
                store2 (current + k, m);
                const keva::Double2 estimate = min2 (m, load2 (storedLowest + k));
                store2 (noise + k, estimate);
                const keva::Double2 inverseNoise = 1.0 / max2 (keva::Double2 { 1e-24, 1e-24 }, overEstimation * estimate);
                const keva::Double2 xi = 0.5 * ((1.0 - decisionDirectedWeight) * max2 (keva::Double2 { 0.0, 0.0 }, x * inverseNoise - 1.0)
                                                + decisionDirectedWeight * load2 (clean + k) * inverseNoise);
                keva::Double2 g = xi / (1.0 + xi);
                if (k < protectedBins)
                {
                    const keva::Double2 protectedG = max2 (keva::Double2 { 0.5, 0.5 }, g);
                    g = keva::Int2 { -1, k + 1 < protectedBins ? -1 : 0 } ? protectedG : g;
                }
                store2 (rawGains.data() + k, max2 (floor2, g));
            }
        }
        for (; k < bins; ++k)
        {
            const double x = binRe[(size_t) k] * binRe[(size_t) k] + binIm[(size_t) k] * binIm[(size_t) k];
            power[k] = firstFrame ? x : powerSmoothing * power[k] + (1.0 - powerSmoothing) * x;

            const double m = std::min (current[k], power[k]);
            current[k] = m;
            const double estimate = std::min (m, storedLowest[k]);
            noise[k] = estimate;

            const double inverseNoise = 1.0 / std::max (1e-24, overEstimation * estimate);
            const double xi = 0.5 * ((1.0 - decisionDirectedWeight) * std::max (0.0, x * inverseNoise - 1.0)
                                     + decisionDirectedWeight * clean[k] * inverseNoise);
            double g = xi / (1.0 + xi);
            if (k < protectedBins)
                g = std::max (0.5, g);
            rawGains[(size_t) k] = std::max (floorGain, g);
        }

        // A closing sub-window stores each bin's minimum (the estimates above
        // were taken before it) and starts the next one afresh.
        if (closesSubWindow)
            for (int b = 0; b < bins; ++b)
            {
                stored[subWindowSlot * bins + b] = current[b];
                current[b] = unmeasured;
                double lowest = stored[b];
                for (int s = 1; s < storedMinima; ++s)
                    lowest = std::min (lowest, stored[s * bins + b]);
                storedLowest[b] = lowest;
            }

        {
            const auto smoothAt = [this] (int k) {
                const double below = rawGains[(size_t) std::max (0, k - 1)];
                const double above = rawGains[(size_t) std::min (bins - 1, k + 1)];
                smoothedGains[(size_t) k] = 0.25 * below + 0.5 * rawGains[(size_t) k] + 0.25 * above;
            };
            smoothAt (0);
            const double* raw = rawGains.data();
            int k = 1;
            for (; k + 2 <= bins - 1; k += 2)
                store2 (smoothedGains.data() + k, 0.25 * load2 (raw + k - 1) + 0.5 * load2 (raw + k) + 0.25 * load2 (raw + k + 1));
            for (; k < bins; ++k)
                smoothAt (k);
        }

        {
            int k = 0;
            for (; k + 2 <= bins; k += 2)
            {
                const keva::Double2 s = load2 (smoothedGains.data() + k);
                const keva::Double2 r = load2 (binRe.data() + k), i = load2 (binIm.data() + k);
                const keva::Double2 x = r * r + i * i;
                store2 (clean + k, x * s * s);
                store2 (binRe.data() + k, r * s);
                store2 (binIm.data() + k, i * s);
                gainSum += s[0];
                gainSum += s[1];
            }
            for (; k < bins; ++k)
            {
                const double s = smoothedGains[(size_t) k];
                const double x = binRe[(size_t) k] * binRe[(size_t) k] + binIm[(size_t) k] * binIm[(size_t) k];
                clean[k] = x * s * s;
                binRe[(size_t) k] *= s;
                binIm[(size_t) k] *= s;
                gainSum += s;
            }
            gainCount += bins;
        }

        // Inverse of the (conjugate-symmetric) spectrum through the same
        // half-size transform: Z_k = (Y_k + conj Y_(M-k)) + i e^(2 pi i k / N) (Y_k - conj Y_(M-k)).
        const auto join = [&] (int k) {
            const int j = half - k;
            const double sr = binRe[(size_t) k] + binRe[(size_t) j];
            const double si = binIm[(size_t) k] - binIm[(size_t) j];
            const double dr = binRe[(size_t) k] - binRe[(size_t) j];
            const double di = binIm[(size_t) k] + binIm[(size_t) j];
            const double wr = splitCos[(size_t) k], wi = splitSin[(size_t) k];
            const double tr = wr * dr - wi * di; // e^(+i..) (Y_k - conj Y_(M-k))
            const double ti = wr * di + wi * dr;
            frameRe[(size_t) k] = sr - ti;
            frameIm[(size_t) k] = si + tr;
        };
        join (0);
        {
            // Bins 1 .. half - 1 two at a time, partners read backwards.
            const double* br = binRe.data();
            const double* bi = binIm.data();
            int k = 1;
            for (; k + 2 <= half; k += 2)
            {
                const keva::Double2 rk = load2 (br + k), ik = load2 (bi + k);
                const keva::Double2 rjBack = load2 (br + half - k - 1), ijBack = load2 (bi + half - k - 1);
                const keva::Double2 rj { rjBack[1], rjBack[0] }, ij { ijBack[1], ijBack[0] };
                const keva::Double2 sr = rk + rj;
                const keva::Double2 si = ik - ij;
                const keva::Double2 dr = rk - rj;
                const keva::Double2 di = ik + ij;
                const keva::Double2 wr = load2 (splitCos.data() + k), wi = load2 (splitSin.data() + k);
                const keva::Double2 tr = wr * dr - wi * di;
                const keva::Double2 ti = wr * di + wi * dr;
                store2 (frameRe.data() + k, sr - ti);
                store2 (frameIm.data() + k, si + tr);
            }
            for (; k < half; ++k)
                join (k);
        }
        fft.inverse (frameRe.data(), frameIm.data(), re.data(), im.data());

        double* out = outputRing.data() + c * 2 * n;
        const double scale = 0.5 / n;
        // The output ring in its contiguous pieces (the start is even), a
        // sample pair at a time.
        for (int m = 0; m < half;)
        {
            const auto outAt = (outStart + (size_t) (2 * m)) & outMask;
            const int end = std::min (half, m + (int) ((2 * (size_t) n - outAt) / 2));
            double* y = out + outAt - (size_t) (2 * m);
            for (; m < end; ++m)
            {
                const auto k = (size_t) (2 * m);
                store2 (y + k, load2 (y + k) + keva::Double2 { re[(size_t) m], im[(size_t) m] } * load2 (window.data() + k) * scale);
            }
        }
    }

    if (closesSubWindow)
        subWindowSlot = (subWindowSlot + 1) % storedMinima;
    reductionDb = gainCount > 0 ? -20.0 * std::log10 (std::max (1e-12, gainSum / gainCount)) : 0.0;
}
