#pragma once

namespace zel
{
// Starts JUCE on the Qt main thread, then the subsystems that run on it (the
// MIDI server, the audio server, the worker pool), in that order; destroy
// stops and deletes them in the same order and shuts JUCE down last. A
// subsystem that fails to start reports it and does not stop start-up.
//
// Threading: the OBS Qt main thread only, from the module's load and unload.
bool create();
void destroy();

// OBS is exiting (its exit event): the device servers' periodic scans and
// timers stop now, so nothing of theirs runs while OBS tears down its scenes
// and windows; the rest waits for destroy.
void stopPeriodicWork();
} // namespace zel
