// OBS front-end events as the module handles them. JUCE is not running here, so
// every start of the update check shows as its own refusal line and nothing
// goes out to the network.

#include "tests/support/CapturedLog.h"

#include "module/core/root/FrontendEvents.h"

#include <juce_events/juce_events.h>
#include <obs-frontend-api.h>

#include <gtest/gtest.h>

using zel::test::CapturedLog;

// Walks one module through its life, including a second load, and checks the running totals after
// each event.
TEST (FrontendEvents, StartTheUpdateCheckOnlyOnTheFirstFinishedLoading)
{
    // Looks for the message manager without creating one. The refusal line counted below appears
    // because there is none.
    ASSERT_EQ (juce::MessageManager::getInstanceWithoutCreating(), nullptr);
    CapturedLog log;

    const auto updateChecks = [] { return CapturedLog::count ("[Mirovane][UpdateCheck] the update check requires the message thread"); };
    // There is no OBS main window here, so each attempt to fetch it leaves this line and can be
    // counted.
    const auto windowLookups = [] { return CapturedLog::count ("[Mirovane][UI] getQtMainWindowHandle: obs_frontend_get_main_window returned null"); };

    struct Step
    {
        const char* what;
        int event;            // -1: the module is loaded again
        // Totals since the test began, not per step: finished loading raises the checks from 0 to
        // 1, and a repeat leaves them at 1.
        int updateChecks;     // totals so far
        int windowLookups;
        bool exiting;
    };

    // Both theme changes and finished loading look up the window. The reset re-arms the update
    // check, so it reaches 2, and it also clears the exiting flag.
    const Step steps[] = {
        { "theme changed before loading finished", OBS_FRONTEND_EVENT_THEME_CHANGED,   0, 1, false },
        { "finished loading",                      OBS_FRONTEND_EVENT_FINISHED_LOADING, 1, 2, false },
        { "finished loading again",                OBS_FRONTEND_EVENT_FINISHED_LOADING, 1, 3, false },
        { "theme changed",                         OBS_FRONTEND_EVENT_THEME_CHANGED,   1, 4, false },
        { "an event the module ignores",           OBS_FRONTEND_EVENT_STREAMING_STARTED, 1, 4, false },
        { "exit",                                  OBS_FRONTEND_EVENT_EXIT,             1, 4, true },
        { "loaded again",                          -1,                                  1, 4, false },
        { "finished loading after the new load",   OBS_FRONTEND_EVENT_FINISHED_LOADING, 2, 5, false },
        { "scripting shutdown",                    OBS_FRONTEND_EVENT_SCRIPTING_SHUTDOWN, 2, 5, true },
    };

    // The module's state is global, so anything an earlier test left is cleared first.
    zel::frontend::resetForLoad();

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);

        if (step.event < 0)
            zel::frontend::resetForLoad();
        else
            zel::frontend::onFrontendEvent (step.event, nullptr);

        EXPECT_EQ (updateChecks(), step.updateChecks);
        EXPECT_EQ (windowLookups(), step.windowLookups);
        EXPECT_EQ (zel::frontend::isExiting(), step.exiting);
    }
}
