#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zel
{
// Why a clock-bridging buffer was read dry, as far as the buffer can tell:
// its owner says what it has just restarted, and the buffer knows how long
// ago it (re)started.
enum class UnderrunCause : std::uint8_t
{
    startUp,         // within the settling time after the buffer was prepared or reset
    deviceRestart,   // after its owner restarted the device (or the device server came back)
    newSubscription, // after its owner subscribed it to a device anew
    shownHidden,     // after its source stopped and resumed its audio (shown, hidden, muted)
    writerStopped,   // the writer had passed nothing for several of its blocks: its source
                     // went inactive or its device stopped, it did not merely come late
    lateWrite,       // none of those: the writer was late (or the reader early)
};
constexpr int numUnderrunCauses = 6;

// The names of the causes as the OBS log gives them ("start_up", ...).
inline const char* underrunCauseName (UnderrunCause cause) noexcept
{
    static constexpr const char* names[numUnderrunCauses] = { "start_up", "device_restart", "new_subscription",
                                                              "shown_hidden", "writer_stopped", "late_write" };
    const auto i = (int) cause;
    return i >= 0 && i < numUnderrunCauses ? names[i] : "unknown";
}

// Every underrun of the process by the name of the buffer it happened in
// (which filter or source, which direction, which device) and by its cause,
// with the moment of each of the latest ones, so that a long run can say
// which buffer ran dry when and why. Names are slots that live as long as the
// process: a buffer that goes keeps its counts under its name, a new buffer of
// the same name adds to them.
//
// Threading contract: slotFor (a lock and an allocation) and rename are for
// threads that may wait, never an audio thread. note is for the audio thread:
// relaxed atomic increments and one atomic store, no lock, no allocation, no
// log. rows and takeEvents may run on any thread but the audio threads;
// takeEvents has one caller at a time (the module's periodic log).
// Header-only, so the lowest real-time components need no link for it.
class UnderrunLedger
{
public:
    static constexpr int maxSlots = 1024;
    static constexpr int eventCapacity = 4096;

    // The slot of a name, added when new; -1 once every slot is taken.
    static int slotFor (const juce::String& name)
    {
        auto& t = table();
        const std::lock_guard<std::mutex> lock (t.namesLock);
        const int count = t.count.load (std::memory_order_relaxed);
        for (int i = 0; i < count; ++i)
            if (t.names[(size_t) i] == name)
                return i;
        if (count >= maxSlots)
            return -1;
        t.names[(size_t) count] = name;
        t.count.store (count + 1, std::memory_order_release);
        return count;
    }

    // One underrun at ms, the wall clock's milliseconds since 1970;
    // writerGapMs, when known, is how long the writer had passed nothing.
    static void note (int slot, UnderrunCause cause, juce::int64 ms, std::uint32_t writerGapMs = 0) noexcept
    {
        if (slot < 0 || slot >= maxSlots)
            return;
        auto& t = table();
        t.counts[(size_t) slot][(size_t) cause].fetch_add (1, std::memory_order_relaxed);
        const auto index = t.written.fetch_add (1, std::memory_order_relaxed);
        t.gaps[(size_t) (index % eventCapacity)].store (writerGapMs, std::memory_order_relaxed);
        t.events[(size_t) (index % eventCapacity)].store (pack ((std::uint64_t) ms, slot, cause), std::memory_order_release);
    }

    struct Row
    {
        juce::String name;
        std::array<std::uint64_t, numUnderrunCauses> counts {};
        std::uint64_t total() const noexcept
        {
            std::uint64_t n = 0;
            for (auto c : counts)
                n += c;
            return n;
        }
    };

    // Every name that has had an underrun, with its counts by cause.
    static std::vector<Row> rows()
    {
        auto& t = table();
        std::vector<Row> result;
        const std::lock_guard<std::mutex> lock (t.namesLock);
        const int count = t.count.load (std::memory_order_acquire);
        for (int i = 0; i < count; ++i)
        {
            Row row;
            row.name = t.names[(size_t) i];
            for (int c = 0; c < numUnderrunCauses; ++c)
                row.counts[(size_t) c] = t.counts[(size_t) i][(size_t) c].load (std::memory_order_relaxed);
            if (row.total() > 0)
                result.push_back (std::move (row));
        }
        return result;
    }

    struct Event
    {
        juce::int64 timeMs = 0; // wall clock, milliseconds since 1970
        juce::String name;
        UnderrunCause cause = UnderrunCause::lateWrite;
        std::uint32_t writerGapMs = 0; // 0: not known
    };

    // The underruns noted since the last call, oldest first; lost counts
    // those that more than eventCapacity later ones overwrote.
    static std::vector<Event> takeEvents (std::uint64_t& lost)
    {
        auto& t = table();
        lost = 0;
        std::vector<Event> result;
        const auto written = t.written.load (std::memory_order_acquire);
        auto& taken = t.taken;
        if (written - taken > (std::uint64_t) eventCapacity)
        {
            lost = written - taken - eventCapacity;
            taken = written - eventCapacity;
        }
        const std::lock_guard<std::mutex> lock (t.namesLock);
        for (; taken < written; ++taken)
        {
            // Claimed but not stored yet: the next call takes it.
            const auto value = t.events[(size_t) (taken % eventCapacity)].exchange (0, std::memory_order_acquire);
            if (value == 0)
                break;
            const auto gap = t.gaps[(size_t) (taken % eventCapacity)].load (std::memory_order_relaxed);
            const auto slot = (int) ((value >> 8) & 0x3fff);
            if (slot < t.count.load (std::memory_order_acquire))
                result.push_back ({ (juce::int64) (value >> 22), t.names[(size_t) slot], (UnderrunCause) (value & 0xff), gap });
        }
        return result;
    }

private:
    // 42 bits of milliseconds (to the year 2109), 14 of the slot, 8 of the cause.
    static std::uint64_t pack (std::uint64_t ms, int slot, UnderrunCause cause) noexcept
    {
        return ((ms & ((1ULL << 42) - 1)) << 22) | ((std::uint64_t) slot << 8) | (std::uint64_t) cause;
    }

    struct Table
    {
        std::mutex namesLock;
        std::array<juce::String, maxSlots> names;
        std::atomic<int> count { 0 };
        std::array<std::array<std::atomic<std::uint64_t>, numUnderrunCauses>, maxSlots> counts {};
        std::array<std::atomic<std::uint64_t>, eventCapacity> events {};
        std::array<std::atomic<std::uint32_t>, eventCapacity> gaps {};
        std::atomic<std::uint64_t> written { 0 };
        std::uint64_t taken = 0; // the one consumer's
    };

    static Table& table()
    {
        static Table t;
        return t;
    }
};
} // namespace zel
