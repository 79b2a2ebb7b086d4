// The device filters on a real libobs with the built module loaded: their
// records, the scene and volume queries over real scenes, the scene-following
// mute through the glue, the saved state, and creating many sources on the UI
// thread while the filters tick.

#include "harness/ObsModuleEnvironment.h"
#include "harness/TestAudioSource.h"
#include "SourceMixerFixture.h"

#include "module/filters/DeviceFilterGlue.h"
#include "module/filters/ObsSceneQueries.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using zel::test::TestAudioSource;
using zel::test::constantBlock;
using zel::test::pumpQt;

namespace
{
// Runs the tests against one libobs that they share in this process, started by the environment
// registered here during static initialisation, before main starts the tests; GoogleTest then owns
// that object. Some tests call the query functions directly with sources and scenes built for the
// purpose, others push audio through a filter and read what the source hands on. Output channel 0
// is state shared between them: a test that puts a scene there must clear it before it ends, or
// the next one sees a program scene it never set. References from libobs create, save and
// get-object calls are released by hand.
const bool environmentAdded = (::testing::AddGlobalTestEnvironment (new zel::test::ObsModuleEnvironment), true);

// Owns the one reference that obs_scene_create returns. Use it as a local and don't copy it,
// because a copy would release the same scene a second time. The pointers from source() and add()
// are borrowed and must not be released; the scene takes its own reference to what is added.
struct Scene
{
    explicit Scene (const char* name) : scene (obs_scene_create (name)) {}
    ~Scene() { obs_scene_release (scene); }
    obs_source_t* source() const { return obs_scene_get_source (scene); }
    obs_sceneitem_t* add (obs_source_t* s) const { return obs_scene_add (scene, s); }
    obs_scene_t* scene;
};

// Asks libobs by type id alone, so no filter instance exists while the defaults and properties are
// read.
TEST (DeviceFiltersInObs, RegisterWithTheirNamesPropertiesAndDefaults)
{
    struct Case
    {
        const char* id;
        const char* name;
        bool mixInput;
    };
    for (const auto& c : { Case { "mirovane_device_io", "Mirovane DeviceIo", true },
                           Case { "mirovane_device_io2", "Mirovane DeviceIo2", false } })
    {
        SCOPED_TRACE (c.id);
        EXPECT_STREQ (obs_source_get_display_name (c.id), c.name);
        EXPECT_NE (obs_get_source_output_flags (c.id) & OBS_SOURCE_AUDIO, 0u);

        // A new data object holding only defaults, which the getters fall back to because no user
        // value is set. The caller releases it.
        auto* defaults = obs_get_source_defaults (c.id);
        EXPECT_TRUE (obs_data_get_bool (defaults, "follow_scene"));
        EXPECT_FALSE (obs_data_get_bool (defaults, "follow_source_volume"));
        EXPECT_EQ (obs_data_get_double (defaults, "output_delay"), 0.0);
        // Tests whether a default exists, not what it is: obs_data_get_bool would give false both
        // for a key without a default and for a default of false.
        EXPECT_EQ (obs_data_has_default_value (defaults, "mix_input"), c.mixInput);
        obs_data_release (defaults);

        auto* props = obs_get_source_properties (c.id);
        // Collected in display order and compared as a whole, so a moved, extra or missing
        // property fails as well as a renamed one.
        std::vector<std::string> keys;
        for (auto* p = obs_properties_first (props); p != nullptr; obs_property_next (&p))
            keys.push_back (obs_property_name (p));
        std::vector<std::string> expected { "open_device_settings", "close_device_settings" };
        // The only difference between the two lists: mix_input sits between the buttons and the
        // follow options, giving eight keys for the first id and seven for the second.
        if (c.mixInput)
            expected.push_back ("mix_input");
        for (const char* k : { "follow_source_volume", "follow_scene", "input_gain", "output_gain", "output_delay" })
            expected.push_back (k);
        EXPECT_EQ (keys, expected);
        EXPECT_FALSE (obs_property_visible (obs_properties_get (props, "close_device_settings")));
        EXPECT_STREQ (obs_property_description (obs_properties_get (props, "follow_source_volume")), "Follow Source Volume/Mute");

        struct Slider
        {
            const char* key;
            const char* label;
            double min, max;
            const char* suffix;
        };
        for (const auto& s : { Slider { "input_gain", "Input Gain", -30.0, 30.0, " dB" },
                               Slider { "output_gain", "Output Gain", -30.0, 30.0, " dB" },
                               Slider { "output_delay", "Output Delay", 0.0, 10000.0, " ms" } })
        {
            auto* p = obs_properties_get (props, s.key);
            ASSERT_NE (p, nullptr) << s.key;
            EXPECT_STREQ (obs_property_description (p), s.label);
            // The limits are whole numbers and compare exactly. The step of 0.1 has no exact
            // binary form, hence the comparison with a small tolerance below.
            EXPECT_EQ (obs_property_float_min (p), s.min);
            EXPECT_EQ (obs_property_float_max (p), s.max);
            EXPECT_DOUBLE_EQ (obs_property_float_step (p), 0.1);
            EXPECT_STREQ (obs_property_float_suffix (p), s.suffix);
        }
        obs_properties_destroy (props);
    }
}

// Builds a small set of scenes, then asks the query twice over: with hand-made states, so that
// transitions can be posed without running one, and at the end with the state read from libobs
// itself.
TEST (DeviceFiltersInObs, SceneVisibilityFollowsWhatLibobsShows)
{
    TestAudioSource inProgram ("vis-program"), nested ("vis-nested"), hiddenItem ("vis-hidden-item"),
        groupOnly ("vis-group-only"), otherOnly ("vis-other"), both ("vis-both"), nowhere ("vis-nowhere");

    Scene program ("vis Program"), inner ("vis Inner"), other ("vis Other");
    program.add (inProgram.get());
    inner.add (nested.get());
    program.add (inner.source());
    // Only the item's visibility is switched off; the source remains a member of the scene, and
    // membership is what the query goes by.
    obs_sceneitem_set_visible (program.add (hiddenItem.get()), false);
    // Added to the program scene first and then moved into the group, which takes the item out of
    // the scene's own list. The query is then expected to treat the source like one that is in no
    // scene.
    auto* grouped = program.add (groupOnly.get());
    auto* group = obs_scene_add_group2 (program.scene, "vis Group", false);
    ASSERT_NE (group, nullptr);
    obs_sceneitem_group_add_item (group, grouped);
    other.add (otherOnly.get());
    program.add (both.get());
    other.add (both.get());

    // visible and hidden are both decided answers, where the query returns true. undecided means
    // it returns false and leaves the caller's variable alone.
    enum Answer { visible, hidden, undecided };
    struct Case
    {
        const char* what;
        obs_source_t* source;
        obs_source_t* programSource;
        obs_source_t* leaving;
        obs_source_t* entering;
        float t;
        Answer expected;
    };
    auto* P = program.source();
    auto* O = other.source();
    // Half way through a transition only the scene being entered counts: inProgram is in P but not
    // in O, so at t = 0.5 it is hidden although P is still the program. At 0.0005 and 0.9995 the
    // program scene decides instead, so with P as program otherOnly is hidden and inProgram
    // visible, whatever the entering scene holds. A source that is in no scene is never hidden.
    const Case cases[] = {
        { "in the program scene", inProgram.get(), P, nullptr, nullptr, 0.0f, visible },
        { "only in a nested scene of the program", nested.get(), P, nullptr, nullptr, 0.0f, visible },
        { "a hidden item still counts as shown", hiddenItem.get(), P, nullptr, nullptr, 0.0f, visible },
        { "inside a group only: in no scene", groupOnly.get(), P, nullptr, nullptr, 0.0f, visible },
        { "in no scene at all", nowhere.get(), P, nullptr, nullptr, 0.0f, visible },
        { "only in another scene", otherOnly.get(), P, nullptr, nullptr, 0.0f, hidden },
        { "in both scenes", both.get(), P, nullptr, nullptr, 0.0f, visible },
        { "transition half way: only in the scene being left", inProgram.get(), P, P, O, 0.5f, hidden },
        { "transition half way: in the scene being entered", otherOnly.get(), P, P, O, 0.5f, visible },
        { "transition half way: in both", both.get(), P, P, O, 0.5f, visible },
        { "transition barely started: the program decides", otherOnly.get(), P, P, O, 0.0005f, hidden },
        { "transition nearly over: the program decides", inProgram.get(), P, P, O, 0.9995f, visible },
        { "transition side not a scene: the program decides", inProgram.get(), P, P, otherOnly.get(), 0.5f, visible },
        { "no program scene", inProgram.get(), nullptr, nullptr, nullptr, 0.0f, undecided },
        { "program source is not a scene", inProgram.get(), both.get(), nullptr, nullptr, 0.0f, undecided },
        { "no source", nullptr, P, nullptr, nullptr, 0.0f, undecided },
        { "monitor-only source in the program: shown (its mute is the volume query's)", inProgram.get(), P, nullptr, nullptr, 0.0f, visible },
    };
    // Set before the loop, so every row that uses inProgram runs with it, not just the last one.
    // It must not change any scene answer.
    obs_source_set_monitoring_type (inProgram.get(), OBS_MONITORING_TYPE_MONITOR_ONLY);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const zel::ObsSceneState state (c.programSource, c.leaving, c.entering, c.t);
        // Both starting values are needed. With false alone, a query that never wrote its answer
        // would pass every visible row; with both, a decided row must overwrite the value and an
        // undecided one must keep it.
        for (const bool before : { false, true })
        {
            bool answer = before;
            const bool decided = zel::isSourceHiddenByScene (state, c.source, answer);
            EXPECT_EQ (decided, c.expected != undecided);
            EXPECT_EQ (answer, c.expected == undecided ? before : c.expected == hidden);
        }
    }
    obs_source_set_monitoring_type (inProgram.get(), OBS_MONITORING_TYPE_NONE);

    // What libobs shows itself: output channel 0.
    obs_set_output_source (0, O);
    {
        // Built without arguments, the state comes from libobs. Channel 0 now shows O, which does
        // not contain inProgram, so the source counts as hidden. The block ends the state before
        // the channel is cleared.
        const zel::ObsSceneState live;
        bool answer = false;
        EXPECT_TRUE (zel::isSourceHiddenByScene (live, inProgram.get(), answer));
        EXPECT_TRUE (answer);
    }
    // The channel belongs to the whole process and keeps its own reference to the scene's source,
    // so it is cleared before the scenes go away.
    obs_set_output_source (0, nullptr);
    obs_sceneitem_group_remove_item (group, grouped);
}

TEST (DeviceFiltersInObs, VolumeQueryCountsMonitorOnlyAsMuted)
{
    TestAudioSource source ("volume-query");
    struct Case
    {
        const char* what;
        float volume;
        bool muted;
        obs_monitoring_type monitoring;
        float expectedVolume;
        bool expectedMuted;
    };
    // Volume and mute are reported apart: a muted source still gives its volume of 1, and volume 0
    // does not set the mute. Of the monitoring types, only monitor-only adds a mute of its own.
    const Case cases[] = {
        { "half volume", 0.5f, false, OBS_MONITORING_TYPE_NONE, 0.5f, false },
        { "volume 0 is not muted", 0.0f, false, OBS_MONITORING_TYPE_NONE, 0.0f, false },
        { "muted", 1.0f, true, OBS_MONITORING_TYPE_NONE, 1.0f, true },
        { "monitor only is not heard", 1.0f, false, OBS_MONITORING_TYPE_MONITOR_ONLY, 1.0f, true },
        { "monitor and output is heard", 1.0f, false, OBS_MONITORING_TYPE_MONITOR_AND_OUTPUT, 1.0f, false },
    };
    // The rows share one source, so each sets all three values and nothing carries over from the
    // row before.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        obs_source_set_volume (source.get(), c.volume);
        obs_source_set_muted (source.get(), c.muted);
        obs_source_set_monitoring_type (source.get(), c.monitoring);
        zel::SourceVolumeState state;
        EXPECT_TRUE (zel::getSourceVolumeAndMute (source.get(), state));
        EXPECT_EQ (state.volume, c.expectedVolume);
        EXPECT_EQ (state.muted, c.expectedMuted);
    }
    // Starts from 3 to show that a failed query resets the volume to 1. This differs from the
    // scene query, which leaves its answer as it was when it cannot decide.
    zel::SourceVolumeState none;
    none.volume = 3.0f;
    EXPECT_FALSE (zel::getSourceVolumeAndMute (nullptr, none));
    EXPECT_EQ (none.volume, 1.0f);
    EXPECT_FALSE (none.muted);
    obs_source_set_monitoring_type (source.get(), OBS_MONITORING_TYPE_NONE);
}

// Mean of channel 0 over the last block captured.
float lastLevel (const TestAudioSource& source, int frames)
{
    const auto out = source.captured();
    // NaN fails every EXPECT_NEAR, so a source that has handed on too little audio cannot pass for
    // a silent one.
    if (out.empty() || out[0].size() < (size_t) frames)
        return NAN;
    double sum = 0.0;
    for (size_t i = out[0].size() - (size_t) frames; i < out[0].size(); ++i)
        sum += out[0][i];
    return (float) (sum / frames);
}

// Takes each filter through three states in turn, heard, muted by the scene and heard again, on
// the same source and without recreating the filter.
TEST (DeviceFiltersInObs, FollowingTheSceneMutesBothFiltersWhileTheSourceIsHidden)
{
    constexpr int frames = 1024;
    for (const char* id : { "mirovane_device_io", "mirovane_device_io2" })
    {
        SCOPED_TRACE (id);
        TestAudioSource source (std::string ("follow-") + id);
        auto* filter = obs_source_create (id, "device filter", nullptr, nullptr);
        ASSERT_NE (filter, nullptr);
        obs_source_filter_add (source.get(), filter);
        source.startCapture();

        // Pushes constant blocks and pumps the event loop between them, which gives libobs's tick
        // time to act. Only the last block is measured; with 40 blocks the 39 before it are time
        // for a fade to finish.
        auto levelAfter = [&] (int blocks) {
            for (int i = 0; i < blocks; ++i)
            {
                source.push (constantBlock (2, frames, 0.5f));
                pumpQt (20);
            }
            return lastLevel (source, frames);
        };

        // In no scene: known and not hidden, so heard (once the first tick
        // has ended the mute of the undecided state).
        EXPECT_NEAR (levelAfter (40), 0.5f, 1.0e-4f);

        // Only in a scene that is not shown: faded out.
        Scene elsewhere ("follow elsewhere"), shown ("follow shown");
        // The source is now in a scene, but channel 0 shows the other, empty one, so the answer
        // changes from not hidden to hidden.
        elsewhere.add (source.get());
        obs_set_output_source (0, shown.source());
        EXPECT_NEAR (levelAfter (40), 0.0f, 1.0e-4f);

        // Following switched off: heard at the next frames.
        auto* settings = obs_data_create();
        // Only the changed key is given: obs_source_update merges it into the filter's settings
        // and leaves the others as they are.
        obs_data_set_bool (settings, "follow_scene", false);
        obs_source_update (filter, settings);
        obs_data_release (settings);
        EXPECT_NEAR (levelAfter (40), 0.5f, 1.0e-4f);

        // Cleared before the scenes are destroyed at the end of this pass, and so that the second
        // filter also starts without a program scene.
        obs_set_output_source (0, nullptr);
        obs_source_filter_remove (source.get(), filter);
        // Adding the filter gave the source a reference of its own, which the removal drops. This
        // one is from obs_source_create.
        obs_source_release (filter);
    }
}

// The mute decision of the filters' video tick: only a source that is on a
// scene nobody sees mutes; a filter on no source has nothing to follow.
TEST (DeviceFiltersInObs, SceneFollowingMutesOnlyWhatTheScenesHide)
{
    TestAudioSource onShown ("decide-shown"), onHidden ("decide-hidden"), inNoScene ("decide-nowhere");
    Scene shown ("decide Shown"), other ("decide Other");
    shown.add (onShown.get());
    other.add (onHidden.get());
    obs_set_output_source (0, shown.source());

    struct Case
    {
        const char* what;
        bool following;
        obs_source_t* parent;
        bool muted, known;
    };
    // known tells "not hidden" from "nothing to go by": a source in no scene is known and unmuted,
    // while a filter that does not follow or has no parent is unknown and unmuted. Only the last
    // row mutes.
    for (const auto& c : { Case { "not following", false, onHidden.get(), false, false },
                           Case { "following, no parent", true, nullptr, false, false },
                           Case { "following, in no scene", true, inNoScene.get(), false, true },
                           Case { "following, in the program scene", true, onShown.get(), false, true },
                           Case { "following, only in another scene", true, onHidden.get(), true, true } })
    {
        SCOPED_TRACE (c.what);
        // A new object for each row, so no decision is carried over from the row before.
        zel::devicefilter::SceneFollow follow;
        EXPECT_EQ (follow.update (c.following, c.parent), c.muted);
        EXPECT_EQ (follow.known, c.known);
    }
    obs_set_output_source (0, nullptr);
}

TEST (DeviceFiltersInObs, StateTextIsSavedUnderTheSourceIdAndAppliedOnce)
{
    // Neither delay is the default of 0, so finding 250.0 or 120.0 in the saved text shows that
    // the given state was read and not just written out fresh.
    const std::string state2 = "<DeviceIo2State outputDelayMs=\"250.0\"><Subscriptions/></DeviceIo2State>";
    const std::string state1 = "<DEVICEIO_STATE outputDelayMs=\"120.0\"><DEVICESETUP deviceType=\"Hardware Audio\" "
                               "audioOutputDeviceName=\"\" audioInputDeviceName=\"\" audioDeviceInChans=\"0\" audioDeviceOutChans=\"0\"/></DEVICEIO_STATE>";
    struct Case
    {
        const char* id;
        const std::string* state;
        const char* expectedDelay;
    };
    for (const auto& c : { Case { "mirovane_device_io2", &state2, "outputDelayMs=\"250.0\"" },
                           Case { "mirovane_device_io", &state1, "outputDelayMs=\"120.0\"" } })
    {
        SCOPED_TRACE (c.id);
        auto* settings = obs_data_create();
        // The type id serves as the settings key too, so each filter finds its state under its own
        // name.
        obs_data_set_string (settings, c.id, c.state->c_str());
        auto* filter = obs_source_create (c.id, "saved filter", settings, nullptr);
        obs_data_release (settings);
        ASSERT_NE (filter, nullptr);

        auto* saved = obs_save_source (filter);
        auto* savedSettings = obs_data_get_obj (saved, "settings");
        // Copied into a string because the returned pointer belongs to the settings object, which
        // is released below.
        const std::string text = obs_data_get_string (savedSettings, c.id);
        EXPECT_NE (text.find (c.expectedDelay), std::string::npos) << text;
        obs_data_release (savedSettings);

        // Loading the saved form gives the same text again.
        auto* loaded = obs_load_source (saved);
        ASSERT_NE (loaded, nullptr);
        auto* again = obs_save_source (loaded);
        auto* againSettings = obs_data_get_obj (again, "settings");
        // Compared with the first saved text and not with the input, since the filter may write
        // the same state in another form. From then on saving and loading must not alter it.
        EXPECT_EQ (std::string (obs_data_get_string (againSettings, c.id)), text);
        obs_data_release (againSettings);
        obs_data_release (again);
        obs_data_release (saved);
        obs_source_release (loaded);
        obs_source_release (filter);
    }
}

TEST (DeviceFiltersInObs, CreatingManySourcesWhileDeviceFiltersTickFinishesInTime)
{
    // Ticking filters look at scenes under libobs's sources lock while the UI
    // thread creates sources and adds them to scenes: neither may wait for the other.
    Scene scene ("stress scene");
    obs_set_output_source (0, scene.source());
    std::vector<std::unique_ptr<TestAudioSource>> owners;
    std::vector<obs_source_t*> filters;
    // Alternates the types, two filters of each, on sources in the program scene, so that their
    // ticks have scenes to look through. owners and filters grow together and are matched by index
    // at the end.
    for (int i = 0; i < 4; ++i)
    {
        owners.push_back (std::make_unique<TestAudioSource> ("stress-owner-" + std::to_string (i)));
        scene.add (owners.back()->get());
        auto* f = obs_source_create (i % 2 == 0 ? "mirovane_device_io2" : "mirovane_device_io", "stress filter", nullptr, nullptr);
        obs_source_filter_add (owners.back()->get(), f);
        filters.push_back (f);
    }

    const auto start = std::chrono::steady_clock::now();
    // Keeps the references from obs_source_create, so the sources stay alive until the timing is
    // over.
    std::vector<obs_source_t*> created;
    for (int i = 0; i < 200; ++i)
    {
        auto* s = obs_source_create ("stagelink_test_audio", ("stress-" + std::to_string (i)).c_str(), nullptr, nullptr);
        ASSERT_NE (s, nullptr);
        scene.add (s);
        created.push_back (s);
        // Lets the event loop run at 0, 20 and so on up to 180, ten times in all, so that it is
        // not starved while the loop creates sources.
        if (i % 20 == 0)
            pumpQt (1);
    }
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    // Ten seconds for 200 sources is 50 ms each, wide enough for a loaded machine but not for
    // creation that keeps waiting on the ticks.
    EXPECT_LT (seconds, 10.0);
    std::printf ("200 sources created in %.2f s while device filters ticked\n", seconds);

    obs_set_output_source (0, nullptr);
    for (auto* s : created)
        obs_source_release (s);
    // Each filter is detached while its owner still exists; the owners go only when the test
    // returns.
    for (size_t i = 0; i < filters.size(); ++i)
    {
        obs_source_filter_remove (owners[i]->get(), filters[i]);
        obs_source_release (filters[i]);
    }
    pumpQt (50);
}
} // namespace
