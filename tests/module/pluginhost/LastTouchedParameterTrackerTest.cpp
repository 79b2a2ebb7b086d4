// The last-touched parameter tracker with plain JUCE processors standing in
// for hosted plug-ins.

#include "module/midicontrol/LastTouchedParameterTracker.h"
#include "tests/support/JuceMessageLoop.h"

#include <gtest/gtest.h>

namespace
{
using zel::LastTouchedParameterTracker;

class Params : public juce::AudioProcessor
{
public:
    explicit Params (int count)
    {
        for (int i = 0; i < count; ++i)
            addParameter (new juce::AudioParameterFloat (juce::ParameterID { "p" + juce::String (i), 1 }, "P" + juce::String (i), 0.0f, 1.0f, 0.0f));
    }
    const juce::String getName() const override { return "Params"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    void touch (int index, float value)
    {
        auto* p = getParameters()[index];
        p->beginChangeGesture();
        p->setValueNotifyingHost (value);
        p->endChangeGesture();
    }
};

class TrackerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tracker.setPersistenceSuspended (true);
        tracker.clearHistory();
        tracker.setEnabled (true);
        tracker.setHistoryHold (false);
    }
    void TearDown() override
    {
        tracker.unregisterProcessor (&a);
        tracker.unregisterProcessor (&b);
        tracker.setEnabled (false);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    LastTouchedParameterTracker& tracker = LastTouchedParameterTracker::getInstance();
    Params a { 40 }, b { 3 };
};
} // namespace

TEST_F (TrackerTest, TouchesMoveToTheFrontAndTheHistoryHoldsThirtyTwo)
{
    tracker.registerProcessor (&a, "uuid-a", "Voice");
    for (int i = 0; i < 33; ++i)
        a.touch (i, 0.5f);
    auto history = tracker.getRecentHistory();
    ASSERT_EQ (history.size(), 32u);
    EXPECT_EQ (history.front().identity, "uuid-a::Voice::32");
    EXPECT_EQ (history.back().index, 1) << "the oldest touch dropped";

    a.touch (5, 0.1f);
    history = tracker.getRecentHistory();
    EXPECT_EQ (history.front().index, 5);
    EXPECT_EQ (std::count_if (history.begin(), history.end(), [] (auto& r) { return r.index == 5; }), 1);

    zel::TouchedParameterRef slot;
    ASSERT_TRUE (tracker.resolvePluginSlot (0, slot));
    EXPECT_EQ (slot.parameter, a.getParameters()[5]);
}

TEST_F (TrackerTest, HoldKeepsTheOrderAndIgnoresNewParameters)
{
    tracker.registerProcessor (&a, "uuid-a", "Voice");
    a.touch (1, 0.2f);
    a.touch (2, 0.2f);
    tracker.setHistoryHold (true);
    const auto before = tracker.getTouchCounter();
    a.touch (1, 0.3f);
    a.touch (3, 0.3f);
    const auto history = tracker.getRecentHistory();
    ASSERT_EQ (history.size(), 2u);
    EXPECT_EQ (history[0].index, 2);
    EXPECT_EQ (history[1].index, 1);
    EXPECT_GT (history[1].sequence, before) << "a new sequence, the same place";
}

TEST_F (TrackerTest, ValueChangesOffTheMessageThreadAreNoTouchesAndEngineWritesAreSuppressed)
{
    tracker.registerProcessor (&b, "uuid-b", "Comp");
    std::thread ([this] { b.getParameters()[0]->setValueNotifyingHost (0.7f); }).join();
    EXPECT_TRUE (tracker.getRecentHistory().empty());
    b.getParameters()[0]->setValueNotifyingHost (0.6f);
    EXPECT_EQ (tracker.getRecentHistory().size(), 1u) << "no gesture seen yet: a message-thread change is a touch";

    auto* p = b.getParameters()[1];
    tracker.beginParameterWrite (p);
    b.touch (1, 0.9f);
    tracker.endParameterWrite (p);
    EXPECT_EQ (tracker.getRecentHistory().size(), 1u);
}

TEST_F (TrackerTest, ReRegisteringUnderANewNameGivesNewIdentities)
{
    tracker.registerProcessor (&b, "uuid-b", "Comp");
    tracker.registerProcessor (&b, "uuid-b", "Other");
    b.touch (2, 0.4f);
    EXPECT_EQ (tracker.getRecentHistory().front().identity, "uuid-b::Comp::2");

    tracker.unregisterProcessor (&b);
    EXPECT_TRUE (tracker.getRecentHistory().empty());
    tracker.registerProcessor (&b, "uuid-b", "Other");
    b.touch (2, 0.5f);
    EXPECT_EQ (tracker.getRecentHistory().front().identity, "uuid-b::Other::2");

    // Without an owner nothing of the plug-in is tracked.
    tracker.unregisterProcessor (&b);
    tracker.registerProcessor (&b, "", "Other");
    b.touch (0, 0.5f);
    EXPECT_TRUE (tracker.getTouchedParametersFor ("", "Other").empty());
    EXPECT_TRUE (tracker.getRecentHistory().empty());
}
