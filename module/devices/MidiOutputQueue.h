#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace zel
{
// Bounded queue of outgoing MIDI messages: one producer, one consumer, no lock.
//
// Threading: one producer thread at a time (the client's owner, on its audio
// thread or on the message thread) calls push; the MIDI server's sender thread
// alone calls popAll. Slots are allocated once by the constructor. The consumer
// empties every slot it has read, so that a sysex copy or a device name is
// freed on the sender thread and never by a later push on the audio thread.
class MidiOutputQueue
{
public:
    struct Entry
    {
        juce::MidiMessage message;
        // Empty: every output the client subscribes; otherwise one device by name or key.
        juce::String targetDevice;
    };

    // A queue of capacity N holds at most N - 1 entries.
    explicit MidiOutputQueue (int capacity);

    bool push (const juce::MidiMessage& message, const juce::String& targetDevice);

    // Appends every ready entry, in queue order, to out (which grows once per call).
    void popAll (std::vector<Entry>& out);

    // Counts messages the producer discarded without offering them to push
    // (the rest of a buffer after the first one that did not fit).
    void noteDropped (int count) noexcept;

    int getCapacity() const noexcept { return fifo.getTotalSize(); }
    int getNumReady() const noexcept { return fifo.getNumReady(); }

    // Messages lost to a full queue since construction; readable from any thread.
    std::uint64_t getDroppedCount() const noexcept { return dropped.load (std::memory_order_relaxed); }

private:
    juce::AbstractFifo fifo;
    std::vector<Entry> entries;
    std::atomic<std::uint64_t> dropped { 0 };

    JUCE_DECLARE_NON_COPYABLE (MidiOutputQueue)
};
} // namespace zel
