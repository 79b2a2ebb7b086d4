// The worker pool's running side: once a batch is built, running it again and
// again allocates and frees nothing, on the calling thread or on the workers
// (which are watched from the first job they run, sleeps and wake-ups included).

#include "module/core/RealtimeThreadPool.h"
#include "tests/support/RealtimeAllocations.h"

#include <gtest/gtest.h>

#include <atomic>

namespace zel
{
namespace
{
    std::atomic<int> jobRuns { 0 };

    void watchedJob (void*)
    {
        test::watchThisThread (true);
        jobRuns.fetch_add (1, std::memory_order_relaxed);
    }

    TEST (PoolAllocation, RepeatedBatchesTouchNoHeap)
    {
        auto* pool = RealtimeThreadPool::getInstance();
        ASSERT_TRUE (pool->initialize (3));

        // Two diamonds side by side, joined at the end.
        RealtimeThreadPool::JobBatch batch;
        int job[7];
        for (auto& j : job)
            j = batch.addJob (&watchedJob, nullptr);
        for (auto [before, after] : { std::pair { 0, 1 }, { 0, 2 }, { 1, 6 }, { 2, 6 }, { 3, 4 }, { 3, 5 }, { 4, 6 }, { 5, 6 } })
            ASSERT_TRUE (batch.addDependency (job[before], job[after]));

        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE (pool->runBatch (&batch));

        jobRuns.store (0);
        int heapUses = 0;
        {
            const test::ScopedWatch watch;
            test::startCountingAllocations();
            for (int i = 0; i < 1000; ++i)
                pool->runBatch (&batch);
            heapUses = test::stopCountingAllocations();
        }

        EXPECT_EQ (jobRuns.load(), 7000);
        EXPECT_EQ (heapUses, 0);
        RealtimeThreadPool::deleteInstance();
    }
} // namespace
} // namespace zel
