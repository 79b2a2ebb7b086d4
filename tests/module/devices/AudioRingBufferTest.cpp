/*
 * These tests check a multichannel float ring between one writer and one reader: how much it
 * holds, what partial writes and reads do, and where its memory goes. Data enters through write,
 * or channel by channel through writeChannel, and leaves through readChannel. The last argument of
 * the channel-wise calls decides whether the position moves, so it is true only for the last
 * channel of a block. setSize comes before any transfer.
 */
#include "module/devices/AudioRingBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using zel::AudioRingBuffer;

// Gives count samples rising by one, so ramp (5, 11) is 11 to 15 and a lost, repeated or misplaced
// sample shows up as a wrong value.
std::vector<float> ramp (int count, float start)
{
    std::vector<float> v (static_cast<std::size_t> (count));
    for (int i = 0; i < count; ++i)
        v[static_cast<std::size_t> (i)] = start + static_cast<float> (i);
    return v;
}

TEST (AudioRingBufferTest, KeepsOneSlotEmptyAndWrapsAround)
{
    AudioRingBuffer ring;
    ring.setSize (2, 8);
    EXPECT_EQ (ring.getNumReady(), 0);
    EXPECT_EQ (ring.getNumFree(), 7);

    float next = 0.0f, expected = 0.0f;
    for (int lap = 0; lap < 5; ++lap)
    {
        // Channel 1 carries the same ramp 1000 higher, which exposes swapped channels. Ten frames
        // are offered and seven taken, so the next lap starts at the first value refused: 0 to 6,
        // then 7 to 13.
        auto a = ramp (10, next), b = ramp (10, next + 1000.0f);
        const float* src[] = { a.data(), b.data() };
        EXPECT_EQ (ring.write (src, 2, 10), 7) << "a ring of 8 holds 7";
        EXPECT_EQ (ring.getNumFree(), 0);
        // A full ring refuses new frames instead of overwriting unread ones.
        EXPECT_EQ (ring.write (src, 2, 1), 0);
        next += 7.0f;

        std::vector<float> outA (7), outB (7);
        ring.readChannel (outA.data(), 0, 7, false);
        ring.readChannel (outB.data(), 1, 7, true);
        for (int i = 0; i < 7; ++i)
        {
            ASSERT_EQ (outA[static_cast<std::size_t> (i)], expected + static_cast<float> (i));
            ASSERT_EQ (outB[static_cast<std::size_t> (i)], expected + 1000.0f + static_cast<float> (i));
        }
        expected += 7.0f;
        EXPECT_EQ (ring.getNumReady(), 0);

        // Shift the phase so the next lap wraps at another place.
        const float one[] = { 0.0f };
        const float* single[] = { one, one };
        ring.write (single, 2, 1);
        ring.advanceRead (1);
    }
}

TEST (AudioRingBufferTest, ChannelWiseAccessMovesOnlyWhenAsked)
{
    AudioRingBuffer ring;
    ring.setSize (2, 16);
    auto a = ramp (5, 1.0f), b = ramp (5, 11.0f);
    // Samples stored with false stay invisible to the reader. The count rises only with the second
    // call, when both channels are complete.
    ring.writeChannel (a.data(), 0, 5, false);
    EXPECT_EQ (ring.getNumReady(), 0);
    ring.writeChannel (b.data(), 1, 5, true);
    EXPECT_EQ (ring.getNumReady(), 5);

    std::vector<float> out (8, -1.0f);
    ring.readChannel (out.data(), 1, 8, false);
    EXPECT_EQ (out, (std::vector<float> { 11, 12, 13, 14, 15, -1, -1, -1 })) << "nothing written past what was ready";
    EXPECT_EQ (ring.getNumReady(), 5);

    // Out-of-range channels and empty requests are ignored.
    ring.writeChannel (a.data(), 2, 5, true);
    ring.readChannel (out.data(), -1, 5, true);
    ring.readChannel (out.data(), 0, 0, true);
    // The calls above asked to move a position, so an unchanged count shows that a rejected call
    // moves nothing either.
    EXPECT_EQ (ring.getNumReady(), 5);

    ring.reset();
    EXPECT_EQ (ring.getNumReady(), 0);
    ring.setSize (2, 16);
    EXPECT_EQ (ring.getNumFree(), 15);
}

// A write that brings fewer channels than the ring has must not leave an
// earlier lap's audio in the others.
TEST (AudioRingBufferTest, MissingSourceChannelsAreWrittenAsSilence)
{
    AudioRingBuffer ring;
    ring.setSize (2, 8);
    auto loud = std::vector<float> (6, 0.9f);
    const float* both[] = { loud.data(), loud.data() };
    ring.write (both, 2, 6);
    ring.advanceRead (6);

    // Six old frames and six new ones in eight slots mean that at least four slots are reused. The
    // right channel would play 0.9 there if the write skipped it.
    auto quiet = std::vector<float> (6, 0.1f);
    const float* one[] = { quiet.data() };
    ASSERT_EQ (ring.write (one, 1, 6), 6);

    // The right channel starts at -1, so the zeros found later must have come from the ring.
    std::vector<float> left (6), right (6, -1.0f);
    ring.readChannel (left.data(), 0, 6, false);
    ring.readChannel (right.data(), 1, 6, true);
    EXPECT_EQ (left, quiet);
    EXPECT_EQ (right, std::vector<float> (6, 0.0f));
}

TEST (AudioRingBufferTest, OneWriterAndOneReaderKeepTheSequenceWhole)
{
    AudioRingBuffer ring;
    ring.setSize (2, 64);
    // Floats hold whole numbers exactly up to 16777216, so each value below this total can be
    // compared for equality.
    constexpr int total = 200000;
    std::atomic<int> errors { 0 };

    std::thread writer ([&] {
        int next = 0;
        // Blocks of 13 and up to 17 share no factor with each other or with 64, so block edges
        // keep meeting the end of the ring at different places.
        std::vector<float> a (13), b (13);
        while (next < total)
        {
            const int n = std::min (13, total - next);
            for (int i = 0; i < n; ++i)
            {
                a[static_cast<std::size_t> (i)] = static_cast<float> (next + i);
                b[static_cast<std::size_t> (i)] = -static_cast<float> (next + i);
            }
            const float* src[] = { a.data(), b.data() };
            // The ring may take fewer than n frames, or none when full. Only accepted frames are
            // counted, and the next round builds the rest again.
            next += ring.write (src, 2, n);
        }
    });

    int expected = 0;
    std::vector<float> a (17), b (17);
    while (expected < total)
    {
        // The writer can only add to this count, so n frames stay readable for both channel reads
        // below.
        const int n = std::min (17, ring.getNumReady());
        if (n == 0)
            continue;
        // The position must not move yet: that would free the slots, and the writer could
        // overwrite channel 1 before it is copied.
        ring.readChannel (a.data(), 0, n, false);
        ring.readChannel (b.data(), 1, n, true);
        // Mismatches are counted, not asserted, because leaving the test early would destroy a
        // thread that is still joinable and end the program.
        for (int i = 0; i < n; ++i)
            if (a[static_cast<std::size_t> (i)] != static_cast<float> (expected + i) || b[static_cast<std::size_t> (i)] != -static_cast<float> (expected + i))
                errors.fetch_add (1);
        expected += n;
    }
    writer.join();
    EXPECT_EQ (errors.load(), 0);
}
// A ring comes and goes with its filter. Once the C allocator has freed one
// mapped block larger than a ring's channel (a video frame, say), it serves
// such blocks from its arenas, and a freed ring would stay there, resident,
// behind whatever was allocated after it. A ring's storage is the system's.
TEST (AudioRingBufferTest, AFreedRingLeavesNothingHeldByTheAllocator)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators keep no glibc arenas";
#else
    // The volatile pointer keeps the compiler from dropping the unused allocation.
    void* volatile frame = std::malloc (16 << 20);
    std::free (frame);

    const auto heldBefore = mallinfo2().fordblks;
    std::unique_ptr<char[]> allocatedAfter;
    {
        AudioRingBuffer ring;
        ring.setSize (2, 1048577);
        // This small block is allocated while the ring lives and outlasts it, so it can keep the
        // heap from shrinking over a ring freed below it.
        allocatedAfter = std::make_unique<char[]> (256);
    }
    const auto heldAfter = mallinfo2().fordblks;
    // Each channel needs about 4 MiB of floats, so a ring kept by the allocator would exceed the 1
    // MiB allowance clearly, while small unrelated changes stay under it.
    EXPECT_LT (heldAfter, heldBefore + ((std::size_t) 1 << 20)) << "bytes held free by the allocator: " << heldBefore << " -> " << heldAfter;
#endif
}
} // namespace
