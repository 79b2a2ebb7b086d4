// The module's filters and sources on a real libobs, created and fed the way
// OBS does it, with the built module loaded.

#include "harness/ObsModuleEnvironment.h"
#include "harness/TestAudioSource.h"
#include "SourceMixerFixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <obs-audio-controls.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>

using zel::test::Feeder;
using zel::test::constantBlock;
using zel::test::TestAudioSource;
using zel::test::pumpQt;

namespace
{
// Creates the module's delay filter and source mixer by their ids in a running libobs and checks
// what they register and what they output. The delay is measured by pushing an impulse through a
// filtered source and finding it in the capture. The mixer runs on libobs's own threads, so its
// fixture records the output in a callback under a mutex, and the tests poll the mean level until
// it settles. The initializer here adds the environment while statics are set up, before the tests
// run; googletest then owns it.
const bool environmentAdded = (::testing::AddGlobalTestEnvironment (new zel::test::ObsModuleEnvironment), true);

// A missing property is recorded as a failure under its name, and the null is still returned, so a
// caller can assert before it reads further.
obs_property_t* property (obs_properties_t* props, const char* name)
{
    auto* p = obs_properties_get (props, name);
    EXPECT_NE (p, nullptr) << name;
    return p;
}
} // namespace

TEST (DelayFilterInObs, RegistersWithItsNamePropertiesAndDefaults)
{
    EXPECT_STREQ (obs_source_get_display_name ("mirovane_delay"), "Mirovane Delay");
    // libobs adds its own async flag to audio-only filters; no video flag.
    const auto flags = obs_get_source_output_flags ("mirovane_delay");
    EXPECT_NE (flags & OBS_SOURCE_AUDIO, 0u);
    EXPECT_EQ (flags & OBS_SOURCE_VIDEO, 0u);

    // The caller gets its own reference to the defaults and has to release it.
    auto* defaults = obs_get_source_defaults ("mirovane_delay");
    EXPECT_EQ (obs_data_get_double (defaults, "ms"), 0.0);
    obs_data_release (defaults);

    auto* props = obs_get_source_properties ("mirovane_delay");
    auto* ms = property (props, "ms");
    ASSERT_NE (ms, nullptr);
    EXPECT_STREQ (obs_property_description (ms), "Delay");
    EXPECT_EQ (obs_property_float_type (ms), OBS_NUMBER_SLIDER);
    EXPECT_EQ (obs_property_float_min (ms), 0.0);
    EXPECT_EQ (obs_property_float_max (ms), 10000.0);
    EXPECT_DOUBLE_EQ (obs_property_float_step (ms), 0.1);
    EXPECT_STREQ (obs_property_float_suffix (ms), " ms");
    // The properties own `ms`, so this must come after its last use.
    obs_properties_destroy (props);
}

// At 48 kHz, 100 ms are 4800 samples, so the impulse must come out exactly that much later on both
// channels.
TEST (DelayFilterInObs, DelaysASourceBySetTimeAfterPreparingAndGliding)
{
    constexpr int frames = 1024;
    TestAudioSource source ("delay-input");

    auto* settings = obs_data_create();
    obs_data_set_double (settings, "ms", 100.0);
    auto* filter = obs_source_create ("mirovane_delay", "delay", settings, nullptr);
    obs_data_release (settings);
    ASSERT_NE (filter, nullptr);
    obs_source_filter_add (source.get(), filter);

    // Silence until the filter has prepared and its 0.4 s glide has ended.
    for (int i = 0; i < 40; ++i)
    {
        // 40 blocks of 1024 are 40960 frames, about 0.85 s. The glide takes 19200 of them, which
        // leaves the rest for preparing.
        source.push (constantBlock (2, frames));
        pumpQt (15);
    }

    source.startCapture();
    // Frame 3172, which is 100 frames into the fourth block. Its delayed image is due at 7972,
    // well within the 12288 frames captured.
    const int impulseAt = 3 * frames + 100;
    for (int b = 0; b < 12; ++b)
    {
        auto planes = constantBlock (2, frames);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                if (b * frames + i == impulseAt)
                    planes[(size_t) c][(size_t) i] = 0.5f;
        source.push (planes);
    }

    const auto out = source.captured();
    ASSERT_EQ (out[0].size(), (size_t) 12 * frames);
    for (int c = 0; c < 2; ++c)
    {
        // Holds the first sample above half the impulse's height. It stays -1 when there is none,
        // which gives a difference of -3173 and fails the check below.
        int peak = -1;
        for (int i = 0; i < (int) out[(size_t) c].size(); ++i)
            if (std::abs (out[(size_t) c][(size_t) i]) > 0.25f)
            {
                peak = i;
                break;
            }
        EXPECT_EQ (peak - impulseAt, 4800) << "channel " << c;
    }

    // The filter leaves the source before the test gives up its own reference.
    obs_source_filter_remove (source.get(), filter);
    obs_source_release (filter);
}

namespace
{
// Holds a mixer with two slots, "mix-a" at 0 dB and "mix-b" at half level, and records what it
// puts out. Tests create sources under those names, or rename the slots through update().
class SourceMixerInObs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto* settings = obs_data_create();
        obs_data_set_string (settings, "sidechain_source1", "mix-a");
        obs_data_set_double (settings, "dB1", 0.0);
        obs_data_set_string (settings, "sidechain_source2", "mix-b");
        // The setting is in dB, so a factor of 0.5 goes in as about -6.02.
        obs_data_set_double (settings, "dB2", obs_mul_to_db (0.5f));
        mixer = obs_source_create ("mirovane_source_mixer", "mixer", settings, nullptr);
        obs_data_release (settings);
        ASSERT_NE (mixer, nullptr);
        obs_source_add_audio_capture_callback (mixer, &SourceMixerInObs::onMixerAudio, this);
    }

    void TearDown() override
    {
        // The callback is given `this`, so it has to be gone before the fixture is.
        obs_source_remove_audio_capture_callback (mixer, &SourceMixerInObs::onMixerAudio, this);
        obs_source_release (mixer);
    }

    // Called by libobs on its audio side while the test's thread reads the same vectors, so both
    // take the mutex.
    static void onMixerAudio (void* param, obs_source_t*, const audio_data* audio, bool)
    {
        auto* self = static_cast<SourceMixerInObs*> (param);
        const std::lock_guard<std::mutex> lock (self->mutex);
        auto* left = reinterpret_cast<const float*> (audio->data[0]);
        auto* right = reinterpret_cast<const float*> (audio->data[1]);
        for (uint32_t i = 0; i < audio->frames; ++i)
        {
            // A plane that was not supplied is recorded as NaN, which spoils the mean and so
            // cannot pass for silence.
            self->left.push_back (left != nullptr ? left[i] : NAN);
            self->right.push_back (right != nullptr ? right[i] : NAN);
        }
        self->blocks += 1;
    }

    // Waits (running Qt events) and returns the mixer's mean output level over
    // the last 200 ms of that time.
    float levelAfter (int ms)
    {
        // Pumps before taking the lock; holding it while waiting would keep the callback from
        // adding samples.
        pumpQt (ms);
        const std::lock_guard<std::mutex> lock (mutex);
        // 9600 samples are 200 ms at 48 kHz. The minimum keeps the start index from wrapping below
        // zero while fewer have been recorded.
        const size_t n = std::min<size_t> (left.size(), 9600);
        double sum = 0.0;
        for (size_t i = left.size() - n; i < left.size(); ++i)
            sum += left[i];
        // With nothing recorded the answer is NaN, so no comparison with an expected level
        // succeeds.
        return n > 0 ? (float) (sum / (double) n) : NAN;
    }

    // Waits at least `ms`, then on until the level is within `tolerance` of
    // `expected` (bounded): a loaded machine runs libobs's audio and video
    // threads late, so a change can take longer than `ms` to reach the output.
    float levelSettlingAt (float expected, float tolerance, int ms)
    {
        float level = levelAfter (ms);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        // Written as "not within" rather than "greater than", because a NaN level fails any
        // comparison and must keep the loop waiting.
        while (! (std::abs (level - expected) <= tolerance) && std::chrono::steady_clock::now() < deadline)
            level = levelAfter (100);
        return level;
    }

    // Edits the mixer's current settings, so keys that `change` does not touch keep their values,
    // then applies them. The getter adds a reference, which is released at the end.
    void update (const std::function<void (obs_data_t*)>& change)
    {
        auto* settings = obs_source_get_settings (mixer);
        change (settings);
        obs_source_update (mixer, settings);
        obs_data_release (settings);
    }

    obs_source_t* mixer = nullptr;
    std::mutex mutex;
    std::vector<float> left, right;
    int blocks = 0;
};
} // namespace

TEST (SourceMixerRecord, RegistersWithItsNamePropertiesAndDefaults)
{
    EXPECT_STREQ (obs_source_get_display_name ("mirovane_source_mixer"), "Mirovane Source Mixer");
    EXPECT_EQ (obs_get_source_output_flags ("mirovane_source_mixer"), (uint32_t) OBS_SOURCE_AUDIO);
    EXPECT_EQ (obs_source_get_icon_type ("mirovane_source_mixer"), OBS_ICON_TYPE_PROCESS_AUDIO_OUTPUT);

    auto* defaults = obs_get_source_defaults ("mirovane_source_mixer");
    // The defaults are there up to slot 100, although a new mixer shows properties for eight
    // slots, as checked below.
    for (int n : { 1, 50, 100 })
    {
        EXPECT_TRUE (obs_data_get_bool (defaults, ("post_fader" + std::to_string (n)).c_str()));
        EXPECT_FALSE (obs_data_get_bool (defaults, ("post_mute" + std::to_string (n)).c_str()));
    }
    obs_data_release (defaults);

    // Asks a live mixer for its properties, not the registered type, and creates it without
    // settings so that the defaults apply.
    auto* mixer = obs_source_create ("mirovane_source_mixer", "mixer-props", nullptr, nullptr);
    auto* props = obs_source_properties (mixer);
    auto* layout = property (props, "layout");
    ASSERT_NE (layout, nullptr);
    EXPECT_STREQ (obs_property_description (layout), "Output Channels");
    ASSERT_EQ (obs_property_list_item_count (layout), 3u);
    EXPECT_STREQ (obs_property_list_item_name (layout, 2), "Stereo");
    EXPECT_EQ (obs_property_list_item_int (layout, 2), 2);
    EXPECT_NE (obs_properties_get (props, "sidechain_source8"), nullptr);
    EXPECT_EQ (obs_properties_get (props, "sidechain_source9"), nullptr);
    auto* gain = property (props, "dB3");
    EXPECT_STREQ (obs_property_description (gain), "Gain 3");
    EXPECT_EQ (obs_property_float_min (gain), -30.0);
    EXPECT_EQ (obs_property_float_max (gain), 30.0);
    EXPECT_STREQ (obs_property_float_suffix (gain), " dB");
    auto* first = property (props, "sidechain_source1");
    // "none" is the value stored for a slot without a source; the late-source test writes it to
    // empty slot 2.
    EXPECT_STREQ (obs_property_list_item_string (first, 0), "none");
    EXPECT_STREQ (obs_property_list_item_name (first, 0), "None");
    obs_properties_destroy (props);
    obs_source_release (mixer);
}

// The expected sum starts at 0.25 + 0.5 * 0.125 = 0.3125. Halving b's fader gives 0.28125,
// ignoring the fader brings back 0.3125, and dropping a leaves 0.0625. These steps are far larger
// than the tolerance of 0.002, so one level cannot pass for another.
TEST_F (SourceMixerInObs, OutputsTheGainWeightedSumFollowingMuteAndFader)
{
    TestAudioSource a ("mix-a"), b ("mix-b");
    Feeder feedA (a, 0.25f), feedB (b, 0.125f);

    // Both slots bind at the next video tick and their buffers settle.
    EXPECT_NEAR (levelSettlingAt (0.25f + 0.5f * 0.125f, 2e-3f, 2500), 0.25f + 0.5f * 0.125f, 2e-3f);

    // Post-Fader (on by default) follows the fader.
    obs_source_set_volume (b.get(), 0.5f);
    EXPECT_NEAR (levelSettlingAt (0.25f + 0.5f * 0.5f * 0.125f, 2e-3f, 800), 0.25f + 0.5f * 0.5f * 0.125f, 2e-3f);
    update ([] (obs_data_t* s) { obs_data_set_bool (s, "post_fader2", false); });
    EXPECT_NEAR (levelSettlingAt (0.25f + 0.5f * 0.125f, 2e-3f, 800), 0.25f + 0.5f * 0.125f, 2e-3f);

    // Post-Mute off: a muted source is still mixed; on: it drops out.
    obs_source_set_muted (a.get(), true);
    // The level should not move here, so the 800 ms minimum wait matters: it gives a wrong drop
    // time to show.
    EXPECT_NEAR (levelSettlingAt (0.25f + 0.5f * 0.125f, 2e-3f, 800), 0.25f + 0.5f * 0.125f, 2e-3f);
    update ([] (obs_data_t* s) { obs_data_set_bool (s, "post_mute1", true); });
    EXPECT_NEAR (levelSettlingAt (0.5f * 0.125f, 2e-3f, 1000), 0.5f * 0.125f, 2e-3f);

    // Both planes are always supplied; "Mono" only changes the announced layout.
    const std::lock_guard<std::mutex> lock (mutex);
    // The callback is still adding samples, and a growing vector may move its storage, so the lock
    // is needed here too.
    EXPECT_FALSE (std::isnan (right.back()));
}

TEST_F (SourceMixerInObs, BindsASourceCreatedAfterTheSlotWithinThreeSeconds)
{
    // Slot 1 names a source that does not exist yet and slot 2 is emptied, so the mixer has to be
    // silent until the source appears.
    update ([] (obs_data_t* s)
    {
        obs_data_set_string (s, "sidechain_source1", "late-source");
        obs_data_set_string (s, "sidechain_source2", "none");
    });
    EXPECT_NEAR (levelAfter (500), 0.0f, 1e-6f);

    TestAudioSource late ("late-source");
    Feeder feed (late, 0.3f);
    const auto created = std::chrono::steady_clock::now();

    bool bound = false;
    // Each round pumps 100 ms and averages the last 200 ms, so a binding is noticed only after the
    // silence before it has left that window.
    while (! bound && std::chrono::steady_clock::now() - created < std::chrono::seconds (5))
        bound = std::abs (levelAfter (100) - 0.3f) < 2e-3f;

    EXPECT_TRUE (bound);
    // Three seconds for the binding itself, and 1.5 s on top for the averaging and for late
    // threads.
    EXPECT_LT (std::chrono::steady_clock::now() - created, std::chrono::milliseconds (3000 + 1500));
}
