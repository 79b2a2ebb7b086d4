#pragma once

// Drives JUCE's message queue by hand in tests (modal loops are off, so
// MessageManager::runDispatchLoopUntil is not available). Call from the thread
// that is JUCE's message thread.

#include "module/core/JuceInternals.h"

#include <atomic>
#include <functional>
#include <memory>

namespace zel::test
{
// Dispatches messages until the condition holds or the time runs out; true when it held.
inline bool runMessagesUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    for (;;)
    {
        if (condition())
            return true;
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return condition();
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
}

// Dispatches until every message posted before the call has run (JUCE's queue is
// first in, first out), within the bound; true when they all ran. For waiting on
// work a call left queued when nothing visible marks its end.
inline bool runMessagesPostedSoFar (int timeoutMs)
{
    auto ran = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([ran] { ran->store (true); });
    return runMessagesUntil ([&ran] { return ran->load(); }, timeoutMs);
}

// Dispatches whatever arrives during the given time: for measuring over a window
// or for checking that something does not happen, never for waiting on an event.
inline void runMessagesFor (int milliseconds)
{
    runMessagesUntil ([] { return false; }, milliseconds);
}
} // namespace zel::test
