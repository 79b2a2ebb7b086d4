// Matching, values, context scores, dispatch outcomes, learn, and the
// controller's lifecycle and settings.

#include "MidiControlFixture.h"

#include "tests/support/CapturedLog.h"
#include "module/core/GlobalSettings.h"

#include <cmath>

namespace zel::test
{
namespace
{
using C = MidiControlController;

// Tests the controller from its pure functions up to its whole life. The first two tests call the
// static matching and value functions with tables and need no controller. The ControllerTest cases
// set a mapping list, feed messages into the virtual "Pads" input and then read outcomes, active
// bank and preset, scene or volume. Queued messages are worked off in timerCallback, so tests that
// care about ticks queue with sendFromInput and call it themselves, while the rest use send and
// read the result at once. Settings and mappings also go through GlobalSettings, which outlives a
// single controller, so persistence is checked there.
MidiMessageQueue::Entry entry (const juce::MidiMessage& m, const char* device = "Pads")
{
    return { m, 0, device, {} };
}

TEST (MidiControlMatching, TableOfMessagesAgainstMappings)
{
    // Each row holds the mapping's side (type, channel, data1, device) and one incoming message;
    // the text in what names the failing row in the test output.
    struct Case
    {
        const char* what;
        int messageType, channel, data1;
        juce::String device;
        juce::MidiMessage message;
        bool matches;
    };
    // Channel 0 in a mapping stands for every channel, any other number for just that one. A Note
    // mapping takes note offs too, because a held key needs both edges; whether a match then acts
    // is decided later by shouldFire. The raw 0x90 message with velocity 0 is the running-status
    // form of a note off and has to match like a real one.
    const Case cases[] = {
        { "channel 0 takes channel 1",          midiMessageCC, 0, 7, {}, cc (7, 10, 1), true },
        { "channel 0 takes channel 16",         midiMessageCC, 0, 7, {}, cc (7, 10, 16), true },
        { "channel 3 takes channel 3",          midiMessageCC, 3, 7, {}, cc (7, 10, 3), true },
        { "channel 3 ignores channel 4",        midiMessageCC, 3, 7, {}, cc (7, 10, 4), false },
        { "another controller",                 midiMessageCC, 0, 7, {}, cc (8, 10), false },
        { "a note is no CC",                    midiMessageCC, 0, 7, {}, noteOn (7, 100), false },
        { "note on",                            midiMessageNote, 0, 60, {}, noteOn (60, 100), true },
        { "note on velocity 0 is a note off",   midiMessageNote, 0, 60, {}, juce::MidiMessage (0x90, 60, 0), true },
        { "note off",                           midiMessageNote, 0, 60, {}, noteOff (60), true },
        { "another note",                       midiMessageNote, 0, 60, {}, noteOn (61, 100), false },
        { "program change",                     midiMessageProgram, 0, 5, {}, juce::MidiMessage::programChange (1, 5), true },
        { "another program",                    midiMessageProgram, 0, 5, {}, juce::MidiMessage::programChange (1, 6), false },
        { "device named, same device",          midiMessageCC, 0, 7, "Pads", cc (7, 1), true },
        { "device named, case differs",         midiMessageCC, 0, 7, "pads", cc (7, 1), false },
    };
    for (const auto& c : cases)
    {
        auto m = makeMapping (actionScene, c.messageType, c.data1);
        m.channel = c.channel;
        m.inputDeviceName = c.device;
        // entry fills in "Pads" as the device, so the row with "pads" fails on case alone: device
        // names are compared exactly.
        EXPECT_EQ (C::processEvent (m, entry (c.message)), c.matches) << c.what;
    }
}

TEST (MidiControlMatching, TableOfValueTransforms)
{
    // getRelativeDelta: Inc/Dec and Inc/Dec2.
    const int incDec[][2] = { { 1, 1 }, { 127, -1 }, { 65, -63 }, { 0, 0 }, { 63, 0 }, { 62, 62 }, { 64, -64 } };
    // Inc/Dec reads the value as a signed 7-bit step: below 63 it counts up as it stands, from 64
    // on it is the value minus 128, so 127 gives -1 and 65 gives -63. 63 is the exception and
    // yields 0.
    for (const auto& [v, d] : incDec)
        EXPECT_EQ (C::getRelativeDelta (interactionIncDec, v), d) << "Inc/Dec " << v;
    // Inc/Dec2 is centred on 63, and the step is the value minus 63: 64 gives 1, 62 gives -1, 127
    // gives 64.
    const int incDec2[][2] = { { 64, 1 }, { 62, -1 }, { 63, 0 }, { 0, -63 }, { 127, 64 } };
    for (const auto& [v, d] : incDec2)
        EXPECT_EQ (C::getRelativeDelta (interactionIncDec2, v), d) << "Inc/Dec2 " << v;

    // One row checks both directions: in must come out of normalizeInput as normalised, and
    // feedbackOf must come out of normalizeFeedback as feedback.
    struct Case
    {
        const char* what;
        double minValue, maxValue, scale;
        bool inverted;
        double in, normalised, feedbackOf, feedback;
    };
    // Input is scaled, clamped, inverted and laid into the range; feedback undoes this. With scale
    // 2, 64/127 becomes about 1.008 and clamps to 1, while a true value of 1.0 goes back as 0.5.
    // In the inverted range 0.2..0.6, input 0 lands on 0.6, and 0.2 is fed back as 1. An empty
    // range has no width to divide by, so feedback is a fixed 0, or 1 when inverted.
    const Case cases[] = {
        { "plain",                    0.0, 1.0, 1.0, false, 64.0 / 127, 64.0 / 127, 0.5, 0.5 },
        { "scale 2 clamps",           0.0, 1.0, 2.0, false, 64.0 / 127, 1.0, 1.0, 0.5 },
        { "inverted",                 0.0, 1.0, 1.0, true, 1.0, 0.0, 0.25, 0.75 },
        { "range 0.2..0.6 inverted",  0.2, 0.6, 1.0, true, 0.0, 0.6, 0.2, 1.0 },
        { "range 0.2..0.6 inverted, top", 0.2, 0.6, 1.0, true, 1.0, 0.2, 0.6, 0.0 },
        { "empty range",              0.5, 0.5, 1.0, false, 1.0, 0.5, 0.5, 0.0 },
        { "empty range inverted",     0.5, 0.5, 1.0, true, 1.0, 0.5, 0.5, 1.0 },
    };
    for (const auto& c : cases)
    {
        auto m = makeMapping (actionSource, midiMessageCC, 1);
        m.minValue = c.minValue;
        m.maxValue = c.maxValue;
        m.scale = c.scale;
        m.valueInverted = c.inverted;
        EXPECT_NEAR (C::normalizeInput (m, c.in), c.normalised, 1e-9) << c.what;
        EXPECT_NEAR (C::normalizeFeedback (m, c.feedbackOf), c.feedback, 1e-9) << c.what;
    }

    // Absolute Note mapping: on from velocity 64, off below and for the note off.
    auto note = makeMapping (actionScene, midiMessageNote, 60);
    EXPECT_TRUE (C::shouldFire (note, entry (noteOn (60, 64))));
    EXPECT_FALSE (C::shouldFire (note, entry (noteOn (60, 63))));
    EXPECT_FALSE (C::shouldFire (note, entry (noteOff (60))));
    // Trigger acts once per key press.
    note.interactionMode = interactionTrigger;
    // Velocity 1 is enough here: in Trigger mode a note has no threshold of 64, only the note on
    // counts.
    EXPECT_TRUE (C::shouldFire (note, entry (noteOn (60, 1))));
    EXPECT_FALSE (C::shouldFire (note, entry (noteOff (60))));
    // A CC has no press or release of its own, so Trigger does keep the threshold for it: 63 does
    // not fire, 64 does.
    auto trigger = makeMapping (actionScene, midiMessageCC, 1, interactionTrigger);
    EXPECT_FALSE (C::shouldFire (trigger, entry (cc (1, 63))));
    EXPECT_TRUE (C::shouldFire (trigger, entry (cc (1, 64))));
}

// The score is 0 for a mapping bound to no bank or preset, one more for each bound field that
// equals the active one, and -1 as soon as one differs. Among the enabled mappings that match a
// message, only those with the highest score act.
TEST_F (ControllerTest, ContextScoresPickTheMostSpecificMappings)
{
    controller->setMonitorCaptureEnabled (true);
    auto any = makeMapping (actionNone, midiMessageCC, 20);
    any.label = "any";
    auto bank1 = makeMapping (actionNone, midiMessageCC, 20);
    bank1.label = "bank1";
    bank1.bank = 1;
    auto bank1b = bank1;
    // The copy took over bank1's id as well, so it needs a new one to be a separate mapping in the
    // list.
    bank1b.mappingId = createMappingId();
    bank1b.label = "bank1b";
    auto bank2 = makeMapping (actionNone, midiMessageCC, 20);
    bank2.label = "bank2";
    bank2.bank = 2;
    auto off = makeMapping (actionNone, midiMessageCC, 20);
    off.label = "off";
    off.enabled = false;
    setMappings ({ any, bank1, bank1b, bank2, off });

    EXPECT_EQ (controller->computeContextScore (any), 0);
    EXPECT_EQ (controller->computeContextScore (bank1), 1);
    EXPECT_EQ (controller->computeContextScore (bank2), -1);
    // This mapping is never put in the list; the score depends on its own bank and preset and on
    // the active context. Bank 1 and preset 1 are both active, hence 2.
    auto both = bank1;
    both.preset = 1;
    EXPECT_EQ (controller->computeContextScore (both), 2);

    send (cc (20, 100));
    const std::vector<std::string> expected = {
        "any: Skipped (less specific mapping)", "bank1: Skipped", "bank1b: Skipped",
        "bank2: Skipped (inactive context)", "off: Skipped (disabled)",
    };
    auto got = outcomes();
    // Both lists are sorted before comparing, so the test does not depend on the order in which
    // the mappings report.
    std::sort (got.begin(), got.end());
    auto want = expected;
    std::sort (want.begin(), want.end());
    EXPECT_EQ (got, want) << "equal best scores both act; action None leaves the status skipped";

    // No mapping listens to CC 21, so a single line without a label is reported.
    send (cc (21, 100));
    EXPECT_EQ (outcomes(), std::vector<std::string> { ": Unmatched" });

    // A disabled mapping still counts as a match for the report, which is why its own line
    // replaces the Unmatched one.
    setMappings ({ off });
    send (cc (20, 100));
    EXPECT_EQ (outcomes(), std::vector<std::string> { "off: Skipped (disabled)" }) << "no Unmatched line";
}

TEST_F (ControllerTest, FiveThousandQueuedEventsTakeTwoTicks)
{
    controller->setMonitorCaptureEnabled (false);
    // Each message carries 127, which is above the Trigger threshold for a CC, so every one of
    // them fires the step to the next preset.
    auto m = makeMapping (actionBankPreset, midiMessageCC, 30, interactionTrigger);
    m.targetUuid = makeContextTargetToken (contextTargetPreset);
    m.targetParameterToken = makeContextParameterNextToken();
    setMappings ({ m });

    // Nothing in this loop runs the timer, so all the messages are waiting in the queue when the
    // first tick begins.
    for (int i = 0; i < 5000; ++i)
        ASSERT_TRUE (midiRig().sendFromInput (padsId, cc (30, 127)));

    controller->timerCallback();
    EXPECT_EQ (controller->getActivePreset(), 1 + 4096 % 8) << "4096 events in the first tick";
    controller->timerCallback();
    EXPECT_EQ (controller->getActivePreset(), 1 + 5000 % 8) << "the other 904 in the second";
}

TEST_F (ControllerTest, MonitorKeepsTheLast512AndEmptiesWhenTurnedOff)
{
    controller->setMonitorCaptureEnabled (true);
    // The values run 0, 1, 2 and so on, one message more than the monitor holds. The oldest, with
    // value 0, has to go, which leaves value 1 at the front.
    for (int i = 0; i < 513; ++i)
        ASSERT_TRUE (midiRig().sendFromInput (padsId, cc (40, i % 128)));
    controller->timerCallback();
    auto events = controller->takeMonitorEvents();
    // This has to be an ASSERT, since front() on an empty list is undefined.
    ASSERT_EQ (events.size(), 512u);
    EXPECT_EQ (events.front().midiMessage.getControllerValue(), 1) << "the first was dropped";
    EXPECT_EQ (events.front().outcome, "Unmatched");

    // Puts a fresh event into the monitor, so that turning capture off has something to discard.
    send (cc (40, 1));
    controller->setMonitorCaptureEnabled (false);
    EXPECT_TRUE (controller->takeMonitorEvents().empty());
}

TEST_F (ControllerTest, LearnSkipsNoteOffAndTakesTheNextControl)
{
    auto m = makeMapping (actionNone, midiMessageNote, 1);
    setMappings ({ m });

    std::vector<MidiControlLearnState> seen;
    // Ids start at 1, which leaves 0 free as the answer for an empty callback that was not
    // registered.
    const int id = controller->addLearnStateListener ([&] (const MidiControlLearnState& s) { seen.push_back (s); });
    EXPECT_EQ (id, 1);
    EXPECT_EQ (controller->addLearnStateListener ({}), 0);

    controller->startLearn (m.mappingId);
    send (noteOff (50));
    EXPECT_TRUE (controller->getLearnState().active) << "a note off is not learned";

    // Controller 74 with value 33 on channel 5. The learned mapping takes over type, number,
    // channel and device, so the Note mapping turns into a CC mapping.
    send (cc (74, 33, 5));
    const auto state = controller->getLearnState();
    EXPECT_FALSE (state.active);
    EXPECT_EQ (state.learnCounter, 1);
    EXPECT_EQ (state.lastDeviceName, "Pads");
    EXPECT_TRUE (state.lastError.isEmpty());

    // Read back from the controller, because learning changes its own list and not the local m.
    const auto learned = controller->getMappings().front();
    EXPECT_EQ (learned.messageType, midiMessageCC);
    EXPECT_EQ (learned.data1, 74);
    EXPECT_EQ (learned.channel, 5);
    EXPECT_EQ (learned.inputDeviceName, "Pads");
    EXPECT_EQ (GlobalSettings::getMidiControlMappings().front(), learned) << "persisted";
    // One call for the start and one for the finish; the ignored note off in between told the
    // listeners nothing.
    ASSERT_EQ (seen.size(), 2u);
    EXPECT_TRUE (seen[0].active);
    EXPECT_FALSE (seen[1].active);
    // The callback holds a reference to the local seen, so it must be gone before this function
    // returns.
    controller->removeLearnStateListener (id);
}

TEST_F (ControllerTest, SettingsAndContextClampWrapAndPersist)
{
    // The idle time is limited to 50..5000 ms, and the limited value, not the requested one, is
    // what gets stored.
    controller->setDelayedOutputIdleMs (10);
    EXPECT_EQ (controller->getDelayedOutputIdleMs(), 50);
    controller->setDelayedOutputIdleMs (10000);
    EXPECT_EQ (controller->getDelayedOutputIdleMs(), 5000);
    EXPECT_EQ (GlobalSettings::getFeedbackDelayedOutputIdleMs(), 5000);
    controller->setDelayedOutputIdleMs (400);

    int calls = 0;
    const int id = controller->addActiveContextListener ([&] (int, int) { ++calls; });
    // Banks run from 1 to 8 and wrap at both ends: 0 is one before 1 and gives 8, 9 gives 1, -1
    // gives 7. Each result differs from the bank before it, so each row must call the listener
    // once.
    const int wraps[][2] = { { 0, 8 }, { 9, 1 }, { -1, 7 } };
    for (const auto& [in, out] : wraps)
    {
        controller->setActiveBank (in);
        EXPECT_EQ (controller->getActiveBank(), out) << in;
    }
    EXPECT_EQ (calls, 3);
    controller->setActiveBank (7);
    EXPECT_EQ (calls, 3) << "the current value calls no listener";
    controller->removeActiveContextListener (id);
}

TEST_F (ControllerTest, ExitSuspendsAndACollectionChangeResumes)
{
    // Moves off bank 1 first, otherwise the return to bank 1 on exit could not be seen.
    controller->setActiveBank (3);
    frontend->sendEvent (OBS_FRONTEND_EVENT_EXIT);
    EXPECT_FALSE (controller->isRunning());
    EXPECT_FALSE (controller->isTimerRunning()) << "nothing of the controller runs after exit";
    EXPECT_EQ (controller->getIoSubscriptions(), MidiClientState());
    EXPECT_EQ (controller->getActiveBank(), 1);
    EXPECT_FALSE (midiRig().isInputOpen (padsId)) << "MIDI is unsubscribed";

    frontend->sendEvent (OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED);
    EXPECT_TRUE (controller->isRunning());
    EXPECT_TRUE (controller->isTimerRunning());
    EXPECT_EQ (controller->getIoSubscriptions(), subscriptionOf (true, true));

    controller->initialize();   // a second time changes nothing
    // shutdown is called twice to show that the second call is harmless once the controller is no
    // longer initialized.
    controller->shutdown();
    EXPECT_FALSE (controller->isInitialized());
    controller->shutdown();
}

// OBS clears its scene data while loading the first collection at start-up,
// and only "finished loading" follows: the controller must run after it.
TEST_F (ControllerTest, StartUpCleanUpBeforeFinishedLoadingLeavesTheControllerRunning)
{
    // The fixture's controller has to go first, so that the new one starts up with the mapping
    // stored below.
    controller.reset();
    Source other (obs_scene_get_source (obs_scene_create ("Other Scene")));
    auto toOther = makeMapping (actionScene, midiMessageNote, 60, interactionTrigger);
    toOther.targetUuid = other.uuid();
    toOther.targetName = "Other Scene";
    GlobalSettings::setMidiControlMappings ({ toOther });

    auto f = std::make_unique<TestFrontend>();
    // The raw pointer is taken before the move: the controller owns the frontend from then on, and
    // the test keeps only this view of it.
    frontend = f.get();
    frontend->addScene (program->source);
    frontend->addScene (other.source);
    controller = std::make_unique<MidiControlController> (std::move (f), [this] { return clockMs; });
    controller->initialize();
    frontend->sendEvent (OBS_FRONTEND_EVENT_SCENE_COLLECTION_CLEANUP);
    EXPECT_FALSE (midiRig().isInputOpen (padsId));

    frontend->sendEvent (OBS_FRONTEND_EVENT_FINISHED_LOADING);
    EXPECT_TRUE (controller->isRunning());
    EXPECT_TRUE (controller->isTimerRunning());
    EXPECT_FALSE (controller->isRestorePending());
    EXPECT_EQ (controller->getIoSubscriptions(), subscriptionOf (true, true));
    EXPECT_TRUE (midiRig().isInputOpen (padsId));
    send (noteOn (60, 100));
    EXPECT_EQ (frontend->currentName(), "Other Scene") << "the note reached the controller and switched the scene";
    // The controller is destroyed here because other is a local and would otherwise be released
    // while the controller still lives in the fixture.
    controller.reset();
}

TEST_F (ControllerTest, FailedFaderCreationIsLoggedAndOBSKeepsRunning)
{
    // Capturing starts before the controller is built, since the message is logged during its
    // creation.
    CapturedLog log;
    controller.reset();
    auto f = std::make_unique<TestFrontend>();
    // Must be set while the test still holds the frontend, before it is moved into the controller.
    f->fadersFail = true;
    frontend = f.get();
    frontend->addScene (program->source);
    makeController (std::move (f));
    EXPECT_FALSE (controller->hasVolumeFaders());
    EXPECT_EQ (CapturedLog::count ("failed to create OBS log volume fader"), 1);

    Source input (testInputId, "Fader-less input");
    auto m = makeMapping (actionSource, midiMessageCC, 7);
    m.targetUuid = input.uuid();
    m.targetLayerToken = makeSourceActionToken (sourceActionVolume);
    m.scope = scopeGlobal;
    setMappings ({ m });
    // Starts at a volume other than 0, because CC value 0 would pull it down to silence if the
    // mapping still had an effect.
    obs_source_set_volume (input.source, 0.5f);
    send (cc (7, 0));
    EXPECT_FLOAT_EQ (obs_source_get_volume (input.source), 0.5f) << "volume control is off, nothing crashed";
}

TEST_F (ControllerTest, InvalidListIsRefusedAndTheLastValidListStays)
{
    auto good = makeMapping (actionNone, midiMessageCC, 1);
    setMappings ({ good });
    // Refusal covers the list as a whole: setMappings returns false, fills in error, logs the same
    // text once and leaves the good list active.
    auto bad = makeMapping (actionNone, 7, 1);   // no such message type
    CapturedLog log;
    juce::String error;
    EXPECT_FALSE (controller->setMappings ({ bad }, error));
    EXPECT_FALSE (error.isEmpty());
    EXPECT_EQ (CapturedLog::count ("mapping list refused, the previous one stays: " + error.toStdString()), 1);
    EXPECT_EQ (controller->getMappings(), std::vector<MidiControlMapping> { good });
    send (cc (1, 1));   // and dispatch goes on
}
} // namespace
} // namespace zel::test
