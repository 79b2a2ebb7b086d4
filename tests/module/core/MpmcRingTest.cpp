/*
 * Checks a bounded queue of fixed capacity at its edges and under contention. The single-threaded
 * tests fill it, expect the next push to fail, drain it in order and also empty it with clear. The
 * threaded test gives each value a distinct number that doubles as an index into a table of
 * counters, so a value lost or delivered twice shows up once all threads have joined.
 */
#include "module/core/MpmcRing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace
{
TEST (MpmcRingTest, FullAndEmptyEdgesAcrossManyLaps)
{
    zel::MpmcRing<std::uint64_t, 4> ring;
    EXPECT_FALSE (ring.tryPop().has_value()) << "a new ring is empty";

    // Each lap pushes five values and pops five, so lap 0 handles 0 to 4 and lap 1 begins at 5.
    // Both counters run on across laps, which makes any value left from an earlier lap a mismatch.
    std::uint64_t next = 0, expected = 0;
    for (int lap = 0; lap < 10; ++lap)
    {
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE (ring.tryPush (next++));
        // The literal leaves next alone, so a refused push makes no gap in the expected sequence.
        EXPECT_FALSE (ring.tryPush (999)) << "the fifth push into four cells must fail";

        for (int i = 0; i < 4; ++i)
        {
            auto value = ring.tryPop();
            ASSERT_TRUE (value.has_value());
            EXPECT_EQ (*value, expected++);
        }
        EXPECT_FALSE (ring.tryPop().has_value());

        // Leave the ring half full so the next lap starts at another offset.
        ASSERT_TRUE (ring.tryPush (next++));
        EXPECT_EQ (*ring.tryPop(), expected++);
    }
}

TEST (MpmcRingTest, ClearEmptiesAFullRing)
{
    zel::MpmcRing<int, 8> ring;
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE (ring.tryPush (i));
    ring.clear();
    EXPECT_FALSE (ring.tryPop().has_value());
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE (ring.tryPush (i));
}

// Every value pushed by several producers is popped exactly once by several
// consumers, even when the ring is small enough to run full and empty often.
TEST (MpmcRingTest, ConcurrentProducersAndConsumersDeliverEachValueOnce)
{
    constexpr int numProducers = 4, numConsumers = 4, perProducer = 20000;
    zel::MpmcRing<std::uint32_t, 64> ring;
    std::vector<std::atomic<int>> seen (numProducers * perProducer);
    std::atomic<int> popped { 0 };

    std::vector<std::thread> threads;
    for (int p = 0; p < numProducers; ++p)
        threads.emplace_back ([&, p] {
            // Producer 2 at i = 5 pushes 40005; the producers' ranges never overlap.
            for (int i = 0; i < perProducer; ++i)
                while (! ring.tryPush (static_cast<std::uint32_t> (p * perProducer + i)))
                    std::this_thread::yield();
        });
    for (int c = 0; c < numConsumers; ++c)
        threads.emplace_back ([&] {
            // Consumers stop at 80000 counted pops, not at an empty ring, which may only mean that
            // the producers are behind.
            while (popped.load() < numProducers * perProducer)
            {
                if (auto value = ring.tryPop())
                {
                    seen[*value].fetch_add (1);
                    popped.fetch_add (1);
                }
                else
                {
                    std::this_thread::yield();
                }
            }
        });
    for (auto& t : threads)
        t.join();

    int wrong = 0;
    for (auto& count : seen)
        wrong += count.load() != 1 ? 1 : 0;
    EXPECT_EQ (wrong, 0);
}
} // namespace
