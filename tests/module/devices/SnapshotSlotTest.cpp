/*
 * Checks how a single-value slot hands shared snapshots from one publishing thread to readers and,
 * above all, when and on which thread old values are destroyed. Tests publish Tracked values,
 * whose destructor reports to counters in the fixture. A replaced value that nobody holds goes at
 * once inside store(); one still held is retired and released by a later store() or by the slot's
 * destructor. The last test puts the same rules under load with four reader threads.
 */
#include "module/devices/SnapshotSlot.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace
{
// A published value that records where and when it was destroyed, and whose
// fields must always agree with each other when a reader looks at it.
struct Tracked
{
    // The constructing thread becomes the owner. Values must therefore be made on the thread that
    // publishes them for the off-thread count to mean anything.
    explicit Tracked (int valueIn, std::atomic<int>& destroyedIn, std::atomic<int>& offThreadIn)
        : destroyed (destroyedIn), offThread (offThreadIn), owner (std::this_thread::get_id())
    {
        values.fill (valueIn);
    }

    ~Tracked()
    {
        if (std::this_thread::get_id() != owner)
            offThread.fetch_add (1);
        destroyed.fetch_add (1);
    }

    bool consistent() const
    {
        for (auto v : values)
            if (v != values[0])
                return false;
        return true;
    }

    // All sixteen elements get the same number, so a reader that saw a half-written or destroyed
    // value would likely find elements that differ.
    std::array<int, 16> values {};
    // References into the fixture, which outlives the slots local to each test body, so
    // destructors can still count when a slot goes out of scope.
    std::atomic<int>& destroyed;
    std::atomic<int>& offThread;
    std::thread::id owner;
};

class SnapshotSlotTest : public ::testing::Test
{
protected:
    std::shared_ptr<Tracked> make (int v) { return std::make_shared<Tracked> (v, destroyed, offThread); }

    std::atomic<int> destroyed { 0 };
    std::atomic<int> offThread { 0 };
};

TEST_F (SnapshotSlotTest, EmptySlotLoadsNull)
{
    zel::SnapshotSlot<Tracked> slot;
    EXPECT_EQ (slot.load(), nullptr);
}

TEST_F (SnapshotSlotTest, UnheldPreviousValueIsFreedInsideStore)
{
    zel::SnapshotSlot<Tracked> slot;
    slot.store (make (1));
    EXPECT_EQ (destroyed.load(), 0);

    slot.store (make (2));
    EXPECT_EQ (destroyed.load(), 1);
    EXPECT_EQ (slot.load()->values[0], 2);

    // Storing null empties the slot and frees the value 2 in the same call, since no reader holds
    // it.
    slot.store (nullptr);
    EXPECT_EQ (destroyed.load(), 2);
    EXPECT_EQ (slot.load(), nullptr);
}

TEST_F (SnapshotSlotTest, HeldValueIsRetiredAndFreedOnlyByALaterStore)
{
    zel::SnapshotSlot<Tracked> slot;
    slot.store (make (1));

    auto held = slot.load();
    slot.store (make (2));
    EXPECT_EQ (destroyed.load(), 0) << "a value a reader holds must survive its replacement";
    EXPECT_EQ (held->values[0], 1);

    // The reader's drop must not be the one that frees the value.
    held.reset();
    EXPECT_EQ (destroyed.load(), 0);

    slot.store (make (3));
    EXPECT_EQ (destroyed.load(), 2) << "the sweep frees both the retired 1 and the replaced 2";
}

TEST_F (SnapshotSlotTest, SweepKeepsValuesStillHeldAndFreesTheRest)
{
    zel::SnapshotSlot<Tracked> slot;
    slot.store (make (1));
    auto holdOne = slot.load();
    slot.store (make (2));
    auto holdTwo = slot.load();
    slot.store (make (3));
    // Values 1 and 2 are retired but held, and 3 is current, so nothing has been freed after three
    // stores.
    EXPECT_EQ (destroyed.load(), 0);

    holdOne.reset();
    slot.store (make (4));
    EXPECT_EQ (destroyed.load(), 2) << "1 and 3 go, 2 is still held";
    EXPECT_EQ (holdTwo->values[0], 2);

    holdTwo.reset();
    // Frees 2, now released by its reader, and the replaced 4, which brings the total from 2 to 4.
    slot.store (make (5));
    EXPECT_EQ (destroyed.load(), 4);
}

TEST_F (SnapshotSlotTest, DestructionReleasesCurrentAndRetired)
{
    {
        zel::SnapshotSlot<Tracked> slot;
        slot.store (make (1));
        auto held = slot.load();
        slot.store (make (2));
        // Dropped while the slot still exists and with no store after it, so only the slot's
        // destructor is left to free the retired 1 along with the current 2.
        held.reset();
    }
    EXPECT_EQ (destroyed.load(), 2);
}

// Readers on other threads load, inspect and drop values while one thread keeps
// publishing; every value must be whole when read and freed on the publisher.
TEST_F (SnapshotSlotTest, ConcurrentReadersNeverSeeTornOrFreedValues)
{
    zel::SnapshotSlot<Tracked> slot;
    // Published before any reader starts, so a null load in the loop counts as a bad read.
    slot.store (make (0));

    constexpr int numReaders = 4;
    constexpr int numStores = 2000;
    std::atomic<bool> done { false };
    std::atomic<int> badReads { 0 };
    std::atomic<long> reads { 0 };
    std::atomic<int> readersRunning { 0 };

    std::vector<std::thread> readers;
    for (int r = 0; r < numReaders; ++r)
        readers.emplace_back ([&] {
            // Below the first published value, so 0 passes the ordering check.
            int last = -1;
            bool announced = false;
            while (! done.load (std::memory_order_acquire))
            {
                auto value = slot.load();
                // Values are published in rising order, so a reader may see the same one again but
                // must not see an older one than before.
                if (value == nullptr || ! value->consistent() || value->values[0] < last)
                    badReads.fetch_add (1);
                else
                    last = value->values[0];
                reads.fetch_add (1, std::memory_order_relaxed);
                // Counts each reader once, after its first load, so the publisher waits for real
                // reads and not just for started threads.
                if (! std::exchange (announced, true))
                    readersRunning.fetch_add (1, std::memory_order_release);
            }
        });

    // On a loaded machine the readers may not be scheduled before the publisher
    // is through; hold the stores until every reader is actually reading.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (readersRunning.load (std::memory_order_acquire) < numReaders
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // A non-fatal check, because returning here would destroy joinable threads and end the
    // process.
    EXPECT_EQ (readersRunning.load(), numReaders) << "readers did not start in time";

    for (int i = 1; i <= numStores; ++i)
        slot.store (make (i));

    done.store (true, std::memory_order_release);
    // Each reader's reference ends with its loop pass, so after the joins no value is held outside
    // the slot.
    for (auto& t : readers)
        t.join();

    // One more store sweeps what readers were still holding during the run. Values 0 to 2000 are
    // then gone, which makes 2001 destructions, while the value 2001 itself stays current.
    slot.store (make (numStores + 1));
    EXPECT_EQ (badReads.load(), 0);
    EXPECT_EQ (offThread.load(), 0) << "values must be freed on the publishing thread only";
    EXPECT_EQ (destroyed.load(), numStores + 1);
    EXPECT_GT (reads.load(), 0);
}
} // namespace
