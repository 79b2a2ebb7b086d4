#include "keva/processor/SpectralNoiseCleanup.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
constexpr double unmeasured = 1e30;
constexpr double powerSmoothing = 0.85;
constexpr double overEstimation = 2.2;
constexpr double decisionDirectedWeight = 0.96;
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

    fft.prepare (frameSize);
    window.resize ((size_t) frameSize);
    for (int i = 0; i < frameSize; ++i)
        window[(size_t) i] = std::sqrt (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * i / frameSize));

    const auto perChannel = [this] (int length) { return (size_t) (channels * length); };
    inputRing.assign (perChannel (frameSize), 0.0);
    outputRing.assign (perChannel (2 * frameSize), 0.0);
    smoothedPower.assign (perChannel (bins), 0.0);
    noiseEstimate.assign (perChannel (bins), unmeasured);
    previousClean.assign (perChannel (bins), 0.0);
    currentMinimum.assign (perChannel (bins), unmeasured);
    minima.assign (perChannel (storedMinima * bins), unmeasured);
    re.assign ((size_t) frameSize, 0.0);
    im.assign ((size_t) frameSize, 0.0);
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

    const auto inIndex = (size_t) (sampleCounter % (std::uint64_t) frameSize);
    const auto outIndex = (size_t) (sampleCounter % (std::uint64_t) (2 * frameSize));
    for (int c = 0; c < channels; ++c)
    {
        inputRing[(size_t) (c * frameSize) + inIndex] = frame[c];
        double& out = outputRing[(size_t) (c * 2 * frameSize) + outIndex];
        frame[c] = out;
        out = 0.0;
    }

    if (++sampleCounter % (std::uint64_t) hopSize == 0)
        processFrame();
}

void SpectralNoiseCleanup::processFrame() noexcept
{
    const int n = frameSize;
    const auto start = (size_t) (sampleCounter % (std::uint64_t) n);            // oldest input sample
    const auto outStart = (size_t) (sampleCounter % (std::uint64_t) (2 * n));   // where this frame lands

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
            for (int k = 0; k < n; ++k)
            {
                const double w = window[(size_t) k];
                out[(outStart + (size_t) k) % (size_t) (2 * n)] += w * w * 0.5 * in[(start + (size_t) k) % (size_t) n];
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
        const double* in = inputRing.data() + c * n;
        for (int k = 0; k < n; ++k)
        {
            re[(size_t) k] = window[(size_t) k] * in[(start + (size_t) k) % (size_t) n];
            im[(size_t) k] = 0.0;
        }
        fft.forward (re.data(), im.data());

        double* power = smoothedPower.data() + c * bins;
        double* noise = noiseEstimate.data() + c * bins;
        double* clean = previousClean.data() + c * bins;
        double* current = currentMinimum.data() + c * bins;
        double* stored = minima.data() + c * storedMinima * bins;

        for (int k = 0; k < bins; ++k)
        {
            const double x = re[(size_t) k] * re[(size_t) k] + im[(size_t) k] * im[(size_t) k];
            power[k] = firstFrame ? x : powerSmoothing * power[k] + (1.0 - powerSmoothing) * x;

            const double m = std::min (current[k], power[k]);
            current[k] = m;
            double estimate = m;
            for (int s = 0; s < storedMinima; ++s)
                estimate = std::min (estimate, stored[s * bins + k]);
            noise[k] = estimate;

            if (closesSubWindow)
            {
                stored[subWindowSlot * bins + k] = m;
                current[k] = unmeasured;
            }

            const double noisePower = std::max (1e-24, overEstimation * estimate);
            const double xi = 0.5 * ((1.0 - decisionDirectedWeight) * std::max (0.0, x / noisePower - 1.0)
                                     + decisionDirectedWeight * clean[k] / noisePower);
            double g = xi / (1.0 + xi);
            if (k < protectedBins)
                g = std::max (0.5, g);
            rawGains[(size_t) k] = std::max (floorGain, g);
        }

        for (int k = 0; k < bins; ++k)
        {
            const double below = rawGains[(size_t) std::max (0, k - 1)];
            const double above = rawGains[(size_t) std::min (bins - 1, k + 1)];
            smoothedGains[(size_t) k] = 0.25 * below + 0.5 * rawGains[(size_t) k] + 0.25 * above;
        }

        for (int k = 0; k < bins; ++k)
        {
            const double s = smoothedGains[(size_t) k];
            const double x = re[(size_t) k] * re[(size_t) k] + im[(size_t) k] * im[(size_t) k];
            clean[k] = x * s * s;
            re[(size_t) k] *= s;
            im[(size_t) k] *= s;
            if (k > 0 && k < n / 2)
            {
                re[(size_t) (n - k)] = re[(size_t) k];
                im[(size_t) (n - k)] = -im[(size_t) k];
            }
            gainSum += s;
            ++gainCount;
        }

        fft.inverse (re.data(), im.data());

        double* out = outputRing.data() + c * 2 * n;
        const double scale = 0.5 / n;
        for (int k = 0; k < n; ++k)
            out[(outStart + (size_t) k) % (size_t) (2 * n)] += re[(size_t) k] * window[(size_t) k] * scale;
    }

    if (closesSubWindow)
        subWindowSlot = (subWindowSlot + 1) % storedMinima;
    reductionDb = gainCount > 0 ? -20.0 * std::log10 (std::max (1e-12, gainSum / gainCount)) : 0.0;
}
