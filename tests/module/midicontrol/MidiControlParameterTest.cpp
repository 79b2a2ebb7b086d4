// Effect Parm writes to OBS filter properties, Last Touched OBS filter slots,
// and the OBS filter tracker's sampling.

#include "GainTestProcessor.h"
#include "MidiControlFixture.h"

#include "module/midicontrol/LastTouchedParameterTracker.h"
#include "module/midicontrol/ObsFilterLastTouchedTracker.h"

namespace zel::test
{
namespace
{
// An input with one test filter attached. The members are built input first, and the destructor
// takes the filter off while both sources still exist; after its body the filter and then the
// input are destroyed.
struct FilteredInput
{
    explicit FilteredInput (const char* name)
        : input (testInputId, name), filter (obs_source_create (testParmFilterId, "Parms", nullptr, nullptr))
    {
        obs_source_filter_add (input.source, filter.source);
    }
    ~FilteredInput() { obs_source_filter_remove (input.source, filter.source); }

    juce::String identity (const char* property) const
    {
        return ObsFilterLastTouchedTracker::makeIdentity (input.uuid(), filter.uuid(), property);
    }

    // Plays the user's part: it writes into the filter's settings without telling the tracker and
    // passes them on with obs_source_update. obs_source_get_settings adds a reference, so the
    // settings must be released after use, here and in the getters below.
    template <typename Fn>
    void change (Fn&& fn)
    {
        obs_data_t* settings = obs_source_get_settings (filter.source);
        fn (settings);
        obs_source_update (filter.source, settings);
        obs_data_release (settings);
    }

    long long getInt (const char* name) const
    {
        obs_data_t* settings = obs_source_get_settings (filter.source);
        const auto v = obs_data_get_int (settings, name);
        obs_data_release (settings);
        return v;
    }

    double getDouble (const char* name) const
    {
        obs_data_t* settings = obs_source_get_settings (filter.source);
        const auto v = obs_data_get_double (settings, name);
        obs_data_release (settings);
        return v;
    }

    Source input, filter;
};

class ParameterTest : public ControllerTest
{
protected:
    // Both trackers are single instances that outlive a test, so leftover touches would shift slot
    // numbers and counters. The OBS filter history is cleared before and after each test; the
    // plug-in history is cleared by the tests that use it.
    void SetUp() override
    {
        ControllerTest::SetUp();
        LastTouchedParameterTracker::getInstance().setEnabled (true);
        LastTouchedParameterTracker::getInstance().setHistoryHold (false);
        tracker().clearHistory();
    }

    void TearDown() override
    {
        tracker().clearHistory();
        LastTouchedParameterTracker::getInstance().setEnabled (false);
        ControllerTest::TearDown();
    }

    static ObsFilterLastTouchedTracker& tracker() { return ObsFilterLastTouchedTracker::getInstance(); }

    // With the minimum and maximum equal, each control value gives the same normalised position. A
    // test can thus hit a point such as 0.333 exactly, which the control's steps of 1 / 127 would
    // miss.
    static MidiControlMapping effectParm (const FilteredInput& f, int cc, const char* property, double at)
    {
        auto m = makeMapping (actionEffectParm, midiMessageCC, cc);
        m.targetUuid = f.input.uuid();
        m.targetLayerToken = makeEffectParmFilterToken (f.filter.uuid());
        m.targetParameterToken = property;
        m.scope = scopeGlobal;
        m.minValue = m.maxValue = at;   // every value of the control lands here
        return m;
    }
};

TEST_F (ParameterTest, EffectParmWritesIntFloatListAndBoolProperties)
{
    FilteredInput f ("Effect input");
    struct Case
    {
        const char* property;
        double at;
        double expected;
    };
    // The position is scaled to the property's range: 0.333 of 0..100 is 33.3 and becomes 33. For
    // a list it is scaled to the item index and rounded: with three items 0.74 * 2 is 1.48, item
    // 1, and 0.76 * 2 is 1.52, item 2.
    const Case cases[] = {
        { "amount", 0.333, 33 },     // int 0..100
        { "mix", 0.25, 0.5 },        // float 0..2
        { "mode", 0.74, 20 },        // item 1 of 10, 20, 30
        { "mode", 0.76, 30 },        // item 2
    };
    int number = 10;
    for (const auto& c : cases)
    {
        setMappings ({ effectParm (f, number, c.property, c.at) });
        send (cc (number, 100));
        const double got = juce::String (c.property) == "mix" ? f.getDouble (c.property) : (double) f.getInt (c.property);
        EXPECT_DOUBLE_EQ (got, c.expected) << c.property << " at " << c.at;
        ++number;
    }

    controller->setMonitorCaptureEnabled (true);
    setMappings ({ effectParm (f, 20, "fixed", 0.5) });
    send (cc (20, 100));
    const auto lines = outcomes();
    ASSERT_EQ (lines.size(), 1u);
    EXPECT_NE (lines[0].find ("Target unavailable"), std::string::npos) << "min equal to max cannot be read";
}

TEST_F (ParameterTest, EffectParmFindsARecreatedFilterByNameAndStoresItsToken)
{
    FilteredInput f ("Renamed filter input");
    // The filter token matches nothing, so the filter is found by the name "Parms" that
    // FilteredInput gives it. The write then lands at 0.5 of 0..100, and the token in the list is
    // replaced by the real one.
    auto m = effectParm (f, 21, "amount", 0.5);
    m.targetLayerToken = makeEffectParmFilterToken ("gone");
    m.targetLayerName = "Parms";
    setMappings ({ m });
    send (cc (21, 100));
    EXPECT_EQ (f.getInt ("amount"), 50);
    EXPECT_EQ (controller->getMappings().front().targetLayerToken, makeEffectParmFilterToken (f.filter.uuid()));
}

TEST_F (ParameterTest, TrackerFirstPollRecordsNothingAndAUserChangeIsATouch)
{
    FilteredInput f ("Tracked input");
    tracker().poll();
    EXPECT_EQ (tracker().getTouchCounter(), 0) << "a first observation is never a touch";

    f.change ([] (obs_data_t* s) { obs_data_set_int (s, "amount", 70); });
    tracker().poll();
    EXPECT_EQ (tracker().getTouchCounter(), 1);
    TouchedFilterParameterRef ref;
    ASSERT_TRUE (tracker().resolveAudioSlot (0, ref));
    EXPECT_EQ (ref.identity, f.identity ("amount"));
    EXPECT_NEAR (ref.value, 0.7, 1e-9);
    EXPECT_FALSE (tracker().resolveVideoSlot (0, ref)) << "an audio filter fills only the audio lane";

    // A programmatic write is no touch, even when rounding changes the value.
    ref.kind = 1;
    // 0.333 is stored as 33, which reads back as 0.33. The tracker must take the rounded value as
    // its own write too, or one of the polls below would count a touch.
    ASSERT_TRUE (tracker().writeParameterValue (ref, 0.333));
    EXPECT_EQ (f.getInt ("amount"), 33);
    tracker().poll();
    tracker().poll();
    tracker().poll();
    EXPECT_EQ (tracker().getTouchCounter(), 1);
}

TEST_F (ParameterTest, LastTouchedAudioSlotDrivesTheTouchedProperty)
{
    FilteredInput f ("Slot input");
    auto m = makeMapping (actionLastTouched, midiMessageCC, 22);
    m.targetUuid = makeObsFilterAudioParmToken (0);
    m.scope = scopeGlobal;
    setMappings ({ m });

    // This poll takes the starting values; without it the change to mix would be a first
    // observation and the slot would stay empty.
    tracker().poll();
    f.change ([] (obs_data_t* s) { obs_data_set_double (s, "mix", 1.0); });
    controller->timerCallback();   // polls: the mapping needs OBS filter sampling only with feedback on
    tracker().poll();

    send (cc (22, 127));
    EXPECT_DOUBLE_EQ (f.getDouble ("mix"), 2.0) << "the slot holds the touched mix";
}

TEST_F (ParameterTest, ARemovedSourceIsDestroyedAndAsksForARescan)
{
    obs_weak_source_t* weak = nullptr;
    {
        FilteredInput f ("Short-lived input");
        tracker().poll();
        f.change ([] (obs_data_t* s) { obs_data_set_int (s, "amount", 10); });
        tracker().poll();
        ASSERT_EQ (tracker().getRecentHistory().size(), 1u);
        EXPECT_GE (tracker().getWatchedSourceCount(), 1);
        // A weak reference does not keep the input alive, so it can tell after the block whether
        // something else does. It must be taken while the input still exists.
        weak = obs_source_get_weak_source (f.input.source);
    }
    // Gives a new reference if the source still exists and null if it was destroyed.
    // obs_source_release accepts null, so the release below is right in both cases.
    obs_source_t* still = obs_weak_source_get_source (weak);
    EXPECT_EQ (still, nullptr) << "the tracker holds no reference that keeps it alive";
    obs_source_release (still);
    obs_weak_source_release (weak);

    tracker().poll();
    EXPECT_TRUE (tracker().getRecentHistory().empty());
}
} // namespace
} // namespace zel::test

namespace zel::test
{
namespace
{
TEST_F (ParameterTest, LastTouchedPluginSlotFollowsTheTouchedParameterWithPickup)
{
    Source owner (testInputId, "Plug-in owner");
    GainProcessor plugin;
    auto& plugins = LastTouchedParameterTracker::getInstance();
    plugins.clearHistory();
    // The tracker is given a bare pointer, so the processor has to be unregistered before it goes
    // out of scope at the end of the test.
    plugins.registerProcessor (&plugin, owner.uuid(), "Gain filter");

    auto m = makeMapping (actionLastTouched, midiMessageCC, 23);
    m.targetUuid = makePluginParmToken (0);
    m.scope = scopeGlobal;
    m.outputMode = outputAny;
    setMappings ({ m });

    GainProcessor::touch (plugin.gain, 0.2f);
    controller->timerCallback();
    EXPECT_EQ (bytesOfFeedback(), (std::vector<int> { (int) std::lround (0.2 * 127) })) << "the slot's value is sent";

    // 100 / 127 is 0.79, far from 0.2. 26 / 127 is 0.205, close enough to take hold, and from then
    // on the parameter follows the control.
    send (cc (23, 100));
    EXPECT_FLOAT_EQ (plugin.gain->get(), 0.2f) << "far from the parameter: not picked up";
    send (cc (23, 26));
    EXPECT_NEAR (plugin.gain->get(), 26 / 127.0, 1e-6) << "picked up";
    send (cc (23, 40));
    EXPECT_NEAR (plugin.gain->get(), 40 / 127.0, 1e-6);
    EXPECT_EQ (plugins.getRecentHistory().front().sequence, plugins.getTouchCounter()) << "our writes are no touches";

    GainProcessor::touch (plugin.pan, 0.9f);   // a new parameter in slot 0
    // Slot 0 now means pan. 45 is next to the control's last value 40, but its 0.35 is far from
    // 0.9, so the hold on gain must not carry over; 114 / 127 is 0.898 and picks pan up.
    send (cc (23, 45));
    EXPECT_FLOAT_EQ (plugin.pan->get(), 0.9f) << "the new parameter must be picked up first";
    send (cc (23, 114));
    EXPECT_NEAR (plugin.pan->get(), 114 / 127.0, 1e-6);
    EXPECT_NEAR (plugin.gain->get(), 40 / 127.0, 1e-6) << "the old one stays";

    plugins.unregisterProcessor (&plugin);
}
TEST_F (ParameterTest, EffectParmWritesAHostedPluginParameterByIndex)
{
    Source owner (testInputId, "Hosting input");
    Source host (obs_source_create (standInHostId, "Gain host", nullptr, nullptr));
    obs_source_filter_add (owner.source, host.source);
    GainProcessor plugin;
    auto& plugins = LastTouchedParameterTracker::getInstance();
    plugins.clearHistory();
    // The name is the same as that of the host filter created above: the mapping names the filter
    // by uuid, while the plug-in is registered under the filter's owner and name.
    plugins.registerProcessor (&plugin, owner.uuid(), "Gain host");

    auto m = makeMapping (actionEffectParm, midiMessageCC, 24);
    m.targetUuid = owner.uuid();
    m.targetLayerToken = makeEffectParmFilterToken (host.uuid());
    m.targetParameterToken = "effect_parm_index:1";   // pan
    m.scope = scopeGlobal;
    m.outputMode = outputAny;
    setMappings ({ m });
    controller->timerCallback();
    EXPECT_EQ (bytesOfFeedback(), std::vector<int> { 64 }) << "feedback reads the hosted parameter";

    // 70 / 127 is 0.55 and misses 0.5; 65 / 127 is 0.51 and takes hold, so the second 70 is
    // written.
    send (cc (24, 70));
    EXPECT_FLOAT_EQ (plugin.pan->get(), 0.5f) << "not picked up yet";
    send (cc (24, 65));
    send (cc (24, 70));
    EXPECT_NEAR (plugin.pan->get(), 70 / 127.0, 1e-6);
    EXPECT_FLOAT_EQ (plugin.gain->get(), 0.5f);
    EXPECT_EQ (plugins.getTouchCounter(), 0) << "the engine's write is no touch";

    plugins.unregisterProcessor (&plugin);
    obs_source_filter_remove (owner.source, host.source);
}
} // namespace
} // namespace zel::test
