/*
 * Checks MidiServerSettingsComponent, a panel that shows MIDI devices as toggles, lists incoming
 * messages as text and sends a reset. The fixture plugs two inputs and one output into a virtual
 * rig, starts the server on it and creates one client; tests build the panel on that client once
 * its state is ready. Toggles change the client's subscriptions and the reset fills the client's
 * own incoming queue, so both are observed through the client.
 */
#include "module/devices/MidiClient.h"
#include "module/devices/MidiServer.h"
#include "module/devices/MidiServerSettingsComponent.h"
#include "tests/module/devices/AudioServerTestSupport.h"
#include "tests/module/devices/PanelSnapshot.h"
#include "tests/support/VirtualMidiDevices.h"

#include <gtest/gtest.h>

namespace zel
{
namespace
{
using test::runMessagesUntil;

TEST (MidiSettingsPanelText, MonitorLinesByMessage)
{
    const juce::uint8 sysexBody[] = { 0x7e, 0x7f, 0x09, 0x01 };
    struct Case { juce::MidiMessage message; juce::String text; };
    // The channel is not part of the text. A note-on with velocity 0 means note-off in MIDI and
    // must read that way. Octaves are numbered so that note 60 is C3, hence 63 is D#3.
    for (const auto& c : std::vector<Case> {
             { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), "Note On: C3 Vel: 100" },
             { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0), "Note Off: C3" },
             { juce::MidiMessage::noteOff (2, 63), "Note Off: D#3" },
             { juce::MidiMessage::controllerEvent (1, 7, 99), "CC 7: 99" },
             { juce::MidiMessage::programChange (3, 12), "Program Change: 12" },
             { juce::MidiMessage::pitchWheel (1, 16383), "Pitch Wheel: 16383" },
             { juce::MidiMessage::aftertouchChange (1, 60, 33), "Aftertouch: 33" },
             { juce::MidiMessage::channelPressureChange (1, 44), "Channel Pressure: 44" },
             { juce::MidiMessage::createSysExMessage (sysexBody, 4), "Other MIDI Message" } })
        EXPECT_EQ (MidiServerSettingsComponent::describe (c.message), c.text) << c.text;
}

class MidiSettingsPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        rig->plugInput ("Keys", "20:0");
        rig->plugInput ("Pads", "21:0");
        rig->plugOutput ("Synth", "30:0");
        server = MidiServer::getInstance();
        ASSERT_TRUE (server->setDeviceIo (rig->createDeviceIo()));
        server->initialize();
        client = std::make_unique<MidiClient>();
    }

    void TearDown() override
    {
        // The panel was given a raw pointer to the client, so it goes first; the server goes last,
        // after its client.
        panel.reset();
        client.reset();
        MidiServer::deleteInstance();
    }

    // Empties the client's queue, so a further call returns only what has come in since.
    std::vector<juce::MidiMessage> received()
    {
        std::vector<MidiMessageQueue::Entry> out;
        client->receiveMessages (out, 4096, 48000.0);
        std::vector<juce::MidiMessage> messages;
        for (auto& e : out)
            messages.push_back (e.message);
        return messages;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::shared_ptr<test::VirtualMidiRig> rig = std::make_shared<test::VirtualMidiRig>();
    MidiServer* server = nullptr;
    std::unique_ptr<MidiClient> client;
    std::unique_ptr<MidiServerSettingsComponent> panel;
};

TEST_F (MidiSettingsPanelTest, TogglesApplyAtOnceAndFollowTheClient)
{
    MidiClientState state;
    state.inputDeviceNames.add ("Pads");
    // Applied before the panel exists, so the first toggle states must come from the client: Keys
    // off, Pads on.
    client->setState (state);
    test::LogCapture log;
    panel = std::make_unique<MidiServerSettingsComponent> (client.get());
    ASSERT_EQ (panel->getInputToggles().size(), 2);
    EXPECT_EQ (panel->getInputContent().getHeight(), 52);
    EXPECT_FALSE (panel->getInputToggles()[0]->getToggleState());
    EXPECT_TRUE (panel->getInputToggles()[1]->getToggleState());
    // triggerClick only posts the click. Nothing changes until runMessagesUntil pumps the message
    // loop, and reading the state right here would show the old one.
    panel->getInputToggles()[0]->triggerClick();
    panel->getOutputToggles()[0]->triggerClick();
    runMessagesUntil ([&] { return client->getState().inputDeviceNames.size() == 2; }, 1000);
    EXPECT_EQ (client->getState().inputDeviceNames, (juce::StringArray { "Keys", "Pads" }));
    EXPECT_EQ (client->getState().outputDeviceNames, (juce::StringArray { "Synth" }));
    // Only the state after both clicks matches this text, so a count of 1 shows that it was
    // applied a single time.
    EXPECT_EQ (log.count ("applying MIDI subscriptions: inputs=2 outputs=1"), 1);
}

TEST_F (MidiSettingsPanelTest, NoInputsGiveAnEmptyList)
{
    // SetUp has already started a server with devices, so it is replaced by one on an empty rig.
    // The fixture's client outlives the server it was made with.
    MidiServer::deleteInstance();
    auto bare = std::make_shared<test::VirtualMidiRig>();
    server = MidiServer::getInstance();
    ASSERT_TRUE (server->setDeviceIo (bare->createDeviceIo()));
    server->initialize();
    MidiServerSettingsComponent p (nullptr);
    EXPECT_EQ (p.getInputToggles().size(), 0);
    EXPECT_EQ (p.getInputContent().getBounds().getWidth(), 320);
    EXPECT_EQ (p.getInputContent().getHeight(), 50);
    p.sendMidiPanic(); // no client: nothing
}

TEST_F (MidiSettingsPanelTest, ResetSendsFortyEightControllersInOrderThenReleasesChannelOneKeys)
{
    panel = std::make_unique<MidiServerSettingsComponent> (client.get());
    panel->getKeyboardState().noteOn (1, 64, 0.8f);
    panel->getKeyboardState().noteOn (2, 65, 0.8f);
    // Discards anything the two key presses queued, so that the count below covers the reset
    // alone.
    received();
    panel->sendMidiPanic();
    const auto messages = received();
    // 16 channels times 3 controllers make 48, plus one note-off for key 64. Key 65 is held on
    // channel 2 and gets none.
    ASSERT_EQ (messages.size(), 49u);
    size_t i = 0;
    for (int channel = 1; channel <= 16; ++channel)
        for (int controller : { 120, 121, 123 })
        {
            const auto& m = messages[i++];
            EXPECT_TRUE (m.isController() && m.getChannel() == channel && m.getControllerNumber() == controller
                         && m.getControllerValue() == 0)
                << i << ": " << m.getDescription();
        }
    EXPECT_TRUE (messages[48].isNoteOff() && messages[48].getNoteNumber() == 64 && messages[48].getChannel() == 1);
}

TEST_F (MidiSettingsPanelTest, TheMonitorKeepsTheLastHundredLines)
{
    MidiClientState state;
    state.inputDeviceNames.add ("Keys");
    client->setState (state);
    ASSERT_TRUE (runMessagesUntil ([&] { return rig->isInputOpen ("20:0"); }, 3000));
    panel = std::make_unique<MidiServerSettingsComponent> (client.get());
    panel->setSize (800, 600);
    for (int i = 0; i < 150; ++i)
        ASSERT_TRUE (rig->sendFromInput ("20:0", juce::MidiMessage::controllerEvent (1, 1, i % 128)));
    panel->pollMonitor();
    auto lines = juce::StringArray::fromLines (panel->getMonitor().getText());
    ASSERT_EQ (lines.size(), 100);
    // Of the 150 messages, those for i = 0 to 49 have been pushed out, so the first line kept is i
    // = 50 and the last is i = 149.
    EXPECT_EQ (lines[0], "Keys: CC 1: 50");
    EXPECT_EQ (lines[99], "Keys: CC 1: 21"); // 149 % 128
    ASSERT_TRUE (rig->sendFromInput ("20:0", juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100)));
    panel->pollMonitor();
    lines = juce::StringArray::fromLines (panel->getMonitor().getText());
    ASSERT_EQ (lines.size(), 100);
    // One more line pushes out the oldest, so the first moves from 50 to 51 and the total stays at
    // 100.
    EXPECT_EQ (lines[0], "Keys: CC 1: 51");
    EXPECT_EQ (lines[99], "Keys: Note On: C3 Vel: 100");
    test::savePanelSnapshot (*panel, "midi-panel");
}
} // namespace
} // namespace zel
