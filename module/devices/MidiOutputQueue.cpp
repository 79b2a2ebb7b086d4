/*
 * Passes outgoing MIDI from one producer to one consumer through a fixed ring of slots: the fifo
 * hands out indices, the entries vector holds the data. push fills a slot and then publishes it.
 * popAll moves the ready slots out and then releases them, so neither side touches a slot the
 * other still uses.
 */
#include "module/devices/MidiOutputQueue.h"
#include "module/core/RuntimeCounters.h"

#include <algorithm>
#include <utility>

namespace zel
{
MidiOutputQueue::MidiOutputQueue (int capacity)
    : fifo (std::max (capacity, 1))
{
    // With a capacity of 0 or less the fifo has size 1 and holds nothing, so push fails before it
    // could index the empty vector.
    if (capacity > 0)
        entries.resize ((size_t) capacity);
}

bool MidiOutputQueue::push (const juce::MidiMessage& message, const juce::String& targetDevice)
{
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
    slot.targetDevice = targetDevice;
    fifo.finishedWrite (1);
    return true;
}

void MidiOutputQueue::popAll (std::vector<Entry>& out)
{
    int start1, size1, start2, size2;
    // Entries that wrap come as two ranges: capacity 8, read position 6 and 4 ready give slots
    // 6-7, then 0-1.
    fifo.prepareToRead (fifo.getNumReady(), start1, size1, start2, size2);
    const int n = size1 + size2;
    if (n == 0)
        return;

    out.reserve (out.size() + (size_t) n);
    auto takeRange = [&] (int start, int size)
    {
        for (int i = start; i < start + size; ++i)
        {
            auto& slot = entries[(size_t) i];
            // Moving leaves the slot holding no heap data and no string reference.
            out.push_back ({ std::move (slot.message), std::move (slot.targetDevice) });
        }
    };
    takeRange (start1, size1);
    takeRange (start2, size2);
    fifo.finishedRead (n);
}

void MidiOutputQueue::noteDropped (int count) noexcept
{
    if (count > 0)
    {
        dropped.fetch_add ((std::uint64_t) count, std::memory_order_relaxed);
        RuntimeCounters::noteDroppedMidi ((std::uint64_t) count);
    }
}
} // namespace zel
