// The device side's real-time paths in the steady state: once a SyncBuffer
// has taken both sides' formats, and once the MIDI queues exist, writing,
// reading, pushing and draining short messages neither allocate nor free on
// the thread that does them.

#include "module/devices/MidiMessageQueue.h"
#include "module/devices/MidiOutputQueue.h"
#include "module/devices/SyncBuffer.h"
#include "tests/support/RealtimeAllocations.h"
#include "tests/support/RealtimeBlockingLocks.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zel
{
namespace
{
    struct Planes
    {
        Planes (int channels, int frames)
            : data ((size_t) channels, std::vector<float> ((size_t) frames, 0.25f)), pointers ((size_t) channels)
        {
            for (size_t c = 0; c < data.size(); ++c)
                pointers[c] = data[c].data();
        }
        std::vector<std::vector<float>> data;
        std::vector<float*> pointers;
    };

    // The counter itself: a watched thread's vector is seen, an unwatched one is not.
    TEST (AllocationCounter, SeesOnlyWatchedThreads)
    {
        test::startCountingAllocations();
        std::vector<int> (16).swap (*std::make_unique<std::vector<int>>());
        EXPECT_EQ (test::stopCountingAllocations(), 0);

        {
            const test::ScopedWatch watch;
            test::startCountingAllocations();
            auto numbers = std::make_unique<std::vector<int>> (16);
            numbers.reset();
            EXPECT_EQ (test::stopCountingAllocations(), 4) << "two allocations and two frees";
        }
    }

    struct SyncCase
    {
        const char* name;
        bool configured; // formats given up front, or taken from the first blocks
        int writerChannels, writerBlock;
        double writerRate;
        int readerChannels, readerBlock;
        double readerRate;
    };

    class SyncBufferAllocation : public ::testing::TestWithParam<SyncCase>
    {
    };

    TEST_P (SyncBufferAllocation, SteadyWritesAndReadsTouchNoHeap)
    {
        const auto& c = GetParam();
        SyncBuffer buffer ("steady");
        if (c.configured)
            buffer.configure (c.writerChannels, c.writerBlock, c.writerRate);

        Planes in (c.writerChannels, c.writerBlock), out (c.readerChannels, c.readerBlock);
        // Both sides tick every 10 ms of their own audio, on one shared clock.
        const double period = c.writerBlock / c.writerRate;
        double now = 1.0;
        int delivered = 0;

        auto block = [&]
        {
            buffer.write (in.pointers.data(), c.writerChannels, c.writerBlock, c.writerRate, now);
            delivered += buffer.read (out.pointers.data(), c.readerChannels, c.readerBlock, c.readerRate, now) ? 1 : 0;
            now += period;
        };

        // Preparing (first read after the formats are known) and the first
        // fill may allocate.
        for (int i = 0; i < 50; ++i)
            block();
        ASSERT_TRUE (buffer.isPrepared());

        delivered = 0;
        int heapUses = 0, blockingLocks = 0;
        {
            const test::ScopedWatch watch;
            test::startCountingAllocations();
            test::startCountingBlockingLocks();
            for (int i = 0; i < 2000; ++i)
            {
                block();
                // Each side's thread asking for a restart once in a while.
                if (i % 500 == 499)
                    buffer.requestReset();
            }
            blockingLocks = test::stopCountingBlockingLocks();
            heapUses = test::stopCountingAllocations();
        }

        EXPECT_EQ (heapUses, 0);
        EXPECT_EQ (blockingLocks, 0);
        EXPECT_GT (delivered, 1900) << "the reads must have run the resampling path";
    }

    INSTANTIATE_TEST_SUITE_P (Formats, SyncBufferAllocation,
                              ::testing::Values (SyncCase { "SharedFormat", true, 2, 480, 48000.0, 2, 480, 48000.0 },
                                                 SyncCase { "RateChange", false, 2, 441, 44100.0, 2, 480, 48000.0 },
                                                 SyncCase { "FoldsWiderWriter", false, 8, 480, 48000.0, 2, 441, 44100.0 }),
                              [] (const auto& info) { return std::string (info.param.name); });

    juce::MidiMessage note (int number) { return juce::MidiMessage::noteOn (1, number, (juce::uint8) 100); }

    TEST (MidiQueueAllocation, ShortMessagesPassWithoutHeap)
    {
        MidiMessageQueue incoming (64);
        MidiOutputQueue outgoing (64);
        const juce::String device ("Keys");
        juce::MidiBuffer block;
        block.ensureSize (4096);
        std::vector<MidiOutputQueue::Entry> sent;
        sent.reserve (256);

        auto round = [&] (bool watched)
        {
            {
                test::watchThisThread (watched);
                // More than either queue holds, so the drop paths run too.
                for (int i = 0; i < 80; ++i)
                {
                    incoming.push (note (i), 0, device, {});
                    outgoing.push (note (i), device);
                }
                incoming.popInto (block, 512);
                block.clear();
                test::watchThisThread (false);
            }
            // The sender thread's side: not real-time, may allocate.
            outgoing.popAll (sent);
            sent.clear();
        };

        round (false);

        test::startCountingAllocations();
        for (int i = 0; i < 50; ++i)
            round (true);
        EXPECT_EQ (test::stopCountingAllocations(), 0);
        EXPECT_GT (incoming.getDroppedCount(), 0u);
        EXPECT_GT (outgoing.getDroppedCount(), 0u);
    }
} // namespace
} // namespace zel
