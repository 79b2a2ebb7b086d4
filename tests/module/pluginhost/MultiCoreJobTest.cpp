// The PluginHost's multi-core job record on the real-time pool: a module torn
// down while its job is queued or running is never touched afterwards, and
// at most one job is ever in flight. Built for the ThreadSanitizer run.

#include "module/core/RealtimeThreadPool.h"
#include "module/pluginhost/MultiCoreJob.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace
{
// Stands for the module: its memory is poisoned and freed at teardown.
struct Owner
{
    std::atomic<int> inFlight { 0 };
    std::atomic<int> runs { 0 };
    std::atomic<bool> alive { true };
    int scratch[64] {};
};

std::atomic<int> violations { 0 };

void job (void* argument)
{
    zel::MultiCoreJob::run (argument, [] (zel::MultiCoreJob& j)
    {
        auto* owner = static_cast<Owner*> (j.owner);
        if (! owner->alive.load() || owner->inFlight.fetch_add (1) != 0)
            violations.fetch_add (1);
        for (auto& s : owner->scratch)
            s += 1; // the job's work on the module's memory
        std::this_thread::sleep_for (std::chrono::microseconds (200));
        owner->runs.fetch_add (1);
        owner->inFlight.fetch_sub (1);
    });
}
} // namespace

TEST (MultiCoreJob, TeardownWithJobsQueuedOrRunningNeverTouchesTheOwner)
{
    auto* pool = zel::RealtimeThreadPool::getInstance();
    ASSERT_TRUE (pool->initialize (2));

    for (int round = 0; round < 50; ++round)
    {
        auto owner = std::make_unique<Owner>();
        auto record = zel::MultiCoreJob::create();
        record->owner = owner.get();

        std::atomic<bool> stop { false };
        std::thread audio ([&]
        {
            while (! stop.load())
            {
                if (record->tryClaim())
                {
                    if (! pool->tryPost (&job, record->postArgument()))
                        record->abandonClaim();
                }
                std::this_thread::yield();
            }
        });
        std::this_thread::sleep_for (std::chrono::milliseconds (round % 5));
        stop.store (true);
        audio.join();

        // Teardown as the module does it: close, then free what the job works on.
        ASSERT_TRUE (record->close (5000));
        owner->alive.store (false);
        owner.reset();
        record.reset(); // a queued task keeps the record itself alive
    }
    // Let queued tasks drain before the pool goes.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    pool->stop();
    zel::RealtimeThreadPool::deleteInstance();
    EXPECT_EQ (violations.load(), 0);
}

TEST (MultiCoreJob, WaitsAreBoundedWhileAJobRuns)
{
    auto record = zel::MultiCoreJob::create();
    Owner owner;
    record->owner = &owner;
    ASSERT_TRUE (record->tryClaim());
    EXPECT_FALSE (record->tryClaim()) << "one job in flight at most";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE (record->waitForIdle (30));
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (2));
    std::thread worker ([&] { job (record->postArgument()); });
    EXPECT_TRUE (record->waitForIdle (5000));
    worker.join();
    EXPECT_EQ (owner.runs.load(), 1);
}
