/*
 * Passes sequences through two slots under one spin lock: set fills pending, tryAdopt swaps
 * pending with current, and the sequence just replaced therefore lands in pending. From there the
 * timer or the next set destroys it, after releasing the lock.
 */
#include "module/graph/RenderSequenceExchange.h"

namespace zel
{
RenderSequenceExchange::RenderSequenceExchange (std::function<void()> onTimerCallback)
    : onTimer (std::move (onTimerCallback))
{
    startTimer (500);
}

RenderSequenceExchange::~RenderSequenceExchange()
{
    stopTimer();
    current.reset();
    pending.reset();
}

void RenderSequenceExchange::set (std::unique_ptr<RenderSequence> s)
{
    std::unique_ptr<RenderSequence> old;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        old = std::move (pending);
        pending = std::move (s);
        newPending.store (true, std::memory_order_release);
    }
    old.reset();
}

bool RenderSequenceExchange::tryAdopt() noexcept
{
    if (! newPending.load (std::memory_order_acquire))
        return false;

    const juce::SpinLock::ScopedTryLockType sl (lock);
    if (! sl.isLocked() || ! newPending.load (std::memory_order_relaxed))
        return false;

    std::swap (pending, current);
    newPending.store (false, std::memory_order_relaxed);
    return true;
}

void RenderSequenceExchange::timerCallback()
{
    std::unique_ptr<RenderSequence> retired;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        // With the flag still raised, pending holds a sequence waiting to be adopted; once it is
        // lowered, whatever is there has been retired and can go.
        if (! newPending.load (std::memory_order_relaxed))
            retired = std::move (pending);
    }
    retired.reset();

    if (onTimer)
        onTimer();
}
} // namespace zel
