#pragma once

#include <juce_events/juce_events.h>

// JUCE's message thread inside a CLAP host: the host's main thread runs no
// JUCE event loop, so this thread dispatches JUCE's messages (timers,
// asynchronous updates) for every plug-in instance of the library.
//
// Threading: created and destroyed by the library entry (host main thread),
// after JUCE's initialisation and before its shutdown. The constructor
// waits until the thread has taken over as JUCE's message thread; the
// destructor stops it and hands the message-thread role back to the caller.
class ClapMessageThread : private juce::Thread
{
public:
    ClapMessageThread();
    ~ClapMessageThread() override;

private:
    void run() override;

    juce::WaitableEvent started;
};
