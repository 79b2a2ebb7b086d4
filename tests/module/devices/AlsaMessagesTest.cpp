// ALSA's library messages, routed: each kind reaches the module's log once,
// nothing reaches stderr, and ALSA's own handler is back after stopRouting.

#include "AudioServerTestSupport.h"

#include "module/devices/AlsaMessages.h"

#include <alsa/asoundlib.h>

#include <gtest/gtest.h>

namespace zel::test
{
namespace
{
    // As ALSA's sources raise them (SNDERR), from two places in them.
    void messageFromPlaceA (int card) { snd_lib_error ("confmisc.c", 855, "parse_card", 0, "cannot find card '%d'", card); }
    void messageFromPlaceB() { snd_lib_error ("pcm.c", 2666, "snd_pcm_open_noupdate", -ENOENT, "Unknown PCM %s", "default"); }

    TEST (AlsaMessages, EachKindReachesTheLogOnceAndNothingReachesStderr)
    {
        LogCapture log;
        AlsaMessages::route();
        const auto kindsBefore = AlsaMessages::kindsSeen();
        const auto messagesBefore = AlsaMessages::messagesSeen();

        testing::internal::CaptureStderr();
        for (int scan = 0; scan < 20; ++scan)
        {
            messageFromPlaceA (0);
            messageFromPlaceB();
        }
        const auto printed = testing::internal::GetCapturedStderr();
        AlsaMessages::drainToLog();

        EXPECT_EQ (printed, "") << "ALSA wrote to stderr";
        EXPECT_EQ (AlsaMessages::messagesSeen() - messagesBefore, 40);
        EXPECT_EQ (AlsaMessages::kindsSeen() - kindsBefore, 2);
        EXPECT_EQ (log.count ("[ALSA] confmisc.c:855 (parse_card): cannot find card '0'"), 1);
        EXPECT_EQ (log.count ("[ALSA] pcm.c:2666 (snd_pcm_open_noupdate): Unknown PCM default: "), 1);

        // ALSA's own handler back: the module's code is no longer called.
        AlsaMessages::stopRouting();
        testing::internal::CaptureStderr();
        messageFromPlaceA (1);
        const auto afterStop = testing::internal::GetCapturedStderr();
        EXPECT_EQ (AlsaMessages::messagesSeen() - messagesBefore, 40);
        EXPECT_NE (afterStop.find ("cannot find card '1'"), std::string::npos) << afterStop;
    }
} // namespace
} // namespace zel::test
