// Settings that no property sheet offers, written the way scripts, remote
// control tools and scene collections write them, on a real libobs with the
// built module loaded: the audio stays finite, in range and as loud as the
// sound reading of the setting says, OBS's audio buffering does not grow, and
// good settings afterwards work again.

#include "SourceMixerFixture.h"

#include "harness/ObsModuleEnvironment.h"
#include "harness/TestAudioSource.h"

#include <gtest/gtest.h>

#include <obs-audio-controls.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

using namespace zel::test;

namespace
{
const bool environmentAdded = (::testing::AddGlobalTestEnvironment (new ObsModuleEnvironment (true)), true);

constexpr float feedLevel = 0.02f;

// A tenth of the expected level: tells -30 dB from silence and +30 dB from
// +20, and lets a block dropped by a loaded machine pass.
float near (float level) { return std::max (level * 0.1f, 1e-5f); }
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

using Change = std::function<void (obs_data_t*)>;

float dbToGain (double db) { return (float) std::pow (10.0, db / 20.0); }

// The lines libobs writes when it raises the audio buffering of the whole
// mix ("adding N milliseconds of audio buffering ... (source: name)") or gives
// up on a source's audio format, written since a mark. The test feeds are
// paced by a thread of their own, which a loaded machine can make late: the
// buffering OBS then adds for them is left out (it names the feed).
class LogMark
{
public:
    LogMark() : start (ObsModuleEnvironment::obs().log.lines().size()) {}

    std::string since (const char* text, const char* feed = nullptr) const
    {
        std::string found;
        const auto all = ObsModuleEnvironment::obs().log.lines();
        const auto feedTag = std::string ("(source: ") + (feed != nullptr ? feed : "") + ")";
        for (size_t i = start; i < all.size(); ++i)
            if (all[i].find (text) != std::string::npos && (feed == nullptr || all[i].find (feedTag) == std::string::npos))
                found += all[i] + "\n";
        return found;
    }

private:
    size_t start;
};

::testing::AssertionResult allSound (const std::vector<float>& samples)
{
    for (size_t i = 0; i < samples.size(); ++i)
        if (! std::isfinite (samples[i]) || std::abs (samples[i]) > 1.0f)
            return ::testing::AssertionFailure() << "sample " << i << " is " << samples[i];
    return ::testing::AssertionSuccess();
}

struct MixerCase
{
    const char* what;
    Change bad;
    float level; // the mean the mixer's first plane settles at, with the feed in slot 1
};

class MixerBadSettings : public ::testing::TestWithParam<MixerCase> {};

void PrintTo (const MixerCase& c, std::ostream* out) { *out << c.what; }

TEST_P (MixerBadSettings, PlaysAsTheRulesSayAndRecovers)
{
    const auto& param = GetParam();
    TestAudioSource feed ("bad-feed");
    Feeder feeder (feed, feedLevel);

    const LogMark mark;

    MixerOutput mixer ([&] (obs_data_t* s)
    {
        obs_data_set_string (s, "sidechain_source1", "bad-feed");
        param.bad (s);
    }, "bad-mixer");
    ASSERT_NE (mixer.get(), nullptr);

    EXPECT_TRUE (mixer.settlesAt (param.level, near (param.level)))
        << param.what << ": level " << mixer.recentLevel() << ", expected " << param.level;
    const auto from = mixer.recorded();
    EXPECT_TRUE (mixer.staysAt (param.level, 1500, near (param.level))) << param.what << ": level " << mixer.recentLevel();
    EXPECT_TRUE (allSound (mixer.samplesFrom (from))) << param.what;

    EXPECT_EQ (mark.since ("audio buffering", "bad-feed"), "") << param.what;
    EXPECT_EQ (mark.since ("resampler"), "") << param.what;

    // Good settings afterwards: slot 1 at -6 dB, Default layout, no other slot.
    mixer.update ([] (obs_data_t* s)
    {
        obs_data_set_int (s, "layout", 0);
        obs_data_set_double (s, "dB1", -6.0);
        obs_data_set_string (s, "sidechain_source2", "none");
    });
    EXPECT_TRUE (mixer.settlesAt (feedLevel * dbToGain (-6.0), near (feedLevel * dbToGain (-6.0)))) << param.what << ": level " << mixer.recentLevel();
}

INSTANTIATE_TEST_SUITE_P (SourceMixer, MixerBadSettings, ::testing::Values (
    MixerCase { "gain of 1e9 dB plays at the slider's +30 dB", [] (obs_data_t* s) { obs_data_set_double (s, "dB1", 1e9); },
                feedLevel * dbToGain (30.0) },
    MixerCase { "gain of -1e9 dB plays at the slider's -30 dB", [] (obs_data_t* s) { obs_data_set_double (s, "dB1", -1e9); },
                feedLevel * dbToGain (-30.0) },
    MixerCase { "infinite gain plays at the default 0 dB", [] (obs_data_t* s) { obs_data_set_double (s, "dB1", inf); }, feedLevel },
    MixerCase { "NaN gain plays at the default 0 dB", [] (obs_data_t* s) { obs_data_set_double (s, "dB1", nan); }, feedLevel },
    MixerCase { "gain as text plays at the default 0 dB", [] (obs_data_t* s) { obs_data_set_string (s, "dB1", "loud"); }, feedLevel },
    MixerCase { "gain as an object plays at the default 0 dB", [] (obs_data_t* s)
                {
                    auto* object = obs_data_create();
                    obs_data_set_double (object, "dB", 40.0);
                    obs_data_set_obj (s, "dB1", object);
                    obs_data_release (object);
                }, feedLevel },
    MixerCase { "layout 99 plays as Default", [] (obs_data_t* s) { obs_data_set_int (s, "layout", 99); }, feedLevel },
    MixerCase { "layout -5 plays as Default", [] (obs_data_t* s) { obs_data_set_int (s, "layout", -5); }, feedLevel },
    MixerCase { "layout 8, known to OBS but not offered, plays as Default", [] (obs_data_t* s) { obs_data_set_int (s, "layout", 8); },
                feedLevel },
    MixerCase { "layout 1.5 plays as Default", [] (obs_data_t* s) { obs_data_set_double (s, "layout", 1.5); }, feedLevel },
    MixerCase { "layout NaN plays as Default", [] (obs_data_t* s) { obs_data_set_double (s, "layout", nan); }, feedLevel },
    MixerCase { "layout as text plays as Default", [] (obs_data_t* s) { obs_data_set_string (s, "layout", "stereo"); }, feedLevel }));

TEST (MixerLoops, ASlotNamingItsOwnMixerIsRefusedAndLoggedOnce)
{
    TestAudioSource feed ("self-feed");
    Feeder feeder (feed, feedLevel);
    auto& log = ObsModuleEnvironment::obs().log;
    const int before = log.count ("'self-mixer' is this mixer itself; not bound");

    MixerOutput mixer ([] (obs_data_t* s)
    {
        obs_data_set_string (s, "sidechain_source1", "self-feed");
        obs_data_set_string (s, "sidechain_source2", "self-mixer");
    }, "self-mixer");

    EXPECT_TRUE (mixer.settlesAt (feedLevel, near (feedLevel))) << "level " << mixer.recentLevel();
    const auto from = mixer.recorded();
    // Longer than two lookup intervals: the slot is tried again, not logged again.
    EXPECT_TRUE (mixer.staysAt (feedLevel, 7000, near (feedLevel))) << "level " << mixer.recentLevel();
    EXPECT_TRUE (allSound (mixer.samplesFrom (from)));
    EXPECT_EQ (log.count ("'self-mixer' is this mixer itself; not bound") - before, 1);
}

TEST (MixerLoops, TwoMixersNamingEachOtherBindOnlyOneWay)
{
    TestAudioSource feed ("loop-feed");
    Feeder feeder (feed, feedLevel);
    auto& log = ObsModuleEnvironment::obs().log;
    const LogMark mark;
    const int before = log.count ("leads back to this mixer through other mixers; not bound");

    MixerOutput first ([] (obs_data_t* s)
    {
        obs_data_set_string (s, "sidechain_source1", "loop-feed");
        obs_data_set_string (s, "sidechain_source2", "loop-b");
    }, "loop-a");
    MixerOutput second ([] (obs_data_t* s) { obs_data_set_string (s, "sidechain_source1", "loop-a"); }, "loop-b");

    // Whichever binds first, the other is refused: "loop-a" carries the feed
    // once (directly, plus a silent or refused "loop-b"), "loop-b" either
    // nothing or "loop-a".
    EXPECT_TRUE (first.settlesAt (feedLevel, near (feedLevel))) << "level " << first.recentLevel();
    const auto fromFirst = first.recorded();
    const auto fromSecond = second.recorded();
    EXPECT_TRUE (first.staysAt (feedLevel, 7000, near (feedLevel))) << "level " << first.recentLevel();
    const float secondLevel = second.recentLevel();
    EXPECT_TRUE (std::abs (secondLevel) < near (feedLevel) || std::abs (secondLevel - feedLevel) < near (feedLevel)) << secondLevel;
    EXPECT_TRUE (allSound (first.samplesFrom (fromFirst)));
    EXPECT_TRUE (allSound (second.samplesFrom (fromSecond)));
    EXPECT_EQ (log.count ("leads back to this mixer through other mixers; not bound") - before, 1);
    EXPECT_EQ (mark.since ("audio buffering", "loop-feed"), "");

    // Breaking the loop lets the refused side bind: "loop-a" then carries the
    // feed directly and once more through "loop-b".
    second.update ([] (obs_data_t* s) { obs_data_set_string (s, "sidechain_source1", "none"); });
    first.update ([] (obs_data_t* s) { obs_data_set_string (s, "sidechain_source2", "none"); });
    second.update ([] (obs_data_t* s) { obs_data_set_string (s, "sidechain_source1", "loop-feed"); });
    first.update ([] (obs_data_t* s) { obs_data_set_string (s, "sidechain_source2", "loop-b"); });
    EXPECT_TRUE (first.settlesAt (2.0f * feedLevel, near (2.0f * feedLevel))) << "level " << first.recentLevel();
}

// The Delay filter on a test source: how far an impulse comes out delayed.
struct DelayCase
{
    const char* what;
    Change bad;
    int delayFrames; // at 48 kHz
};

class DelayBadSettings : public ::testing::TestWithParam<DelayCase> {};

void PrintTo (const DelayCase& c, std::ostream* out) { *out << c.what; }

// Whether the Delay filter has been prepared and has reached the delay it
// was last set to, as its "is_settled" procedure says.
bool isSettled (obs_source_t* filter)
{
    calldata_t call;
    calldata_init (&call);
    const bool settled = proc_handler_call (obs_source_get_proc_handler (filter), "is_settled", &call)
                      && calldata_bool (&call, "settled");
    calldata_free (&call);
    return settled;
}

// Pushes silence, with the module's timer let run between blocks, until the
// filter has prepared and any glide has ended (its timer can be late on a
// loaded machine, so this waits for the filter, within a bound), then an
// impulse, and returns where it comes out (-1: never), with every sample
// checked to be sound.
int measureDelay (TestAudioSource& source, obs_source_t* filter, int expectedFrames)
{
    constexpr int frames = 1024;
    // At least one block: a new setting reaches the filter with the next block.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    bool settled = false;
    while (! settled && std::chrono::steady_clock::now() < deadline)
    {
        source.push (constantBlock (2, frames));
        pumpQt (5);
        settled = isSettled (filter);
    }
    EXPECT_TRUE (settled) << "the delay did not settle within 30 s";

    source.startCapture();
    const int impulseAt = 3 * frames + 100;
    const int blocks = (impulseAt + expectedFrames) / frames + 4;
    for (int b = 0; b < blocks; ++b)
    {
        auto planes = constantBlock (2, frames);
        if (b == impulseAt / frames)
            for (auto& plane : planes)
                plane[(size_t) (impulseAt % frames)] = 0.5f;
        source.push (planes);
    }

    const auto out = source.captured();
    EXPECT_TRUE (allSound (out[0]));
    for (int i = 0; i < (int) out[0].size(); ++i)
        if (std::abs (out[0][(size_t) i]) > 0.25f)
            return i - impulseAt;
    return -1;
}

TEST_P (DelayBadSettings, DelaysAsTheRulesSayAndRecovers)
{
    const auto& param = GetParam();
    TestAudioSource source ("delay-bad-input");
    const LogMark mark;

    auto* settings = obs_data_create();
    param.bad (settings);
    auto* filter = obs_source_create ("mirovane_delay", "delay-bad", settings, nullptr);
    obs_data_release (settings);
    ASSERT_NE (filter, nullptr);
    obs_source_filter_add (source.get(), filter);

    EXPECT_EQ (measureDelay (source, filter, param.delayFrames), param.delayFrames) << param.what;

    auto* good = obs_data_create();
    obs_data_set_double (good, "ms", 100.0);
    obs_source_update (filter, good);
    obs_data_release (good);
    EXPECT_EQ (measureDelay (source, filter, 4800), 4800) << param.what << ": good settings afterwards";
    EXPECT_EQ (mark.since ("audio buffering", "delay-bad-input"), "") << param.what;

    obs_source_filter_remove (source.get(), filter);
    obs_source_release (filter);
}

INSTANTIATE_TEST_SUITE_P (Delay, DelayBadSettings, ::testing::Values (
    DelayCase { "1e12 ms plays at the slider's 10000 ms", [] (obs_data_t* s) { obs_data_set_double (s, "ms", 1e12); }, 480000 },
    DelayCase { "-5 ms plays at the slider's 0 ms", [] (obs_data_t* s) { obs_data_set_double (s, "ms", -5.0); }, 0 },
    DelayCase { "infinite ms plays at the default 0 ms", [] (obs_data_t* s) { obs_data_set_double (s, "ms", inf); }, 0 },
    DelayCase { "NaN ms plays at the default 0 ms", [] (obs_data_t* s) { obs_data_set_double (s, "ms", nan); }, 0 },
    DelayCase { "ms as text plays at the default 0 ms", [] (obs_data_t* s) { obs_data_set_string (s, "ms", "long"); }, 0 },
    DelayCase { "an integer ms is read as its number", [] (obs_data_t* s) { obs_data_set_int (s, "ms", 50); }, 2400 }));
} // namespace
