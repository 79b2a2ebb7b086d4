/*
 * Filters ALSA's error messages down to one log entry for each place in its sources. Once route
 * has installed the handler, a message is counted, its file and line are hashed into a kind, and a
 * kind not met before has its text formatted into a fixed-size entry and queued. The log is
 * written only when drainToLog empties the queue, which keeps string allocation and logging off
 * the thread that ALSA called from.
 */
#include "module/devices/AlsaMessages.h"

#include "module/core/Log.h"
#include "module/core/MpmcRing.h"

#include <alsa/asoundlib.h>

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace zel::AlsaMessages
{
namespace
{
    constexpr const char* category = "ALSA";
    constexpr std::size_t maxKinds = 128;

    struct Line
    {
        char text[256];
    };

    // A value of 0 marks a free slot. Slots are filled and not cleared again, so a kind stays
    // known even across stopRouting and a later route.
    std::array<std::atomic<std::uint64_t>, maxKinds> kinds {};
    std::atomic<int> kindCount { 0 };
    std::atomic<long long> messageCount { 0 };
    std::atomic<bool> routed { false };
    MpmcRing<Line, 32> firstLines;

    std::uint64_t kindOf (const char* file, int line) noexcept
    {
        std::uint64_t hash = 1469598103934665603ull;
        for (const char* c = file != nullptr ? file : ""; *c != '\0'; ++c)
            hash = (hash ^ (unsigned char) *c) * 1099511628211ull;
        hash = (hash ^ (std::uint64_t) (unsigned) line) * 1099511628211ull;
        // A hash of 0 would look like a free slot in the table, so it becomes 1.
        return hash != 0 ? hash : 1;
    }

    // True the first time this kind arrives; false for a repeat, or once the
    // table is full.
    bool firstOfKind (std::uint64_t kind) noexcept
    {
        for (std::size_t probe = 0; probe < maxKinds; ++probe)
        {
            // Linear probing: kind 130 starts at slot 2 (130 % 128) and moves to slot 3 if another
            // kind holds slot 2.
            auto& slot = kinds[(kind + probe) % maxKinds];
            std::uint64_t seen = slot.load (std::memory_order_acquire);
            // When another thread takes the slot first, the failed exchange loads that thread's
            // kind into seen; the comparison below then catches two threads reporting the same new
            // kind at once.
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

    void handler (const char* file, int line, const char* function, int err, const char* fmt, ...)
    {
        messageCount.fetch_add (1, std::memory_order_relaxed);
        if (! firstOfKind (kindOf (file, line)))
            return;

        Line entry {};
        const int head = std::snprintf (entry.text, sizeof (entry.text), "%s:%d (%s): ", file != nullptr ? file : "?", line,
                                        function != nullptr ? function : "?");
        // snprintf returns the length it wanted, which can exceed the buffer; the message is
        // appended only when the prefix fitted whole.
        if (head > 0 && (std::size_t) head < sizeof (entry.text) && fmt != nullptr)
        {
            va_list args;
            va_start (args, fmt);
            std::vsnprintf (entry.text + head, sizeof (entry.text) - (std::size_t) head, fmt, args);
            va_end (args);
        }
        if (err != 0)
        {
            const auto used = std::strlen (entry.text);
            std::snprintf (entry.text + used, sizeof (entry.text) - used, ": %s", snd_strerror (err));
        }
        firstLines.tryPush (entry);
    }
} // namespace

void route()
{
    snd_lib_error_set_handler (&handler);
    routed.store (true);
}

void stopRouting()
{
    // The exchange makes a call without an earlier route, or a second call, leave ALSA's handler
    // alone.
    if (routed.exchange (false))
        snd_lib_error_set_handler (nullptr);
}

void drainToLog()
{
    while (auto entry = firstLines.tryPop())
        logWarning (category, juce::String::fromUTF8 (entry->text) + " (later messages of this kind are not logged)");
}

int kindsSeen() noexcept { return kindCount.load (std::memory_order_relaxed); }
long long messagesSeen() noexcept { return messageCount.load (std::memory_order_relaxed); }
} // namespace zel::AlsaMessages
