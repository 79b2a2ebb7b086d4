#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>

namespace keva
{
// The order of a fixed ring of slots handed from one producer thread to one
// consumer thread, slot after slot, each slot filled by the producer and
// then read by the consumer (the slots themselves are the caller's).
//
// Threading: exactly one producer thread calls `acquireFree` and `publish`,
// exactly one consumer thread `acquireFilled` and `release`; `stop` may come
// from either (in practice the consumer, leaving early). A release store of
// the counters orders a slot's contents before the hand-off that the other
// side acquires. A side that finds nothing to do spins briefly and then
// sleeps on the counter (std::atomic wait/notify): for render threads, never
// for an audio thread. Nothing allocates or throws.
class HandoffRing
{
public:
    static constexpr int none = -1;

    explicit HandoffRing (int slots) noexcept : size ((std::uint32_t) (slots < 1 ? 1 : slots)) {}
    HandoffRing (const HandoffRing&) = delete;
    HandoffRing& operator= (const HandoffRing&) = delete;

    int slots() const noexcept { return (int) size; }

    // Producer: the index of the next slot to fill, once the consumer has
    // released it; `none` once stopped.
    int acquireFree() noexcept
    {
        const auto mine = produced.load (std::memory_order_relaxed);
        for (int spins = 0;; ++spins)
        {
            const auto released = consumed.load (std::memory_order_acquire);
            if (stopped.load (std::memory_order_seq_cst))
                return none;
            if (mine - released < size)
                return (int) (mine % size);
            pauseOrWait (consumed, released, spins);
        }
    }
    // Producer: the slot of the last acquireFree is filled.
    void publish() noexcept
    {
        produced.fetch_add (1, std::memory_order_release);
        produced.notify_one();
    }

    // Consumer: the index of the next filled slot; `none` once stopped.
    int acquireFilled() noexcept
    {
        const auto mine = consumed.load (std::memory_order_relaxed);
        for (int spins = 0;; ++spins)
        {
            const auto filled = produced.load (std::memory_order_acquire);
            if (stopped.load (std::memory_order_seq_cst))
                return none;
            if (filled != mine)
                return (int) (mine % size);
            pauseOrWait (produced, filled, spins);
        }
    }
    // Consumer: the slot of the last acquireFilled may be filled again.
    void release() noexcept
    {
        consumed.fetch_add (1, std::memory_order_release);
        consumed.notify_one();
    }

    // Both sides' waits end with `none`, now and from now on. The counters
    // move once more so that a side asleep on either wakes and sees it.
    void stop() noexcept
    {
        stopped.store (true, std::memory_order_seq_cst);
        for (auto* counter : { &produced, &consumed })
        {
            counter->fetch_add (1, std::memory_order_seq_cst);
            counter->notify_all();
        }
    }

private:
    // A hand-off usually comes within microseconds: spin that long before
    // asking the system to put the thread to sleep (and the other side to
    // wake it).
    static void pauseOrWait (const std::atomic<std::uint32_t>& counter, std::uint32_t seen, int spins) noexcept
    {
        if (spins < spinLimit)
        {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            return;
        }
        counter.wait (seen, std::memory_order_acquire);
    }
    static constexpr int spinLimit = 4000;

    const std::uint32_t size;
    // Slots filled and released since the start; differences are taken
    // modulo 2^32, so the counts may wrap.
    std::atomic<std::uint32_t> produced { 0 }, consumed { 0 };
    std::atomic<bool> stopped { false };
};
} // namespace keva
