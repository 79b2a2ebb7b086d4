// zel::Delay on its own: exact pass-through, the linear glide, the 10 s
// capacity and re-preparation on a new block configuration. The timer's work
// is run by hand (prepareIfNeeded) so each step is deterministic; the last
// test runs it on a thread of its own against a changing audio thread.

#include "module/filters/Delay.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

struct Block
{
    Block (int channels, int frames) : data ((size_t) channels, std::vector<float> ((size_t) frames)), pointers ((size_t) channels)
    {
        for (size_t c = 0; c < data.size(); ++c)
            pointers[c] = data[c].data();
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

class DelayTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    zel::Delay delay;

    // Runs one block through the delay; fill(channel, absoluteFrame) makes the input.
    template <typename Fill>
    Block run (int channels, int frames, float ms, Fill fill)
    {
        Block block (channels, frames);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                block.data[(size_t) c][(size_t) i] = fill (c, position + i);
        delay.setDelayMs (ms);
        delay.process (block.pointers.data(), channels, frames, rate);
        position += frames;
        return block;
    }

    void prepareFor (int channels, int frames)
    {
        run (channels, frames, 0.0f, [] (int, long) { return 0.0f; });
        delay.prepareIfNeeded();
        ASSERT_TRUE (delay.isPrepared());
        position = 0;
    }

    long position = 0;
};
} // namespace

TEST_F (DelayTest, UnpreparedBlocksPassUntouchedAndZeroDelayIsExact)
{
    juce::Random random (7);
    auto noise = [&] (int, long) { return random.nextFloat() * 2.0f - 1.0f; };

    // The first block only records the configuration.
    random.setSeed (7);
    auto first = run (2, 480, 0.0f, noise);
    random.setSeed (7);
    Block expected (2, 480);
    for (auto& ch : expected.data)
        for (auto& s : ch)
            s = random.nextFloat() * 2.0f - 1.0f;
    EXPECT_EQ (first.data, expected.data);
    EXPECT_FALSE (delay.isPrepared());

    delay.prepareIfNeeded();
    for (int b = 0; b < 20; ++b)
    {
        random.setSeed (100 + b);
        auto out = run (2, 480, 0.0f, noise);
        random.setSeed (100 + b);
        for (auto& ch : expected.data)
            for (auto& s : ch)
                s = random.nextFloat() * 2.0f - 1.0f;
        ASSERT_EQ (out.data, expected.data) << "block " << b;
    }
}

TEST_F (DelayTest, StepGlidesLinearlyOverFourTenthsOfASecondOnEveryChannel)
{
    prepareFor (2, 480);
    // A ramp input: linear interpolation of a ramp is exact, so out = in - delay.
    auto ramp = [] (int c, long n) { return (float) n + (float) c * 0.5f; };

    for (int b = 0; b < 100; ++b) // one second at 0 ms
        run (2, 480, 0.0f, ramp);

    const long stepAt = position;
    const double slope = (1000.0 / 1000.0 * rate) / (0.4 * rate); // samples of delay per sample
    for (int b = 0; b < 60; ++b)
    {
        const long start = position;
        auto out = run (2, 480, 1000.0f, ramp);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 480; ++i)
            {
                const long n = start + i;
                const double expectedDelay = std::min (48000.0, slope * (double) (n - stepAt + 1));
                const double measured = (double) ramp (c, n) - (double) out.data[(size_t) c][(size_t) i];
                if (n - (long) expectedDelay >= 0)
                {
                    ASSERT_NEAR (measured, expectedDelay, 0.05) << "channel " << c << " frame " << n - stepAt;
                }
            }
    }

    // Setting the same value again starts no new ramp: the delay stays at 1 s.
    const long start = position;
    auto out = run (2, 480, 1000.0f, ramp);
    EXPECT_NEAR ((double) ramp (0, start) - out.data[0][0], 48000.0, 0.05);
}

// What a caller waiting for the delay sees: not settled before preparation,
// during a glide, after a new configuration, or when the lines were prepared
// between the delay being set and the block being delayed (the block then
// runs at 0, not at the set delay); settled in the block where a glide ends.
TEST_F (DelayTest, SettledOnlyOnceTheSetDelayIsReached)
{
    auto silence = [] (int, long) { return 0.0f; };
    const long glide = (long) (0.4 * rate);

    EXPECT_FALSE (delay.isSettled());
    prepareFor (2, 480);
    run (2, 480, 0.0f, silence);
    EXPECT_TRUE (delay.isSettled()) << "0 ms needs no glide";

    for (const float ms : { 100.0f, 2.5f })
    {
        const long from = position;
        while (position + 480 < from + glide)
        {
            run (2, 480, ms, silence);
            ASSERT_FALSE (delay.isSettled()) << ms << " ms, " << position - from << " frames into the glide";
        }
        run (2, 480, ms, silence);
        EXPECT_TRUE (delay.isSettled()) << ms << " ms, after the glide";
        run (2, 480, ms, silence);
        EXPECT_TRUE (delay.isSettled()) << ms << " ms, held";
    }

    // A new block size; the delay is set while the lines are not prepared,
    // and they are prepared before the next block is delayed.
    run (2, 512, 50.0f, silence);
    EXPECT_FALSE (delay.isSettled());
    delay.setDelayMs (50.0f);
    delay.prepareIfNeeded();
    Block block (2, 512);
    delay.process (block.pointers.data(), 2, 512, rate);
    EXPECT_FALSE (delay.isSettled()) << "delayed at 0 ms while 50 ms is set";
    for (long from = position; position < from + glide + 512;)
        run (2, 512, 50.0f, silence);
    EXPECT_TRUE (delay.isSettled());
}

TEST_F (DelayTest, TenSecondsDelayByExactly480000Frames)
{
    prepareFor (1, 1024);
    auto silence = [] (int, long) { return 0.0f; };

    // Let the glide from 0 to 10 s finish.
    while (position < (long) (0.4 * rate) + 2048)
        run (1, 1024, 10000.0f, silence);

    const long impulseAt = position + 17;
    long found = -1;
    while (position < impulseAt + 480000 + 4096 && found < 0)
    {
        const long start = position;
        auto out = run (1, 1024, 10000.0f, [&] (int, long n) { return n == impulseAt ? 1.0f : 0.0f; });
        for (int i = 0; i < 1024; ++i)
            if (out.data[0][(size_t) i] != 0.0f)
            {
                EXPECT_EQ (out.data[0][(size_t) i], 1.0f);
                found = start + i;
                break;
            }
    }
    EXPECT_EQ (found - impulseAt, 480000);
}

TEST_F (DelayTest, NewChannelCountOrRateRepreparesAndGlidesAgain)
{
    struct Change { int channels; int frames; double rate; };
    const Change changes[] = { { 3, 480, rate }, { 3, 480, 44100.0 }, { 3, 512, 44100.0 } };

    prepareFor (2, 480);
    for (const auto& change : changes)
    {
        Block block (change.channels, change.frames);
        for (auto& ch : block.data)
            std::fill (ch.begin(), ch.end(), 0.25f);
        delay.setDelayMs (5.0f);
        delay.process (block.pointers.data(), change.channels, change.frames, change.rate);
        EXPECT_FALSE (delay.isPrepared());
        for (auto& ch : block.data)
            for (auto s : ch)
                ASSERT_EQ (s, 0.25f); // passed through untouched

        delay.prepareIfNeeded();
        EXPECT_TRUE (delay.isPrepared());

        // After preparing, the smoothed delay restarts at 0 and glides: with a
        // 5 ms target (0.0125 samples of delay per sample) a constant input
        // comes out almost at once, from the lines' silent history.
        delay.setDelayMs (5.0f);
        for (auto& ch : block.data)
            std::fill (ch.begin(), ch.end(), 0.25f);
        delay.process (block.pointers.data(), change.channels, change.frames, change.rate);
        for (auto& ch : block.data)
        {
            ASSERT_NEAR (ch[0], 0.25f * (1.0f - 0.0125f), 1e-6f);
            ASSERT_NEAR (ch.back(), 0.25f, 1e-6f);
        }
    }
}

// The audio thread switches block configurations, sometimes every block and
// sometimes holding one until it is prepared, while another thread prepares as
// the timer does. Every block must come out either untouched or delayed from
// the lines' silent history, and a configuration that is held must end up
// prepared for all of its channels. Run under ThreadSanitizer this also checks
// that the two threads never share the lines or the smoothers.
TEST_F (DelayTest, ConfigurationChangesRacingPreparationNeverCorruptABlock)
{
    // Stands in for the message thread's timer; joined however the test ends.
    struct Preparer
    {
        explicit Preparer (zel::Delay& d) : thread ([this, &d]
        {
            while (! stop.load())
            {
                d.prepareIfNeeded();
                std::this_thread::yield();
            }
        }) {}
        ~Preparer() { stop.store (true); thread.join(); }
        std::atomic<bool> stop { false };
        std::thread thread;
    } preparer (delay);

    // A sawtooth: any delay of it differs from the input, and every sample,
    // delayed or not, lies in [0, period].
    constexpr int period = 65536;
    auto input = [] (long n) { return (float) (1 + n % period); };
    const int frameCounts[] = { 64, 441, 480, 512, 1024 };
    const double rates[] = { 44100.0, 48000.0 };
    juce::Random random (42);
    int delayedBlocks = 0;
    long n = 0;

    for (int round = 0; round < 60 && ! HasFailure(); ++round)
    {
        const int channels = 1 + random.nextInt (3);
        const int frames = frameCounts[random.nextInt (5)];
        const double blockRate = rates[random.nextInt (2)];
        const bool hold = round % 2 == 0;
        const float ms = hold ? 5.0f + (float) random.nextInt (20) : (float) random.nextInt (50);
        Block block (channels, frames);

        const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        int blocksLeft = hold ? -1 : random.nextInt (4);
        int preparedBlocks = 0;

        while (blocksLeft != 0)
        {
            for (auto& ch : block.data)
                for (int i = 0; i < frames; ++i)
                    ch[(size_t) i] = input (n + i);
            const bool wasPrepared = delay.isPrepared();
            delay.setDelayMs (ms);
            delay.process (block.pointers.data(), channels, frames, blockRate);

            int delayedChannels = 0;
            for (const auto& ch : block.data)
            {
                for (auto s : ch)
                    ASSERT_TRUE (s >= 0.0f && s <= (float) period) << "round " << round << ": " << s;
                delayedChannels += ch.back() != input (n + frames - 1) ? 1 : 0;
            }
            delayedBlocks += delayedChannels > 0 ? 1 : 0;
            n += frames;

            if (! hold)
            {
                --blocksLeft;
                continue;
            }

            // Once prepared, this configuration is the only one the audio
            // thread uses, so every channel has a line and glides off zero.
            if (wasPrepared && delay.isPrepared() && ++preparedBlocks >= 3)
            {
                EXPECT_EQ (delayedChannels, channels) << "round " << round;
                break;
            }
            if (std::chrono::steady_clock::now() > giveUpAt)
            {
                ADD_FAILURE() << "a held configuration was never prepared, round " << round;
                break;
            }
            std::this_thread::yield();
        }
    }

    // The prepared path ran, not only the pass-through.
    EXPECT_GT (delayedBlocks, 0);
}

// A NaN or infinite burst is silence from the input on: the output is finite
// on the pass-through and the delayed paths, equals the output for silence
// in its place, and the replaced samples are counted.
TEST_F (DelayTest, NonFiniteBurstsAreSilenceOnEveryPath)
{
    const auto burst = [] (float value) { return [value] (int c, long i) { return i >= 100 && i < 110 ? value : 0.25f * (float) (c + 1); }; };
    const auto silence = [] (int c, long i) { return i >= 100 && i < 110 ? 0.0f : 0.25f * (float) (c + 1); };

    const auto unprepared = run (2, 480, 0.0f, burst (NAN));
    for (const auto& channel : unprepared.data)
        for (const auto sample : channel)
            ASSERT_TRUE (std::isfinite (sample));
    EXPECT_EQ (delay.getNonFiniteSamples(), 20u);

    for (const float value : { NAN, INFINITY, -INFINITY })
    {
        zel::Delay withBurst, withSilence;
        for (auto* d : { &withBurst, &withSilence })
        {
            d->process (Block (2, 480).pointers.data(), 2, 480, rate);
            d->prepareIfNeeded();
            ASSERT_TRUE (d->isPrepared());
        }
        for (int b = 0; b < 40; ++b) // 0.4 s: the glide to 5 ms and well past it
        {
            Block a (2, 480), c (2, 480);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 480; ++i)
                {
                    a.data[(size_t) ch][(size_t) i] = burst (value) (ch, b * 480 + i);
                    c.data[(size_t) ch][(size_t) i] = silence (ch, b * 480 + i);
                }
            for (auto* d : { &withBurst, &withSilence })
                d->setDelayMs (5.0f);
            withBurst.process (a.pointers.data(), 2, 480, rate);
            withSilence.process (c.pointers.data(), 2, 480, rate);
            ASSERT_EQ (a.data, c.data) << "block " << b;
        }
        EXPECT_EQ (withBurst.getNonFiniteSamples(), 20u);
    }
}
