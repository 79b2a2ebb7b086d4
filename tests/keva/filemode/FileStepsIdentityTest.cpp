// The analysis and the render spread over threads give exactly what the
// one-thread steps gave, every output sample and every figure bit for bit;
// the helper threads under them stop and report failures.

#include "keva/processor/FileAnalysis.h"
#include "keva/processor/FileRender.h"
#include "keva/processor/HelperThreads.h"
#include "tests/keva/filemode/IdentityFixture.h"
#include "tests/keva/filemode/sequential/SequentialSteps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct Recording
{
    std::vector<std::vector<float>> channels;
    std::vector<const float*> in;
    std::vector<float*> out;

    Recording (int numChannels, std::int64_t frames)
        : channels ((size_t) numChannels, std::vector<float> ((size_t) frames))
    {
        for (auto& c : channels)
        {
            in.push_back (c.data());
            out.push_back (c.data());
        }
    }
    int numChannels() const { return (int) channels.size(); }
    std::int64_t frames() const { return (std::int64_t) channels[0].size(); }
    bool sameBits (const Recording& other) const
    {
        for (size_t c = 0; c < channels.size(); ++c)
            if (std::memcmp (channels[c].data(), other.channels[c].data(), channels[c].size() * sizeof (float)) != 0)
                return false;
        return true;
    }
};

Recording speech (double rate, int channels, double seconds, double peak, std::int64_t extraFrames)
{
    const auto made = keva::test::speechChannels (rate, channels, seconds, peak, false, extraFrames);
    Recording r (channels, (std::int64_t) made[0].size());
    for (int c = 0; c < channels; ++c)
        std::copy (made[(size_t) c].begin(), made[(size_t) c].end(), r.channels[(size_t) c].begin());
    return r;
}

using keva::test::expectSameFigures;

struct Case
{
    const char* name;
    double rate;
    int channels;
    double seconds;
    double peak;
    std::int64_t extraFrames; // silence after the speech: lengths off every block and window
    EngineSettings settings;
};

EngineSettings settings (double amount, double brightness, double target, double ceiling, bool cleanup)
{
    EngineSettings s;
    s.amount = amount;
    s.brightness = brightness;
    s.targetLufs = target;
    s.ceilingDb = ceiling;
    s.noiseCleanup = cleanup;
    return s;
}

const Case cases[] = {
    // Longer than the warm-up minute; the trim raises it toward the target.
    { "48 kHz mono, 75 s", 48000.0, 1, 75.0, 0.3, 37, settings (0.5, 0.0, -16.0, -1.0, true) },
    // Two channels, cleanup off; the ceiling holds the trim down.
    { "48 kHz stereo, 62 s, loud target", 48000.0, 2, 62.0, 0.9, 1001, settings (1.0, 0.5, -9.0, -2.0, false) },
    // Shorter than the warm-up, no air band at this rate.
    { "22050 Hz mono, 20 s", 22050.0, 1, 20.0, 0.5, 5, settings (0.3, -0.5, -23.0, -1.0, true) },
    // Barely above the loading limit: under a block of the meter's runs and a few windows.
    { "44100 Hz stereo, 0.5 s", 44100.0, 2, 0.5, 0.5, 1, settings (0.5, 0.0, -16.0, -1.0, true) },
    // So quiet that the output is not trimmed toward the target at all.
    { "48 kHz mono, near silence", 48000.0, 1, 8.0, 0.00001, 0, settings (0.0, 0.0, -16.0, -1.0, false) },
};
} // namespace

TEST (FileStepsIdentity, RenderAndAnalysesMatchTheOneThreadSteps)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto input = speech (c.rate, c.channels, c.seconds, c.peak, c.extraFrames);

        expectSameFigures (analyseRecording (input.in.data(), input.numChannels(), input.frames(), c.rate),
                           sequential::analyseRecording (input.in.data(), input.numChannels(), input.frames(), c.rate),
                           "analysis of the input");

        Recording live (c.channels, input.frames()), reference (c.channels, input.frames());
        std::atomic<float> progress { 0.0f };
        std::atomic<bool> cancel { false };
        ASSERT_TRUE (renderRecording (input.in.data(), live.out.data(), c.channels, input.frames(), c.rate, c.settings,
                                      &progress, &cancel));
        EXPECT_EQ (progress.load(), 1.0f);
        ASSERT_TRUE (sequential::renderRecording (input.in.data(), reference.out.data(), c.channels, input.frames(),
                                                  c.rate, c.settings));
        EXPECT_TRUE (live.sameBits (reference));

        expectSameFigures (analyseRecording (live.in.data(), c.channels, live.frames(), c.rate),
                           sequential::analyseRecording (reference.in.data(), c.channels, reference.frames(), c.rate),
                           "analysis of the output");
    }
}

TEST (FileStepsIdentity, CancelInTheMainPassStopsTheFollowingMeasurements)
{
    // 70 s of stereo: cancelled past the warm-up, while the measurements
    // wait on the render for more output.
    const auto input = speech (48000.0, 2, 70.0, 0.5, 0);
    Recording output (2, input.frames());
    std::atomic<float> progress { 0.0f };
    std::atomic<bool> cancel { false };
    std::thread canceller ([&] {
        while (progress.load() < 0.5f)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    const auto finished = renderRecording (input.in.data(), output.out.data(), 2, input.frames(), 48000.0, {},
                                           &progress, &cancel);
    canceller.join();
    EXPECT_FALSE (finished);
    EXPECT_LT (progress.load(), 0.95f);
    std::printf ("cancelled render returned after %.2f s\n",
                 std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
}

namespace
{
// Threads of this process now (Linux).
int threadCount()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator ("/proc/self/task"))
        ++count;
    return count;
}

// The thread count once it has come down to `expected`, or after 2 s. A
// joined thread's entry can outlive the join by a moment (the system
// removes it after the thread has told its joiner it is done); a thread
// still running never leaves.
int threadCountSettledTo (int expected)
{
    const auto start = std::chrono::steady_clock::now();
    auto count = threadCount();
    while (count != expected && std::chrono::steady_clock::now() - start < std::chrono::seconds (2))
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
        count = threadCount();
    }
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds (1))
        std::printf ("the thread count took %.3f s to settle (a joined thread's entry outliving its join)\n",
                     std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    return count;
}
} // namespace

// The render's front half runs on a thread of its own a few blocks ahead:
// a cancel, before the first block or in the warm-up or main pass, returns
// false with that thread and the measurements' threads joined, and reports
// no progress past the block the cancel was seen after.
TEST (FileStepsIdentity, CancelJoinsTheRenderThreads)
{
    const auto input = speech (48000.0, 1, 70.0, 0.5, 0);
    struct Case
    {
        const char* name;
        float cancelAt; // progress at which the cancel comes; below 0: before the render
    };
    const Case cases[] = { { "before the first block", -1.0f }, { "in the warm-up", 0.05f }, { "in the main pass", 0.4f } };
    const auto before = threadCount();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Recording output (1, input.frames());
        std::atomic<float> progress { 0.0f };
        std::atomic<bool> cancel { c.cancelAt < 0.0f };
        std::atomic<float> seenAt { 0.0f };
        std::thread canceller ([&] {
            if (c.cancelAt < 0.0f)
                return;
            while (progress.load() < c.cancelAt)
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            seenAt = progress.load();
            cancel = true;
        });
        const auto finished = renderRecording (input.in.data(), output.out.data(), 1, input.frames(), 48000.0, {},
                                               &progress, &cancel);
        canceller.join();
        EXPECT_FALSE (finished);
        EXPECT_EQ (threadCountSettledTo (before), before);
        if (c.cancelAt < 0.0f)
            EXPECT_EQ (progress.load(), 0.0f);
        else
            // A block of the main pass is 0.8 * 1024 / 3.4 M of the progress:
            // the render went on for fewer than a few hundred blocks.
            EXPECT_LT (progress.load() - seenAt.load(), 0.05f);
    }
}

TEST (HelperThreads, EveryTaskRunsAndTheFirstFailureReachesTheOwner)
{
    struct Case
    {
        const char* name;
        int failingTask; // -1: none
        bool outOfMemory;
    };
    const Case cases[] = { { "no failure", -1, false }, { "second task throws", 1, false },
                           { "first task runs out of memory", 0, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::array<std::atomic<int>, 4> ran {};
        keva::HelperThreads helpers;
        for (int t = 0; t < 4; ++t)
            helpers.run ([&, t] {
                ran[(size_t) t] = 1;
                if (t == c.failingTask)
                {
                    if (c.outOfMemory)
                        throw std::bad_alloc();
                    throw std::runtime_error ("task failed");
                }
            });
        if (c.failingTask < 0)
            EXPECT_NO_THROW (helpers.join());
        else if (c.outOfMemory)
            EXPECT_THROW (helpers.join(), std::bad_alloc);
        else
            EXPECT_THROW (helpers.join(), std::runtime_error);
        for (auto& r : ran)
            EXPECT_EQ (r.load(), 1);
        // Joined: a second join has nothing left to wait for or throw.
        EXPECT_NO_THROW (helpers.join());
    }
}
