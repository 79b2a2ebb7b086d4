#pragma once

#include "module/devices/MidiClientState.h"
#include "module/devices/MidiMessageQueue.h"
#include "module/devices/MidiOutputQueue.h"
#include "module/devices/SnapshotSlot.h"

#include <cstdint>
#include <vector>

namespace zel
{
// One subscriber of the MIDI server, held by every module object that takes
// MIDI in or sends it out. It owns an incoming queue, filled by the server's
// input threads, and an outgoing queue, drained by the server's sender thread.
//
// Threading contract:
// - Construction, destruction and setState run on the message thread (they
//   register with and reconfigure the server under its lock).
// - receiveMidi / receiveMessages: one reader thread, always the same (the
//   owner's audio thread, or the message thread for the MIDI control engine).
// - sendMidi / sendMidiTo: one producer thread at a time (the owner's audio
//   thread or the message thread). injectMidi: any thread.
// - None of these take the server lock or allocate for messages of up to 8
//   bytes; a full queue loses messages and counts them, it never blocks.
//   getState takes the server lock and may be called from any thread.
// The server keys a client by its address, so a client is neither copied nor moved.
class MidiClient
{
public:
    static constexpr int defaultCapacity = 65536;

    explicit MidiClient (int capacity = defaultCapacity);
    ~MidiClient();

    // sampleRate does not enter the result; arrivals since the last call are
    // placed at 0, 1, 2, ... of the block (see MidiMessageQueue).
    void receiveMidi (juce::MidiBuffer& dest, int numSamples, double sampleRate);
    // Moves at most maxCount of the oldest arrivals into out (placed at 0, 1,
    // 2, ... clamped to maxCount - 1); later ones stay queued.
    void receiveMessages (std::vector<MidiMessageQueue::Entry>& out, int maxCount, double sampleRate);

    // Queues every event for all of the client's outputs. At the first event
    // that does not fit, it and the rest of the buffer are lost (and counted).
    void sendMidi (const juce::MidiBuffer& buffer);
    // The same for one device, by name or key; an empty name queues nothing.
    void sendMidiTo (const juce::MidiBuffer& buffer, const juce::String& deviceName);

    // Adds the events to the incoming queue as if they had arrived; an event at
    // position 0 takes the next arrival index, the others keep their position.
    void injectMidi (const juce::MidiBuffer& buffer);

    void setState (const MidiClientState& state);
    MidiClientState getState() const;

    // Messages lost to a full queue since construction.
    std::uint64_t getDroppedIncomingCount() const noexcept;
    std::uint64_t getDroppedOutgoingCount() const noexcept;

private:
    void queueOutput (const juce::MidiBuffer& buffer, const juce::String& target);

    MidiClient* const identity;
    SnapshotSlot<MidiMessageQueue> incoming;
    SnapshotSlot<MidiOutputQueue> outgoing;

    JUCE_DECLARE_NON_COPYABLE (MidiClient)
    JUCE_DECLARE_NON_MOVEABLE (MidiClient)
};
} // namespace zel
