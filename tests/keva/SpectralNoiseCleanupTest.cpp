#include "keva/processor/RadixTwoFft.h"
#include "keva/processor/SpectralNoiseCleanup.h"
#include "tests/support/SpeechLikeSignal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace
{
const double deepestFloor = std::pow (10.0, -26.0 / 20.0);

// The transform against the textbook sum, and forward then inverse giving
// the input back scaled by the size.
TEST (RadixTwoFft, MatchesTheDefinitionAndInvertsUnscaled)
{
    for (const int size : { 1, 2, 4, 8, 64, 512 })
    {
        keva::RadixTwoFft fft;
        fft.prepare (size);
        kevatest::Random random ((std::uint64_t) size);
        std::vector<double> re ((size_t) size), im ((size_t) size);
        for (int i = 0; i < size; ++i)
        {
            re[(size_t) i] = random.bipolar();
            im[(size_t) i] = random.bipolar();
        }
        auto fr = re, fi = im;
        fft.forward (fr.data(), fi.data());
        for (int k = 0; k < size; ++k)
        {
            std::complex<double> sum = 0.0;
            for (int j = 0; j < size; ++j)
                sum += std::complex<double> (re[(size_t) j], im[(size_t) j]) * std::polar (1.0, -2.0 * std::numbers::pi * k * j / size);
            ASSERT_NEAR (fr[(size_t) k], sum.real(), 1e-9) << size << " bin " << k;
            ASSERT_NEAR (fi[(size_t) k], sum.imag(), 1e-9) << size << " bin " << k;
        }
        fft.inverse (fr.data(), fi.data());
        for (int i = 0; i < size; ++i)
        {
            ASSERT_NEAR (fr[(size_t) i] / size, re[(size_t) i], 1e-13);
            ASSERT_NEAR (fi[(size_t) i] / size, im[(size_t) i], 1e-13);
        }
    }
}

// From buffers of the caller's, both directions give the in-place results
// bit for bit (the bit-reversal permutation taken while reading).
TEST (RadixTwoFft, FromInputBuffersEqualsInPlace)
{
    for (const int size : { 1, 2, 4, 8, 64, 512 })
        for (const bool inverse : { false, true })
        {
            keva::RadixTwoFft fft;
            fft.prepare (size);
            kevatest::Random random ((std::uint64_t) (3 * size + 1));
            std::vector<double> re ((size_t) size), im ((size_t) size);
            for (int i = 0; i < size; ++i)
            {
                re[(size_t) i] = random.bipolar();
                im[(size_t) i] = random.bipolar();
            }
            const auto inRe = re, inIm = im;
            std::vector<double> outRe ((size_t) size), outIm ((size_t) size);
            if (inverse)
            {
                fft.inverse (re.data(), im.data());
                fft.inverse (inRe.data(), inIm.data(), outRe.data(), outIm.data());
            }
            else
            {
                fft.forward (re.data(), im.data());
                fft.forward (inRe.data(), inIm.data(), outRe.data(), outIm.data());
            }
            EXPECT_EQ (outRe, re) << size << (inverse ? " inverse" : " forward");
            EXPECT_EQ (outIm, im) << size << (inverse ? " inverse" : " forward");
        }
}

TEST (SpectralNoiseCleanup, FrameSizeFollowsTheRate)
{
    for (const auto& [rate, size] : std::vector<std::pair<double, int>> {
             { 44100.0, 1024 }, { 48000.0, 1024 }, { 88200.0, 2048 }, { 96000.0, 2048 }, { 176400.0, 4096 }, { 192000.0, 4096 } })
    {
        SpectralNoiseCleanup cleanup;
        cleanup.prepare (rate, 2);
        EXPECT_EQ (cleanup.getFrameSize(), size) << rate;
        EXPECT_EQ (cleanup.getHopSize(), size / 4) << rate;
    }
    SpectralNoiseCleanup cleanup;
    cleanup.prepare (48000.0, 2);
    EXPECT_EQ (cleanup.getFramesPerSubWindow(), 38);
    EXPECT_EQ (cleanup.getProtectedBins(), 1);
}

// Off, the frames still go through the overlap-add path, yet what comes out
// is the input delayed by exactly one frame size.
TEST (SpectralNoiseCleanup, OffPassesTheInputThroughDelayedByTheFrameSize)
{
    for (const int channels : { 1, 2 })
        for (const double rate : { 48000.0, 96000.0 })
        {
            SpectralNoiseCleanup cleanup;
            cleanup.prepare (rate, channels);
            cleanup.setFloorTarget (1.0);
            const int n = cleanup.getFrameSize();
            const auto input = kevatest::makeSpeechLike (rate, channels, 1.0, 2);
            auto output = input;
            for (size_t i = 0; i < output.size(); i += (size_t) channels)
            {
                cleanup.process (&output[i]);
                ASSERT_EQ (cleanup.getReductionDb(), 0.0);
            }

            double worst = 0.0;
            for (size_t i = 0; i < output.size(); ++i)
            {
                const auto frameIndex = (long) (i / (size_t) channels);
                const double expected = frameIndex >= n ? input[i - (size_t) (n * channels)] : 0.0;
                worst = std::max (worst, std::abs (output[i] - expected));
            }
            EXPECT_LT (worst, 1e-12) << channels << " channels at " << rate;
        }
}

// After switching on and off again the floor glides back to unity and the
// path is exact again.
TEST (SpectralNoiseCleanup, SwitchedOffAgainBecomesExactAfterTheFloorSettles)
{
    SpectralNoiseCleanup cleanup;
    cleanup.prepare (48000.0, 1);
    const auto input = kevatest::makeSpeechLike (48000.0, 1, 3.0, 4);
    auto output = input;
    const size_t switchAt = 48000;
    cleanup.setFloorTarget (deepestFloor);
    for (size_t i = 0; i < output.size(); ++i)
    {
        if (i == switchAt)
            cleanup.setFloorTarget (1.0);
        cleanup.process (&output[i]);
    }
    // About 43 frames for the floor to pass 0.999, then one frame size to flush.
    const size_t exactFrom = switchAt + (size_t) (50 * cleanup.getHopSize() + 2 * cleanup.getFrameSize());
    for (size_t i = exactFrom; i < output.size(); ++i)
        ASSERT_NEAR (output[i], input[i - (size_t) cleanup.getFrameSize()], 1e-12) << i;
    EXPECT_EQ (cleanup.getReductionDb(), 0.0);
}

// Steady noise, then a tone enters: the noise estimate has settled on the
// noise, noise-only bins sit at the floor while the tone's bin passes, and no
// bin goes below the floor (the lowest bin not below its protected limit
// once smoothed with its neighbour). A tone that stays on is steady noise
// too (hum): once it fills the whole minimum window it goes to the floor.
TEST (SpectralNoiseCleanup, NoiseGoesToTheFloorWhileANewToneOnTopPasses)
{
    const double rate = 48000.0;
    SpectralNoiseCleanup cleanup;
    cleanup.prepare (rate, 1);
    cleanup.setFloorTarget (deepestFloor);
    const int n = cleanup.getFrameSize();
    const int hop = cleanup.getHopSize();
    const int toneBin = 64; // 3 kHz
    const double toneFrequency = toneBin * rate / n;

    kevatest::Random random (9);
    const size_t toneFrom = (size_t) (3.0 * rate);
    const size_t checkAt = toneFrom + (size_t) (0.5 * rate) / (size_t) hop * (size_t) hop;
    const size_t total = toneFrom + (size_t) (2.5 * rate);
    double noiseInPower = 0.0, noiseOutPower = 0.0;
    double lowestGain = 1.0, lowestFirstBin = 1.0;
    std::vector<double> gainsWithNewTone;
    for (size_t i = 0; i < total; ++i)
    {
        const double noise = 0.01 * random.bipolar();
        double x = noise;
        if (i >= toneFrom)
            x += 0.3 * std::sin (2.0 * std::numbers::pi * toneFrequency * (double) i / rate);
        cleanup.process (&x);

        if (i >= (size_t) (2.0 * rate) && i < toneFrom)
        {
            noiseInPower += noise * noise;
            noiseOutPower += x * x;
        }
        if ((i + 1) % (size_t) hop == 0 && i > (size_t) rate)
        {
            const auto& gains = cleanup.getLastGains();
            lowestGain = std::min (lowestGain, *std::min_element (gains.begin(), gains.end()));
            lowestFirstBin = std::min (lowestFirstBin, gains[0]);
            ASSERT_GT (cleanup.getReductionDb(), 0.0);
        }
        if (i + 1 == checkAt)
            gainsWithNewTone = cleanup.getLastGains();
    }

    EXPECT_GE (lowestGain, deepestFloor * (1.0 - 1e-9));
    EXPECT_GE (lowestFirstBin, 0.75 * 0.5 + 0.25 * deepestFloor - 1e-9);
    // Noise alone, after 2 s: reduced by nearly the 26 dB floor.
    EXPECT_GT (10.0 * std::log10 (noiseInPower / noiseOutPower), 20.0);

    ASSERT_FALSE (gainsWithNewTone.empty());
    EXPECT_GT (gainsWithNewTone[(size_t) toneBin], 0.9);
    EXPECT_LT (gainsWithNewTone[(size_t) toneBin * 3], 2.0 * deepestFloor);

    EXPECT_LT (cleanup.getLastGains()[(size_t) toneBin], 2.0 * deepestFloor);
    EXPECT_GT (cleanup.getReductionDb(), 15.0);
}

// A reset instance behaves exactly as a freshly prepared one.
TEST (SpectralNoiseCleanup, ResetForgetsEverything)
{
    SpectralNoiseCleanup used, fresh;
    used.prepare (48000.0, 2);
    fresh.prepare (48000.0, 2);
    used.setFloorTarget (deepestFloor);
    fresh.setFloorTarget (deepestFloor);

    auto first = kevatest::makeSpeechLike (48000.0, 2, 2.0, 3);
    for (size_t i = 0; i < first.size(); i += 2)
        used.process (&first[i]);
    used.reset();
    EXPECT_EQ (used.getFloorGain(), 1.0);

    auto a = kevatest::makeSpeechLike (48000.0, 2, 2.0, 8);
    auto b = a;
    for (size_t i = 0; i < a.size(); i += 2)
    {
        used.process (&a[i]);
        fresh.process (&b[i]);
    }
    EXPECT_EQ (a, b);
}

} // namespace
