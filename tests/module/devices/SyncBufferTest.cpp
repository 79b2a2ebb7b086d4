#include "module/devices/SyncBuffer.h"

#include "tests/support/UnderrunCounts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <cstdio>
#include <utility>
#include <random>
#include <vector>

namespace
{
using zel::SyncBuffer;

// Planar scratch for one side of a buffer.
struct Planes
{
    Planes (int channels, int samples) : data (static_cast<std::size_t> (channels), std::vector<float> (static_cast<std::size_t> (samples)))
    {
        for (auto& d : data)
            pointers.push_back (d.data());
    }
    void fill (float value)
    {
        for (auto& d : data)
            std::fill (d.begin(), d.end(), value);
    }
    void fillChannel (int c, float value) { std::fill (data[static_cast<std::size_t> (c)].begin(), data[static_cast<std::size_t> (c)].end(), value); }
    float at (int c, int i) const { return data[static_cast<std::size_t> (c)][static_cast<std::size_t> (i)]; }
    bool silent() const
    {
        for (auto& d : data)
            for (auto v : d)
                if (v != 0.0f)
                    return false;
        return true;
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

// Drives a buffer from one thread on simulated clocks: both sides are handed
// the same simulated time base, as every owner hands the real one.
struct Lockstep
{
    Lockstep (int writerChannels, int readerChannels, int block, double rate = 48000.0)
        : in (writerChannels, block), out (readerChannels, block), block (block), rate (rate) {}

    int write (double at) { return buffer.write (constIn().data(), static_cast<int> (in.pointers.size()), block, rate, at); }
    bool read (double at) { return buffer.read (out.pointers.data(), static_cast<int> (out.pointers.size()), block, rate, at); }

    // Writer and reader alternate, one block each per block period.
    int runUntilDelivering (int maxBlocks)
    {
        for (int i = 0; i < maxBlocks; ++i)
        {
            write (now);
            const bool delivered = read (now + 0.0005);
            now += block / rate;
            if (delivered)
                return i;
        }
        return -1;
    }

    std::vector<const float*> constIn() const { return { in.pointers.begin(), in.pointers.end() }; }

    SyncBuffer buffer { "test" };
    Planes in, out;
    int block;
    double rate;
    double now = 100.0;
};

TEST (SyncBufferTest, EqualRatesTargetAndSmoothedFirstDelivery)
{
    Lockstep s (1, 1, 480);
    s.in.fill (0.5f);

    EXPECT_EQ (s.write (s.now), 0) << "writes before the reader's first call are dropped";
    EXPECT_FALSE (s.read (s.now));
    EXPECT_TRUE (s.buffer.isPrepared());
    EXPECT_EQ (s.buffer.getTargetFill(), 480 + 4 + 960);

    const double t = s.now + 0.01;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (s.write (t), 480);
    // 1920 queued, but the last block only just arrived: 1440 count as due,
    // under the target of 1444.
    EXPECT_FALSE (s.read (t));
    EXPECT_TRUE (s.out.silent());
    // A block period later all 1920 count.
    EXPECT_TRUE (s.read (t + 0.01));
    EXPECT_FALSE (s.out.silent());
}

TEST (SyncBufferTest, FoldsRingChannelsOntoTheReadersChannels)
{
    {
        Lockstep s (2, 1, 480);
        s.in.fillChannel (0, 0.5f);
        s.in.fillChannel (1, 0.25f);
        ASSERT_GE (s.runUntilDelivering (50), 0);
        for (int i = 0; i < 20; ++i)
            s.runUntilDelivering (1);
        EXPECT_NEAR (s.out.at (0, 479), 0.5f + 0.25f * std::sqrt (0.5f), 1e-4f) << "stereo into mono";
    }
    {
        Lockstep s (1, 2, 480);
        s.in.fill (0.5f);
        ASSERT_GE (s.runUntilDelivering (50), 0);
        for (int i = 0; i < 20; ++i)
            s.runUntilDelivering (1);
        EXPECT_NEAR (s.out.at (0, 479), 0.5f, 1e-4f);
        EXPECT_EQ (s.out.at (1, 479), 0.0f) << "mono into stereo leaves channel 1 silent";
    }
}

TEST (SyncBufferTest, ReadWithoutDestinationChannelsChangesNothing)
{
    Lockstep s (2, 2, 480);
    s.in.fill (0.5f);
    ASSERT_GE (s.runUntilDelivering (50), 0);

    const auto queued = s.buffer.getNumQueued();
    EXPECT_FALSE (s.buffer.read (s.out.pointers.data(), 0, 480, 48000.0, s.now));
    EXPECT_FALSE (s.buffer.read (nullptr, 2, 480, 48000.0, s.now));
    EXPECT_EQ (s.buffer.getNumQueued(), queued);
    EXPECT_GE (s.runUntilDelivering (1), 0) << "the next normal read still delivers";
}

TEST (SyncBufferTest, ReaderPauseDiscardsQueuedAudioAndCountsAGap)
{
    Lockstep s (1, 1, 480);
    s.in.fill (0.5f);
    ASSERT_GE (s.runUntilDelivering (50), 0);
    s.write (s.now);
    ASSERT_GT (s.buffer.getNumQueued(), 0);

    EXPECT_FALSE (s.read (s.now + 5 * 0.01)) << "more than four reader blocks since the last read";
    EXPECT_TRUE (s.out.silent());
    EXPECT_EQ (s.buffer.getNumQueued(), 0);
    EXPECT_EQ (s.buffer.getStatistics().gaps, 1u);
}

TEST (SyncBufferTest, UnderrunAnswersSilenceKeepsQueuedAudioAndIsCounted)
{
    Lockstep s (1, 1, 480);
    s.in.fill (0.5f);
    ASSERT_GE (s.runUntilDelivering (50), 0);

    // The writer goes quiet; the reader drains until it runs short.
    int reads = 0;
    int queuedBefore = 0;
    for (;; ++reads)
    {
        ASSERT_LT (reads, 10);
        queuedBefore = s.buffer.getNumQueued();
        if (! s.read (s.now))
            break;
        s.now += 0.01;
    }
    EXPECT_TRUE (s.out.silent());
    EXPECT_GT (queuedBefore, 0);
    EXPECT_EQ (s.buffer.getNumQueued(), queuedBefore) << "the short read must not consume";
    EXPECT_EQ (s.buffer.getStatistics().underruns, 1u);
}

TEST (SyncBufferTest, OverflowAcceptsWhatFitsAndCountsTheRest)
{
    SyncBuffer buffer ("overflow");
    buffer.configure (1, 480, 48000.0);
    ASSERT_TRUE (buffer.isPrepared());

    std::vector<float> block (480, 0.25f);
    const float* src[] = { block.data() };
    constexpr int capacityLessOne = 1048576;
    int accepted = 0;
    double now = 10.0;
    for (int i = 0; i < capacityLessOne / 480; ++i, now += 0.01)
        accepted += buffer.write (src, 1, 480, 48000.0, now);
    EXPECT_EQ (buffer.getStatistics().overflows, 0u);

    const int room = capacityLessOne - accepted;
    EXPECT_EQ (buffer.write (src, 1, 480, 48000.0, now), room);
    EXPECT_EQ (buffer.write (src, 1, 480, 48000.0, now + 0.01), 0);
    const auto stats = buffer.getStatistics();
    EXPECT_EQ (stats.overflows, 2u);
    EXPECT_EQ (stats.droppedSamples, static_cast<std::uint64_t> (480 - room + 480));
}

TEST (SyncBufferTest, ResetRefillsBeforeDeliveringAndKeepsThePreparedFormat)
{
    Lockstep s (1, 1, 480);
    s.in.fill (0.5f);
    ASSERT_GE (s.runUntilDelivering (50), 0);

    s.buffer.reset();
    EXPECT_TRUE (s.buffer.isPrepared());
    EXPECT_EQ (s.buffer.getNumQueued(), 0);
    EXPECT_FALSE (s.read (s.now)) << "nothing queued right after a reset";
    const int blocks = s.runUntilDelivering (50);
    EXPECT_GE (blocks, 1) << "buffering starts again";
}

TEST (SyncBufferTest, LargerReaderBlockPreparesAgainWithinThatRead)
{
    Lockstep s (1, 1, 480);
    s.in.fill (0.5f);
    ASSERT_GE (s.runUntilDelivering (50), 0);
    for (int i = 0; i < 3; ++i)
        s.write (s.now);
    const auto queued = s.buffer.getNumQueued();

    // Enough is queued for the new, higher target, so the re-prepared
    // buffer leaves buffering at once and plays from what it kept.
    ASSERT_GE (queued, 960 + 4 + 960);
    Planes big (1, 960);
    EXPECT_TRUE (s.buffer.read (big.pointers.data(), 1, 960, 48000.0, s.now));
    EXPECT_TRUE (s.buffer.isPrepared());
    EXPECT_EQ (s.buffer.getTargetFill(), 960 + 4 + 960);
    EXPECT_NEAR (s.buffer.getNumQueued(), queued - 960, 2) << "same ring size: contents survive";

    // With less queued than the target, buffering holds the reader back.
    Planes bigger (1, 1920);
    EXPECT_FALSE (s.buffer.read (bigger.pointers.data(), 1, 1920, 48000.0, s.now + 0.02));
    EXPECT_TRUE (bigger.silent());
}

TEST (SyncBufferTest, InvalidateMakesBothSidesTakeTheirFormatsAfresh)
{
    Lockstep s (1, 1, 480);
    s.in.fill (0.5f);
    ASSERT_GE (s.runUntilDelivering (50), 0);

    s.buffer.invalidate();
    EXPECT_FALSE (s.buffer.isPrepared());
    EXPECT_EQ (s.write (s.now), 0) << "the first write after invalidating only records its format";
    s.read (s.now);
    EXPECT_TRUE (s.buffer.isPrepared()) << "the next read prepares again";
    EXPECT_EQ (s.write (s.now), 480);
}

TEST (SyncBufferTest, RequestedResetEmptiesAtTheNextReadAndRefills)
{
    Lockstep s (1, 1, 480);
    s.in.fill (0.5f);
    ASSERT_GE (s.runUntilDelivering (50), 0);
    s.write (s.now);
    const auto queued = s.buffer.getNumQueued();
    ASSERT_GT (queued, 0);

    // Asked from a side's thread: nothing happens until the reader's next read.
    s.buffer.requestReset();
    EXPECT_EQ (s.buffer.getNumQueued(), queued);
    EXPECT_FALSE (s.read (s.now)) << "what was queued is dropped and buffering starts again";
    EXPECT_EQ (s.buffer.getNumQueued(), 0);
    EXPECT_TRUE (s.buffer.isPrepared());
    EXPECT_GE (s.runUntilDelivering (50), 1);
    EXPECT_NEAR (s.out.at (0, 479), 0.5f, 1e-4f);
}

TEST (SyncBufferTest, RequestedInvalidateMakesEachSideTakeItsFormatAfresh)
{
    // Grown to 960-sample blocks on both sides, then back to 480: only an
    // invalidate brings the target fill down with them.
    Lockstep s (1, 1, 960);
    s.in.fill (0.5f);
    ASSERT_GE (s.runUntilDelivering (50), 0);
    ASSERT_EQ (s.buffer.getTargetFill(), 960 + 4 + 960);

    Lockstep small (1, 1, 480);
    s.buffer.requestInvalidate();
    EXPECT_FALSE (s.buffer.isPrepared());
    EXPECT_EQ (s.buffer.write (small.constIn().data(), 1, 480, 48000.0, s.now), 0)
        << "the first write after it only records its format";
    s.buffer.read (small.out.pointers.data(), 1, 480, 48000.0, s.now);
    EXPECT_TRUE (s.buffer.isPrepared()) << "the next read prepares again";
    EXPECT_EQ (s.buffer.getTargetFill(), 480 + 4 + 960);
    EXPECT_EQ (s.buffer.write (small.constIn().data(), 1, 480, 48000.0, s.now), 480);
}

//==============================================================================
// Two devices on their own clocks: the writer at writerRate x (1 + ppm), the
// reader at readerRate, optionally with jittered writer blocks.
struct ClockCase
{
    const char* name;
    double writerRate, readerRate;
    int writerBlockMin, writerBlockMax, readerBlock;
    double ppm;
};

struct ClockRun
{
    std::uint64_t underruns = 0, gaps = 0, overflows = 0;
    int failedReadsAfterStart = 0;
    int firstDelivery = -1;
    double driftCorrection = 0.0;
    double meanLevelError = 0.0;   // smoothed fill before each late read, minus target
    double lowestLevelError = 1e9;
    float maxStep = 0.0f;        // largest jump between output samples
    double rms = 0.0;
};

ClockRun simulate (const ClockCase& c, double seconds)
{
    constexpr double frequency = 440.0;
    constexpr double twoPi = 6.283185307179586;

    SyncBuffer buffer (c.name);
    std::mt19937 random (1234);
    std::uniform_int_distribution<int> blockSizes (c.writerBlockMin, c.writerBlockMax);

    const double writerClock = c.writerRate * (1.0 + c.ppm * 1.0e-6);
    std::vector<float> in (static_cast<std::size_t> (c.writerBlockMax)), out (static_cast<std::size_t> (c.readerBlock));
    const float* src[] = { in.data() };
    float* dst[] = { out.data() };

    ClockRun run;
    double writerTime = 1.0, readerTime = 1.0 + 0.0003;
    long long writerSample = 0;
    int reads = 0, firstWriterBlock = c.writerBlockMax;
    bool started = false;
    float previous = 0.0f;
    double levelSum = 0.0, squareSum = 0.0;
    int levelCount = 0, squareCount = 0;
    int lastWriteCount = 0;
    double lastWriteTime = 0.0;

    while (readerTime < 1.0 + seconds)
    {
        const bool late = readerTime > 1.0 + seconds * 0.75;
        if (writerTime <= readerTime)
        {
            const int n = firstWriterBlock > 0 ? std::exchange (firstWriterBlock, 0) : blockSizes (random);
            for (int i = 0; i < n; ++i)
                in[static_cast<std::size_t> (i)] = static_cast<float> (std::sin (twoPi * frequency * static_cast<double> (writerSample + i) / c.writerRate));
            const int accepted = buffer.write (src, 1, n, c.writerRate, writerTime);
            writerSample += accepted > 0 ? n : 0;
            if (accepted > 0)
            {
                lastWriteCount = accepted;
                lastWriteTime = writerTime;
            }
            writerTime += n / writerClock;
            continue;
        }

        if (late)
        {
            // The fill the buffer steers by: the latest writer block counts
            // only as far as it is due at the writer's rate.
            const double due = std::clamp ((readerTime - lastWriteTime) * c.writerRate, 0.0, static_cast<double> (lastWriteCount));
            const double level = buffer.getNumQueued() - (lastWriteCount - due) - buffer.getTargetFill();
            levelSum += level;
            run.lowestLevelError = std::min (run.lowestLevelError, level);
            ++levelCount;
        }

        const bool delivered = buffer.read (dst, 1, c.readerBlock, c.readerRate, readerTime);
        readerTime += c.readerBlock / c.readerRate;
        ++reads;

        if (delivered && ! started)
        {
            // The first block fades in from the resamplers' silent history.
            started = true;
            run.firstDelivery = reads;
            previous = out.back();
            continue;
        }
        else if (started && ! delivered)
        {
            ++run.failedReadsAfterStart;
        }

        if (started && delivered)
        {
            for (auto v : out)
            {
                run.maxStep = std::max (run.maxStep, std::abs (v - previous));
                previous = v;
                squareSum += static_cast<double> (v) * v;
                ++squareCount;
            }
        }

    }

    const auto stats = buffer.getStatistics();
    run.underruns = stats.underruns;
    run.gaps = stats.gaps;
    run.overflows = stats.overflows;
    run.driftCorrection = buffer.getDriftCorrection();
    run.meanLevelError = levelCount > 0 ? levelSum / levelCount : 0.0;
    run.rms = squareCount > 0 ? std::sqrt (squareSum / squareCount) : 0.0;
    return run;
}

class SyncBufferClockTest : public ::testing::TestWithParam<ClockCase> {};

TEST_P (SyncBufferClockTest, SettlesAtTargetFillWithoutUnderrun)
{
    const auto& c = GetParam();
    const auto run = simulate (c, 40.0);

    EXPECT_GT (run.firstDelivery, 0);
    EXPECT_EQ (run.underruns, 0u);
    EXPECT_EQ (run.gaps, 0u);
    EXPECT_EQ (run.overflows, 0u);
    EXPECT_EQ (run.failedReadsAfterStart, 0);

    // Clocks that differ by no more than the correction can follow are
    // measured; larger differences hit the drift limit.
    const double expectedDrift = std::clamp (c.ppm * 1.0e-6, -0.0003, 0.0003);
    EXPECT_NEAR (run.driftCorrection, expectedDrift, 2.0e-5);

    // The controller holds the lowest smoothed fill at the target.
    std::printf ("%-26s drift %+.6f  fill vs target: mean %+.1f lowest %+.1f\n", c.name, run.driftCorrection,
                 run.meanLevelError, run.lowestLevelError);
    EXPECT_NEAR (run.lowestLevelError, 0.0, 0.1 * c.writerBlockMax);
    EXPECT_LT (std::abs (run.meanLevelError), c.writerBlockMax + 0.0);

    // A 440 Hz sine comes out whole: the right level and no jumps from
    // dropped or repeated samples.
    EXPECT_NEAR (run.rms, std::sqrt (0.5), 0.01);
    const double maxSlope = 6.283185307179586 * 440.0 / c.readerRate * (1.0 + 0.001);
    EXPECT_LT (run.maxStep, maxSlope * 1.05 + 1.0e-3);
}

INSTANTIATE_TEST_SUITE_P (Clocks, SyncBufferClockTest,
    ::testing::Values (
        ClockCase { "EqualClocks", 48000.0, 48000.0, 480, 480, 480, 0.0 },
        ClockCase { "FixedRatio44100To48000", 44100.0, 48000.0, 441, 441, 512, 0.0 },
        ClockCase { "FixedRatio48000To44100", 48000.0, 44100.0, 256, 256, 441, 0.0 },
        ClockCase { "WriterFast100ppm", 48000.0, 48000.0, 480, 480, 480, 100.0 },
        ClockCase { "WriterSlow100ppm", 48000.0, 48000.0, 480, 480, 480, -100.0 },
        ClockCase { "WriterFast300ppm", 48000.0, 48000.0, 480, 480, 480, 300.0 },
        ClockCase { "WriterSlow300ppm", 48000.0, 48000.0, 480, 480, 480, -300.0 },
        ClockCase { "JitteredBlocks100ppm", 48000.0, 48000.0, 64, 512, 480, 100.0 },
        ClockCase { "JitteredBlocksSlow300ppm", 44100.0, 48000.0, 32, 448, 256, -300.0 }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace

// A NaN or infinite block from the writer (a broken capture device, an
// upstream filter) reaches the reader as silence: every delivered sample is
// finite, the resamplers keep no trace of it, and it is counted.
TEST (SyncBufferTest, NonFiniteWriterSamplesAreReadAsSilence)
{
    Lockstep s (2, 2, 480);
    s.in.fill (0.5f);
    ASSERT_GE (s.runUntilDelivering (50), 0);

    s.in.fill (NAN);
    s.in.fillChannel (1, INFINITY);
    for (int i = 0; i < 4; ++i)
    {
        s.write (s.now);
        s.read (s.now + 0.0005);
        s.now += 480 / s.rate;
        for (const auto& channel : s.out.data)
            for (const auto v : channel)
                ASSERT_TRUE (std::isfinite (v));
    }
    EXPECT_GT (s.buffer.getStatistics().nonFiniteSamples, 0u);

    // Finite again: within a few blocks (the queued fill) the reader gets the
    // signal back, unchanged by the resamplers.
    s.in.fill (0.5f);
    bool recovered = false;
    for (int i = 0; i < 12 && ! recovered; ++i)
    {
        s.write (s.now);
        if (s.read (s.now + 0.0005))
            recovered = std::abs (s.out.at (0, 479) - 0.5f) < 1e-4f && std::abs (s.out.at (1, 479) - 0.5f) < 1e-4f;
        s.now += 480 / s.rate;
    }
    EXPECT_TRUE (recovered);
}

namespace
{
// Each case: what happened to a delivering buffer before its writer went
// quiet, and the cause its one underrun is counted under.
struct UnderrunCauseCase
{
    const char* label;
    double deliveringSeconds;                // lockstep delivery before the writer stops
    int ownerRestart;                        // an UnderrunCause the owner announced with a reset, or -1
    bool writerResumes;                      // at once after the underrun, or never
    zel::UnderrunCause expected;
};

class SyncBufferUnderrunCause : public ::testing::TestWithParam<UnderrunCauseCase> {};

// Names the buffer and runs it until it delivers.
void deliverAs (Lockstep& s, const juce::String& name)
{
    s.buffer.setReportName (name);
    s.in.fill (0.5f);
    ASSERT_GE (s.runUntilDelivering (50), 0);
}

TEST_P (SyncBufferUnderrunCause, IsCountedUnderTheBuffersNameAndCause)
{
    const auto& c = GetParam();
    const juce::String name = juce::String ("cause test ") + c.label;
    Lockstep s (2, 2, 480);
    ASSERT_NO_FATAL_FAILURE (deliverAs (s, name));
    if (c.ownerRestart >= 0)
    {
        s.buffer.expectRestart ((zel::UnderrunCause) c.ownerRestart);
        s.buffer.reset();
        ASSERT_GE (s.runUntilDelivering (50), 0);
    }
    else
    {
        // Settled past the start-up window before the case's own time.
        for (const double end = s.now + SyncBuffer::restartWindowSeconds + 0.5; s.now < end;)
            s.runUntilDelivering (1);
    }
    for (const double end = s.now + c.deliveringSeconds; s.now < end;)
        ASSERT_EQ (s.runUntilDelivering (1), 0) << "an underrun while the writer still kept time";

    std::uint64_t lost = 0;
    zel::UnderrunLedger::takeEvents (lost);
    for (int reads = 0; s.read (s.now); ++reads, s.now += 0.01)
        ASSERT_LT (reads, 20);
    ASSERT_EQ (s.buffer.getStatistics().underruns, 1u);
    // The reader goes on at its pace, long enough to tell a late writer
    // (back at once, keeping time again) from one that stopped.
    for (int i = 0; i < 10; ++i)
    {
        if (c.writerResumes)
            s.write (s.now);
        s.read (s.now + 0.0005);
        s.now += 480 / 48000.0;
    }
    ASSERT_EQ (s.buffer.getStatistics().underruns, 1u);

    const auto counts = zel::test::underrunCountsOf (name);
    for (int cause = 0; cause < zel::numUnderrunCauses; ++cause)
        EXPECT_EQ (counts[(size_t) cause], cause == (int) c.expected ? 1u : 0u) << zel::underrunCauseName ((zel::UnderrunCause) cause);

    // Its moment is there for the periodic log, by the wall clock.
    const auto events = zel::UnderrunLedger::takeEvents (lost);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].name, name);
    EXPECT_EQ (events[0].cause, c.expected);
    EXPECT_LE (std::abs (events[0].timeMs - juce::Time::currentTimeMillis()), 60000);
}

INSTANTIATE_TEST_SUITE_P (Causes, SyncBufferUnderrunCause,
                          ::testing::Values (UnderrunCauseCase { "late", 1.0, -1, true, zel::UnderrunCause::lateWrite },
                                             UnderrunCauseCase { "stopped", 1.0, -1, false, zel::UnderrunCause::writerStopped },
                                             UnderrunCauseCase { "device", 0.5, (int) zel::UnderrunCause::deviceRestart, false, zel::UnderrunCause::deviceRestart },
                                             UnderrunCauseCase { "shown", 0.5, (int) zel::UnderrunCause::shownHidden, true, zel::UnderrunCause::shownHidden },
                                             UnderrunCauseCase { "settled", 3.0, (int) zel::UnderrunCause::deviceRestart, true, zel::UnderrunCause::lateWrite }),
                          [] (const auto& info) { return std::string (info.param.label); });

TEST (SyncBufferTest, UnderrunRightAfterAResetIsAStartUp)
{
    const juce::String name = "cause test start-up";
    Lockstep s (1, 1, 480);
    ASSERT_NO_FATAL_FAILURE (deliverAs (s, name));
    s.buffer.reset();
    ASSERT_GE (s.runUntilDelivering (50), 0);
    for (int reads = 0; s.read (s.now); ++reads, s.now += 0.01)
        ASSERT_LT (reads, 20);
    const auto counts = zel::test::underrunCountsOf (name);
    EXPECT_EQ (counts[(size_t) zel::UnderrunCause::startUp], 1u);
    EXPECT_EQ (std::accumulate (counts.begin(), counts.end(), std::uint64_t { 0 }), 1u);
}

// A writer that stopped (its source hidden) and is back starts over: an
// underrun in its first moments is its start-up, not a late write.
TEST (SyncBufferTest, UnderrunSoonAfterAStoppedWriterIsBackIsAStartUp)
{
    const juce::String name = "cause test writer back";
    Lockstep s (1, 1, 480);
    ASSERT_NO_FATAL_FAILURE (deliverAs (s, name));
    for (const double end = s.now + SyncBuffer::restartWindowSeconds + 0.5; s.now < end;)
        s.runUntilDelivering (1);
    auto drainAndWait = [&] {
        for (int i = 0; i < 20; ++i, s.now += 0.01)
            s.read (s.now);
    };
    drainAndWait();
    ASSERT_GE (s.runUntilDelivering (50), 0) << "the writer is back";
    drainAndWait();
    const auto counts = zel::test::underrunCountsOf (name);
    EXPECT_EQ (counts[(size_t) zel::UnderrunCause::writerStopped], 1u);
    EXPECT_EQ (counts[(size_t) zel::UnderrunCause::startUp], 1u);
    EXPECT_EQ (std::accumulate (counts.begin(), counts.end(), std::uint64_t { 0 }), 2u);
}
} // namespace
