/*
 * Mirrors JUCE's list of registered descriptors in a map of Qt notifiers and passes each
 * notifier's activation back to JUCE for that descriptor. Every change goes through one comparison
 * pass, run at once on the bridge's own thread and queued from others.
 */
#include "JuceEventLoopBridge.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>

namespace zel
{
JuceEventLoopBridge::JuceEventLoopBridge()
{
    // Listening starts before the first pass, so a descriptor registered in between is still
    // reported.
    juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
    synchronise();
}

JuceEventLoopBridge::~JuceEventLoopBridge()
{
    juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
    notifiers.clear();
}

void JuceEventLoopBridge::fdCallbacksChanged()
{
    if (QThread::currentThread() == thread())
    {
        synchronise();
        return;
    }

    // With the bridge as context, Qt drops the queued call if the bridge is destroyed first.
    QMetaObject::invokeMethod (this, [this] { synchronise(); }, Qt::QueuedConnection);
}

void JuceEventLoopBridge::synchronise()
{
    auto registered = juce::LinuxEventLoopInternal::getRegisteredFds();
    std::sort (registered.begin(), registered.end());

    for (auto it = notifiers.begin(); it != notifiers.end();)
    {
        if (! std::binary_search (registered.begin(), registered.end(), it->first))
        {
            // This may run inside the notifier's own signal (a callback that
            // unregisters its descriptor), so it is disabled now, freed later.
            it->second->setEnabled (false);
            it->second.release()->deleteLater();
            it = notifiers.erase (it);
        }
        else
            ++it;
    }

    // With 5 and 7 watched and 7 and 9 registered, 5 was dropped above, 7 keeps its notifier and 9
    // gets one.
    for (const auto fd : registered)
    {
        if (notifiers.count (fd) != 0)
            continue;

        auto notifier = std::make_unique<QSocketNotifier> (fd, QSocketNotifier::Read);
        QObject::connect (notifier.get(), &QSocketNotifier::activated, this, [this, fd] { dispatch (fd); });
        notifiers.emplace (fd, std::move (notifier));
    }
}

void JuceEventLoopBridge::dispatch (int fd)
{
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
}
} // namespace zel
