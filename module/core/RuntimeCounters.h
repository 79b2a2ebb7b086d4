#pragma once

#include <atomic>
#include <cstdint>

namespace zel
{
// Process-wide totals of what the real-time paths gave up on, summed over
// every instance: MIDI messages a full queue dropped, blocks put out as
// silence instead of processed audio, clock-bridging buffers read dry, and
// try-locks an audio or device thread lost. Each instance keeps its own
// counts as before; these only let a long run see the whole module at once
// (the root logs them once a minute).
//
// Threading contract: the note* calls are relaxed atomic increments, safe on
// any thread, real-time threads included (no lock, no allocation). read()
// may run on any thread; it sees each total as of some recent moment.
// Header-only, so the lowest real-time components need no link for it.
struct RuntimeCounters
{
    std::uint64_t droppedMidi = 0, silentBlocks = 0, underruns = 0, skippedLocks = 0;

    static RuntimeCounters read() noexcept
    {
        return { droppedMidiTotal().load (std::memory_order_relaxed), silentBlocksTotal().load (std::memory_order_relaxed),
                 underrunsTotal().load (std::memory_order_relaxed), skippedLocksTotal().load (std::memory_order_relaxed) };
    }

    static void noteDroppedMidi (std::uint64_t count = 1) noexcept { droppedMidiTotal().fetch_add (count, std::memory_order_relaxed); }
    static void noteSilentBlock() noexcept { silentBlocksTotal().fetch_add (1, std::memory_order_relaxed); }
    static void noteUnderrun() noexcept { underrunsTotal().fetch_add (1, std::memory_order_relaxed); }
    static void noteSkippedLock() noexcept { skippedLocksTotal().fetch_add (1, std::memory_order_relaxed); }

private:
    static std::atomic<std::uint64_t>& droppedMidiTotal() noexcept { static std::atomic<std::uint64_t> n { 0 }; return n; }
    static std::atomic<std::uint64_t>& silentBlocksTotal() noexcept { static std::atomic<std::uint64_t> n { 0 }; return n; }
    static std::atomic<std::uint64_t>& underrunsTotal() noexcept { static std::atomic<std::uint64_t> n { 0 }; return n; }
    static std::atomic<std::uint64_t>& skippedLocksTotal() noexcept { static std::atomic<std::uint64_t> n { 0 }; return n; }
};
} // namespace zel
