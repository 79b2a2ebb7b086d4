// The graph host's windows need JUCE's message thread and a display: the test
// thread is the message thread and drives its queue by hand; the worker pool
// is started here, as the module starts it, for the graphs the tests build.

#include "module/core/RealtimeThreadPool.h"
#include "tests/support/QuietXErrors.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        zel::test::ignoreXErrors();
        zel::RealtimeThreadPool::getInstance()->initialize (0);
        result = RUN_ALL_TESTS();
        zel::RealtimeThreadPool::deleteInstance();
    }
    return result;
}
