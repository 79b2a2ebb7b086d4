/*
 * Decides which thread dispatches JUCE's messages and moves that role between a private thread and
 * the host's main thread. The first attached client becomes the driver: its host gets JUCE's
 * descriptors and a timer, and calls back through onFd and onTimer. Further clients merely wait in
 * the list and inherit the registrations when the driver leaves. Stopping one dispatcher comes
 * before starting the other, so that two threads do not work on the queue at once.
 */
#include "keva/builds/clap/ClapEventLoop.h"

#include <algorithm>

namespace juce
{
// Defined by juce_events on Linux: dispatches one message of the event loop,
// returning false when there was none.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// The host's timer only sweeps up what the descriptors did not announce.
constexpr uint32_t sweepPeriodMs = 15;
// Bounds the time one timer call can hold the host's main thread when messages keep posting new
// ones; what is left waits for the next sweep.
constexpr int maxMessagesPerSweep = 256;

template <typename Extension>
const Extension* hostExtension (const clap_host_t* host, const char* id)
{
    return host != nullptr && host->get_extension != nullptr ? static_cast<const Extension*> (host->get_extension (host, id))
                                                             : nullptr;
}
} // namespace

ClapEventLoop::OwnThread::OwnThread() : juce::Thread ("KEVA message thread") {}

void ClapEventLoop::OwnThread::begin()
{
    // Clears any signal left from an earlier run, since the same object is started again after
    // each period of host driving.
    started.reset();
    startThread();
    started.wait (10000);
}

void ClapEventLoop::OwnThread::end()
{
    signalThreadShouldExit();
    stopThread (5000);
}

void ClapEventLoop::OwnThread::run()
{
    // Taking the role before signalling means that a caller woken by begin already sees this
    // thread as the message thread.
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    started.signal();

    while (! threadShouldExit())
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            wait (1);
}

ClapEventLoop::ClapEventLoop()
{
    ownThread.begin();
}

ClapEventLoop::~ClapEventLoop()
{
    if (! clients.empty())
    {
        // Needs clients.front() for the host to call, so it runs before the list is cleared.
        unregisterFromDriver();
        clients.clear();
    }
    if (listening)
        juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
    ownThread.end();
    // JUCE is shut down by the calling thread next, which therefore has to hold the role.
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}

bool ClapEventLoop::attach (const clap_host_t* host, const clap_plugin_t* plugin)
{
    Client client;
    client.host = host;
    client.plugin = plugin;
    client.fds = hostExtension<clap_host_posix_fd_support_t> (host, clapExtPosixFdSupport);
    client.timers = hostExtension<clap_host_timer_support_t> (host, clapExtTimerSupport);
    // A table lacking either function counts as no extension, so later code tests just the table
    // pointer.
    if (client.fds != nullptr && (client.fds->register_fd == nullptr || client.fds->unregister_fd == nullptr))
        client.fds = nullptr;
    if (client.timers != nullptr && (client.timers->register_timer == nullptr || client.timers->unregister_timer == nullptr))
        client.timers = nullptr;
    // Nothing has changed yet at this point, so a refused client needs no detach.
    if (client.fds == nullptr && client.timers == nullptr)
        return false;

    clients.push_back (client);
    // A driver is already registered; with clients A and B, B's host is asked for nothing until A
    // goes.
    if (clients.size() > 1)
        return true;

    // The first GUI in a host that can drive us: our thread stops and the
    // host's main thread becomes JUCE's message thread.
    if (ownThread.isThreadRunning())
        ownThread.end();
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    // The listener stays registered after the last client leaves and is removed by the destructor;
    // fdCallbacksChanged ignores calls while the list is empty.
    if (! listening)
    {
        juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
        listening = true;
    }
    registerWithDriver();
    return true;
}

void ClapEventLoop::detach (const clap_plugin_t* plugin)
{
    const auto found = std::find_if (clients.begin(), clients.end(), [&] (const Client& c) { return c.plugin == plugin; });
    if (found == clients.end())
        return;

    // Taken before the erase, which invalidates the iterator. With clients A, B and C, removing A
    // unregisters through A's host and registers through B's, while removing B leaves the
    // registrations alone.
    const auto wasDriver = found == clients.begin();
    if (wasDriver)
        unregisterFromDriver();
    clients.erase (found);

    if (! clients.empty())
    {
        if (wasDriver)
            registerWithDriver();
        return;
    }

    // Messages posted meanwhile stay queued for our thread.
    ownThread.begin();
}

void ClapEventLoop::onFd (int fd)
{
    // A late host callback can arrive after our own thread has taken the role back, and must not
    // run JUCE's callbacks on the wrong thread.
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
}

void ClapEventLoop::onTimer (clap_id id)
{
    if (id != timerId || ! juce::MessageManager::getInstance()->isThisTheMessageThread())
        return;
    for (int i = 0; i < maxMessagesPerSweep && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

void ClapEventLoop::registerWithDriver()
{
    if (clients.empty())
        return;
    const auto& driver = clients.front();
    if (driver.fds != nullptr)
    {
        // Remembers just the descriptors the host accepted, so that unregistering mirrors what was
        // registered.
        for (const auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
            if (driver.fds->register_fd (driver.host, fd, CLAP_POSIX_FD_READ | CLAP_POSIX_FD_ERROR))
                registeredFds.push_back (fd);
    }
    if (driver.timers != nullptr)
    {
        // If the host refuses the timer, timerId stays invalid and there is nothing to unregister
        // later.
        clap_id id = clapInvalidId;
        if (driver.timers->register_timer (driver.host, sweepPeriodMs, &id))
            timerId = id;
    }
}

void ClapEventLoop::unregisterFromDriver()
{
    if (clients.empty())
        return;
    const auto& driver = clients.front();
    if (driver.fds != nullptr)
        for (const auto fd : registeredFds)
            driver.fds->unregister_fd (driver.host, fd);
    registeredFds.clear();
    if (driver.timers != nullptr && timerId != clapInvalidId)
        driver.timers->unregister_timer (driver.host, timerId);
    timerId = clapInvalidId;
}

void ClapEventLoop::fdCallbacksChanged()
{
    // JUCE opened or closed a descriptor (the X connection, for instance):
    // the host watches exactly the current set.
    if (clients.empty() || clients.front().fds == nullptr)
        return;
    // Replaces the whole set instead of working out the difference; the timer does not depend on
    // descriptors and keeps running.
    const auto& driver = clients.front();
    for (const auto fd : registeredFds)
        driver.fds->unregister_fd (driver.host, fd);
    registeredFds.clear();
    for (const auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
        if (driver.fds->register_fd (driver.host, fd, CLAP_POSIX_FD_READ | CLAP_POSIX_FD_ERROR))
            registeredFds.push_back (fd);
}
