/*
 * Gates JUCE message dispatch from a Qt slot behind an atomic flag: once stop() sets it, nothing
 * here clears it, so a tick that still arrives does nothing.
 */
#include "MessagePump.h"

#include "Lifecycle.h"
#include "Log.h"

#include <juce_events/juce_events.h>

#include <QTimer>

namespace zel
{
MessagePump::MessagePump (QWidget*)
    : timer (new QTimer (this))
{
    logDebug ("MessagePump::ctor", "MessagePump constructor called");

    if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
        logWarning ("MessagePump::ctor", "JUCE MessageManager is not attached to the Qt main thread");
}

MessagePump::~MessagePump()
{
    logDebug ("MessagePump::dtor", "MessagePump destructor called");
    stop();
    // Deleting the child timer also takes it off this object's child list, so QObject's destructor
    // does not delete it again.
    delete timer;
    timer = nullptr;
}

void MessagePump::stop()
{
    stopping.store (true);

    if (timer != nullptr && timer->isActive())
        timer->stop();
}

void MessagePump::onTimeout()
{
    if (! stopping.load())
        dispatchMessages();
}
} // namespace zel
