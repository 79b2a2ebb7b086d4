#pragma once

// A controller of its own per test, on the shared libobs and MIDI server: MIDI
// goes in through the virtual input "Pads" and feedback comes out on the
// virtual output "LEDs"; the timer is called directly and the clock is the
// test's, so no test waits for the 60 ms tick or the feedback windows.

#include "MidiControlTestObs.h"

#include "module/core/GlobalSettings.h"
#include "module/core/ObsSourceIdentity.h"
#include "module/devices/MidiClientState.h"
#include "module/midicontrol/MidiControlController.h"
#include "module/midicontrol/MidiControlTargetTokens.h"
#include "tests/support/VirtualMidiDevices.h"

#include <obs-frontend-api.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zel::test
{
VirtualMidiRig& midiRig();
void setSharedRig (std::shared_ptr<VirtualMidiRig> rig);

constexpr const char* padsId = "20:0";
constexpr const char* ledsId = "30:0";

inline MidiControlMapping makeMapping (int actionType, int messageType, int data1, int mode = interactionAbsolute)
{
    MidiControlMapping m;
    m.mappingId = createMappingId();
    m.actionType = actionType;
    m.messageType = messageType;
    m.data1 = data1;
    m.interactionMode = mode;
    return m;
}

inline juce::MidiMessage cc (int number, int value, int channel = 1) { return juce::MidiMessage::controllerEvent (channel, number, value); }
inline juce::MidiMessage noteOn (int number, int velocity, int channel = 1) { return juce::MidiMessage::noteOn (channel, number, (juce::uint8) velocity); }
inline juce::MidiMessage noteOff (int number, int channel = 1) { return juce::MidiMessage::noteOff (channel, number, (juce::uint8) 0); }

// A source with a new reference, released with the holder.
struct Source
{
    Source (const char* id, const char* name, obs_data_t* settings = nullptr)
        : source (obs_source_create (id, name, settings, nullptr)) {}
    explicit Source (obs_source_t* s) : source (s) {}
    ~Source()
    {
        if (source != nullptr && obs_source_get_type (source) != OBS_SOURCE_TYPE_FILTER)
            obs_source_remove (source);
        obs_source_release (source);
    }
    Source (const Source&) = delete;
    Source& operator= (const Source&) = delete;

    juce::String uuid() const { return obsx::getSourceIdentifier (source); }
    obs_source_t* source;
};

class ControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GlobalSettings::setMidiControlMappings ({});
        GlobalSettings::setFeedbackDelayedOutputEnabled (false);
        GlobalSettings::setParameterAutoSyncEnabled (false);
        GlobalSettings::setMidiControlIoSubscriptions (subscriptionOf (true, true));
        auto f = std::make_unique<TestFrontend>();
        frontend = f.get();
        program = std::make_unique<Source> (obs_scene_get_source (obs_scene_create ("Program Scene")));
        frontend->addScene (program->source);
        makeController (std::move (f));
    }

    void TearDown() override
    {
        controller.reset();
        GlobalSettings::setMidiControlMappings ({});
    }

    void makeController (std::unique_ptr<TestFrontend> f)
    {
        sentBefore = midiRig().sentTo (ledsId).size();
        sendsBefore = 0;
        controller = std::make_unique<MidiControlController> (std::move (f), [this] { return clockMs; });
        controller->initialize();
        frontend->sendEvent (OBS_FRONTEND_EVENT_FINISHED_LOADING);
        ASSERT_FALSE (controller->isRestorePending());
        controller->timerCallback();   // the restore's feedback goes out now
        sentFeedback();
    }

    static MidiClientState subscriptionOf (bool input, bool output)
    {
        MidiClientState s;
        if (input)
        {
            s.inputDeviceNames.add ("Pads");
            s.inputDeviceIdentifiers.add (padsId);
        }
        if (output)
        {
            s.outputDeviceNames.add ("LEDs");
            s.outputDeviceIdentifiers.add (ledsId);
        }
        return s;
    }

    void setMappings (const std::vector<MidiControlMapping>& list)
    {
        juce::String error;
        ASSERT_TRUE (controller->setMappings (list, error)) << error;
    }

    // Delivers from the virtual input, then runs one tick.
    void send (const juce::MidiMessage& message)
    {
        ASSERT_TRUE (midiRig().sendFromInput (padsId, message));
        controller->timerCallback();
    }

    void advance (double ms)
    {
        clockMs += ms;
        controller->timerCallback();
    }

    // Feedback the controller sent since the last call, as the virtual
    // output received it (the MIDI server's sender thread passes it on).
    std::vector<juce::MidiMessage> sentFeedback()
    {
        const auto count = controller->getFeedbackSendCount() - sendsBefore;
        sendsBefore = controller->getFeedbackSendCount();
        if (count > 0)
        {
            EXPECT_TRUE (midiRig().waitForSent (ledsId, sentBefore + count, 5000));
        }
        std::vector<juce::MidiMessage> out;
        const auto all = midiRig().sentTo (ledsId);
        for (size_t i = sentBefore; i < all.size(); ++i)
            out.push_back (all[i].message);
        sentBefore = all.size();
        return out;
    }

    // The values of the controller messages among them.
    std::vector<int> bytesOfFeedback()
    {
        std::vector<int> values;
        for (const auto& m : sentFeedback())
            values.push_back (m.isController() ? m.getControllerValue() : -1);
        return values;
    }

    // A note that switches to the program scene, labelled "To program".
    MidiControlMapping toProgramMapping() const
    {
        auto m = makeMapping (actionScene, midiMessageNote, 60, interactionTrigger);
        m.targetUuid = program->uuid();
        m.targetName = "Program Scene";
        m.label = "To program";
        return m;
    }

    std::vector<std::string> outcomes()
    {
        std::vector<std::string> out;
        for (const auto& e : controller->takeMonitorEvents())
            out.push_back ((e.mappingLabel + ": " + e.outcome).toStdString());
        return out;
    }

    double clockMs = 10000.0;
    TestFrontend* frontend = nullptr;
    std::unique_ptr<Source> program;
    std::unique_ptr<MidiControlController> controller;
    size_t sentBefore = 0;
    std::uint64_t sendsBefore = 0;
};
} // namespace zel::test
