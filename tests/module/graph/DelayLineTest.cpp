/*
 * Checks how late audio is lined up and how chain buffers are reused. A DelayLine keeps a ring for
 * each of its channels, DelayLineMap shares lines by key, and LatencyCompensator uses the map to
 * return either the untouched input or a delayed copy. ChainBufferPool hands out buffers in a
 * similar way: in both the map and the pool an entry is free once nobody outside holds its
 * pointer, so the tests release things with reset(). Several tests feed a ramp that counts on from
 * block to block, so a sample's value tells when it went in.
 */
#include "module/graph/ChainBufferPool.h"
#include "module/graph/DelayLine.h"

#include <gtest/gtest.h>

#include <numeric>

namespace zel
{
namespace
{
    // Gives from, from + 1 and so on, count values in all. Tests start at 1 so that no input
    // equals the 0 of an unfilled ring, and the values are small enough for float to hold them
    // exactly.
    std::vector<float> ramp (int from, int count)
    {
        std::vector<float> v ((size_t) count);
        std::iota (v.begin(), v.end(), (float) from);
        return v;
    }
} // namespace

struct CapacityCase
{
    // expectedDelay differs from delay only where the request is above the limit.
    int delay, blockSize, expectedCapacity, expectedDelay;
};

class DelayLineCapacity : public testing::TestWithParam<CapacityCase> {};

TEST_P (DelayLineCapacity, RingIsSmallestPowerOfTwoHoldingBlockAndDelay)
{
    const auto c = GetParam();
    DelayLineMap map;
    auto line = map.getOrCreate ({ 1, 2 }, c.delay, c.blockSize, { 0 });
    ASSERT_NE (line, nullptr);
    EXPECT_EQ (line->getCapacity(), c.expectedCapacity);
    EXPECT_EQ (line->getDelay(), c.expectedDelay);
    // The line has one channel, so the map's memory is a single ring.
    EXPECT_EQ (map.getMemoryBytes(), (size_t) c.expectedCapacity * sizeof (float));
}

// 100 + 512 = 612 rounds up to 1024, 512 + 512 fits 1024 exactly, and 513 + 512 = 1025 is one too
// many and needs 2048. A delay of 3,000,000 is cut to 1 << 20, and adding the block takes the ring
// to 1 << 21.
INSTANTIATE_TEST_SUITE_P (Cases, DelayLineCapacity, testing::Values (
    CapacityCase { 100, 512, 1024, 100 },
    CapacityCase { 513, 512, 2048, 513 },
    CapacityCase { 512, 512, 1024, 512 },
    CapacityCase { 3'000'000, 512, 1 << 21, 1 << 20 }));

TEST (DelayLineMap, NoLineWithoutDelayOrChannels)
{
    DelayLineMap map;
    // A request that needs no line returns null and leaves no entry behind, as the size check at
    // the end shows.
    EXPECT_EQ (map.getOrCreate ({ 1, 2 }, 0, 512, { 0 }), nullptr);
    EXPECT_EQ (map.getOrCreate ({ 1, 2 }, -5, 512, { 0 }), nullptr);
    EXPECT_EQ (map.getOrCreate ({ 1, 2 }, 10, 512, {}), nullptr);
    EXPECT_EQ (map.size(), 0u);
}

struct RampCase
{
    int delay, blockSize, blocks;
};

class DelayLineRamp : public testing::TestWithParam<RampCase> {};

// The output is the input delayed by exactly d samples: d zeros, then the
// ramp, whether the block is shorter or longer than the delay and across
// many wraps of the ring.
TEST_P (DelayLineRamp, OutputIsInputDelayed)
{
    const auto c = GetParam();
    DelayLineMap map;
    // Channels are named by number, not by position: a line may hold channel 3 alone.
    auto line = map.getOrCreate ({ 0, 0 }, c.delay, c.blockSize, { 3 });
    ASSERT_NE (line, nullptr);

    std::vector<float> out ((size_t) c.blockSize);
    for (int b = 0; b < c.blocks; ++b)
    {
        const auto in = ramp (b * c.blockSize + 1, c.blockSize);
        ASSERT_TRUE (line->process (3, in.data(), out.data(), c.blockSize));
        for (int i = 0; i < c.blockSize; ++i)
        {
            const auto t = b * c.blockSize + i;
            // With a delay of 100 and blocks of 64, t = 100 is sample 36 of the second block and
            // must be the first ramp value, 1.
            ASSERT_EQ (out[(size_t) i], t < c.delay ? 0.0f : (float) (t - c.delay + 1)) << "sample " << t;
        }
    }
}

// The last case has a delay spanning more than 41 blocks, and its 4800 samples go round a ring of
// 1024 more than four times.
INSTANTIATE_TEST_SUITE_P (Cases, DelayLineRamp, testing::Values (
    RampCase { 1, 64, 40 },
    RampCase { 100, 64, 40 },
    RampCase { 37, 512, 10 },
    RampCase { 512, 512, 6 },
    RampCase { 1000, 24, 200 }));

TEST (DelayLine, ChannelsHaveTheirOwnRingsAndUnknownChannelsAreRefused)
{
    DelayLine line ({ 4, 7 }, 16, 2);
    const float a[4] = { 1, 2, 3, 4 };
    const float b[4] = { 10, 20, 30, 40 };
    float out[4] = { -1, -1, -1, -1 };

    EXPECT_FALSE (line.process (5, a, out, 4));
    // A refused call leaves the output as it was, so the caller must look at the result.
    EXPECT_EQ (out[0], -1.0f);

    ASSERT_TRUE (line.process (4, a, out, 4));
    EXPECT_EQ (std::vector<float> (out, out + 4), (std::vector<float> { 0, 0, 1, 2 }));
    ASSERT_TRUE (line.process (7, b, out, 4));
    // The two leading zeros show that channel 7 does not read the 3 and 4 still waiting in channel
    // 4's ring.
    EXPECT_EQ (std::vector<float> (out, out + 4), (std::vector<float> { 0, 0, 10, 20 }));
}

TEST (DelayLineMap, ReuseKeepsHistoryOnlyForTheSameChannelList)
{
    DelayLineMap map;
    auto line = map.getOrCreate ({ 1, 2 }, 8, 16, { 0, 1 });
    const auto in = ramp (1, 16);
    std::vector<float> out (16);
    line->process (0, in.data(), out.data(), 16);

    // Same channels, smaller delay: the same line, history intact.
    auto again = map.getOrCreate ({ 1, 2 }, 4, 16, { 0, 1 });
    EXPECT_EQ (again, line);
    EXPECT_EQ (again->getDelay(), 4);
    const auto next = ramp (17, 16);
    again->process (0, next.data(), out.data(), 16);
    // The new delay reads 4 samples back from 17, which is 13 from the previous block. A ring that
    // had been cleared would give 0.
    EXPECT_EQ (out[0], 13.0f);

    // Another channel order: a new, silent line replaces it.
    auto reordered = map.getOrCreate ({ 1, 2 }, 4, 16, { 1, 0 });
    // The test still holds the old line, so a new one cannot have the same address and comparing
    // pointers is valid.
    EXPECT_NE (reordered, line);
    reordered->process (0, next.data(), out.data(), 16);
    EXPECT_EQ (out[0], 0.0f);
    // The new ring starts empty: four zeros, then the first input, 17.
    EXPECT_EQ (out[4], 17.0f);
}

TEST (DelayLineMap, PruneDropsOnlyLinesNobodyElseHolds)
{
    DelayLineMap map;
    auto held = map.getOrCreate ({ 1, 0 }, 10, 64, { 0 });
    // The returned pointer is dropped at once, so only the map holds this line and the first prune
    // may remove it.
    map.getOrCreate ({ 2, 0 }, 10, 64, { 0 });
    EXPECT_EQ (map.size(), 2u);

    map.prune();
    EXPECT_EQ (map.size(), 1u);
    held.reset();
    map.prune();
    EXPECT_EQ (map.size(), 0u);
    EXPECT_EQ (map.getMemoryBytes(), 0u);
}

TEST (LatencyCompensator, DelaysOnlyLateSourcesAndTheirChannels)
{
    DelayLineMap map;
    LatencyCompensator compensator (5, &map);
    // Source 1 has a latency of 10 where 30 is needed, so its channel 2 is held back by 20. Source
    // 3 is already at 30 and gets no delay.
    compensator.setInputDelay (1, 10, 30, 16, { 2 });
    compensator.setInputDelay (3, 30, 30, 16, { 0 });

    const auto in = ramp (1, 16);
    std::vector<float> scratch (16, -1.0f);
    // apply() returns the pointer to read from: the input itself when there is nothing to delay,
    // otherwise scratch.
    EXPECT_EQ (compensator.apply (3, in.data(), scratch.data(), 16, 0), in.data());
    EXPECT_EQ (compensator.apply (1, in.data(), scratch.data(), 16, 0), in.data());
    EXPECT_EQ (compensator.apply (1, in.data(), scratch.data(), 16, 2), scratch.data());
    // 16 samples are fewer than the delay of 20, so the whole first block is silence. The -1 that
    // scratch started with shows it was written.
    EXPECT_EQ (scratch[15], 0.0f);
    ASSERT_NE (compensator.getLine (1), nullptr);
    EXPECT_EQ (compensator.getLine (1)->getDelay(), 20);
}

//==============================================================================
TEST (ChainBufferPool, HeldBuffersAreNeverHandedOutTwice)
{
    ChainBufferPool pool;
    auto a = pool.acquire (2, 512);
    auto b = pool.acquire (2, 512);
    EXPECT_NE (a, b);
    EXPECT_EQ (a->audio.getNumChannels(), 2);
    EXPECT_EQ (a->audio.getNumSamples(), 512);
    EXPECT_EQ (pool.size(), 2u);
}

TEST (ChainBufferPool, PrefersAFreeBufferWithEnoughChannelsElseGrowsTheFirst)
{
    ChainBufferPool pool;
    auto one = pool.acquire (1, 512);
    auto four = pool.acquire (4, 512);
    // Raw pointers identify the buffers later without keeping them in use.
    auto* oneRaw = one.get();
    auto* fourRaw = four.get();
    one.reset();
    four.reset();

    auto taken = pool.acquire (2, 512);
    // The one-channel buffer is free too and comes first, but it would have to grow.
    EXPECT_EQ (taken.get(), fourRaw);
    taken.reset();

    auto keepFour = pool.acquire (4, 512);
    // The four-channel buffer is held, so the only free one grows from one channel to two instead
    // of a third being made.
    auto grown = pool.acquire (2, 256);
    EXPECT_EQ (grown.get(), oneRaw);
    EXPECT_EQ (grown->audio.getNumChannels(), 2);
    EXPECT_EQ (grown->audio.getNumSamples(), 512) << "a reused buffer never shrinks";
    EXPECT_EQ (pool.size(), 2u);
}

TEST (ChainBufferPool, ReusedBufferComesBackSilentAndUnusedOnesAreReleased)
{
    ChainBufferPool pool;
    auto a = pool.acquire (2, 64);
    a->audio.setSample (1, 10, 0.5f);
    a.reset();

    auto b = pool.acquire (2, 64);
    EXPECT_EQ (b->audio.getSample (1, 10), 0.0f);

    // b is held, so this makes a second buffer, which is free again as soon as the statement ends.
    pool.acquire (1, 64);
    pool.releaseUnused();
    EXPECT_EQ (pool.size(), 1u);
}
} // namespace zel

namespace zel
{
// A NaN or infinite sample is written to the ring as silence, so it never
// comes out of the line, now or a delay later, and is counted.
TEST (DelayLine, NonFiniteSamplesAreWrittenAsSilence)
{
    // The line is built directly because the map returns none for a delay of 0.
    for (const int delay : { 0, 2 })
    {
        DelayLine line ({ 0 }, 16, delay);
        const float in[4] = { 1, NAN, INFINITY, 4 };
        float out[4] = {};
        ASSERT_TRUE (line.process (0, in, out, 4));
        const float later[4] = { 5, 6, 7, 8 };
        float outLater[4] = {};
        // The second block pushes out what the ring still held. With a delay of 2, a NaN or
        // infinity stored there would show up here at the latest.
        ASSERT_TRUE (line.process (0, later, outLater, 4));
        const std::vector<float> expected = delay == 0 ? std::vector<float> { 1, 0, 0, 4, 5, 6, 7, 8 }
                                                       : std::vector<float> { 0, 0, 1, 0, 0, 4, 5, 6 };
        std::vector<float> got (out, out + 4);
        got.insert (got.end(), outLater, outLater + 4);
        EXPECT_EQ (got, expected) << "delay " << delay;
        // Samples are counted as they are written, so the second block adds nothing.
        EXPECT_EQ (line.getNonFiniteSamples(), 2u);
    }
}
} // namespace zel
