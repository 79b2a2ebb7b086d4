/*
 * Defers a callback to the message thread through one reusable, reference-counted message. A
 * trigger marks the work as pending and posts the message unless it is already queued; delivery
 * takes the pending mark and calls back only while the owner is alive.
 */
#include "module/graph/LockingAsyncUpdater.h"

namespace zel
{
// Outlives the updater while it sits in the message queue; the owner pointer
// is cleared under the lock when the updater goes away.
class LockingAsyncUpdater::Message final : public juce::CallbackMessage
{
public:
    explicit Message (std::function<void()> cb) : callback (std::move (cb)) {}

    void messageCallback() override
    {
        // Cleared before the pending mark is taken: a trigger arriving right after that exchange
        // must find the message free to post again. In the opposite order it would see it as still
        // queued, and its update would wait for a delivery that never comes.
        posted.store (false, std::memory_order_release);
        if (pending.exchange (false, std::memory_order_acq_rel) && alive.load (std::memory_order_acquire))
            callback();
    }

    void trigger()
    {
        if (pending.exchange (true, std::memory_order_acq_rel))
            return;

        const juce::SpinLock::ScopedLockType sl (lock);
        if (alive.load (std::memory_order_acquire) && ! posted.exchange (true, std::memory_order_acq_rel))
            if (! post())
                posted.store (false, std::memory_order_release);
    }

    void detach() noexcept
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        alive.store (false, std::memory_order_release);
        pending.store (false, std::memory_order_release);
    }

    std::function<void()> callback;
    juce::SpinLock lock;
    std::atomic<bool> pending { false };
    std::atomic<bool> posted { false };
    std::atomic<bool> alive { true };
};

LockingAsyncUpdater::LockingAsyncUpdater (std::function<void()> callback)
    : message (new Message (std::move (callback)))
{
}

LockingAsyncUpdater::~LockingAsyncUpdater()
{
    message->detach();
}

void LockingAsyncUpdater::triggerAsyncUpdate()
{
    message->trigger();
}
} // namespace zel
