#pragma once

#include "module/core/RuntimeCounters.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace zel
{
// Bounded queue of incoming MIDI messages: many producers, one consumer.
//
// Threading: any number of producers (the MIDI server's input threads, the
// client's owner through MidiClient::injectMidi) call push; they serialise on a
// spin lock held for one slot copy. Exactly one consumer thread at a time calls
// popInto or popAll and takes no lock. The slots are allocated once by the
// constructor; pushing a message of up to 8 bytes never allocates, a longer
// (sysex) message allocates its copy on the pushing thread. A full queue loses
// the message, counts it and returns false: nothing ever waits for the reader.
class MidiMessageQueue
{
public:
    struct Entry
    {
        juce::MidiMessage message;
        int samplePosition = 0;
        juce::String deviceName;
        // Always empty: no producer in the module knows a device's identifier at delivery.
        juce::String deviceIdentifier;
    };

    static constexpr int defaultCapacity = 65536;

    // A queue of capacity N holds at most N - 1 entries.
    explicit MidiMessageQueue (int capacity = defaultCapacity);

    // samplePosition 0 asks for the next arrival index, so that messages that
    // arrive between two drains land at increasing positions 0, 1, 2, ...
    bool push (const juce::MidiMessage& message, int samplePosition,
               const juce::String& deviceName, const juce::String& deviceIdentifier);

    // Adds every ready message to dest at its position clamped to the block
    // (0 .. numSamples - 1), in arrival order; dest is not cleared first.
    void popInto (juce::MidiBuffer& dest, int numSamples);

    // The same reading, appended to out (which grows once per call); the
    // device identifier of the copies is left empty.
    void popAll (std::vector<Entry>& out, int numSamples);

    // The same for at most maxCount of the oldest ready messages; the rest
    // stay queued for the next call.
    void popUpTo (std::vector<Entry>& out, int maxCount, int numSamples);

    // Counts messages a producer gave up on without offering them to push (the
    // rest of a buffer after the first one that did not fit).
    void noteDropped (int count) noexcept
    {
        if (count > 0)
        {
            dropped.fetch_add ((std::uint64_t) count, std::memory_order_relaxed);
            RuntimeCounters::noteDroppedMidi ((std::uint64_t) count);
        }
    }

    int getCapacity() const noexcept { return fifo.getTotalSize(); }
    int getNumReady() const noexcept { return fifo.getNumReady(); }

    // Messages lost to a full queue since construction; readable from any thread.
    std::uint64_t getDroppedCount() const noexcept { return dropped.load (std::memory_order_relaxed); }

private:
    template <typename Visitor>
    void readAll (int count, int numSamples, Visitor&& visit);

    juce::SpinLock writerLock;
    std::atomic<int> arrivalCounter { 0 };
    juce::AbstractFifo fifo;
    std::vector<Entry> entries;
    std::atomic<std::uint64_t> dropped { 0 };

    JUCE_DECLARE_NON_COPYABLE (MidiMessageQueue)
};
} // namespace zel
