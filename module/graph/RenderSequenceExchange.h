#pragma once

#include "module/graph/RenderSequence.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

namespace zel
{
// Hands render sequences from the message thread to the audio thread. The
// audio thread takes the newest one with a single try-lock per block and
// leaves the one it retired behind; the message thread frees retired
// sequences, so the audio thread never allocates or frees one.
//
// Threading contract: set, the timer callback and destruction run on the
// message thread, which may spin briefly on the lock. tryAdopt and getCurrent
// belong to the one thread that renders; tryAdopt never waits.
class RenderSequenceExchange : private juce::Timer
{
public:
    explicit RenderSequenceExchange (std::function<void()> onTimerCallback = {});
    ~RenderSequenceExchange() override;

    // Publishes s (null to make the audio thread drop its sequence).
    void set (std::unique_ptr<RenderSequence> s);

    // Adopts the newest sequence when the lock is free; true when it did.
    bool tryAdopt() noexcept;

    RenderSequence* getCurrent() const noexcept { return current.get(); }

private:
    // Frees a retired sequence when nothing new is waiting, then runs the
    // pruning callback.
    void timerCallback() override;

    juce::SpinLock lock;
    std::unique_ptr<RenderSequence> pending;
    std::unique_ptr<RenderSequence> current;
    std::function<void()> onTimer;
    // Changed only under the lock; tryAdopt reads it first without the lock,
    // so a block with nothing new to take costs no compare-and-swap.
    std::atomic<bool> newPending { false };
};
} // namespace zel
