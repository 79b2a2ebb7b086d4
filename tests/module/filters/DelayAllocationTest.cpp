// The Delay on the audio thread: once prepared, processing blocks and moving
// the delay (so that the glide runs) allocate and free nothing.

#include "module/filters/Delay.h"
#include "tests/support/RealtimeAllocations.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <vector>

namespace zel
{
namespace
{
    TEST (DelayAllocation, PreparedProcessingTouchesNoHeap)
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        Delay delay;
        constexpr int channels = 2, frames = 480;
        constexpr double rate = 48000.0;

        std::vector<std::vector<float>> data (channels, std::vector<float> (frames, 0.5f));
        std::vector<float*> pointers { data[0].data(), data[1].data() };

        delay.process (pointers.data(), channels, frames, rate);
        delay.prepareIfNeeded();
        ASSERT_TRUE (delay.isPrepared());

        int heapUses = 0;
        {
            const test::ScopedWatch watch;
            test::startCountingAllocations();
            for (int i = 0; i < 500; ++i)
            {
                delay.setDelayMs ((float) (i % 50) * 20.0f);
                delay.process (pointers.data(), channels, frames, rate);
            }
            heapUses = test::stopCountingAllocations();
        }

        EXPECT_TRUE (delay.isPrepared());
        EXPECT_EQ (heapUses, 0);
    }
} // namespace
} // namespace zel
