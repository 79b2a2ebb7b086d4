#pragma once

namespace zel::AlsaMessages
{
// ALSA's library prints its error messages to the process's stderr (OBS's
// output), the same lines again at every device scan on a machine without a
// sound card. Routed, each kind of message (its place in ALSA's sources) goes
// to the module's log once, the first time it is seen; repeats are counted.
//
// Threading contract: route, stopRouting and the counts on any thread. ALSA
// calls the handler on whichever thread it runs on, audio threads included:
// the handler takes no lock and never allocates (a lock-free table of kinds
// and a lock-free queue of first lines); drainToLog, on any thread that is not
// real-time, writes the queued lines to the log.

// Installs the handler. JUCE's ALSA backend sets ALSA's handler when one of
// its objects is made and resets it when one goes: call again after either.
void route();

// ALSA's own handler back (before the module's code is unloaded).
void stopRouting();

void drainToLog();

// Kinds seen and messages received since the process started.
int kindsSeen() noexcept;
long long messagesSeen() noexcept;
} // namespace zel::AlsaMessages
