#pragma once

// Drives JUCE's message queue by hand in tests (modal loops are off, so
// MessageManager::runDispatchLoopUntil is not available). Call from the thread
// that is JUCE's message thread.

#include "module/core/JuceInternals.h"

#include <functional>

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

// Dispatches whatever arrives during the given time.
inline void runMessagesFor (int milliseconds)
{
    runMessagesUntil ([] { return false; }, milliseconds);
}
} // namespace zel::test
