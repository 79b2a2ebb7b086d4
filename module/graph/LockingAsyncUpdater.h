#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

namespace zel
{
// Runs a callback on the message thread after a trigger from any thread, like
// juce::AsyncUpdater, but safe against the owner being destroyed while another
// thread triggers it: the trigger and the destructor meet under one short lock,
// so a message that was already posted finds the owner gone and does nothing.
//
// Threading contract:
// - triggerAsyncUpdate: any thread. Repeated triggers before the callback runs
//   post one message. The first trigger takes a short spin lock and posts a
//   preallocated message (JUCE's post may take the message queue's lock); later
//   triggers before delivery are one atomic exchange.
// - The callback only ever runs on the message thread.
// - Construction and destruction: message thread. Once the destructor has
//   returned the callback never runs again.
class LockingAsyncUpdater
{
public:
    explicit LockingAsyncUpdater (std::function<void()> callback);
    ~LockingAsyncUpdater();

    LockingAsyncUpdater (const LockingAsyncUpdater&) = delete;
    LockingAsyncUpdater& operator= (const LockingAsyncUpdater&) = delete;

    void triggerAsyncUpdate();

private:
    class Message;

    juce::ReferenceCountedObjectPtr<Message> message;
};
} // namespace zel
