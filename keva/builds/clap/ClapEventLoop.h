#pragma once

#include "keva/builds/clap/ClapAbi.h"

#include <juce_events/juce_events.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <vector>

// JUCE's message loop inside a CLAP host, for every plug-in instance of the
// library. The host's main thread runs no JUCE event loop, so by default a
// thread of our own is JUCE's message thread and dispatches its messages
// (timers, asynchronous updates, X events). While a GUI is open in a host
// that offers posix-fd-support or timer-support, the host's main thread
// takes over that role: JUCE's file descriptors (its message queue, the X
// connection) are registered with the host, and the host's timer sweeps the
// queue; when the last such GUI closes, our own thread takes over again.
//
// Threading: created and destroyed by the library entry (host main thread)
// after JUCE's initialisation and before its shutdown; attach, detach and
// the fd and timer callbacks come from the host's main thread only. The
// constructor waits until our thread has become JUCE's message thread; the
// destructor stops it and hands the role back to the caller.
class ClapEventLoop : private juce::LinuxEventLoopInternal::Listener
{
public:
    ClapEventLoop();
    ~ClapEventLoop() override;

    // A GUI of `plugin` opens (host main thread). True when the host now
    // drives JUCE's messages on this thread; false when our own thread stays
    // the message thread (the host offers neither extension).
    bool attach (const clap_host_t* host, const clap_plugin_t* plugin);
    // The GUI of `plugin` has closed (host main thread).
    void detach (const clap_plugin_t* plugin);

    // From the plug-in's posix-fd-support and timer-support extensions.
    void onFd (int fd);
    void onTimer (clap_id timerId);

private:
    class OwnThread : public juce::Thread
    {
    public:
        OwnThread();
        void begin();
        void end();

    private:
        void run() override;
        juce::WaitableEvent started;
    };

    struct Client
    {
        const clap_host_t* host = nullptr;
        const clap_plugin_t* plugin = nullptr;
        const clap_host_posix_fd_support_t* fds = nullptr;
        const clap_host_timer_support_t* timers = nullptr;
    };

    void registerWithDriver();
    void unregisterFromDriver();
    void fdCallbacksChanged() override;

    OwnThread ownThread;
    std::vector<Client> clients; // clients.front() drives the loop
    std::vector<int> registeredFds;
    clap_id timerId = clapInvalidId;
    bool listening = false;
};
