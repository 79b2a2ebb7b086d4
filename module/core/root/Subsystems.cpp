#include "module/core/root/Subsystems.h"

#include "module/core/Lifecycle.h"
#include "module/core/Log.h"
#include "module/core/LookAndFeel.h"
#include "module/core/RealtimeThreadPool.h"
#include "module/core/RuntimeCountersLog.h"
#include "module/devices/AudioServer.h"
#include "module/devices/MidiServer.h"

#include <juce_events/juce_events.h>

#include <QCoreApplication>
#include <QThread>

#include <memory>

namespace zel
{
namespace
{
    // Lives on the message thread between create and the exit event (or destroy).
    std::unique_ptr<RuntimeCountersLog> countersLog;
}

bool create()
{
    logInfo ("LIFECYCLE", "zel::create begin");

    if (! Lifecycle::getInstance().initialize())
    {
        logError ("LIFECYCLE", "zel::create failed to initialize OBS JUCE lifecycle");
        return false;
    }

    // Built now, on the message thread, with any theme colours already known;
    // held only until the servers are up.
    auto lookAndFeel = LookAndFeel::getSharedInstance();

    // The servers and the pool report their own problems; none stops start-up.
    if (auto* midi = MidiServer::getInstance())
        midi->initialize();

    if (auto* audio = AudioServer::getInstance())
        audio->initialize (nullptr);

    if (auto* pool = RealtimeThreadPool::getInstance())
        pool->initialize (0);

    // Proves at every start-up that JUCE's messages reach the Qt main thread.
    juce::MessageManager::callAsync ([]
    {
        if (QCoreApplication::instance() != nullptr
            && QThread::currentThread() == QCoreApplication::instance()->thread())
            logInfo ("LIFECYCLE", "JUCE messages are delivered on the Qt main thread");
        else
            logWarning ("LIFECYCLE", "JUCE messages are delivered off the Qt main thread");
    });

    countersLog = std::make_unique<RuntimeCountersLog>();

    logInfo ("LIFECYCLE", "zel::create completed");
    lookAndFeel.reset();
    return true;
}

void stopPeriodicWork()
{
    logInfo ("LIFECYCLE", "OBS is exiting: device scans and timers stopped");

    // The totals of the whole session, once more before the timer goes.
    if (countersLog != nullptr)
    {
        logUnderrunEvents();
        logRuntimeCounters();
        logUnderrunTable();
    }
    countersLog.reset();

    if (auto* midi = MidiServer::getInstanceWithoutCreating())
        midi->stopPeriodicWork();

    if (auto* audio = AudioServer::getInstanceWithoutCreating())
        audio->stopPeriodicWork();
}

void destroy()
{
    logInfo ("LIFECYCLE", "zel::destroy begin");
    countersLog.reset();

    if (auto* midi = MidiServer::getInstance())
    {
        midi->shutdown();
        MidiServer::deleteInstance();
    }

    if (auto* audio = AudioServer::getInstance())
    {
        audio->shutdown();
        AudioServer::deleteInstance();
    }

    if (auto* pool = RealtimeThreadPool::getInstance())
    {
        pool->stop();
        RealtimeThreadPool::deleteInstance();
    }

    Lifecycle::getInstance().shutdown();
    logInfo ("LIFECYCLE", "zel::destroy completed");
}
} // namespace zel
