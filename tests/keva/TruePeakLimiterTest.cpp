/*
 * Drives TruePeakLimiter with synthetic signals and checks both the level and the shape of what
 * comes out. The parameterised stress cases measure the output with libebur128, while the
 * remaining tests compare it sample by sample with the input shifted by the look-ahead.
 * makeLimiter fixes the look-ahead at 3 ms and the release at 60 ms, and the expected numbers
 * below depend on both. runThrough works on a copy, so the untouched input stays available for
 * comparison.
 */
#include "keva/processor/TruePeakLimiter.h"
#include "tests/keva/ReferenceMeter.h"
#include "tests/support/SpeechLikeSignal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace
{
double dbToGain (double db) { return std::pow (10.0, db / 20.0); }

TruePeakLimiter makeLimiter (double rate, int channels, double ceilingDb)
{
    TruePeakLimiter limiter;
    limiter.prepare (rate, channels, 3.0, 60.0);
    // The second gain is the threshold, half a dB under the ceiling, which leaves a margin for
    // peaks between samples. For a ceiling of -1 dB the two gains are about 0.891 and 0.841.
    limiter.setCeiling (dbToGain (ceilingDb), dbToGain (ceilingDb - 0.5));
    return limiter;
}

std::vector<double> runThrough (TruePeakLimiter& limiter, std::vector<double> signal)
{
    const int channels = limiter.getNumChannels();
    // Steps by whole frames; a leftover shorter than one frame would stay unprocessed.
    for (size_t i = 0; i + (size_t) channels <= signal.size(); i += (size_t) channels)
        limiter.process (&signal[i]);
    return signal;
}

// The signal is built from the rate when the test runs, so frequencies can be given as fractions
// of it.
struct StressCase
{
    std::string name;
    double rate;
    int channels;
    std::function<std::vector<double> (double rate)> make;
};

// The phase decides where samples fall on the wave. At a quarter of the rate and phase pi/4 each
// sample is about +-0.707 while the wave itself reaches 1.0, so the true peak is 3 dB above the
// largest sample.
std::vector<double> sine (double rate, double frequency, double phase, double amplitude = 1.0, double seconds = 1.0)
{
    std::vector<double> v ((size_t) (rate * seconds));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = amplitude * std::sin (2.0 * std::numbers::pi * frequency * (double) i / rate + phase);
    return v;
}

std::vector<double> square (double rate, double frequency)
{
    auto v = sine (rate, frequency, 0.0);
    for (auto& x : v)
        x = x >= 0.0 ? 1.0 : -1.0;
    return v;
}

// The fixed seed repeats the same noise on every run. With a drive of 4, values beyond +-0.25 are
// flattened to full scale.
std::vector<double> clippedNoise (double rate, double drive)
{
    kevatest::Random random (11);
    std::vector<double> v ((size_t) rate);
    for (auto& x : v)
        x = std::clamp (drive * random.bipolar(), -1.0, 1.0);
    return v;
}

class LimiterStress : public ::testing::TestWithParam<StressCase>
{
};

// The ceiling is a true-peak ceiling: the independent meter, which
// oversamples the output, must not read above it. Full-scale signals whose
// peaks fall between samples are where a plain interpolation misses.
TEST_P (LimiterStress, IndependentTruePeakStaysUnderTheCeiling)
{
    const auto& param = GetParam();
    const auto input = param.make (param.rate);
    for (const double ceilingDb : { -1.0, -1.5, -3.0 })
    {
        // A new limiter for each ceiling, so no gain or delayed audio carries over from the
        // previous one.
        auto limiter = makeLimiter (param.rate, param.channels, ceilingDb);
        const auto output = runThrough (limiter, input);
        const double truePeak = kevatest::referenceTruePeakDb (output, param.channels, param.rate);
        EXPECT_LE (truePeak, ceilingDb) << "ceiling " << ceilingDb;
        // Held, not crushed: the limited signal still reaches close to the ceiling.
        EXPECT_GT (truePeak, ceilingDb - 1.5) << "ceiling " << ceilingDb;
        EXPECT_LE (kevatest::peakOf (output), dbToGain (ceilingDb));
    }
}

// The last argument names each test after its case, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P (
    Signals,
    LimiterStress,
    ::testing::Values (
        StressCase { "QuarterRate_Phase0", 48000.0, 1, [] (double r) { return sine (r, r / 4, 0.0); } },
        StressCase { "QuarterRate_Phase22", 48000.0, 1, [] (double r) { return sine (r, r / 4, std::numbers::pi / 8); } },
        StressCase { "QuarterRate_Phase45", 48000.0, 1, [] (double r) { return sine (r, r / 4, std::numbers::pi / 4); } },
        StressCase { "ThirdRate_Phase0", 48000.0, 1, [] (double r) { return sine (r, r / 3, 0.0); } },
        StressCase { "ThirdRate_Phase30", 48000.0, 1, [] (double r) { return sine (r, r / 3, std::numbers::pi / 6); } },
        StressCase { "ThirdRate_Phase60", 48000.0, 1, [] (double r) { return sine (r, r / 3, std::numbers::pi / 3); } },
        StressCase { "NearQuarterRate", 48000.0, 1, [] (double r) { return sine (r, r / 4 - 10.0, 0.0); } },
        StressCase { "NearThirdRate", 48000.0, 1, [] (double r) { return sine (r, r / 3 + 10.0, 0.0); } },
        StressCase { "NearThirdRate_44k1", 44100.0, 1, [] (double r) { return sine (r, r / 3 + 7.0, 0.3); } },
        StressCase { "Square1k", 48000.0, 1, [] (double r) { return square (r, 1000.0); } },
        StressCase { "Square997", 48000.0, 1, [] (double r) { return square (r, 997.0); } },
        StressCase { "ClippedNoise", 48000.0, 1, [] (double r) { return clippedNoise (r, 4.0); } },
        StressCase { "SpeechLikeStereo", 48000.0, 2, [] (double r) { return kevatest::makeSpeechLike (r, 2, 8.0, 5, 1.0); } },
        StressCase { "SpeechLikeClippedStereo",
                     48000.0,
                     2,
                     [] (double r) {
                         auto v = kevatest::makeSpeechLike (r, 2, 8.0, 6, 1.0);
                         for (auto& x : v)
                             x = std::clamp (4.0 * x, -1.0, 1.0);
                         return v;
                     } }),
    [] (const auto& info) { return info.param.name; });

TEST (TruePeakLimiter, LookaheadFollowsTheRate)
{
    // 3 ms is 132.3 frames at 44.1 kHz, expected as 132, and 1.5 frames at 500 Hz, expected as 2.
    for (const auto& [rate, expected] : std::vector<std::pair<double, int>> { { 48000.0, 144 }, { 44100.0, 132 }, { 96000.0, 288 }, { 500.0, 2 } })
    {
        TruePeakLimiter limiter;
        limiter.prepare (rate, 2, 3.0, 60.0);
        EXPECT_EQ (limiter.getLookahead(), expected) << rate;
    }
}

// Below the threshold the limiter is a pure delay of exactly the look-ahead,
// at any rate, and starts from silence.
TEST (TruePeakLimiter, QuietSignalIsOnlyDelayed)
{
    for (const double rate : { 500.0, 44100.0, 48000.0, 192000.0 })
    {
        auto limiter = makeLimiter (rate, 2, -1.0);
        const int lookahead = limiter.getLookahead();
        kevatest::Random random (3);
        std::vector<double> input (4000);
        // Peaks stay within 0.15, far under the threshold of about 0.841.
        for (auto& x : input)
            x = 0.5 * random.bipolar() * 0.3;
        const auto output = runThrough (limiter, input);

        for (int f = 0; f < lookahead; ++f)
            ASSERT_EQ (output[(size_t) (2 * f)], 0.0) << rate;
        // Exact equality, not a tolerance: even a gain a hair below 1 would fail here. The offset
        // is doubled because the samples are interleaved stereo.
        for (size_t i = (size_t) (2 * lookahead); i < output.size(); ++i)
            ASSERT_EQ (output[i], input[i - (size_t) (2 * lookahead)]) << rate << " sample " << i;
        EXPECT_EQ (limiter.getSmoothedGain(), 1.0);
    }
}

// One full-scale sample in a quiet constant signal: the gain falls in a
// straight line to the threshold exactly when the peak comes out, and
// returns with the release time constant.
TEST (TruePeakLimiter, SinglePeakIsMetByALinearRampAndReleased)
{
    const double rate = 48000.0;
    auto limiter = makeLimiter (rate, 1, -1.0);
    const int lookahead = limiter.getLookahead();
    const double base = 0.01;
    const int peakAt = 1000;
    // The background is not zero, because the gain is later recovered by dividing output by input.
    std::vector<double> input (20000, base);
    input[(size_t) peakAt] = 1.0;
    const auto output = runThrough (limiter, input);

    const int outAt = peakAt + lookahead;
    EXPECT_LE (std::abs (output[(size_t) outAt]), dbToGain (-1.5) + 1e-12);
    EXPECT_GT (std::abs (output[(size_t) outAt]), dbToGain (-1.5) - 0.01);

    std::vector<double> gain (output.size());
    // Lines each output sample up with the input it came from. The entries before the look-ahead
    // stay 0 and are not real gains.
    for (size_t i = (size_t) lookahead; i < output.size(); ++i)
        gain[i] = output[i] / input[i - (size_t) lookahead];

    // The ramp starts at most one look-ahead before the peak and falls monotonically.
    int rampStart = outAt;
    // Walks back from the peak to the first frame with reduced gain. It relies on the gain being
    // exactly 1 before the ramp; otherwise it would run on into the zero entries.
    while (gain[(size_t) rampStart - 1] < 1.0)
        --rampStart;
    // With the peak leaving at frame 1144, the ramp must start at or after frame 1000 and before
    // frame 1072.
    EXPECT_GE (rampStart, outAt - lookahead);
    EXPECT_LT (rampStart, outAt - lookahead / 2);
    for (int i = rampStart; i < outAt; ++i)
        ASSERT_LE (gain[(size_t) i + 1], gain[(size_t) i] + 1e-12);

    // Straight line: equal steps, apart from the last frame, where the
    // lighter target of the interval just before the peak leaves the mean.
    const double step = gain[(size_t) rampStart + 1] - gain[(size_t) rampStart + 2];
    EXPECT_GT (step, 0.0);
    for (int i = rampStart + 1; i < outAt - 1; ++i)
        ASSERT_NEAR (gain[(size_t) i] - gain[(size_t) i + 1], step, 1e-9) << i - rampStart;

    // Release: 60 ms after the ramp has left, about 1/e of the reduction remains.
    const double depth = 1.0 - gain[(size_t) outAt + 5];
    // One release time is 2880 frames; the extra look-ahead of 144 gives the ramp time to leave
    // the smoothing. The reading is thus at frame 4173.
    const int later = outAt + 5 + (int) (0.06 * rate) + lookahead;
    EXPECT_NEAR ((1.0 - gain[(size_t) later]) / depth, std::exp (-1.0), 0.05);
    // By the end some 6.5 release times have passed, leaving well under a thousandth of gain
    // reduction.
    EXPECT_NEAR (gain.back(), 1.0, 1e-3);
}

TEST (TruePeakLimiter, PeakInOneChannelLowersBothEqually)
{
    auto limiter = makeLimiter (48000.0, 2, -1.0);
    std::vector<double> input (2 * 2000, 0.1);
    // Frame 700, second channel only.
    input[2 * 700 + 1] = 1.0;
    const auto output = runThrough (limiter, input);
    double deepest = 1.0;
    for (size_t f = 0; f < 2000; ++f)
    {
        // The frame carrying the peak has different inputs in its two channels, so equal outputs
        // cannot be expected there. Its neighbours show the shared gain.
        if (f == 700 + (size_t) limiter.getLookahead())
            continue;
        ASSERT_DOUBLE_EQ (output[2 * f], output[2 * f + 1]) << f;
        deepest = std::min (deepest, output[2 * f] / 0.1);
    }
    EXPECT_LT (deepest, 0.9);
}

TEST (TruePeakLimiter, ResetReturnsToSilenceAndUnityGain)
{
    auto limiter = makeLimiter (48000.0, 1, -1.0);
    auto loud = sine (48000.0, 1000.0, 0.0, 1.0, 0.1);
    // The returned signal is dropped; only the state left in the limiter matters. The next check
    // makes sure there is some reduction for the reset to undo.
    runThrough (limiter, loud);
    EXPECT_LT (limiter.getSmoothedGain(), 1.0);
    limiter.reset();
    EXPECT_EQ (limiter.getSmoothedGain(), 1.0);
    double x = 0.2;
    // The first output after a reset comes from the emptied delay, so 0.2 goes in and exactly 0
    // comes out; audio left from the loud sine would show here.
    limiter.process (&x);
    EXPECT_EQ (x, 0.0);
}

} // namespace
