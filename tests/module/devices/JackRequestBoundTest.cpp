// A call made under a JackRequestBound that blocks on an answer that never
// comes (as libjack's read from a wedged JACK server) fails with EINTR soon
// after its bound; one that is answered in time is left alone.

#include "module/devices/JackRequestBound.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>

#include <unistd.h>

namespace zel::test
{
namespace
{
    struct Case
    {
        const char* name;
        bool answered; // the answer is there before the call reads it
        int expectedErrno;
        bool expectInterrupted;
    };

    TEST (JackRequestBound, AnUnansweredCallEndsAfterItsBoundAndAnAnsweredOneIsLeftAlone)
    {
        const Case cases[] = {
            { "answered in time", true, 0, false },
            { "never answered", false, EINTR, true },
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            int ends[2] {};
            ASSERT_EQ (::pipe (ends), 0);
            const char byte = 1;
            if (c.answered)
            {
                ASSERT_EQ (::write (ends[1], &byte, 1), 1);
            }
            const auto interruptionsBefore = JackRequestBound::interruptedCount();

            auto call = std::async (std::launch::async, [&]
            {
                const JackRequestBound bound (std::chrono::milliseconds (100));
                char got = 0;
                const int result = ::read (ends[0], &got, 1) < 0 ? errno : 0;
                return std::make_pair (result, bound.interrupted());
            });
            const bool returned = call.wait_for (std::chrono::seconds (20)) == std::future_status::ready;
            if (! returned)
            {
                EXPECT_EQ (::write (ends[1], &byte, 1), 1); // the test ends instead of hanging
            }
            EXPECT_TRUE (returned) << "the bound never interrupted the call";
            const auto [result, interrupted] = call.get();
            EXPECT_EQ (result, c.expectedErrno);
            EXPECT_EQ (interrupted, c.expectInterrupted);
            EXPECT_EQ (JackRequestBound::interruptedCount() - interruptionsBefore, c.expectInterrupted ? 1 : 0);
            ::close (ends[0]);
            ::close (ends[1]);
        }
    }
} // namespace
} // namespace zel::test
