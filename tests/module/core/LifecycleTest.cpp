// The module's lifecycle inside a Qt application, as OBS runs it: JUCE on the
// Qt main thread with its messages delivered by Qt's event loop, the pump made
// once, and a shut-down that leaves nothing behind, so that a later start works.

#include "tests/support/CapturedLog.h"
#include "harness/ObsHarness.h"

#include "module/core/Lifecycle.h"
#include "module/core/root/Subsystems.h"
#include "tests/support/ExpectLinesInOrder.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <thread>

using zel::Lifecycle;
using zel::test::CapturedLog;

namespace
{
bool dispatchFromAnotherThread()
{
    bool result = true;
    std::thread ([&] { result = zel::dispatchMessages(); }).join();
    return result;
}
} // namespace

TEST (Lifecycle, StartsStopsAndStartsAgainInOneProcess)
{
    CapturedLog log;
    auto& lifecycle = Lifecycle::getInstance();
    ASSERT_EQ (lifecycle.getState(), Lifecycle::idle);

    lifecycle.shutdown();
    EXPECT_TRUE (log.lines().empty()) << "shutdown in idle wrote " << log.lines().front();
    EXPECT_EQ (lifecycle.getState(), Lifecycle::idle);
    EXPECT_FALSE (zel::dispatchMessages());

    for (int round = 1; round <= 2; ++round)
    {
        SCOPED_TRACE ("start-up " + std::to_string (round));
        log.clear();

        ASSERT_TRUE (zel::create());
        EXPECT_TRUE (zel::isLifecycleReady());
        EXPECT_TRUE (juce::MessageManager::existsAndIsCurrentThread());

        // Delivered by Qt's event loop alone, also with the second JUCE instance.
        EXPECT_TRUE (zel::test::processEventsUntil ([] {
            return CapturedLog::count ("[Mirovane][LIFECYCLE] JUCE messages are delivered on the Qt main thread") == 1;
        }, 5000));

        EXPECT_TRUE (zel::startMessagePump (nullptr));
        EXPECT_TRUE (zel::startMessagePump (nullptr));
        EXPECT_EQ (log.count ("[Mirovane][MessagePump::ctor] MessagePump constructor called"), 1);
        EXPECT_EQ (log.count ("[Mirovane][Lifecycle.Internal] startMessagePump completed"), 1);
        EXPECT_EQ (log.count ("[Mirovane][Lifecycle.Internal] startMessagePump skipped: already running"), 1);
        EXPECT_EQ (log.count ("[Mirovane][LIFECYCLE] zel::startMessagePump completed"), 2);
        EXPECT_EQ (log.count ("JUCE MessageManager is not attached to the Qt main thread"), 0);

        EXPECT_TRUE (zel::dispatchMessages());
        EXPECT_FALSE (dispatchFromAnotherThread());

        // Posted but not yet delivered: the shut-down's own dispatch pass runs it.
        bool postedCallRan = false;
        juce::MessageManager::callAsync ([&] { postedCallRan = true; });

        log.clear();
        zel::destroy();
        EXPECT_TRUE (postedCallRan);
        EXPECT_FALSE (zel::isLifecycleReady());
        EXPECT_FALSE (zel::isLifecycleShuttingDown());
        EXPECT_EQ (lifecycle.getState(), Lifecycle::shutDown);
        EXPECT_EQ (juce::MessageManager::getInstanceWithoutCreating(), nullptr);
        EXPECT_FALSE (zel::dispatchMessages());
        zel::test::expectLinesInOrder (CapturedLog::lines(),
                                       { "[Mirovane][LIFECYCLE] zel::destroy begin",
                                         "[Mirovane][Lifecycle.Internal] shutdown begin",
                                         "[Mirovane][MessagePump::dtor] MessagePump destructor called",
                                         "[Mirovane][Lifecycle.Internal] shutdown completed",
                                         "[Mirovane][LIFECYCLE] zel::destroy completed" });

        log.clear();
        lifecycle.shutdown();
        EXPECT_TRUE (log.lines().empty()) << "shutdown when shut down wrote " << log.lines().front();
    }
}
