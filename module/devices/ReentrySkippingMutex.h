#pragma once

#include <atomic>
#include <mutex>

namespace zel
{
// A mutex whose holder can be interrupted by code that comes back for it on
// the same thread. OBS runs its main window's close from inside its SIGINT
// handler, so a shut-down can reach JUCE's MIDI layer while the call it
// interrupted still holds the lock there: waiting would wait for ourselves
// for ever. Such a nested entry is told it does not own the lock and must
// leave JUCE alone (report nothing, open nothing, close nothing).
//
// Threading: any thread. Other threads wait for the holder as with a plain
// mutex; only the holding thread itself is turned away. The depth is marked
// before the mutex is taken and cleared after it is released, so an
// interruption between the two is turned away too rather than deadlocking.
class ReentrySkippingMutex
{
public:
    class Guard
    {
    public:
        explicit Guard (ReentrySkippingMutex& m) : mutex (m)
        {
            owned = depth() == 0;
            ++depth();
            std::atomic_signal_fence (std::memory_order_seq_cst);
            if (owned)
                mutex.mutex.lock();
        }

        ~Guard() { unlock(); }

        // False for a nested entry on the holding thread.
        bool ownsLock() const noexcept { return owned; }

        // Releases early; the destructor then does nothing.
        void unlock()
        {
            if (released)
                return;
            released = true;
            if (owned)
                mutex.mutex.unlock();
            std::atomic_signal_fence (std::memory_order_seq_cst);
            --depth();
        }

        Guard (const Guard&) = delete;
        Guard& operator= (const Guard&) = delete;

    private:
        ReentrySkippingMutex& mutex;
        bool owned = false;
        bool released = false;
    };

private:
    // One count per thread for every such mutex: a thread inside one is
    // turned away from all of them, which only ever skips, never deadlocks.
    static int& depth()
    {
        static thread_local int count = 0;
        return count;
    }

    std::mutex mutex;
};
} // namespace zel
