#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

class QWidget;

namespace juce { class ScopedJuceInitialiser_GUI; }

namespace zel
{
class JuceEventLoopBridge;
class MessagePump;

// Starts and stops JUCE inside OBS's Qt process: the Qt main thread becomes
// JUCE's message thread. The subsystems that run on JUCE start after it and
// stop before it (module/core/root/Subsystems.h).
//
// Threading: every operation runs on the OBS Qt main thread; the state is
// atomic so readiness can be asked from any thread.
class Lifecycle
{
public:
    enum State : int { idle = 0, initializing = 1, ready = 2, shuttingDown = 3, shutDown = 4 };

    static Lifecycle& getInstance();

    bool initialize();
    bool startMessagePump (QWidget* mainWindow);
    bool dispatchPendingMessages();
    void shutdown();

    int getState() const noexcept        { return state.load(); }
    bool isReady() const noexcept        { return getState() == ready; }
    bool isShuttingDown() const noexcept { return getState() == shuttingDown; }

    ~Lifecycle();

private:
    Lifecycle() = default;

    std::atomic<int> state { idle };
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInitialiser;
    std::unique_ptr<MessagePump> messagePump;
    std::unique_ptr<JuceEventLoopBridge> eventLoopBridge;
};

bool startMessagePump (QWidget* mainWindow);
bool dispatchMessages();
bool isLifecycleReady();
bool isLifecycleShuttingDown();
} // namespace zel

// The OBS main window's native handle (0 until known); also re-applies the OBS
// theme colours. Qt main thread only.
std::intptr_t getQtMainWindowHandle();
