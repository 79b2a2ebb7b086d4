// Feedback on the virtual output: message forms, routes, the cache, echo
// suppression, auto-sync and delayed output, with the test's clock.

#include "MidiControlFixture.h"

namespace zel::test
{
namespace
{
// Checks what the controller sends back to MIDI devices when OBS state changes. A table first pins
// the bytes of each message form; the FeedbackTest cases then map CC 7 or note 60 to one source,
// change that source through OBS or through MIDI input, and run the timer by hand or with advance.
// sentFeedback() hands out only what was sent since its last call, so a bare call discards earlier
// output before the part under test. Messages are compared as raw bytes, which makes status,
// channel and length count as well.
std::vector<std::vector<juce::uint8>> bytesOf (const std::vector<juce::MidiMessage>& messages)
{
    std::vector<std::vector<juce::uint8>> out;
    for (const auto& m : messages)
        out.emplace_back (m.getRawData(), m.getRawData() + m.getRawDataSize());
    return out;
}

TEST (MidiControlFeedbackMessages, TableOfMessageForms)
{
    struct Case
    {
        const char* what;
        int messageType, channel, data1;
        double value;
        std::vector<juce::uint8> bytes;
    };
    // The value is multiplied by 127 and rounded, so 0.5 becomes 63.5 and then 64. The low half of
    // the status byte is the channel minus one: 0xB1 is a CC on channel 2, and channel 0, which
    // cannot be sent, falls back to channel 1. A program change has just two bytes and carries the
    // value as the program number instead of the mapping's data1.
    const Case cases[] = {
        { "CC at 0.5 is 64",               midiMessageCC, 2, 7, 0.5, { 0xB1, 7, 64 } },
        { "channel 0 sends on channel 1",  midiMessageCC, 0, 7, 1.0, { 0xB0, 7, 127 } },
        { "note at 0.5: note on 64",       midiMessageNote, 1, 60, 0.5, { 0x90, 60, 64 } },
        { "note at 0: note off",           midiMessageNote, 1, 60, 0.0, { 0x80, 60, 0 } },
        { "program change",                midiMessageProgram, 3, 0, 1.0, { 0xC2, 127 } },
    };
    for (const auto& c : cases)
    {
        auto m = makeMapping (actionSource, c.messageType, c.data1);
        m.channel = c.channel;
        const auto msg = MidiControlController::createFeedbackMidiMessage (m, c.value);
        EXPECT_EQ (std::vector<juce::uint8> (msg.getRawData(), msg.getRawData() + msg.getRawDataSize()), c.bytes) << c.what;
    }
}

// Adds a source that sits in the program scene, and a helper that maps one of its actions to a
// control with feedback to any output.
class FeedbackTest : public ControllerTest
{
protected:
    void SetUp() override
    {
        // The base must run first, because the program scene used in the next line comes from it.
        ControllerTest::SetUp();
        obs_scene_add (obs_scene_from_source (program->source), mic.source);
    }

    MidiControlMapping sourceMapping (int number, int action, int messageType = midiMessageCC)
    {
        auto m = makeMapping (actionSource, messageType, number);
        m.targetUuid = mic.uuid();
        m.targetLayerToken = makeSourceActionToken (action);
        m.outputMode = outputAny;
        return m;
    }

    Source mic { testInputId, "Feedback mic" };
};

TEST_F (FeedbackTest, MuteChangedInOBSIsSentOnceAndOnlyWhenItsStateChanged)
{
    setMappings ({ sourceMapping (60, sourceActionMute, midiMessageNote) });
    // The first tick after the list is set sends the current state, although nothing has changed
    // in OBS yet.
    controller->timerCallback();
    EXPECT_EQ (bytesOf (sentFeedback()), (std::vector<std::vector<juce::uint8>> { { 0x80, 60, 0 } })) << "unmuted: note off";

    obs_source_set_muted (mic.source, true);
    controller->timerCallback();
    EXPECT_EQ (bytesOf (sentFeedback()), (std::vector<std::vector<juce::uint8>> { { 0x90, 60, 127 } }));

    // Two changes fall between two ticks. Only the state found at the tick is compared with the
    // last one sent, and that is muted both times.
    obs_source_set_muted (mic.source, false);
    obs_source_set_muted (mic.source, true);
    controller->timerCallback();
    EXPECT_TRUE (sentFeedback().empty()) << "the on/off state ended where it began";
}

TEST_F (FeedbackTest, OutputModeAnyWithoutOutputsSendsNothing)
{
    // Input stays subscribed and only the output goes away, before the mapping could send
    // anything.
    controller->setIoSubscriptions (subscriptionOf (true, false));
    setMappings ({ sourceMapping (7, sourceActionMute) });
    obs_source_set_muted (mic.source, true);
    controller->timerCallback();
    EXPECT_EQ (controller->getFeedbackSendCount(), sendsBefore);
    // The source is not touched again here, so the 127 can only come from a state that was never
    // marked as sent.
    controller->setIoSubscriptions (subscriptionOf (true, true));
    controller->timerCallback();
    EXPECT_EQ (bytesOf (sentFeedback()), (std::vector<std::vector<juce::uint8>> { { 0xB0, 7, 127 } }))
        << "the cache was left untouched, so the state goes out once an output exists";
}

TEST_F (FeedbackTest, OwnWritesAreNotEchoedAndAutoSyncSendsTheTruthAfterTheIdleTime)
{
    controller->setParameterAutoSyncEnabled (true);
    auto volume = sourceMapping (7, sourceActionVolume);
    volume.interactionMode = interactionIncDec2;
    setMappings ({ volume });
    controller->timerCallback();
    sentFeedback();

    for (int i = 0; i < 5; ++i)
    {
        // In Inc/Dec2 the value 62 is 62 - 63, a step of -1. Five steps 60 ms apart keep the
        // control in motion for 300 ms.
        ASSERT_TRUE (midiRig().sendFromInput (padsId, cc (7, 62)));   // one step down
        advance (60);
    }
    EXPECT_TRUE (sentFeedback().empty()) << "no echo of the controller's own writes";

    // Now 460 ms have passed since the last step, so the control counts as idle and the real
    // volume may go out.
    advance (400);
    const auto synced = sentFeedback();
    ASSERT_EQ (synced.size(), 1u) << "auto-sync sends the true value once";
    // The expected value is worked out with a separate log fader: volume multiplier to fader
    // deflection, times 127, rounded. The test created this fader and must destroy it.
    obs_fader_t* fader = obs_fader_create (OBS_FADER_LOG);
    obs_fader_set_mul (fader, obs_source_get_volume (mic.source));
    EXPECT_EQ (synced[0].getControllerValue(), (int) std::lround (obs_fader_get_deflection (fader) * 127));
    obs_fader_destroy (fader);
}

TEST_F (FeedbackTest, DelayedOutputSendsTheLastValueOnceFeedbackWasQuiet)
{
    controller->setDelayedOutputEnabled (true);
    controller->setDelayedOutputIdleMs (1000);
    setMappings ({ sourceMapping (7, sourceActionVolume) });
    // Lets the initial value pass through the delay, so that it can be discarded and does not mix
    // with the changes below.
    advance (1000);
    sentFeedback();

    // Ten changes 90 ms apart, up to 0.05 * 10 = 0.5. Each one starts the wait of 1000 ms anew.
    for (int i = 1; i <= 10; ++i)
    {
        obs_source_set_volume (mic.source, 0.05f * (float) i);
        advance (90);
    }
    EXPECT_TRUE (sentFeedback().empty()) << "nothing while changes keep coming";
    // The last change is now 90 + 900 = 990 ms old, just short of 1000, though the first is 1800
    // ms old. The next 100 ms make it 1090, and the value goes out.
    advance (900);
    EXPECT_TRUE (sentFeedback().empty()) << "not yet quiet for the idle time";
    advance (100);
    const auto sent = sentFeedback();
    ASSERT_EQ (sent.size(), 1u);
    obs_fader_t* fader = obs_fader_create (OBS_FADER_LOG);
    obs_fader_set_mul (fader, 0.5f);
    EXPECT_EQ (sent[0].getControllerValue(), (int) std::lround (obs_fader_get_deflection (fader) * 127)) << "the last value";
    obs_fader_destroy (fader);
}

// Both mappings drive the same CC, so the order matters: if the inactive one sent its 0 last, the
// device would show off for a muted source.
TEST_F (FeedbackTest, ALessSpecificMappingSendsItsZeroOnce)
{
    auto bank1 = sourceMapping (7, sourceActionMute);
    bank1.bank = 1;
    auto bank2 = sourceMapping (7, sourceActionMute);
    bank2.mappingId = createMappingId();
    bank2.bank = 2;
    obs_source_set_muted (mic.source, true);
    setMappings ({ bank1, bank2 });
    controller->timerCallback();
    EXPECT_EQ (bytesOf (sentFeedback()), (std::vector<std::vector<juce::uint8>> { { 0xB0, 7, 0 }, { 0xB0, 7, 127 } }))
        << "the inactive bank-2 mapping zeroes first, then bank 1 sends its value";

    controller->setActiveBank (2);
    controller->timerCallback();
    EXPECT_EQ (bytesOf (sentFeedback()), (std::vector<std::vector<juce::uint8>> { { 0xB0, 7, 0 }, { 0xB0, 7, 127 } }))
        << "bank 1 now zeroes once, bank 2 sends its value";
    // Even with a refresh requested, the tick stays silent, because both the zero and the 127 are
    // remembered as sent.
    controller->requestUiRefresh();
    controller->timerCallback();
    EXPECT_TRUE (sentFeedback().empty()) << "zero sent once, value unchanged";
}
} // namespace
} // namespace zel::test
