// The device filters' output delay: where an impulse comes out for steady,
// fractional and over-long delays, and how long a change glides.

#include "module/filters/GlidingDelay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zel
{
namespace
{
    constexpr double rate = 48000.0;

    // Runs `total` samples with one impulse at `at` (none when negative)
    // through a delay held at `target` and answers the output.
    std::vector<float> run (GlidingDelay& delay, int total, int at, float target, int block = 480)
    {
        std::vector<float> signal ((size_t) total, 0.0f);
        if (at >= 0)
            signal[(size_t) at] = 1.0f;
        for (int start = 0; start < total; start += block)
            delay.process (signal.data() + start, std::min (block, total - start), target);
        return signal;
    }

    TEST (GlidingDelay, ImpulseComesOutAtTheDelay)
    {
        struct Case
        {
            const char* what;
            float target;
            int maxDelay;
            int expectedAt;
            float expectedPeak;
        };
        const Case cases[] = {
            { "whole samples", 4800.0f, 48000, 1000 + 4800, 1.0f },
            { "none", 0.0f, 48000, 1000, 1.0f },
            { "half a sample splits in two", 100.5f, 48000, 1000 + 100, 0.5f },
            { "beyond the line: its maximum", 1.0e9f, 2000, 1000 + 2000, 1.0f },
            { "negative: none", -5.0f, 2000, 1000, 1.0f },
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            GlidingDelay delay;
            delay.prepare (rate, c.maxDelay, 0.05);
            // The glide from 0 to the first target ends before the impulse.
            run (delay, 4800, -1, c.target);
            const auto out = run (delay, 12000, 1000, c.target);
            int peakAt = 0;
            for (int i = 1; i < (int) out.size(); ++i)
                if (out[(size_t) i] > out[(size_t) peakAt])
                    peakAt = i;
            EXPECT_EQ (peakAt, c.expectedAt);
            EXPECT_NEAR (out[(size_t) peakAt], c.expectedPeak, 1.0e-6f);
        }
    }

    TEST (GlidingDelay, AChangeGlidesOverTheRampFromThePreviousTarget)
    {
        for (const double ramp : { 0.05, 0.4 })
        {
            SCOPED_TRACE (ramp);
            GlidingDelay delay;
            delay.prepare (rate, 480000, ramp);
            run (delay, 48000, -1, 480.0f);
            // A slope in: how far the output lags it is the delay at that sample.
            std::vector<float> slope ((size_t) (rate * 1.0));
            for (size_t i = 0; i < slope.size(); ++i)
                slope[i] = (float) i;
            for (size_t start = 0; start < slope.size(); start += 480)
                delay.process (slope.data() + start, 480, 960.0f);
            // Where the glide has ended, the output lags the input by the new delay.
            const auto ended = (size_t) (rate * ramp) + 1000;
            EXPECT_NEAR ((float) ended - slope[ended], 960.0f, 1.0e-2f);
            // Half way through, the delay is half way between.
            const auto half = (size_t) (rate * ramp / 2);
            EXPECT_NEAR ((float) half - slope[half], 720.0f, 2.0f);
        }
    }
} // namespace
} // namespace zel
