// Actions on OBS: scenes, studio mode, transitions and the T-bar, hotkeys,
// the bank/preset context, source mute and volume, media, and the mapping
// edits that check media targets.

#include "MidiControlFixture.h"

#include "harness/ObsHarness.h"
#include "tests/support/CapturedLog.h"

namespace zel::test
{
namespace
{
// Owns one OBS scene for as long as a test needs it: the constructor takes the reference that
// obs_scene_create returns and the destructor gives it back. A copy would hold the same pointer
// without a reference of its own, so pass it by reference.
struct Scene
{
    explicit Scene (const char* name) : scene (obs_scene_create (name)) {}
    ~Scene()
    {
        obs_source_remove (source());
        obs_scene_release (scene);
    }
    obs_source_t* source() const { return obs_scene_get_source (scene); }
    juce::String uuid() const { return obsx::getSourceIdentifier (source()); }
    obs_scene_t* scene;
};

class ObsActionsTest : public ControllerTest
{
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        // The list is emptied first so that it holds just A, B and C in this order. The stepping
        // test counts on it: C must be the last scene and A the first for the wrap-around.
        frontend->clearScenes();
        for (auto* s : { &a, &b, &c })
            frontend->addScene (s->source());
    }

    // Makes a mapping that selects a scene on note-on. With an empty uuid the name carries the
    // command, as with "Next Scene"; with a uuid that matches no scene the name serves as the
    // fallback for finding it.
    MidiControlMapping sceneMapping (int note, const juce::String& uuid, const juce::String& name)
    {
        auto m = makeMapping (actionScene, midiMessageNote, note, interactionTrigger);
        m.targetUuid = uuid;
        m.targetName = name;
        return m;
    }

    Scene a { "Scene A" }, b { "Scene B" }, c { "Scene C" };
};

TEST_F (ObsActionsTest, ScenesSwitchStepAndWrapAroundInProgramAndStudioMode)
{
    auto toB = sceneMapping (60, b.uuid(), "Scene B");
    auto next = sceneMapping (61, {}, "Next Scene");
    auto previous = sceneMapping (62, {}, "Previous Scene");
    setMappings ({ toB, next, previous });

    // Traced from here: note 60 selects B, note 61 steps to C, 61 again finds no scene after C and
    // goes to A, and 62 steps back from A to C. Note 61 is sent twice without a note-off, as a
    // trigger acts on each note-on.
    send (noteOn (60, 100));
    EXPECT_EQ (frontend->currentName(), "Scene B");
    send (noteOff (60));
    send (noteOn (61, 100));
    EXPECT_EQ (frontend->currentName(), "Scene C");
    send (noteOn (61, 100));
    EXPECT_EQ (frontend->currentName(), "Scene A") << "next wraps around at the end";
    send (noteOn (62, 100));
    EXPECT_EQ (frontend->currentName(), "Scene C") << "previous wraps around at the start";

    frontend->studioMode = true;
    // The preview is set to a scene other than the program so that the step shows where it starts:
    // next from the preview A gives B, while next from the program C would give A.
    frontend->setCurrentPreviewScene (a.source());
    send (noteOn (61, 100));
    EXPECT_EQ (frontend->previewName(), "Scene B") << "studio mode steps the preview";
    EXPECT_EQ (frontend->currentName(), "Scene C") << "the program stays";
}

TEST_F (ObsActionsTest, ASceneFoundByNameIsSwitchedToAndItsIdentifierStored)
{
    // The stored uuid matches none of the scenes, so the switch can work only through the name.
    // The uuid found that way replaces the stale one, both in the controller's list and in the
    // saved settings.
    auto byName = sceneMapping (60, "no-longer-there", "Scene C");
    setMappings ({ byName });
    send (noteOn (60, 100));
    EXPECT_EQ (frontend->currentName(), "Scene C");
    EXPECT_EQ (controller->getMappings().front().targetUuid, c.uuid());
    EXPECT_EQ (GlobalSettings::getMidiControlMappings().front().targetUuid, c.uuid()) << "persisted";
}

TEST_F (ObsActionsTest, TransitionsAndTheTBarOnlyInStudioMode)
{
    auto trigger = makeMapping (actionTransition, midiMessageNote, 70, interactionTrigger);
    trigger.targetName = "Fade";
    auto tbar = makeMapping (actionTransition, midiMessageCC, 9);
    tbar.targetName = "T-Bar";
    setMappings ({ trigger, tbar });

    send (noteOn (70, 100));
    send (cc (9, 64));
    EXPECT_EQ (frontend->transitions, 0);
    EXPECT_TRUE (frontend->tbarPositions.empty()) << "outside studio mode nothing moves";

    frontend->studioMode = true;
    send (noteOn (70, 100));
    EXPECT_EQ (frontend->transitions, 1);

    send (cc (9, 64));
    send (cc (9, 127));
    // The control's 0 to 127 is spread over 0 to 1023 and rounded: 64 / 127 * 1023 is 515.5 and
    // gives 516, and 127 gives 1023.
    EXPECT_EQ (frontend->tbarPositions, (std::vector<int> { (int) std::lround (64 / 127.0 * 1023), 1023 }));

    // The front end reports the T-bar at its end: it is synchronised and released.
    frontend->sendEvent (OBS_FRONTEND_EVENT_TBAR_VALUE_CHANGED);
    EXPECT_EQ (frontend->tbarSyncs, std::vector<int> { 1023 });
    EXPECT_EQ (frontend->tbarReleases, 1);

    // The T-bar was released at the top, so writing 64 would make it jump. The mapping waits until
    // the control has been at 0, after which 32 is written as 258.
    send (cc (9, 64));
    EXPECT_EQ (frontend->tbarPositions.size(), 2u) << "ignored until the control comes back";
    send (cc (9, 0));
    send (cc (9, 32));
    EXPECT_EQ (frontend->tbarPositions.back(), (int) std::lround (32 / 127.0 * 1023)) << "in control again";

    frontend->studioMode = false;
    const int releases = frontend->tbarReleases;
    send (cc (9, 40));
    EXPECT_EQ (frontend->tbarReleases, releases + 1) << "a held T-bar is let go outside studio mode";
}

TEST_F (ObsActionsTest, AFailedTBarSyncIsLoggedAndOBSKeepsRunning)
{
    CapturedLog log;
    auto tbar = makeMapping (actionTransition, midiMessageCC, 9);
    tbar.targetName = "T-Bar";
    setMappings ({ tbar });
    frontend->studioMode = true;
    frontend->tbarSyncWorks = false;

    send (cc (9, 127));
    frontend->sendEvent (OBS_FRONTEND_EVENT_TBAR_VALUE_CHANGED);
    EXPECT_EQ (CapturedLog::count ("failed to synchronize OBS TBar slider before release for mapping "
                                   + tbar.mappingId.toStdString()), 1);
    EXPECT_EQ (frontend->tbarReleases, 0) << "not released after a failed sync";

    // Unlike after a successful release, the control need not return to 0 first: 64 is written at
    // once as 516.
    send (cc (9, 64));
    EXPECT_EQ (frontend->tbarPositions.back(), (int) std::lround (64 / 127.0 * 1023)) << "the mapping goes on";
}

TEST_F (ObsActionsTest, SourceMuteAndVolumeWithScopeAndPickup)
{
    Source mic (testInputId, "Mic");
    Source elsewhere (testInputId, "Elsewhere");
    obs_scene_add (a.scene, mic.source);
    obs_scene_add (b.scene, elsewhere.source);
    frontend->setCurrentScene (a.source());

    auto mute = makeMapping (actionSource, midiMessageNote, 40, interactionToggle);
    mute.targetUuid = mic.uuid();
    mute.targetLayerToken = makeSourceActionToken (sourceActionMute);
    auto muteElsewhere = mute;
    muteElsewhere.mappingId = createMappingId();
    muteElsewhere.data1 = 41;
    muteElsewhere.targetUuid = elsewhere.uuid();
    auto volume = makeMapping (actionSource, midiMessageCC, 7);
    volume.targetUuid = mic.uuid();
    volume.targetLayerToken = makeSourceActionToken (sourceActionVolume);
    setMappings ({ mute, muteElsewhere, volume });

    send (noteOn (40, 100));
    EXPECT_TRUE (obs_source_muted (mic.source)) << "first toggle is on";
    send (noteOn (40, 100));
    EXPECT_FALSE (obs_source_muted (mic.source));

    send (noteOn (41, 100));
    EXPECT_FALSE (obs_source_muted (elsewhere.source)) << "only in another scene: out of scope";
    // The copy keeps the mapping id, since updateMapping finds the row by it. The earlier press on
    // note 41 changed nothing, so this press is the first that acts and must turn the mute on.
    auto global = muteElsewhere;
    global.scope = scopeGlobal;
    juce::String error;
    ASSERT_TRUE (controller->updateMapping (global.mappingId, global, error)) << error;
    send (noteOn (41, 100));
    EXPECT_TRUE (obs_source_muted (elsewhere.source)) << "global scope acts";

    // Volume, absolute with pickup: the first value must meet the fader.
    obs_fader_t* fader = obs_fader_create (OBS_FADER_LOG);
    obs_source_set_volume (mic.source, 1.0f);
    // 20 / 127 is about 0.16 and the fader stands at 1.0, so nothing is written. 127 meets the
    // fader exactly and takes hold of it, after which 100 moves it to about 0.79.
    send (cc (7, 20));
    EXPECT_FLOAT_EQ (obs_source_get_volume (mic.source), 1.0f) << "far from the fader: skipped";
    send (cc (7, 127));
    obs_fader_set_mul (fader, obs_source_get_volume (mic.source));
    EXPECT_NEAR (obs_fader_get_deflection (fader), 1.0, 1e-3);
    send (cc (7, 100));
    obs_fader_set_mul (fader, obs_source_get_volume (mic.source));
    EXPECT_NEAR (obs_fader_get_deflection (fader), 100 / 127.0, 1e-3) << "picked up, it follows";

    obs_source_set_volume (mic.source, 0.01f);   // moved in OBS
    // A multiplier of 0.01 is -40 dB, low on the fader, and 99 / 127 is about 0.78. Had the
    // mapping still held the fader, the position would be above 0.5.
    send (cc (7, 99));
    obs_fader_set_mul (fader, obs_source_get_volume (mic.source));
    EXPECT_LT (obs_fader_get_deflection (fader), 0.5) << "moved elsewhere: must be picked up again";
    obs_fader_destroy (fader);
}

TEST_F (ObsActionsTest, HotkeysRegisteredByTheFrontEndFireByName)
{
    // The counters are static because the lambda may capture nothing: libobs takes a plain
    // function pointer.
    static int pressed = 0, released = 0;
    auto callback = [] (void*, obs_hotkey_id, obs_hotkey_t*, bool down) { ++(down ? pressed : released); };
    const auto id = obs_hotkey_register_frontend ("StagelinkTest.Unique", "Unique test hotkey", callback, nullptr);
    const auto twiceA = obs_hotkey_register_frontend ("StagelinkTest.Twice", "Twice", callback, nullptr);
    const auto twiceB = obs_hotkey_register_frontend ("StagelinkTest.Twice", "Twice", callback, nullptr);

    auto unique = makeMapping (actionHotkey, midiMessageNote, 50, interactionTrigger);
    unique.targetUuid = makeFrontendHotkeyToken ("StagelinkTest.Unique");
    auto twice = makeMapping (actionHotkey, midiMessageNote, 51, interactionTrigger);
    twice.targetUuid = makeFrontendHotkeyToken ("StagelinkTest.Twice");
    setMappings ({ unique, twice });
    controller->setMonitorCaptureEnabled (true);

    send (noteOn (50, 100));
    EXPECT_EQ (pressed, 1);
    EXPECT_EQ (released, 1);
    send (noteOn (51, 100));
    EXPECT_EQ (pressed, 1) << "a name registered twice resolves to nothing";
    const auto lines = outcomes();
    ASSERT_EQ (lines.size(), 2u);
    EXPECT_NE (lines[1].find ("Target unavailable"), std::string::npos);

    obs_hotkey_unregister (id);
    obs_hotkey_unregister (twiceA);
    obs_hotkey_unregister (twiceB);
}

TEST_F (ObsActionsTest, BankAndPresetStepWrapAndSetValues)
{
    auto next = makeMapping (actionBankPreset, midiMessageNote, 30, interactionTrigger);
    next.targetUuid = makeContextTargetToken (contextTargetPreset);
    next.targetParameterToken = makeContextParameterNextToken();
    // The relative mapping also names the next step, yet the control's value decides the
    // direction: 127 counts as one step down, so preset 1 wraps back to 8.
    auto relative = makeMapping (actionBankPreset, midiMessageCC, 31, interactionIncDec);
    relative.targetUuid = makeContextTargetToken (contextTargetPreset);
    relative.targetParameterToken = makeContextParameterNextToken();
    auto bank3 = makeMapping (actionBankPreset, midiMessageNote, 32, interactionTrigger);
    bank3.targetUuid = makeContextTargetToken (contextTargetBank);
    bank3.targetParameterToken = makeContextParameterToken (3);
    setMappings ({ next, relative, bank3 });

    int notified = 0;
    controller->addActiveContextListener ([&] (int, int) { ++notified; });
    controller->setActivePreset (8);
    send (noteOn (30, 100));
    EXPECT_EQ (controller->getActivePreset(), 1) << "next on 8 goes to 1";
    send (cc (31, 127));
    EXPECT_EQ (controller->getActivePreset(), 8) << "Inc/Dec 127 goes one down";
    send (noteOn (32, 100));
    EXPECT_EQ (controller->getActiveBank(), 3);
    // The count is taken after the first press has set bank 3, so a change in it could come only
    // from the repeated press.
    const int before = notified;
    send (noteOn (32, 100));
    EXPECT_EQ (notified, before) << "already 3: nothing happens";
}

TEST_F (ObsActionsTest, MediaTogglePlaysPausesAndPlaysAndMediaEditsCheckOnlyTheirOwnTargets)
{
    Source clip (testMediaId, "Clip");
    auto toggle = makeMapping (actionMedia, midiMessageNote, 20, interactionToggle);
    toggle.targetUuid = clip.uuid();
    toggle.targetLayerToken = makeMediaActionToken (mediaActionPlayPause);
    toggle.scope = scopeGlobal;
    auto restart = makeMapping (actionMedia, midiMessageNote, 21, interactionTrigger);
    restart.targetUuid = clip.uuid();
    restart.targetLayerToken = makeMediaActionToken (mediaActionRestart);
    restart.scope = scopeGlobal;
    juce::String error;
    ASSERT_TRUE (controller->addMapping (toggle, error)) << error;
    ASSERT_TRUE (controller->addMapping (restart, error)) << error;

    auto& calls = mediaCallsOf (clip.source);
    // The toggle starts with play, so three presses give play, pause, play. With the restart that
    // makes four calls, the sum waited for below. The single counts are checked after the wait, so
    // a wrong mix shows up there and not as a timeout.
    for (int i = 0; i < 3; ++i)
        send (noteOn (20, 100));
    send (noteOn (21, 100));
    // libobs runs media calls on its video thread.
    ASSERT_TRUE (processEventsUntil ([&] { return calls.plays + calls.pauses + calls.restarts >= 4; }, 5000));
    EXPECT_EQ (calls.plays, 2);
    EXPECT_EQ (calls.pauses, 1);
    EXPECT_EQ (calls.restarts, 1);

    // A plain input is no controllable media source.
    Source plain (testInputId, "Plain");
    auto wrong = restart;
    wrong.mappingId = createMappingId();
    wrong.targetUuid = plain.uuid();
    EXPECT_FALSE (controller->addMapping (wrong, error));
    EXPECT_EQ (error, "media mapping target is not a controllable media source in mapping " + wrong.mappingId);
    EXPECT_EQ (controller->getMappings().size(), 2u);

    // The clip goes (a scene-collection switch, a deletion): other edits go on.
    const auto clipUuid = clip.uuid();
    obs_source_remove (clip.source);
    obs_source_release (clip.source);
    clip.source = nullptr;
    // Two stored media mappings now point at a source that is gone. An edit of another row must
    // still pass, which it would not if each edit checked the whole list.
    auto other = makeMapping (actionNone, midiMessageCC, 3);
    EXPECT_TRUE (controller->addMapping (other, error)) << error;
    EXPECT_TRUE (controller->removeMappings ({ other.mappingId }, error)) << error;
    // The first row is the play/pause mapping. Changing just its label is enough to have its
    // target looked up again, and that target no longer exists.
    auto edited = controller->getMappings().front();
    edited.label = "edited";
    EXPECT_FALSE (controller->updateMapping (edited.mappingId, edited, error)) << "the edited mapping itself is checked";
    EXPECT_EQ (error, "media mapping target does not exist in mapping " + edited.mappingId);
    juce::ignoreUnused (clipUuid);
}

TEST_F (ObsActionsTest, EditsCloneRemoveAndRefuseChangedIds)
{
    auto one = makeMapping (actionNone, midiMessageCC, 1);
    auto two = makeMapping (actionNone, midiMessageCC, 2);
    auto three = makeMapping (actionNone, midiMessageCC, 3);
    setMappings ({ one, two, three });
    juce::String error;

    auto renamed = two;
    // The id passed in finds a row, but the new data carries another one. Such an update is
    // refused, so a row keeps its id through edits.
    renamed.mappingId = createMappingId();
    EXPECT_FALSE (controller->updateMapping (two.mappingId, renamed, error));
    EXPECT_EQ (error, "Mapping no longer exists.");

    ASSERT_TRUE (controller->cloneMappingAsDisabled (two.mappingId, error)) << error;
    // The clone goes right below its original: two is at index 1, the clone at 2, and three moves
    // from 2 to 3 unchanged.
    const auto list = controller->getMappings();
    ASSERT_EQ (list.size(), 4u);
    EXPECT_FALSE (list[2].enabled);
    EXPECT_EQ (list[2].mappingId.length(), 32);
    EXPECT_NE (list[2].mappingId, two.mappingId);
    EXPECT_EQ (list[3], three);

    controller->startLearn (one.mappingId);
    // An id that matches no row is no error: four rows stay. The list is still applied again, and
    // that ends the learning started above.
    EXPECT_TRUE (controller->removeMappings ({ "not-there" }, error));
    EXPECT_FALSE (controller->getLearnState().active) << "re-applied, learning cancelled";
    EXPECT_EQ (controller->getMappings().size(), 4u);
}
} // namespace
} // namespace zel::test
