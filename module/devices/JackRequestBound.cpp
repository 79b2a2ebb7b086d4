/*
 * Keeps a table of calls with their deadlines and one thread that interrupts the calls that
 * overrun. A JackRequestBound adds an entry for its own thread when it is made and removes it when
 * it goes. The watchdog thread sleeps until the earliest deadline, or without limit while the
 * table is empty. One mutex guards the table, the ids and the stop flag; the condition variable
 * wakes the thread for a new entry or for the stop.
 */
#include "module/devices/JackRequestBound.h"

#include "module/core/Log.h"
#include "module/core/ThreadPlatform.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace zel
{
namespace
{
    using Clock = std::chrono::steady_clock;

    std::atomic<int> interruptions { 0 };

    class Watchdog
    {
    public:
        ~Watchdog()
        {
            {
                // Set under the mutex, or the thread could miss the notice between its test of the
                // flag and its wait. The lock is released before the join, since run() needs the
                // mutex to finish.
                const std::lock_guard<std::mutex> lock (mutex);
                stopping = true;
            }
            changed.notify_all();
            if (thread.joinable())
                thread.join();
        }

        // Must run on the thread to be bounded, because it records the caller's kernel thread id.
        // The watchdog thread starts with the first entry and cannot look at the table before that
        // entry is in it.
        int add (Clock::time_point deadline)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            if (! thread.joinable())
                thread = std::thread ([this] { run(); });
            const int id = nextId++;
            entries[id] = { platform::getCurrentKernelThreadId(), deadline, false };
            changed.notify_all();
            return id;
        }

        // run() interrupts while holding this mutex, so once this has returned the caller's thread
        // gets no further signal for the entry, and its later system calls are left alone.
        bool remove (int id)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            const auto found = entries.find (id);
            if (found == entries.end())
                return false;
            const bool hit = found->second.interrupted;
            entries.erase (found);
            return hit;
        }

        bool wasInterrupted (int id)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            const auto found = entries.find (id);
            return found != entries.end() && found->second.interrupted;
        }

    private:
        struct Entry
        {
            int thread = 0;
            Clock::time_point deadline;
            bool interrupted = false;
        };

        void run()
        {
            // Again every slice while the call has not returned: a signal that
            // came just before its blocking read began interrupted nothing.
            constexpr auto slice = std::chrono::milliseconds (20);
            std::unique_lock<std::mutex> lock (mutex);
            while (! stopping)
            {
                auto next = Clock::time_point::max();
                const auto now = Clock::now();
                for (auto& [id, e] : entries)
                {
                    if (e.deadline <= now)
                    {
                        // The entry exists only while its thread is inside the
                        // call, so the thread is alive (its id not reused).
                        if (platform::interruptBlockingCall (e.thread) && ! e.interrupted)
                        {
                            // Set once per entry, so that the total counts calls and not repeated
                            // signals.
                            e.interrupted = true;
                            interruptions.fetch_add (1);
                        }
                        // With a bound of 4000 ms the tries come at about 4000, 4020, 4040 ms and
                        // so on, until remove() erases the entry.
                        e.deadline = now + slice;
                    }
                    next = std::min (next, e.deadline);
                }
                // Without entries, next is still max() and only a notice ends the wait. A wake-up
                // for no reason does no harm: the loop works out the deadlines afresh.
                if (next == Clock::time_point::max())
                    changed.wait (lock);
                else
                    changed.wait_until (lock, next);
            }
        }

        std::mutex mutex;
        std::condition_variable changed;
        std::map<int, Entry> entries;
        int nextId = 0;
        bool stopping = false;
        std::thread thread;
    };

    Watchdog& watchdog()
    {
        static Watchdog w;
        return w;
    }
} // namespace

JackRequestBound::JackRequestBound (std::chrono::milliseconds bound)
    : entry (watchdog().add (Clock::now() + bound))
{
}

JackRequestBound::~JackRequestBound()
{
    if (watchdog().remove (entry))
        logWarning ("JACK", "the JACK server did not answer a request in time; it was given up");
}

bool JackRequestBound::interrupted() const noexcept
{
    return watchdog().wasInterrupted (entry);
}

int JackRequestBound::interruptedCount() noexcept
{
    return interruptions.load();
}
} // namespace zel
