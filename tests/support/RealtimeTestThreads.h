#pragma once

// The audio threads of a test (the JACK server's, the paced OBS thread) run
// in the real-time class where the system lets this process use it, as a
// streamer's sound server and OBS's audio thread do: on a machine loaded to
// twice its cores an ordinary thread can sleep past a whole device period,
// and a test of glitch-free audio would then measure the scheduler instead
// of our buffers. Where real-time is refused the threads stay ordinary.
// Header-only POSIX, so that tests which only load the module (and link none
// of its code) can raise their feeders too.

#include <pthread.h>
#include <sched.h>
#include <thread>

namespace zel::test
{
// Whether a thread of this process may enter the first-in, first-out class
// (root, or an rtprio limit). Asked once, of a thread of its own.
inline bool mayUseRealtimeThreads()
{
    static const bool allowed = [] {
        bool ok = false;
        std::thread probe ([&ok] {
            sched_param param {};
            param.sched_priority = sched_get_priority_min (SCHED_FIFO);
            ok = pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) == 0;
        });
        probe.join();
        return ok;
    }();
    return allowed;
}

// Raises the calling test audio thread, where allowed, to the middle of the
// first-in, first-out range: where the module puts its own audio threads,
// below the sound server's.
inline void raiseTestAudioThread() noexcept
{
    if (! mayUseRealtimeThreads())
        return;
    const int low = sched_get_priority_min (SCHED_FIFO), high = sched_get_priority_max (SCHED_FIFO);
    sched_param param {};
    param.sched_priority = low + (high - low) / 2;
    pthread_setschedparam (pthread_self(), SCHED_FIFO, &param);
}
} // namespace zel::test
