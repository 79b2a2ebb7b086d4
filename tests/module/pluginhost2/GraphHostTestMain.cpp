// The graph host's engine needs JUCE's message thread: the test thread is it,
// and tests drive its queue by hand. The worker pool is started here, as the
// module starts it.

#include "module/core/RealtimeThreadPool.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        zel::RealtimeThreadPool::getInstance()->initialize (0);
        result = RUN_ALL_TESTS();
        zel::RealtimeThreadPool::deleteInstance();
    }
    return result;
}
