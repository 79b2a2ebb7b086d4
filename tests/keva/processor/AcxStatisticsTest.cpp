/*
 * Feeds known powers to the statistics and compares level, noise floor and peak with values worked
 * out by hand. Data goes in either as ready-made power through `addPower` or as samples through
 * `addFrame`. Both fill the same running totals, so each case starts from a fresh object.
 */
#include "keva/processor/AcxStatistics.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr int window = 2400;

// Feeds `windows` whole windows of constant mean-square power.
void feed (AcxStatistics& s, int windows, double power)
{
    for (int i = 0; i < windows * window; ++i)
        s.addPower (power);
}
} // namespace

TEST (AcxStatistics, SilentWindowsAddNothingAndRestartTheNoiseFloorRun)
{
    // Silence breaks the run: 5 + 9 audible windows are 14 measured ones, yet the floor needs ten
    // in a row, which the next window completes.
    AcxStatistics s;
    feed (s, 5, 1e-4);
    feed (s, 20, 0.0); // one second of digital silence
    feed (s, 9, 1e-6);
    EXPECT_FALSE (s.hasNoiseFloor());
    EXPECT_EQ (s.measuredSamples, 14 * window);
    EXPECT_NEAR (s.rmsDb(), 10.0 * std::log10 ((5 * 1e-4 + 9 * 1e-6) / 14), 1e-9);

    feed (s, 1, 1e-6);
    ASSERT_TRUE (s.hasNoiseFloor());
    EXPECT_NEAR (s.noiseFloorDb(), -60.0, 1e-9);
}

TEST (AcxStatistics, TheQuietestStretchIsKept)
{
    AcxStatistics s;
    feed (s, 10, 1e-2);
    EXPECT_NEAR (s.noiseFloorDb(), -20.0, 1e-9);
    feed (s, 10, 1e-5);
    EXPECT_NEAR (s.noiseFloorDb(), -50.0, 1e-9);
    feed (s, 30, 1e-3);
    EXPECT_NEAR (s.noiseFloorDb(), -50.0, 1e-9);

    // Five quiet windows inside louder ones never form a quieter run of ten.
    AcxStatistics mixed;
    feed (mixed, 10, 1e-2);
    feed (mixed, 5, 1e-8);
    feed (mixed, 5, 1e-2);
    EXPECT_NEAR (mixed.noiseFloorPower, (5 * 1e-8 + 5 * 1e-2) / 10, 1e-12);
}

TEST (AcxStatistics, PowerIsTheChannelMeanAndPeakTheLargestSample)
{
    AcxStatistics s;
    // Two frames now fill one window. Their powers are 0.25 / 2 = 0.125 and 0.625 / 2 = 0.3125, so
    // the total is 0.4375.
    s.windowLength = 2;
    const float left[] = { 0.5f, -0.25f };
    const float right[] = { 0.0f, -0.75f };
    const float* const channels[] = { left, right };
    s.addFrame (channels, 2, 0);
    s.addFrame (channels, 2, 1);
    EXPECT_DOUBLE_EQ (s.totalPower, (0.25 / 2) + (0.0625 + 0.5625) / 2);
    EXPECT_EQ (s.measuredSamples, 2);
    EXPECT_DOUBLE_EQ (s.peak, 0.75);

    s.clear();
    EXPECT_EQ (s.windowLength, 2);
    EXPECT_EQ (s.rmsDb(), -120.0);
    EXPECT_EQ (s.noiseFloorDb(), -120.0);
    EXPECT_DOUBLE_EQ (s.peakDb(), -240.0);
}
