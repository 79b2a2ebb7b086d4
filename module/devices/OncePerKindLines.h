#pragma once

#include "module/core/MpmcRing.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace zel
{
// The first line of each kind of message a C library reports through a
// callback of its own (ALSA, JACK), held for the module's log; repeats are
// only counted.
//
// Threading contract: note and the counts on any thread, real-time threads
// included (no lock, no allocation: a lock-free table of kinds and a
// lock-free queue of first lines); take on any thread that may allocate.
// The table holds 128 kinds; later new kinds are counted and dropped.
class OncePerKindLines
{
public:
    struct Line
    {
        char text[256];
    };

    static std::uint64_t kindOf (const char* text, int number = 0) noexcept
    {
        std::uint64_t hash = 1469598103934665603ull;
        for (const char* c = text != nullptr ? text : ""; *c != '\0'; ++c)
            hash = (hash ^ (unsigned char) *c) * 1099511628211ull;
        hash = (hash ^ (std::uint64_t) (unsigned) number) * 1099511628211ull;
        return hash != 0 ? hash : 1;
    }

    // Counts the message; true when it is the first of its kind, which the
    // caller then formats and hands to keep.
    bool note (std::uint64_t kind) noexcept
    {
        messages.fetch_add (1, std::memory_order_relaxed);
        for (std::size_t probe = 0; probe < maxKinds; ++probe)
        {
            auto& slot = kinds[(kind + probe) % maxKinds];
            std::uint64_t seen = slot.load (std::memory_order_acquire);
            if (seen == 0 && slot.compare_exchange_strong (seen, kind, std::memory_order_acq_rel))
            {
                kindCount.fetch_add (1, std::memory_order_relaxed);
                return true;
            }
            if (seen == kind)
                return false;
        }
        return false;
    }

    void keep (const Line& line) noexcept { firstLines.tryPush (line); }
    std::optional<Line> take() noexcept { return firstLines.tryPop(); }

    int kindsSeen() const noexcept { return kindCount.load (std::memory_order_relaxed); }
    long long messagesSeen() const noexcept { return messages.load (std::memory_order_relaxed); }

private:
    static constexpr std::size_t maxKinds = 128;
    std::array<std::atomic<std::uint64_t>, maxKinds> kinds {};
    std::atomic<int> kindCount { 0 };
    std::atomic<long long> messages { 0 };
    MpmcRing<Line, 32> firstLines;
};
} // namespace zel
