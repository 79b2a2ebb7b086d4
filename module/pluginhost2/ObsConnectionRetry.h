#pragma once

#include <atomic>

namespace zel
{
// Paces the attempts of a node to reach something in OBS (a source to listen
// to, a helper source to feed): a request turns into one attempt a fixed
// delay later, and requests made while an attempt waits join it.
//
// Threading contract: request from any thread, the rendering thread included
// (one atomic store: no lock, no allocation, nothing posted). poll and cancel
// belong to the owner's message-thread timer, which is the only place an
// attempt is made.
class ObsConnectionRetry
{
public:
    explicit ObsConnectionRetry (double delayMs = 2000.0) noexcept : delay (delayMs) {}

    void request() noexcept { requested.store (true, std::memory_order_release); }

    // Forgets the waiting attempt and every request made so far.
    void cancel() noexcept
    {
        requested.store (false, std::memory_order_relaxed);
        dueAt = -1.0;
    }

    bool isWaiting() const noexcept { return dueAt >= 0.0; }

    // True once per attempt, when its delay has passed; the requests that
    // came while it waited are answered by it.
    bool poll (double nowMs) noexcept
    {
        if (dueAt < 0.0)
        {
            if (requested.exchange (false, std::memory_order_acq_rel))
                dueAt = nowMs + delay;
            return false;
        }
        if (nowMs < dueAt)
            return false;
        dueAt = -1.0;
        requested.store (false, std::memory_order_relaxed);
        return true;
    }

private:
    const double delay;
    std::atomic<bool> requested { false };
    double dueAt = -1.0; // message thread
};
} // namespace zel
