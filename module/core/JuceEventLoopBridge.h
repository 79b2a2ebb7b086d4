#pragma once

#include "module/core/JuceInternals.h"

#include <QObject>

#include <map>
#include <memory>

class QSocketNotifier;

namespace zel
{
// On Linux JUCE delivers its messages (async calls, timers, async updaters, the
// X display connection) through file descriptors of its own event loop. Inside
// OBS nobody polls that loop, so this bridge puts one QSocketNotifier on every
// descriptor JUCE registers; Qt's event loop then runs JUCE's callbacks on the
// Qt main thread, which is JUCE's message thread. No polling, no timer.
//
// Threading: created, used and destroyed on the Qt main thread. JUCE may
// report descriptor changes from another thread; those are forwarded to the
// main thread as a queued call. Must be destroyed before JUCE's message
// manager, so that no notifier outlives its descriptor.
class JuceEventLoopBridge final : public QObject,
                                  private juce::LinuxEventLoopInternal::Listener
{
    Q_OBJECT

public:
    JuceEventLoopBridge();
    ~JuceEventLoopBridge() override;

    // Number of descriptors currently watched (for diagnostics and tests).
    int getWatchedDescriptorCount() const noexcept { return static_cast<int> (notifiers.size()); }

private:
    void fdCallbacksChanged() override;
    void synchronise();
    void dispatch (int fd);

    std::map<int, std::unique_ptr<QSocketNotifier>> notifiers;
};
} // namespace zel
