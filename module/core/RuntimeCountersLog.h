#pragma once

#include <juce_events/juce_events.h>

#include <memory>

namespace zel
{
// Writes the module's real-time totals (RuntimeCounters) to the OBS log as
// "[Mirovane][COUNTERS] dropped_midi=N silent_blocks=N underruns=N skipped_locks=N",
// at info level, so only while logging is on.
void logRuntimeCounters();

// Writes that line once a minute while it exists.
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
};
} // namespace zel
