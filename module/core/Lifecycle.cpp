#include "Lifecycle.h"

#include "JuceEventLoopBridge.h"
#include "JuceInternals.h"
#include "Log.h"
#include "MessagePump.h"
#include "ObsTheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <QCoreApplication>
#include <QWidget>

#include <obs-frontend-api.h>

namespace zel
{
namespace
{
    constexpr const char* internalCategory = "Lifecycle.Internal";

    // One pass over JUCE's pending messages, the equivalent of a 0 ms dispatch
    // loop (modal loops are off, so runDispatchLoopUntil is not available).
    bool dispatchOnePass()
    {
        juce::dispatchNextMessageOnSystemQueue (true);
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        return mm != nullptr && ! mm->hasStopMessageBeenSent();
    }

    bool isMessageThread()
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        return mm != nullptr && mm->isThisTheMessageThread();
    }
} // namespace

Lifecycle& Lifecycle::getInstance()
{
    static Lifecycle instance;
    return instance;
}

Lifecycle::~Lifecycle()
{
    // Process exit without shutdown: release what is still held, quietly.
    eventLoopBridge.reset();
    messagePump.reset();
    juceInitialiser.reset();
}

bool Lifecycle::initialize()
{
    const auto current = state.load();

    if (current == ready)
    {
        logDebug (internalCategory, "initialize skipped: already ready");
        return true;
    }

    if (current == initializing || current == shuttingDown)
    {
        logWarning (internalCategory, "initialize rejected: lifecycle busy");
        return false;
    }

    state.store (initializing);
    logDebug (internalCategory, "initialize begin");

    // The module is a library inside OBS, not a JUCE application. On Linux
    // JUCE takes any application factory, even one that makes nothing, as the
    // sign of a standalone program and then replaces the process's SIGINT
    // handler with its own, which would keep OBS from shutting down on Ctrl+C.
    // So the factory stays empty, which tells JUCE the same thing.
    juce::JUCEApplicationBase::createInstance = nullptr;

    // The new initialiser exists before any previous one goes, so JUCE is not
    // shut down and started again in between.
    juceInitialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();

    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
    {
        mm->setCurrentThreadAsMessageThread();

        // Without a Qt application (a bare test program) nobody could run the
        // bridge's notifiers; such callers dispatch JUCE's queue themselves.
        if (QCoreApplication::instance() != nullptr && eventLoopBridge == nullptr)
            eventLoopBridge = std::make_unique<JuceEventLoopBridge>();

        state.store (ready);
        logDebug (internalCategory, "initialize completed");
        return true;
    }

    juceInitialiser.reset();
    state.store (idle);
    logError (internalCategory, "initialize failed: MessageManager unavailable");
    return false;
}

bool Lifecycle::startMessagePump (QWidget* mainWindow)
{
    if (! initialize())
    {
        logError (internalCategory, "startMessagePump failed: initialize failed");
        return false;
    }

    if (messagePump != nullptr)
    {
        logDebug (internalCategory, "startMessagePump skipped: already running");
        return true;
    }

    messagePump = std::make_unique<MessagePump> (mainWindow);
    logDebug (internalCategory, "startMessagePump completed");
    return true;
}

bool Lifecycle::dispatchPendingMessages()
{
    if (state.load() != ready || ! isMessageThread())
        return false;

    return dispatchOnePass();
}

void Lifecycle::shutdown()
{
    const auto current = state.load();

    if (current != initializing && current != ready && current != shuttingDown)
        return;

    state.store (shuttingDown);
    logDebug (internalCategory, "shutdown begin");

    if (messagePump != nullptr)
    {
        messagePump->stop();
        messagePump.reset();
    }

    // Messages already posted still run while JUCE is up.
    if (isMessageThread())
        dispatchOnePass();

    // The notifiers go before JUCE closes the descriptors they watch.
    eventLoopBridge.reset();
    juceInitialiser.reset();

    state.store (shutDown);
    logDebug (internalCategory, "shutdown completed");
}

bool startMessagePump (QWidget* mainWindow)
{
    if (Lifecycle::getInstance().startMessagePump (mainWindow))
    {
        logInfo ("LIFECYCLE", "zel::startMessagePump completed");
        return true;
    }

    logError ("LIFECYCLE", "zel::startMessagePump failed");
    return false;
}

bool dispatchMessages()          { return Lifecycle::getInstance().dispatchPendingMessages(); }
bool isLifecycleReady()          { return Lifecycle::getInstance().isReady(); }
bool isLifecycleShuttingDown()   { return Lifecycle::getInstance().isShuttingDown(); }
} // namespace zel

namespace
{
std::intptr_t mainWindowHandle = 0;
bool mainWindowHandleAttempted = false;
} // namespace

std::intptr_t getQtMainWindowHandle()
{
    if (! mainWindowHandleAttempted)
    {
        auto* window = static_cast<QWidget*> (obs_frontend_get_main_window());

        if (window == nullptr)
        {
            zel::logWarning ("UI", "getQtMainWindowHandle: obs_frontend_get_main_window returned null");
            return 0;
        }

        mainWindowHandle = static_cast<std::intptr_t> (window->winId());
        mainWindowHandleAttempted = true;

        if (mainWindowHandle != 0)
            zel::logDebug ("UI", "getQtMainWindowHandle: extracted native handle");
        else
            zel::logWarning ("UI", "getQtMainWindowHandle: failed to extract native handle");
    }

    zel::applyThemeColorsFromObsMainWindow();
    return mainWindowHandle;
}
