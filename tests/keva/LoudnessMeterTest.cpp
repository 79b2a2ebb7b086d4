#include "keva/processor/LoudnessMeter.h"
#include "tests/keva/ReferenceMeter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

struct Segment
{
    double dbfs;
    double seconds;
};

// A 1 kHz sine in both channels, stepping through the given levels with a
// continuous phase, as the EBU loudness test signals are built.
std::vector<double> steppedSine (const std::vector<Segment>& segments, int repeats = 1)
{
    std::vector<double> out;
    double phase = 0.0;
    for (int r = 0; r < repeats; ++r)
        for (const auto& s : segments)
        {
            const double amplitude = std::pow (10.0, s.dbfs / 20.0);
            const auto frames = (long) std::lround (s.seconds * rate);
            for (long i = 0; i < frames; ++i)
            {
                const double v = amplitude * std::sin (phase);
                phase += 2.0 * std::numbers::pi * 1000.0 / rate;
                out.push_back (v);
                out.push_back (v);
            }
        }
    return out;
}

struct Ebu3341Case
{
    std::string name;
    std::vector<Segment> segments;
    int repeats;
    double expectedIntegrated; // NaN when the case is about M or S only
};

class LoudnessAgainstReference : public ::testing::TestWithParam<Ebu3341Case>
{
};

// Feeds the same frames to both meters and compares after every 100 ms
// sub-block: momentary and short-term (once 3 s exist); the integrated value
// at the end of every level step. (While the relative gate crosses a level
// step, the 0.1 LU histogram counts blocks in the gate's own bin that the
// block-exact reference drops, so mid-step values may differ there.)
TEST_P (LoudnessAgainstReference, AgreesWithinATenthOfALoudnessUnit)
{
    const auto& param = GetParam();
    const auto signal = steppedSine (param.segments, param.repeats);

    LoudnessMeter meter;
    meter.prepare (rate, 2);
    kevatest::ReferenceMeter reference (2, rate, EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I);
    ASSERT_TRUE (reference.valid());

    const size_t frames = signal.size() / 2;
    const int sub = meter.getSubBlockLength();
    int compared = 0, integratedCompared = 0;
    std::vector<size_t> segmentEnds;
    size_t end = 0;
    for (int r = 0; r < param.repeats; ++r)
        for (const auto& s : param.segments)
            segmentEnds.push_back (end += (size_t) std::lround (s.seconds * rate));
    const auto isSegmentEnd = [&] (size_t frame) {
        return std::any_of (segmentEnds.begin(), segmentEnds.end(), [&] (size_t e) { return frame / (size_t) sub == e / (size_t) sub; })
               && frame % (size_t) sub == 0;
    };
    for (size_t f = 0; f < frames; ++f)
    {
        meter.process (&signal[2 * f]);
        if ((f + 1) % (size_t) sub != 0)
            continue;
        reference.add (&signal[2 * (f + 1 - (size_t) sub)], (size_t) sub);

        const double seconds = (double) (f + 1) / rate;
        if (seconds >= 0.4 && reference.momentary() > -69.0)
        {
            EXPECT_NEAR (meter.getMomentary(), reference.momentary(), 0.1) << "at " << seconds << " s";
            ++compared;
        }
        if (seconds >= 3.0 && reference.shortTerm() > -69.0)
        {
            EXPECT_NEAR (meter.getShortTerm(), reference.shortTerm(), 0.1) << "at " << seconds << " s";
        }
        if (isSegmentEnd (f + 1) && reference.integrated() > -69.0)
        {
            EXPECT_NEAR (meter.getIntegrated(), reference.integrated(), 0.1) << "at " << seconds << " s";
            ++integratedCompared;
        }
        if (HasFailure())
            return;
    }
    EXPECT_GT (compared, 10);
    EXPECT_GT (integratedCompared, 0);

    if (! std::isnan (param.expectedIntegrated))
    {
        EXPECT_NEAR (meter.getIntegrated(), param.expectedIntegrated, 0.1);
    }
}

const double notChecked = std::nan ("");

INSTANTIATE_TEST_SUITE_P (
    Ebu3341,
    LoudnessAgainstReference,
    ::testing::Values (
        Ebu3341Case { "Steady_23", { { -23.0, 20.0 } }, 1, -23.0 },
        Ebu3341Case { "Steady_33", { { -33.0, 20.0 } }, 1, -33.0 },
        Ebu3341Case { "RelativeGate", { { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 } }, 1, -23.0 },
        Ebu3341Case { "AbsoluteAndRelativeGate",
                      { { -72.0, 10.0 }, { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 }, { -72.0, 10.0 } },
                      1,
                      -23.0 },
        Ebu3341Case { "SteppedMean", { { -26.0, 20.0 }, { -20.0, 20.1 }, { -26.0, 20.0 } }, 1, -23.0 },
        Ebu3341Case { "ShortTermSteps", { { -20.0, 1.34 }, { -30.0, 1.66 } }, 5, notChecked },
        Ebu3341Case { "MomentarySteps", { { -20.0, 0.18 }, { -30.0, 0.22 } }, 25, notChecked }),
    [] (const auto& info) { return info.param.name; });

TEST (LoudnessMeter, SilenceReadsTheFloorAndIsNeverCounted)
{
    LoudnessMeter meter;
    meter.prepare (rate, 2);
    const double frame[2] {};
    for (int i = 0; i < 48000 * 2; ++i)
        meter.process (frame);
    EXPECT_EQ (meter.getMomentary(), -70.0);
    EXPECT_EQ (meter.getShortTerm(), -70.0);
    EXPECT_EQ (meter.getIntegrated(), -70.0);
}

// Full-scale 997 Hz sine: about -3.05 LUFS in one channel, 3.01 LU more in two.
TEST (LoudnessMeter, FullScaleSineReadsItsReferenceLevel)
{
    for (const int channels : { 1, 2 })
    {
        LoudnessMeter meter;
        meter.prepare (rate, channels);
        for (int i = 0; i < 48000; ++i)
        {
            const double v = std::sin (2.0 * std::numbers::pi * 997.0 * i / rate);
            const double frame[2] { v, v };
            meter.process (frame);
        }
        const double expected = channels == 1 ? -3.05 : -3.05 + 3.01;
        EXPECT_NEAR (meter.getMomentary(), expected, 0.02) << channels << " channels";
        EXPECT_NEAR (meter.getIntegrated(), expected, 0.02) << channels << " channels";
    }
}

// Momentary comes from the first sub-block after 100 ms, integrated only once
// a full 400 ms block exists; before that they stay at the floor.
TEST (LoudnessMeter, FirstValuesAppearAfterOneAndFourSubBlocks)
{
    LoudnessMeter meter;
    meter.prepare (rate, 1);
    const int sub = meter.getSubBlockLength();
    ASSERT_EQ (sub, 4800);
    for (int i = 1; i <= 4 * sub; ++i)
    {
        const double v = 0.5 * std::sin (2.0 * std::numbers::pi * 1000.0 * i / rate);
        meter.process (&v);
        if (i == sub - 1)
        {
            EXPECT_EQ (meter.getMomentary(), -70.0);
        }
        if (i == sub)
        {
            EXPECT_GT (meter.getMomentary(), -20.0);
        }
        if (i == 4 * sub - 1)
        {
            EXPECT_EQ (meter.getIntegrated(), -70.0);
        }
    }
    EXPECT_GT (meter.getIntegrated(), -20.0);
    EXPECT_NEAR (meter.getIntegrated(), meter.getMomentary(), 1e-9);
}

TEST (LoudnessMeter, AbsoluteGateAndTheFirstBin)
{
    const auto powerOf = [] (double lufs) { return std::pow (10.0, (lufs + 0.691) / 10.0); };
    LoudnessMeter meter;
    meter.prepare (rate, 1);

    meter.addToIntegrated (powerOf (-70.0));
    EXPECT_EQ (meter.getIntegrated(), -70.0) << "a block at the gate is not counted";
    meter.addToIntegrated (0.0);
    EXPECT_EQ (meter.getIntegrated(), -70.0);

    meter.addToIntegrated (powerOf (-69.95));
    EXPECT_NEAR (meter.getIntegrated(), -69.95, 1e-9);

    meter.resetIntegrated();
    EXPECT_EQ (meter.getIntegrated(), -70.0);
}

// A loud passage then a long quiet one 20 LU lower: the quiet blocks fall
// under the relative gate and the integrated value stays with the loud part.
TEST (LoudnessMeter, RelativeGateDropsBlocksTenUnitsBelowTheMean)
{
    const auto powerOf = [] (double lufs) { return std::pow (10.0, (lufs + 0.691) / 10.0); };
    LoudnessMeter meter;
    meter.prepare (rate, 1);
    for (int i = 0; i < 100; ++i)
        meter.addToIntegrated (powerOf (-20.0));
    for (int i = 0; i < 400; ++i)
        meter.addToIntegrated (powerOf (-40.0));
    EXPECT_NEAR (meter.getIntegrated(), -20.0, 1e-6);

    // Blocks only 5 LU down are inside the gate and pull the value toward them.
    LoudnessMeter close;
    close.prepare (rate, 1);
    for (int i = 0; i < 100; ++i)
        close.addToIntegrated (powerOf (-20.0));
    for (int i = 0; i < 100; ++i)
        close.addToIntegrated (powerOf (-25.0));
    const double expected = 10.0 * std::log10 ((powerOf (-20.0) + powerOf (-25.0)) / 2.0) - 0.691;
    EXPECT_NEAR (close.getIntegrated(), expected, 1e-6);
}

TEST (LoudnessMeter, AveragePowerUsesOnlyFilledSubBlocks)
{
    LoudnessMeter meter;
    meter.prepare (rate, 1);
    EXPECT_EQ (meter.averagePower (4), 0.0);

    for (int i = 0; i < 2 * meter.getSubBlockLength(); ++i)
    {
        const double v = 0.5 * std::sin (2.0 * std::numbers::pi * 500.0 * i / rate);
        meter.process (&v);
    }
    // Only two sub-blocks exist: asking for thirty averages those two.
    EXPECT_DOUBLE_EQ (meter.averagePower (30), meter.averagePower (2));
    EXPECT_GT (meter.averagePower (1), 0.0);

    meter.reset();
    EXPECT_EQ (meter.averagePower (1), 0.0);
    EXPECT_EQ (meter.getMomentary(), -70.0);
}

// A caller that weighs the frames itself through the meter's weighting and
// hands the powers over gets exactly the meter's own values, wherever its
// chunks cut the 100 ms sub-blocks.
TEST (LoudnessMeter, PowersWeighedByTheCallerCountAsTheMetersOwn)
{
    const auto stereo = steppedSine ({ { -20.0, 1.3 }, { -45.0, 0.7 }, { -8.0, 1.1 }, { -75.0, 0.5 }, { -30.0, 1.9 } });
    for (const int channels : { 1, 2 })
        for (const int chunk : { 1, 777, 4800, 12000 })
        {
            std::vector<double> input;
            for (size_t i = 0; i < stereo.size(); i += 2)
                for (int c = 0; c < channels; ++c)
                    input.push_back (stereo[i + (size_t) c] * (c == 0 ? 1.0 : 0.7));
            LoudnessMeter own, fed;
            own.prepare (rate, channels);
            fed.prepare (rate, channels);
            const int frames = (int) input.size() / channels;
            std::vector<double> powers ((size_t) chunk);
            for (int start = 0; start < frames; start += chunk)
            {
                const int count = std::min (chunk, frames - start);
                const double* x = input.data() + (size_t) start * (size_t) channels;
                own.processFrames (x, count, powers.data());
                for (int t = 0; t < count; ++t)
                {
                    double p = 0.0;
                    for (int c = 0; c < channels; ++c)
                    {
                        const double y = fed.channelWeighting (c).process (x[(size_t) t * (size_t) channels + (size_t) c]);
                        p += y * y;
                    }
                    powers[(size_t) t] = p;
                }
                fed.addFramePowers (powers.data(), count);
                ASSERT_EQ (fed.getMomentary(), own.getMomentary()) << channels << " channels, chunks of " << chunk << ", at " << start;
                ASSERT_EQ (fed.getShortTerm(), own.getShortTerm()) << channels << " channels, chunks of " << chunk << ", at " << start;
                ASSERT_EQ (fed.getIntegrated(), own.getIntegrated()) << channels << " channels, chunks of " << chunk << ", at " << start;
                ASSERT_EQ (fed.getLastFramePower(), own.getLastFramePower()) << channels << " channels, chunks of " << chunk;
            }
            EXPECT_GT (own.getIntegrated(), -40.0) << "the material is measured at all";
        }
}

} // namespace
