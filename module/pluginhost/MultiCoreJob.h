#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace zel
{
// The record of a PluginHost's one multi-core job, as the real-time pool's
// task ring carries it. The ring holds a raw pointer; while a task is posted
// the record keeps itself alive, so a module torn down with a task still
// queued leaves the record to that task, which then finds it closed.
//
// Threading contract:
// - tryClaim, abandonClaim, postArgument: the audio thread, which alone posts;
//   at most one task is claimed at a time (claimed = not idle).
// - run: the pool worker that pops the task. It enters the owner only while
//   the record is not closed, and marks the job idle last.
// - isIdle: any thread. waitForIdle, close: the message thread; they wait on
//   the condition variable for at most the given time, in short slices.
// - Marking the job idle (on the worker, or on the audio thread when a post
//   failed) takes no lock: it stores the flag and notifies. A waiter that was
//   between its check and its sleep misses that notification and sees the
//   flag at the end of its slice instead.
// Ownership: the module holds the record through a shared pointer; a posted
// task holds one more reference until it has run.
class MultiCoreJob
{
public:
    static std::shared_ptr<MultiCoreJob> create()
    {
        auto job = std::shared_ptr<MultiCoreJob> (new MultiCoreJob());
        job->self = job;
        return job;
    }

    void* owner = nullptr;

    bool isIdle() const noexcept { return idle.load (std::memory_order_acquire); }

    // Marks the job busy and takes a reference for the task about to be posted.
    bool tryClaim() noexcept
    {
        if (! idle.load (std::memory_order_acquire))
            return false;
        idle.store (false, std::memory_order_relaxed);
        keepAlive = self.lock();
        return true;
    }

    void* postArgument() noexcept { return this; }

    // The post failed: nothing runs, the job is idle again.
    void abandonClaim() noexcept
    {
        auto hold = std::move (keepAlive);
        markIdle();
    }

    // The task body: body(job) runs unless the record was closed.
    template <typename Body>
    static void run (void* argument, Body&& body) noexcept
    {
        auto* job = static_cast<MultiCoreJob*> (argument);
        auto hold = std::move (job->keepAlive); // may free the record when this returns
        job->inside.fetch_add (1);
        if (! job->closed.load())
            body (*job);
        job->inside.fetch_sub (1);
        job->markIdle();
    }

    bool waitForIdle (int timeoutMs)
    {
        return waitUntil (timeoutMs, [this] { return isIdle(); });
    }

    // From now on no task enters the owner; waits until none is inside.
    bool close (int timeoutMs)
    {
        closed.store (true);
        return waitUntil (timeoutMs, [this] { return inside.load() == 0; });
    }

private:
    MultiCoreJob() = default;

    void markIdle() noexcept
    {
        idle.store (true, std::memory_order_release);
        changed.notify_all();
    }

    template <typename Condition>
    bool waitUntil (int timeoutMs, Condition&& condition)
    {
        constexpr auto slice = std::chrono::milliseconds (2);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        std::unique_lock<std::mutex> lock (mutex);
        while (! condition())
        {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return condition();
            changed.wait_for (lock, std::min<std::chrono::steady_clock::duration> (slice, deadline - now));
        }
        return true;
    }

    std::atomic<bool> idle { true };
    std::atomic<bool> closed { false };
    std::atomic<int> inside { 0 };
    std::mutex mutex;
    std::condition_variable changed;
    std::weak_ptr<MultiCoreJob> self;
    std::shared_ptr<MultiCoreJob> keepAlive;
};
} // namespace zel
