#include "keva/builds/clap/ClapMessageThread.h"

namespace juce
{
// Defined by juce_events on Linux: dispatches one message of the event loop,
// returning false when there was none.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

ClapMessageThread::ClapMessageThread() : juce::Thread ("KEVA message thread")
{
    startThread();
    started.wait (10000);
}

ClapMessageThread::~ClapMessageThread()
{
    signalThreadShouldExit();
    stopThread (5000);
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}

void ClapMessageThread::run()
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    started.signal();

    while (! threadShouldExit())
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            wait (1);
}
