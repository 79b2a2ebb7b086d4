// ALSA's and JACK's library messages, routed: each kind reaches the module's
// log once, nothing reaches stderr, and the libraries' own handlers are back
// after stopRouting.

#include "AudioServerTestSupport.h"

#include "module/devices/LibraryMessages.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <gtest/gtest.h>

#include <string>

namespace zel::test
{
namespace
{
    // As ALSA's sources raise them (SNDERR), from two places in them.
    void messageFromPlaceA (int card) { snd_lib_error ("confmisc.c", 855, "parse_card", 0, "cannot find card '%d'", card); }
    void messageFromPlaceB() { snd_lib_error ("pcm.c", 2666, "snd_pcm_open_noupdate", -ENOENT, "Unknown PCM %s", "default"); }

    TEST (LibraryMessages, EachKindReachesTheLogOnceAndNothingReachesStderr)
    {
        LogCapture log;
        LibraryMessages::route();
        const auto kindsBefore = LibraryMessages::alsaKindsSeen();
        const auto jackKindsBefore = LibraryMessages::jackKindsSeen();
        const auto messagesBefore = LibraryMessages::alsaMessagesSeen();

        testing::internal::CaptureStderr();
        for (int scan = 0; scan < 20; ++scan)
        {
            messageFromPlaceA (0);
            messageFromPlaceB();
            // As libjack reports a server that is not there, numbers varying.
            jack_error_callback ("jack server is not running or cannot be started");
            jack_error_callback (("JackShmReadWritePtr::~JackShmReadWritePtr - Init not done for " + std::to_string (-scan) + ", skipping unlock").c_str());
        }
        const auto printed = testing::internal::GetCapturedStderr();
        LibraryMessages::drainToLog();

        EXPECT_EQ (printed, "") << "ALSA wrote to stderr";
        EXPECT_EQ (LibraryMessages::alsaMessagesSeen() - messagesBefore, 40);
        EXPECT_EQ (LibraryMessages::alsaKindsSeen() - kindsBefore, 2);
        EXPECT_EQ (log.count ("[ALSA] confmisc.c:855 (parse_card): cannot find card '0'"), 1);
        EXPECT_EQ (log.count ("[ALSA] pcm.c:2666 (snd_pcm_open_noupdate): Unknown PCM default: "), 1);
        EXPECT_EQ (LibraryMessages::jackKindsSeen() - jackKindsBefore, 2);
        EXPECT_EQ (log.count ("[JACK] jack server is not running or cannot be started"), 1);
        EXPECT_EQ (log.count ("[JACK] JackShmReadWritePtr::~JackShmReadWritePtr - Init not done for 0, skipping unlock"), 1);

        // ALSA's own handler back: the module's code is no longer called.
        LibraryMessages::stopRouting();
        testing::internal::CaptureStderr();
        messageFromPlaceA (1);
        jack_error_callback ("after the routing");
        const auto afterStop = testing::internal::GetCapturedStderr();
        EXPECT_EQ (LibraryMessages::alsaMessagesSeen() - messagesBefore, 40);
        EXPECT_NE (afterStop.find ("cannot find card '1'"), std::string::npos) << afterStop;
        EXPECT_NE (afterStop.find ("after the routing"), std::string::npos) << afterStop;
    }
} // namespace
} // namespace zel::test
