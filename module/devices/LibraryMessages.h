#pragma once

namespace zel::LibraryMessages
{
// ALSA's and JACK's libraries print their messages to the process's stderr
// (OBS's output), the same lines again at every device scan on a machine
// without a sound card or a JACK server. Routed, each kind of message (its
// place in ALSA's sources; JACK's text without its numbers) goes to the
// module's log once, the first time it is seen, under "ALSA" or "JACK";
// repeats are counted.
//
// Threading contract: route, stopRouting and the counts on any thread. The
// libraries call the handlers on whichever thread they run on, audio threads
// included: the handlers take no lock and never allocate (OncePerKindLines);
// drainToLog, on any thread that is not real-time, writes the queued lines to
// the log.

// Installs the handlers. JUCE's ALSA backend sets ALSA's handler when one of
// its objects is made and resets it when one goes: call again after either.
void route();

// The libraries' own handlers back (before the module's code is unloaded).
void stopRouting();

void drainToLog();

// ALSA's kinds seen and messages received since the process started; JACK's kinds.
int alsaKindsSeen() noexcept;
long long alsaMessagesSeen() noexcept;
int jackKindsSeen() noexcept;
} // namespace zel::LibraryMessages
