#include "module/core/RuntimeCountersLog.h"

#include "module/core/Log.h"
#include "module/core/RuntimeCounters.h"

namespace zel
{
void logRuntimeCounters()
{
    const auto c = RuntimeCounters::read();
    logInfo ("COUNTERS", "dropped_midi=" + juce::String ((juce::uint64) c.droppedMidi)
                             + " silent_blocks=" + juce::String ((juce::uint64) c.silentBlocks)
                             + " underruns=" + juce::String ((juce::uint64) c.underruns)
                             + " skipped_locks=" + juce::String ((juce::uint64) c.skippedLocks));
}

RuntimeCountersLog::RuntimeCountersLog (int intervalMs) { startTimer (intervalMs); }

RuntimeCountersLog::~RuntimeCountersLog() { stopTimer(); }

void RuntimeCountersLog::timerCallback() { logRuntimeCounters(); }
} // namespace zel
