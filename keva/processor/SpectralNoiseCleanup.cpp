/*
 * Turns a stream of samples into overlapping windowed frames, lowers the bins that sit near a
 * tracked noise minimum, and overlap-adds the result. Samples pass through an input ring and an
 * output ring indexed by one running count, and each hop boundary triggers processFrame, which
 * either adds the squared-window copy or goes through window, forward transform, gain shaping,
 * inverse transform and overlap-add. The arithmetic lives in the BinLoops template, run at two
 * lanes here or through the wide functions where the machine has them. prepare must come first,
 * since it sizes the rows; until then samples are left untouched.
 */
#include "keva/processor/SpectralNoiseCleanup.h"

#include "keva/processor/CpuLanes.h"
#include "keva/processor/FastMath.h"
#include "keva/processor/SpectralNoiseCleanupBins.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(KEVA_WIDE_LANES)
namespace keva::wide
{
// The per-frame loops at four lanes (SpectralNoiseCleanupWide.cpp).
void cleanupPassThrough (const double* in, std::size_t start, double* out, std::size_t outStart, const double* weight,
                         int n) noexcept;
void cleanupWindowFrame (const double* in, int start, const double* window, int n, double* re, double* im) noexcept;
double cleanupShapeSpectrum (const double* re, const double* im, const cleanup::ChannelRows& rows, bool firstFrame,
                             double floorGain, int protectedBins, int closingSlot, double gainSum, double* joinedRe,
                             double* joinedIm) noexcept;
void cleanupOverlapAdd (const double* re, const double* im, const double* window, double scale, double* out,
                        std::size_t outStart, int n) noexcept;
} // namespace keva::wide
#endif

namespace
{
using keva::cleanup::unmeasured;
using Loops = keva::cleanup::BinLoops<keva::Double2>;

// Share of the remaining distance the floor covers per frame. With a target of 0.1 it goes from
// 1.0 to 0.865, then to about 0.75, so a changed target fades in over many hops rather than
// jumping.
constexpr double floorFollow = 0.15;

bool wideLanes() noexcept
{
#if defined(KEVA_WIDE_LANES)
    return keva::hasWideLanes();
#else
    return false;
#endif
}
} // namespace

SpectralNoiseCleanup::SpectralNoiseCleanup()
{
    // The class sizes the minima rows with its own constant while closeSubWindow walks them with
    // the namespace's; were they to differ, it would run past the rows or skip some.
    static_assert (storedMinima == keva::cleanup::storedMinima);
}

// Doubles the frame with the rate so that its duration stays similar: 1024 samples at 48 kHz, 2048
// at 96 kHz and 4096 at 192 kHz all last about 21.3 ms. The sizes must stay powers of two, because
// ring positions are found by masking.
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
        // Angles run from 0 to pi over the bins. The sine is stored positive: splitSpectrum
        // negates it for the forward direction and joinSpectrum uses it as it stands.
        const double angle = 2.0 * std::numbers::pi * k / frameSize;
        splitCos[(size_t) k] = std::cos (angle);
        splitSin[(size_t) k] = std::sin (angle);
    }
    window.resize ((size_t) frameSize);
    // Square root of a Hann window, applied once before the transform and once after it, so the
    // product is a full Hann. Dividing by frameSize, not frameSize - 1, keeps it periodic, which
    // is what makes copies a quarter frame apart add up to a constant 2.
    for (int i = 0; i < frameSize; ++i)
        window[(size_t) i] = std::sqrt (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * i / frameSize));
    passWeights.resize ((size_t) frameSize);
    for (int i = 0; i < frameSize; ++i)
        passWeights[(size_t) i] = window[(size_t) i] * window[(size_t) i] * 0.5;

    const auto perChannel = [this] (int length) { return (size_t) (channels * length); };
    inputRing.assign (perChannel (frameSize), 0.0);
    outputRing.assign (perChannel (2 * frameSize), 0.0);
    smoothedPower.assign (perChannel (bins), 0.0);
    previousClean.assign (perChannel (bins), 0.0);
    // The huge start value loses to the first real power in the minimum comparisons, so the noise
    // estimate rests on the current sub-window alone until one has closed.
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

    // Frames in 0.2 s, at least 2. At 44.1 kHz that is 8820 / 256 = 34.45, so 34; eight stored
    // sub-windows then span about 1.6 s.
    framesPerSubWindow = std::max (2, static_cast<int> (std::lround (0.2 * sampleRate / hopSize)));
    // Number of lowest bins covering about 60 Hz, at least one. At 48 kHz, 60 * 1024 / 48000 =
    // 1.28 gives 1, which is bin 0 alone. Their raw gain is held at 0.5 or more, before smoothing
    // mixes in the neighbours.
    protectedBins = std::max (1, static_cast<int> (std::lround (60.0 * frameSize / sampleRate)));
    reset();
}

// Clears signal history and noise estimates without allocating. The floor target survives, but the
// floor itself restarts at unity and glides down to it again.
void SpectralNoiseCleanup::reset() noexcept
{
    std::fill (inputRing.begin(), inputRing.end(), 0.0);
    std::fill (outputRing.begin(), outputRing.end(), 0.0);
    std::fill (smoothedPower.begin(), smoothedPower.end(), 0.0);
    std::fill (previousClean.begin(), previousClean.end(), 0.0);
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
        // By the time a slot is read, the frames overlapping it have all been added. It is zeroed
        // straight away because later frames add into the ring rather than overwrite it.
        double& out = outputRing[(size_t) (c * 2 * frameSize) + outIndex];
        frame[c] = out;
        out = 0.0;
    }

    // The count is raised before the test, so processFrame sees it one past the newest sample,
    // which its ring positions rely on.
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
        // For example, with a hop of 256 and a count of 700, inHop is 188 and the run is at most
        // 68 samples, ending at 768, a hop boundary. A run is at least 1, so the loop always
        // advances.
        const int run = std::min (count - done, hopSize - inHop);
        const auto inIndex = (size_t) (sampleCounter & (std::uint64_t) (frameSize - 1));
        const auto outIndex = (size_t) (sampleCounter & (std::uint64_t) (2 * frameSize - 1));
        // A run never crosses a hop, and hops divide both ring lengths, so
        // it never wraps either ring.
        double* x = frames + (size_t) done * (size_t) channels;
        if (channels == 1)
        {
            // One channel: the frames are contiguous, as the rings are.
            double* in = inputRing.data() + inIndex;
            double* out = outputRing.data() + outIndex;
            // The order matters: the input is saved before x is overwritten, and the output is
            // copied out before its slots are cleared.
            std::memcpy (in, x, (size_t) run * sizeof (double));
            std::memcpy (x, out, (size_t) run * sizeof (double));
            std::memset (out, 0, (size_t) run * sizeof (double));
        }
        else
        {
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
    // The next slot to be written holds the oldest sample, so the frame is read from there and
    // wraps round.
    const auto start = (size_t) (sampleCounter & inMask);     // oldest input sample
    // The frame's first sample lands on the next slot to be read. As that sample came in frameSize
    // samples ago, this sets the delay, for both paths below.
    const auto outStart = (size_t) (sampleCounter & outMask); // where this frame lands

    ++frameCounter;
    bool closesSubWindow = false;
    if (++subWindowFrame >= framesPerSubWindow)
    {
        subWindowFrame = 0;
        closesSubWindow = true;
    }

    floorGain += floorFollow * (floorTarget - floorGain);

    const bool wide = wideLanes();
    // The glide only approaches unity, so this threshold is what ends the transforms. Rising from
    // 0.1 to a target of 1 takes 42 frames to pass it.
    if (floorGain > 0.999)
    {
        // Pass-through: the squared windows of four overlapping frames add
        // up to 2, so halving them rebuilds the input exactly.
        for (int c = 0; c < channels; ++c)
        {
            const double* in = inputRing.data() + c * n;
            double* out = outputRing.data() + c * 2 * n;
#if defined(KEVA_WIDE_LANES)
            if (wide)
            {
                keva::wide::cleanupPassThrough (in, start, out, outStart, passWeights.data(), n);
                continue;
            }
#endif
            Loops::passThrough (in, start, out, outStart, passWeights.data(), n);
        }
        // Only the slot moves on here; the power and minimum rows keep their values while frames
        // pass through.
        if (closesSubWindow)
            subWindowSlot = (subWindowSlot + 1) % storedMinima;
        reductionDb = 0.0;
        return;
    }

    double gainSum = 0.0;
    long gainCount = 0;
    // Makes the first frame's power seed the smoothing directly. Blended with the zeroed history
    // it would count at 15 percent, and the minimum would hold on to that low value.
    const bool firstFrame = frameCounter == 1;
    // -1 leaves the stored minima alone. The channels share one slot number, so it may advance
    // only after the channel loop.
    const int closingSlot = closesSubWindow ? subWindowSlot : -1;
    // Joining leaves the spectrum doubled and an unnormalised half-size inverse adds a factor of n
    // / 2; 1 / n undoes both. The remaining 0.5 offsets the overlapped windows' sum of 2, matching
    // passWeights so both paths have the same level.
    const double scale = 0.5 / n;

    for (int c = 0; c < channels; ++c)
    {
        const double* in = inputRing.data() + c * n;
        double* out = outputRing.data() + c * 2 * n;
        // Power, clean power and minima are separate for each channel and carry over between
        // frames. The bin and gain rows are scratch that the next channel overwrites, so
        // getLastGains shows the last channel's gains.
        const keva::cleanup::ChannelRows rows { binRe.data(),
                                                binIm.data(),
                                                smoothedPower.data() + c * bins,
                                                previousClean.data() + c * bins,
                                                currentMinimum.data() + c * bins,
                                                minima.data() + c * storedMinima * bins,
                                                storedMinimum.data() + c * bins,
                                                rawGains.data(),
                                                smoothedGains.data(),
                                                splitCos.data(),
                                                splitSin.data(),
                                                bins,
                                                half };
        // The windowed frame's even samples as the real part, odd ones as
        // the imaginary part of a half-size transform; its output split into
        // the real frame's bins, shaped, and joined back for the inverse
        // through the same half-size transform.
        if (wide)
        {
#if defined(KEVA_WIDE_LANES)
            keva::wide::cleanupWindowFrame (in, (int) start, window.data(), n, frameRe.data(), frameIm.data());
            fft.forward (frameRe.data(), frameIm.data(), re.data(), im.data());
            gainSum = keva::wide::cleanupShapeSpectrum (re.data(), im.data(), rows, firstFrame, floorGain, protectedBins,
                                                        closingSlot, gainSum, frameRe.data(), frameIm.data());
            fft.inverse (frameRe.data(), frameIm.data(), re.data(), im.data());
            keva::wide::cleanupOverlapAdd (re.data(), im.data(), window.data(), scale, out, outStart, n);
#endif
        }
        else
        {
            Loops::windowFrame (in, (int) start, window.data(), n, frameRe.data(), frameIm.data());
            fft.forward (frameRe.data(), frameIm.data(), re.data(), im.data());
            gainSum = Loops::shapeSpectrum (re.data(), im.data(), rows, firstFrame, floorGain, protectedBins, closingSlot,
                                            gainSum, frameRe.data(), frameIm.data());
            fft.inverse (frameRe.data(), frameIm.data(), re.data(), im.data());
            Loops::overlapAdd (re.data(), im.data(), window.data(), scale, out, outStart, n);
        }
        gainCount += bins;
    }

    if (closesSubWindow)
        subWindowSlot = (subWindowSlot + 1) % storedMinima;
    // Averages linear gains first and converts afterwards: gains of 1 and 0.01 average 0.505,
    // giving about 5.9 dB, not 20. The lower bound keeps the logarithm finite.
    reductionDb = gainCount > 0 ? -20.0 * std::log10 (std::max (1e-12, gainSum / gainCount)) : 0.0;
}
