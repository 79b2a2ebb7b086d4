/*
 * A ring of message slots with a fixed size, filled by producers under a spin lock and emptied by
 * one reader that does not take it. An event pushed at position 0 gets the next arrival number
 * instead, and each read that finds messages starts the numbering again at 0. The pop functions
 * all end in readAll, which clamps the positions to the block.
 */
#include "module/devices/MidiMessageQueue.h"
#include "module/core/RuntimeCounters.h"

#include <algorithm>

namespace zel
{
MidiMessageQueue::MidiMessageQueue (int capacity)
    : fifo (std::max (capacity, 1)),
      entries ((size_t) std::max (capacity, 1))
{
}

bool MidiMessageQueue::push (const juce::MidiMessage& message, int samplePosition,
                             const juce::String& deviceName, const juce::String& deviceIdentifier)
{
    // Held from the choice of the slot to finishedWrite(), because several threads may push and
    // the fifo allows for one writer at a time.
    const juce::SpinLock::ScopedLockType lock (writerLock);

    int start1, size1, start2, size2;
    fifo.prepareToWrite (1, start1, size1, start2, size2);
    const int index = size1 > 0 ? start1 : (size2 > 0 ? start2 : -1);
    if (index < 0)
    {
        dropped.fetch_add (1, std::memory_order_relaxed);
        RuntimeCounters::noteDroppedMidi();
        return false;
    }

    auto& slot = entries[(size_t) index];
    slot.message = message;
    // After three such arrivals since the last read, the next one gets 3. Another position is
    // stored as it is, even a negative one, and clamped when read.
    slot.samplePosition = samplePosition != 0 ? samplePosition
                                              : arrivalCounter.fetch_add (1, std::memory_order_relaxed);
    slot.deviceName = deviceName;
    slot.deviceIdentifier = deviceIdentifier;
    // Shows the slot to the reader, so it must be completely filled by now.
    fifo.finishedWrite (1);
    return true;
}

template <typename Visitor>
void MidiMessageQueue::readAll (int count, int numSamples, Visitor&& visit)
{
    int start1, size1, start2, size2;
    fifo.prepareToRead (count, start1, size1, start2, size2);
    const int n = size1 + size2;
    if (n == 0)
        return;

    // With 512 samples, position 600 becomes 511 and -5 becomes 0; below one sample everything
    // lands at 0.
    const int last = numSamples >= 1 ? numSamples - 1 : 0;
    auto visitRange = [&] (int start, int size)
    {
        for (int i = start; i < start + size; ++i)
        {
            const auto& slot = entries[(size_t) i];
            visit (slot, std::clamp (slot.samplePosition, 0, last));
        }
    };
    // The range is split where it wraps round the end of the entries; the first part holds the
    // older messages.
    visitRange (start1, size1);
    visitRange (start2, size2);

    // Only now may producers reuse the slots, so the visitor must have copied what it needs.
    fifo.finishedRead (n);
    // A producer that took an index between our count and this store keeps it
    // and lands, clamped, in the next block.
    arrivalCounter.store (0, std::memory_order_relaxed);
}

void MidiMessageQueue::popInto (juce::MidiBuffer& dest, int numSamples)
{
    readAll (fifo.getNumReady(), numSamples, [&dest] (const Entry& slot, int position)
    {
        dest.addEvent (slot.message, position);
    });
}

void MidiMessageQueue::popAll (std::vector<Entry>& out, int numSamples)
{
    popUpTo (out, fifo.getNumReady(), numSamples);
}

void MidiMessageQueue::popUpTo (std::vector<Entry>& out, int maxCount, int numSamples)
{
    // A limit of zero or less takes nothing and leaves the arrival numbering running.
    const int ready = std::min (fifo.getNumReady(), maxCount);
    if (ready <= 0)
        return;
    out.reserve (out.size() + (size_t) ready);
    readAll (ready, numSamples, [&out] (const Entry& slot, int position)
    {
        out.push_back ({ slot.message, position, slot.deviceName, {} });
    });
}
} // namespace zel
