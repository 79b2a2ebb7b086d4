#pragma once

#include <juce_events/juce_events.h>

#include <memory>

namespace zel
{
// Writes the module's real-time totals (RuntimeCounters) to the OBS log as
// "[Mirovane][COUNTERS] dropped_midi=N silent_blocks=N underruns=N skipped_locks=N",
// at info level, so only while logging is on.
void logRuntimeCounters();

// Writes each underrun noted since the last call (UnderrunLedger), one line
// each: "[Mirovane][UNDERRUN] at=HH:MM:SS.mmm cause=C [writer_gap_ms=N]
// buffer='NAME'", the moment being when the audio thread ran dry, by the wall
// clock, and the gap how long the writer had passed nothing (when known).
void logUnderrunEvents();

// Writes the underruns of the session by buffer and cause, one line per
// buffer that had any: "[Mirovane][UNDERRUNS] buffer='NAME' total=N start_up=N
// device_restart=N new_subscription=N shown_hidden=N writer_stopped=N late_write=N", and
// "[Mirovane][UNDERRUNS] none" when there were none.
void logUnderrunTable();

// Writes the counters line once a minute and the underruns as they come
// (looked for once a second) while it exists.
//
// Threading contract: created, used and destroyed on the message thread (a
// juce::Timer); the counters it reads are atomics any thread may bump.
class RuntimeCountersLog : private juce::Timer
{
public:
    explicit RuntimeCountersLog (int intervalMs = 60000);
    ~RuntimeCountersLog() override;

private:
    void timerCallback() override;

    int ticksPerLine = 60, ticks = 0;
};
} // namespace zel
