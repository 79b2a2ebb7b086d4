/*
 * Tests two fixed-capacity message queues: one hands incoming MIDI to a block-based reader, the
 * other carries outgoing MIDI together with a target device. A queue built with a capacity of n
 * holds n - 1 messages; a push beyond that returns false and raises the dropped count, and
 * draining makes room again. For the incoming queue, a drain also turns arrival order into sample
 * positions within the block. The threaded tests push from other threads while the test thread
 * drains, then check the order and that no message goes missing.
 */
#include "module/devices/MidiMessageQueue.h"
#include "module/devices/MidiOutputQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zel
{
namespace
{
juce::MidiMessage note (int number) { return juce::MidiMessage::noteOn (1, number, (juce::uint8) 100); }

// SysEx data bytes must stay below 128, since a set top bit marks a status byte; hence the modulo.
// createSysExMessage puts the F0 and F7 bytes around the body, so the raw size is length + 2.
juce::MidiMessage longSysex (int length)
{
    std::vector<juce::uint8> body ((size_t) length);
    for (int i = 0; i < length; ++i)
        body[(size_t) i] = (juce::uint8) (i % 128);
    return juce::MidiMessage::createSysExMessage (body.data(), length);
}

struct Placed
{
    int note;
    int position;
};

// Iterating a MidiBuffer gives the events by position, with those at the same position in the
// order they were added, so arrival order shows only where positions do not change it.
std::vector<Placed> drainInto (MidiMessageQueue& queue, int numSamples)
{
    juce::MidiBuffer buffer;
    queue.popInto (buffer, numSamples);
    std::vector<Placed> placed;
    for (const auto metadata : buffer)
        placed.push_back ({ metadata.getMessage().getNoteNumber(), metadata.samplePosition });
    return placed;
}

// Arrivals between two drains take positions 0, 1, 2, ... clamped to the block.
struct PlacementCase
{
    int messages;
    int numSamples;
};

class MidiMessageQueuePlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P (MidiMessageQueuePlacement, ArrivalsTakeIncreasingPositionsClampedToTheBlock)
{
    const auto [messages, numSamples] = GetParam();
    MidiMessageQueue queue (256);
    for (int i = 0; i < messages; ++i)
        ASSERT_TRUE (queue.push (note (i % 128), 0, "Keys", {}));

    const auto placed = drainInto (queue, numSamples);
    ASSERT_EQ ((int) placed.size(), messages);
    // A block of 0 samples has no valid index, so max keeps the limit at 0. With 100 messages and
    // 64 samples, messages 0 to 63 take their own index and 64 to 99 all land on 63.
    const int last = std::max (numSamples - 1, 0);
    for (int i = 0; i < messages; ++i)
    {
        EXPECT_EQ (placed[(size_t) i].note, i % 128) << "arrival order kept at " << i;
        EXPECT_EQ (placed[(size_t) i].position, std::min (i, last)) << "message " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (Blocks, MidiMessageQueuePlacement,
                          ::testing::Values (PlacementCase { 3, 64 },
                                             PlacementCase { 100, 64 },
                                             PlacementCase { 5, 0 },
                                             PlacementCase { 5, 1 }));

TEST (MidiMessageQueue, DrainRestartsTheArrivalIndexAndKeepsGivenPositions)
{
    MidiMessageQueue queue (16);
    queue.push (note (1), 0, {}, {});
    queue.push (note (2), 0, {}, {});
    EXPECT_EQ (drainInto (queue, 64).size(), 2u);

    // An explicit position stays; the next position-less arrival starts again at 0.
    queue.push (note (3), 10, {}, {});
    // Position 0 counts as no position given. The explicit 10 before it uses up no index and the
    // earlier drain reset the counter, so this one lands on 0 instead of 2.
    queue.push (note (4), 0, {}, {});
    // Past the end of a 64-sample block, so it is clamped to 63.
    queue.push (note (5), 200, {}, {});
    const auto placed = drainInto (queue, 64);   // the buffer orders events by position
    ASSERT_EQ (placed.size(), 3u);
    EXPECT_EQ (placed[0].note, 4);
    EXPECT_EQ (placed[0].position, 0);
    EXPECT_EQ (placed[1].note, 3);
    EXPECT_EQ (placed[1].position, 10);
    EXPECT_EQ (placed[2].note, 5);
    EXPECT_EQ (placed[2].position, 63);
}

TEST (MidiMessageQueue, EmptyDrainLeavesTheArrivalIndexRunning)
{
    MidiMessageQueue queue (16);
    // Two default entries are already there; draining an empty queue must neither clear nor extend
    // them.
    std::vector<MidiMessageQueue::Entry> out (2);
    queue.popAll (out, 64);
    EXPECT_EQ (out.size(), 2u);

    queue.push (note (1), 0, {}, {});
    juce::MidiBuffer empty;
    queue.popInto (empty, 64);                  // drains the one message
    queue.popInto (empty, 64);                  // nothing ready: counter untouched
    queue.push (note (2), 0, {}, {});
    EXPECT_EQ (drainInto (queue, 64)[0].position, 0);
}

TEST (MidiMessageQueue, PopAllAppendsWithNameAndWithoutIdentifier)
{
    MidiMessageQueue queue (16);
    queue.push (note (60), 0, "Keys", "hw:1,0");
    queue.push (note (61), 0, "Pads", "hw:2,0");

    // The entry already present stays at index 0, which is why the drained messages are checked at
    // 1 and 2.
    std::vector<MidiMessageQueue::Entry> out (1);
    queue.popAll (out, 64);
    ASSERT_EQ (out.size(), 3u);
    EXPECT_EQ (out[1].message.getNoteNumber(), 60);
    EXPECT_EQ (out[1].deviceName, "Keys");
    // The identifier was given to push, but popAll hands back only the name.
    EXPECT_TRUE (out[1].deviceIdentifier.isEmpty());
    EXPECT_EQ (out[2].samplePosition, 1);
    EXPECT_EQ (out[2].deviceName, "Pads");
    EXPECT_EQ (queue.getNumReady(), 0);
}

TEST (MidiMessageQueue, FullQueueDropsAndCounts)
{
    MidiMessageQueue queue (MidiMessageQueue::defaultCapacity);
    for (int i = 0; i < MidiMessageQueue::defaultCapacity - 1; ++i)
        ASSERT_TRUE (queue.push (note (i % 128), 0, {}, {})) << i;

    EXPECT_FALSE (queue.push (note (1), 0, {}, {}));
    EXPECT_FALSE (queue.push (note (2), 0, {}, {}));
    EXPECT_EQ (queue.getDroppedCount(), 2u);

    std::vector<MidiMessageQueue::Entry> out;
    queue.popAll (out, 4096);
    EXPECT_EQ ((int) out.size(), MidiMessageQueue::defaultCapacity - 1);
    EXPECT_TRUE (queue.push (note (3), 0, {}, {}));
    // The count is a running total: neither the drain nor the accepted push resets it.
    EXPECT_EQ (queue.getDroppedCount(), 2u);
}

TEST (MidiMessageQueue, WrapsAroundTheRingInOrder)
{
    // Three usable slots and fifteen messages force the ring to wrap several times; each round
    // empties the queue so that the next three fit.
    MidiMessageQueue queue (4);
    for (int round = 0; round < 5; ++round)
    {
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE (queue.push (note (round * 3 + i), 0, {}, {}));
        const auto placed = drainInto (queue, 64);
        ASSERT_EQ (placed.size(), 3u);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (placed[(size_t) i].note, round * 3 + i);
    }
}

TEST (MidiMessageQueue, SysexLongerThanAShortMessageSurvives)
{
    MidiMessageQueue queue (4);
    const auto sysex = longSysex (300);
    ASSERT_TRUE (queue.push (sysex, 0, {}, {}));
    ASSERT_TRUE (queue.push (note (1), 0, {}, {}));   // a short message after a long one in the ring

    std::vector<MidiMessageQueue::Entry> out;
    queue.popAll (out, 64);
    ASSERT_EQ (out.size(), 2u);
    ASSERT_EQ (out[0].message.getRawDataSize(), sysex.getRawDataSize());
    EXPECT_EQ (std::memcmp (out[0].message.getRawData(), sysex.getRawData(), (size_t) sysex.getRawDataSize()), 0);
    EXPECT_EQ (out[1].message.getNoteNumber(), 1);
}

// Several input threads push while the reader drains: every message arrives
// exactly once, each producer's messages in their order, and the losses are counted.
TEST (MidiMessageQueue, ProducersAndReaderAgreeOnEveryMessage)
{
    constexpr int producers = 4;
    constexpr int perProducer = 16000;   // below the 14-bit wrap
    // Far smaller than the 64000 messages sent, so pushes may fail. Their result is ignored
    // because the dropped count makes up the difference in the final sum.
    MidiMessageQueue queue (1024);
    std::atomic<int> running { producers };

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back ([&, p]
        {
            for (int i = 0; i < perProducer; ++i)
            {
                // Channel names the producer, the 14-bit pitch bend value the sequence number.
                queue.push (juce::MidiMessage::pitchWheel (p + 1, i), 0, "in", {});
            }
            running.fetch_sub (1);
        });

    std::vector<int> lastSeen (producers, -1);
    int received = 0;
    bool ordered = true;
    std::vector<MidiMessageQueue::Entry> out;
    for (;;)
    {
        // Read before draining: once it is true no producer can push any more, so an empty drain
        // after it proves the queue is exhausted. If it were read after draining, a message pushed
        // in between could be left behind.
        const bool finished = running.load() == 0;
        out.clear();
        queue.popAll (out, 4096);
        for (const auto& entry : out)
        {
            const int p = entry.message.getChannel() - 1;
            const int value = entry.message.getPitchWheelValue();
            // Greater than the last value rather than exactly one more, because drops leave gaps;
            // a repeated or reordered message still fails.
            ordered = ordered && value > lastSeen[(size_t) p];
            lastSeen[(size_t) p] = value;
            ++received;
        }
        if (finished && out.empty())
            break;
        std::this_thread::yield();
    }
    for (auto& t : threads)
        t.join();

    EXPECT_TRUE (ordered);
    EXPECT_EQ ((std::uint64_t) received + queue.getDroppedCount(), (std::uint64_t) producers * perProducer);
}

TEST (MidiOutputQueue, KeepsOrderAndTargetsAcrossTheRing)
{
    MidiOutputQueue queue (4);
    std::vector<MidiOutputQueue::Entry> out;
    for (int round = 0; round < 3; ++round)
    {
        ASSERT_TRUE (queue.push (note (round), {}));
        ASSERT_TRUE (queue.push (longSysex (40), "Synth"));
        ASSERT_TRUE (queue.push (note (round + 10), "hw:3,0"));
        // Three messages fill the ring, so this fourth is refused in each of the three rounds,
        // which gives the dropped count of 3 checked at the end.
        EXPECT_FALSE (queue.push (note (99), {}));
        // popAll appends and out is not cleared between rounds, so 3 rounds of 3 give 9 entries.
        queue.popAll (out);
    }
    ASSERT_EQ (out.size(), 9u);
    for (int round = 0; round < 3; ++round)
    {
        const auto* e = &out[(size_t) round * 3];
        EXPECT_EQ (e[0].message.getNoteNumber(), round);
        EXPECT_TRUE (e[0].targetDevice.isEmpty());
        EXPECT_EQ (e[1].message.getRawDataSize(), longSysex (40).getRawDataSize());
        EXPECT_EQ (e[1].targetDevice, "Synth");
        EXPECT_EQ (e[2].message.getNoteNumber(), round + 10);
        EXPECT_EQ (e[2].targetDevice, "hw:3,0");
    }
    EXPECT_EQ (queue.getDroppedCount(), 3u);
}

TEST (MidiOutputQueue, CapacityEdges)
{
    // With no capacity at all, pushes are refused and draining yields nothing.
    MidiOutputQueue none (0);
    EXPECT_FALSE (none.push (note (1), {}));
    std::vector<MidiOutputQueue::Entry> out;
    none.popAll (out);
    EXPECT_TRUE (out.empty());

    MidiOutputQueue queue (MidiMessageQueue::defaultCapacity);
    for (int i = 0; i < MidiMessageQueue::defaultCapacity - 1; ++i)
        ASSERT_TRUE (queue.push (note (i % 128), {}));
    EXPECT_FALSE (queue.push (note (0), {}));
    // Adds losses reported by the caller to the same total: 1 refused push + 4 = 5.
    queue.noteDropped (4);
    EXPECT_EQ (queue.getDroppedCount(), 5u);
}

TEST (MidiOutputQueue, ProducerAndSenderAgreeOnEveryMessage)
{
    constexpr int total = 50000;
    MidiOutputQueue queue (512);
    std::thread producer ([&]
    {
        // A refused push is retried until there is room, so every message gets through; refusals
        // may still raise the dropped count, so it is not compared here. Pitch bend holds 14 bits,
        // hence the sequence number wraps at 16384: message 20000 carries 3616.
        for (int i = 0; i < total; ++i)
            while (! queue.push (juce::MidiMessage::pitchWheel (1, i % 16384), i % 2 == 0 ? juce::String() : juce::String ("Out")))
                std::this_thread::yield();
    });

    int next = 0;
    bool ordered = true;
    std::vector<MidiOutputQueue::Entry> out;
    while (next < total)
    {
        out.clear();
        queue.popAll (out);
        for (const auto& entry : out)
        {
            // Without losses the match can be exact: the value must equal the wrapped sequence
            // number, and the target must be empty for even messages and set for odd ones.
            ordered = ordered && entry.message.getPitchWheelValue() == next % 16384
                              && entry.targetDevice.isEmpty() == (next % 2 == 0);
            ++next;
        }
        if (out.empty())
            std::this_thread::yield();
    }
    producer.join();
    EXPECT_TRUE (ordered);
    EXPECT_EQ (next, total);
}
} // namespace
} // namespace zel
