/*
 * Turns the process-wide counters and the underrun ledger into log lines. One JUCE timer drives
 * two rhythms: each tick drains the underrun events, and the totals follow once enough ticks have
 * been counted. The table by buffer and cause lies outside that rhythm and is written only when
 * logUnderrunTable is called.
 */
#include "module/core/RuntimeCountersLog.h"

#include "module/core/Log.h"
#include "module/core/RuntimeCounters.h"
#include "module/core/UnderrunLedger.h"

#include <algorithm>

namespace zel
{
namespace
{
    constexpr int eventCheckMs = 1000;
}

void logRuntimeCounters()
{
    const auto c = RuntimeCounters::read();
    logInfo ("COUNTERS", "dropped_midi=" + juce::String ((juce::uint64) c.droppedMidi)
                             + " silent_blocks=" + juce::String ((juce::uint64) c.silentBlocks)
                             + " underruns=" + juce::String ((juce::uint64) c.underruns)
                             + " skipped_locks=" + juce::String ((juce::uint64) c.skippedLocks));
}

void logUnderrunEvents()
{
    std::uint64_t lost = 0;
    // The formatted time ends at whole seconds, so the milliseconds are appended separately,
    // padded to three digits: 7 becomes 007. The count in lost is read only after this call has
    // had the chance to set it.
    for (const auto& e : UnderrunLedger::takeEvents (lost))
        logInfo ("UNDERRUN", "at=" + juce::Time (e.timeMs).formatted ("%H:%M:%S.") + juce::String (e.timeMs % 1000).paddedLeft ('0', 3)
                                 + " cause=" + underrunCauseName (e.cause)
                                 + (e.writerGapMs > 0 ? " writer_gap_ms=" + juce::String ((int) e.writerGapMs) : juce::String())
                                 + " buffer='" + e.name + "'");
    if (lost > 0)
        logInfo ("UNDERRUN", "lost=" + juce::String ((juce::uint64) lost) + " (more than the ledger keeps between two looks)");
}

void logUnderrunTable()
{
    const auto rows = UnderrunLedger::rows();
    if (rows.empty())
        logInfo ("UNDERRUNS", "none");
    for (const auto& row : rows)
    {
        juce::String line = "buffer='" + row.name + "' total=" + juce::String ((juce::uint64) row.total());
        // The loop index doubles as the cause and as the position in counts, so the causes have to
        // be numbered from 0 without gaps.
        for (int c = 0; c < numUnderrunCauses; ++c)
            line << " " << underrunCauseName ((UnderrunCause) c) << "=" << juce::String ((juce::uint64) row.counts[(size_t) c]);
        logInfo ("UNDERRUNS", line);
    }
}

// The default 60000 gives 60 ticks per line. An interval of 500 divides to 0, is raised to 1, and
// the timer then runs every 500 ms with a line on each tick.
RuntimeCountersLog::RuntimeCountersLog (int intervalMs) : ticksPerLine (std::max (1, intervalMs / eventCheckMs))
{
    startTimer (std::min (intervalMs, eventCheckMs));
}

RuntimeCountersLog::~RuntimeCountersLog() { stopTimer(); }

void RuntimeCountersLog::timerCallback()
{
    logUnderrunEvents();
    if (++ticks >= ticksPerLine)
    {
        ticks = 0;
        logRuntimeCounters();
    }
}
} // namespace zel
