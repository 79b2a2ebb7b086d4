// The last-touched parameter tracker with plain JUCE processors standing in
// for hosted plug-ins.

#include "tests/support/NullProcessor.h"
#include "module/midicontrol/LastTouchedParameterTracker.h"
#include "tests/support/JuceMessageLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

namespace
{
using zel::LastTouchedParameterTracker;

// Stands in for a hosted plug-in with count float parameters. A parameter's position in
// getParameters() equals its number i, and the tests expect that same index back from the tracker.
class Params : public zel::test::NullProcessor
{
public:
    explicit Params (int count)
    {
        for (int i = 0; i < count; ++i)
            addParameter (new juce::AudioParameterFloat (juce::ParameterID { "p" + juce::String (i), 1 }, "P" + juce::String (i), 0.0f, 1.0f, 0.0f));
    }
    const juce::String getName() const override { return "Params"; }

    // Plays one complete user gesture on the calling thread. JUCE calls parameter listeners
    // synchronously from these three calls, so a test can read the tracker's history right after
    // touch() without running messages.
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
        // The tracker is a singleton that outlives each test, so what an earlier test left must be
        // reset here. Saving is suspended first so that the steps after it run with persistence
        // already off.
        tracker.setPersistenceSuspended (true);
        tracker.clearHistory();
        tracker.setEnabled (true);
        tracker.setHistoryHold (false);
    }
    void TearDown() override
    {
        // Both processors die with the fixture while the tracker lives on, so they must be
        // unregistered first. Each test registers just one of the two, so this also runs for a
        // processor that was not registered.
        tracker.unregisterProcessor (&a);
        tracker.unregisterProcessor (&b);
        tracker.setEnabled (false);
    }

    // Declared before the processors, so JUCE is initialised before they are built and is shut
    // down after they are destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    LastTouchedParameterTracker& tracker = LastTouchedParameterTracker::getInstance();
    // 40 parameters are more than the 32 history places, so a can overflow the history. b has the
    // valid indices 0 to 2.
    Params a { 40 }, b { 3 };
};
} // namespace

TEST_F (TrackerTest, TouchesMoveToTheFrontAndTheHistoryHoldsThirtyTwo)
{
    tracker.registerProcessor (&a, "uuid-a", "Voice");
    // Touches 0 to 32 are 33 distinct parameters, one too many. Index 0 falls out, which leaves 32
    // at the front and 1 at the back.
    for (int i = 0; i < 33; ++i)
        a.touch (i, 0.5f);
    auto history = tracker.getRecentHistory();
    ASSERT_EQ (history.size(), 32u);
    EXPECT_EQ (history.front().identity, "uuid-a::Voice::32");
    EXPECT_EQ (history.back().index, 1) << "the oldest touch dropped";

    // Index 5 is still in the full history, so this touch must move its entry, not add a second
    // one. The count below would be 2 if the old entry stayed.
    a.touch (5, 0.1f);
    history = tracker.getRecentHistory();
    EXPECT_EQ (history.front().index, 5);
    EXPECT_EQ (std::count_if (history.begin(), history.end(), [] (auto& r) { return r.index == 5; }), 1);

    zel::TouchedParameterRef slot;
    // Slot 0 is the most recent touch, and it resolves to the live parameter object, not just to
    // an identity.
    ASSERT_TRUE (tracker.resolvePluginSlot (0, slot));
    EXPECT_EQ (slot.parameter, a.getParameters()[5]);
}

TEST_F (TrackerTest, HoldKeepsTheOrderAndIgnoresNewParameters)
{
    tracker.registerProcessor (&a, "uuid-a", "Voice");
    a.touch (1, 0.2f);
    a.touch (2, 0.2f);
    // The order is frozen as 2, 1 from here on.
    tracker.setHistoryHold (true);
    const auto before = tracker.getTouchCounter();
    // Parameter 1 is already listed, so it gets a sequence above the counter read before but stays
    // second. Parameter 3 is not listed, so the history keeps its two entries.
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
    // The join ends the change before the history is read, so the empty result does not depend on
    // timing.
    std::thread ([this] { b.getParameters()[0]->setValueNotifyingHost (0.7f); }).join();
    EXPECT_TRUE (tracker.getRecentHistory().empty());
    b.getParameters()[0]->setValueNotifyingHost (0.6f);
    EXPECT_EQ (tracker.getRecentHistory().size(), 1u) << "no gesture seen yet: a message-thread change is a touch";

    auto* p = b.getParameters()[1];
    // Between begin and end a whole gesture on this parameter is ignored, even on the message
    // thread. The single entry left is parameter 0 from above.
    tracker.beginParameterWrite (p);
    b.touch (1, 0.9f);
    tracker.endParameterWrite (p);
    EXPECT_EQ (tracker.getRecentHistory().size(), 1u);
}

TEST_F (TrackerTest, AnEngineWritesGuardNeitherOutlivesItsWindowNorItsProcessor)
{
    tracker.registerProcessor (&b, "uuid-b", "Comp");
    auto* p = b.getParameters()[1];
    tracker.beginParameterWrite (p);
    tracker.endParameterWrite (p);
    // The guard lingers for a while after endParameterWrite to catch late echoes. The test relies
    // on that window being shorter than 150 ms.
    std::this_thread::sleep_for (std::chrono::milliseconds (150));
    b.touch (1, 0.3f);
    EXPECT_EQ (tracker.getRecentHistory().size(), 1u) << "the echo window had passed: the change is the user's";

    // A processor given back (or a new one at the same addresses) starts with no guards.
    tracker.clearHistory();
    // There is no sleep this time, so the echo window is still open when b is unregistered. Only
    // dropping the guard along with the registration lets the touch below count.
    tracker.beginParameterWrite (p);
    tracker.endParameterWrite (p);
    tracker.unregisterProcessor (&b);
    tracker.registerProcessor (&b, "uuid-b", "Comp");
    b.touch (1, 0.6f);
    EXPECT_EQ (tracker.getRecentHistory().size(), 1u);
}

TEST_F (TrackerTest, ReRegisteringUnderANewNameGivesNewIdentities)
{
    tracker.registerProcessor (&b, "uuid-b", "Comp");
    // Registering a processor that is already registered does not rename it: the touch is still
    // listed under Comp. The new name takes effect only after unregisterProcessor, which also
    // removes the processor's entries from the history.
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

TEST_F (TrackerTest, ClearHistoryKeepsRegisteredPluginsTracked)
{
    // Hosts register a plug-in once, when they load it.
    tracker.registerProcessor (&b, "uuid-b", "Comp");
    b.touch (1, 0.4f);
    ASSERT_EQ (tracker.getRecentHistory().size(), 1u);

    tracker.clearHistory();
    EXPECT_TRUE (tracker.getRecentHistory().empty());
    EXPECT_EQ (tracker.getTouchCounter(), 0);
    zel::TouchedParameterRef found;
    // Parameter 2 has never been touched, so it can be found only through the registration.
    // Sequence 0 marks a parameter without a touch.
    ASSERT_TRUE (tracker.findParameter ("uuid-b", "Comp", 2, found)) << "the registration survives";
    EXPECT_EQ (found.sequence, 0) << "and forgets its touches";

    b.touch (2, 0.6f);
    const auto history = tracker.getRecentHistory();
    ASSERT_EQ (history.size(), 1u) << "a touch after Clear History is tracked again";
    EXPECT_EQ (history.front().identity, "uuid-b::Comp::2");
    zel::TouchedParameterRef slot;
    ASSERT_TRUE (tracker.resolvePluginSlot (0, slot));
    EXPECT_EQ (slot.parameter, b.getParameters()[2]);
}

TEST_F (TrackerTest, SavingHoldsNoLockAParameterListenerOnAnotherThreadWaitsOn)
{
    tracker.registerProcessor (&b, "uuid-b", "Comp");
    b.touch (0, 0.3f);

    // While the history is being written, a gesture arrives from a plug-in's
    // own thread; it must be recorded, not wait for the write to finish.
    bool gestureFinishedDuringWrite = false;
    std::vector<juce::String> written;
    int writes = 0;
    std::future<void> gesture; // outlives the writer: without the fix it can finish only once the write returns
    // The writer captures locals of this test by reference and runs inside the unregisterProcessor
    // call below. It must be replaced before those locals go.
    tracker.setHistoryWriter ([&] (const juce::String&, const std::vector<juce::String>& identities)
    {
        ++writes;
        written = identities;
        // Sends only the start of a gesture, with no value change. Unlike a bare value change, a
        // gesture counts as a touch from another thread too, as the last check shows.
        gesture = std::async (std::launch::async, [this] { b.getParameters()[1]->beginChangeGesture(); });
        gestureFinishedDuringWrite = gesture.wait_for (std::chrono::seconds (10)) == std::future_status::ready;
        if (! gestureFinishedDuringWrite)
            std::puts ("the gesture is still waiting after 10 s: a tracker lock is held across the write");
    });
    // Saving is on for a single call, so exactly one write is expected.
    tracker.setPersistenceSuspended (false);
    tracker.unregisterProcessor (&a); // not registered: saves the unchanged history
    tracker.setPersistenceSuspended (true);
    tracker.setHistoryWriter ({});
    // The begin must have returned before the matching end is sent from this thread.
    gesture.wait();
    b.getParameters()[1]->endChangeGesture();

    EXPECT_EQ (writes, 1);
    // Parameter 1 was touched during the write and is missing here, because the list was taken
    // before the writer was called.
    EXPECT_EQ (written, std::vector<juce::String> { "uuid-b::Comp::0" }) << "the history taken under the lock is saved";
    EXPECT_TRUE (gestureFinishedDuringWrite);
    EXPECT_EQ (tracker.getRecentHistory().front().identity, "uuid-b::Comp::1");
}
