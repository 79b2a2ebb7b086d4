// The "mirovane_plugin_host2" filter on a real libobs with the built module
// loaded: its record, the new graph's pass-through, a graph of KEVA and the
// gain test plug-in on a source's audio (both unknown at first: the module
// scans them out of process before loading them), and its state through the
// scene collection.

#include "harness/FilterInObs.h"
#include "harness/ObsModuleEnvironment.h"
#include "harness/TestAudioSource.h"
#include "tests/support/SpeechLikeSignal.h"
#include "tests/support/TestPlugins.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <ebur128.h>

#include <cmath>
#include <string>

using zel::test::TestAudioSource;

namespace
{
// The comma expression runs the registration while the program's globals are initialised, before
// GoogleTest starts, and then yields true for the constant. GoogleTest takes ownership of the
// environment object, so nothing here deletes it.
const bool environmentAdded = (::testing::AddGlobalTestEnvironment (new zel::test::ObsModuleEnvironment), true);

constexpr int frames = 1024;
constexpr double rate = 48000.0;
constexpr const char* key = "mirovane_plugin_host2";

// The condition is never met, so only the time limit ends the wait.
void pumpQt (int ms) { zel::test::processEventsUntil ([] { return false; }, ms); }

obs_source_t* makeFilter (const char* name, const std::string& state = {})
{
    return zel::test::createFilterWithState (key, name, state);
}

std::string savedState (obs_source_t* filter) { return zel::test::savedFilterState (filter, key); }

// The position is fixed at the centre. The uid is the number that connection() must repeat to
// reach this node.
juce::String ioFilter (int uid, const char* name)
{
    return "<FILTER uid=\"" + juce::String (uid) + "\" x=\"0.5\" y=\"0.5\" useARA=\"0\"><PLUGIN name=\"" + name
         + "\" format=\"Internal\"/></FILTER>";
}

// Channels count from zero: connection (1, 0, 5, 0) joins the first channel of node 1 to the first
// channel of node 5.
juce::String connection (int src, int srcChannel, int dst, int dstChannel)
{
    return "<CONNECTION srcFilter=\"" + juce::String (src) + "\" srcChannel=\"" + juce::String (srcChannel) + "\" dstFilter=\""
         + juce::String (dst) + "\" dstChannel=\"" + juce::String (dstChannel) + "\"/>";
}

// Audio input -> KEVA -> gain plug-in -> audio output, both channels.
std::string kevaGainState()
{
    const auto keva = zel::test::scannedPluginElement (zel::test::kevaBundle());
    const auto gain = zel::test::scannedPluginElement (zel::test::gainBundle());
    // The empty string tells the caller that a plug-in could not be described, so the test stops
    // there instead of loading a graph with a hole in it.
    if (keva.isEmpty() || gain.isEmpty())
        return {};
    juce::String text = "<MirovanePluginHost2State><FILTERGRAPH>" + ioFilter (1, "Audio Input") + ioFilter (3, "Audio Output")
                      + "<FILTER uid=\"5\" x=\"0.3\" y=\"0.5\" useARA=\"0\">" + keva + "</FILTER>"
                      + "<FILTER uid=\"6\" x=\"0.6\" y=\"0.5\" useARA=\"0\">" + gain + "</FILTER>";
    // Three connections for each of two channels make the six that the KEVA test counts in the
    // saved state.
    for (int c = 0; c < 2; ++c)
        text += connection (1, c, 5, c) + connection (5, c, 6, c) + connection (6, c, 3, c);
    return (text + "</FILTERGRAPH></MirovanePluginHost2State>").toStdString();
}

// Measures from sample index from to the end. The length comes from channel 0 alone, so out needs
// two channels of equal length, and from must not exceed it.
double integratedLoudness (const std::vector<std::vector<float>>& out, size_t from)
{
    auto* meter = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_I);
    std::vector<double> interleaved;
    for (size_t i = from; i < out[0].size(); ++i)
    {
        interleaved.push_back (out[0][i]);
        interleaved.push_back (out[1][i]);
    }
    // The library counts frames per channel, hence the division by two: 30 s at 48 kHz are
    // 2,880,000 interleaved values but 1,440,000 frames.
    ebur128_add_frames_double (meter, interleaved.data(), interleaved.size() / 2);
    double loudness = 0.0;
    ebur128_loudness_global (meter, &loudness);
    ebur128_destroy (&meter);
    return loudness;
}
} // namespace

TEST (PluginHost2InObs, RegistersWithItsNameAndButtons)
{
    EXPECT_STREQ (obs_source_get_display_name (key), "Mirovane PluginHost2");
    EXPECT_NE (obs_get_source_output_flags (key) & OBS_SOURCE_AUDIO, 0u);
    // The properties are asked for by source type, without a filter instance, so the visibilities
    // checked below are those of a filter that has no graph window open.
    auto* props = obs_get_source_properties (key);
    auto* open = obs_properties_get (props, "open_filter_graph");
    auto* close = obs_properties_get (props, "close_filter_graph");
    ASSERT_NE (open, nullptr);
    ASSERT_NE (close, nullptr);
    EXPECT_STREQ (obs_property_description (open), "Open Filter Graph");
    EXPECT_TRUE (obs_property_visible (open));
    EXPECT_FALSE (obs_property_visible (close));
    obs_properties_destroy (props);
}

TEST (PluginHost2InObs, ANewGraphPassesTheSourceThroughAndItsStateRoundTripsThroughTheCollection)
{
    TestAudioSource source ("ph2-plain");
    auto* filter = makeFilter ("ph2-plain-filter");
    ASSERT_NE (filter, nullptr);
    // The source takes its own reference to the filter, so the one from makeFilter is still held
    // here and is released separately at the end.
    obs_source_filter_add (source.get(), filter);
    const auto sent = zel::test::sendRampThroughFilters (source, 2, frames);
    // The comparison is exact, without a tolerance: a new graph may not alter, drop or delay a
    // single sample.
    EXPECT_EQ (source.captured(), sent);

    // Saved with the collection, loaded into a new filter, saved again: the same text.
    const auto state = savedState (filter);
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // prefix without scanning the whole text.
    EXPECT_EQ (state.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<MirovanePluginHost2State>", 0), 0u) << state;
    EXPECT_NE (state.find ("audioOutputDeviceName=\"OBS Audio\""), std::string::npos) << state;
    EXPECT_NE (state.find ("<MIDISTATE state="), std::string::npos);
    auto* saved = obs_save_source (filter);
    // The first filter is still alive, so the copy gets a name of its own.
    obs_data_set_string (saved, "name", "ph2-plain-copy");
    auto* copy = obs_load_source (saved);
    obs_data_release (saved);
    ASSERT_NE (copy, nullptr);
    pumpQt (200);
    EXPECT_EQ (savedState (copy), state);

    obs_source_release (copy);
    obs_source_filter_remove (source.get(), filter);
    obs_source_release (filter);
}

TEST (PluginHost2InObs, AGraphOfKevaAndTheGainPluginLevelsASourcesSpeech)
{
    const auto state = kevaGainState();
    ASSERT_FALSE (state.empty()) << "the scanner program did not describe KEVA and the gain plug-in";
    TestAudioSource source ("ph2-keva");
    auto* filter = makeFilter ("ph2-keva-filter", state);
    ASSERT_NE (filter, nullptr);
    obs_source_filter_add (source.get(), filter);

    // Silence until both are in (each scanned out of process, then loaded).
    zel::test::sendSilenceWhileLoading (source, 2, frames, 500);

    source.startCapture();
    const auto in = zel::test::sendInterleaved (source, kevatest::makeSpeechLike (rate, 2, 60.0, 3, 0.3), 2, frames);
    const auto out = source.captured();
    // Besides showing that audio arrived, this keeps the unsigned subtraction below from wrapping:
    // 2,400,000 samples are required and 1,440,000 are taken off.
    ASSERT_GE (out[0].size(), (size_t) (50 * rate));
    // Only the last 30 s are judged, which leaves the levelling time to settle on the earlier
    // part.
    const size_t from = out[0].size() - (size_t) (30 * rate);
    const double before = integratedLoudness (in, in[0].size() - (size_t) (30 * rate));
    const double after = integratedLoudness (out, from);
    EXPECT_NEAR (after, -16.0, 1.0) << "the graph's output, last 30 s (the input was " << before << " LUFS)";
    // The target check alone would also pass if the input already lay near -16 LUFS. A graph that
    // merely passed the audio through would give a difference of about zero.
    EXPECT_GT (std::abs (after - before), 3.0) << "KEVA is in the path";

    // The saved graph names both plug-ins and all six connections.
    const auto saved = savedState (filter);
    EXPECT_NE (saved.find ("KEVA"), std::string::npos);
    EXPECT_NE (saved.find ("StagelinkTestGain"), std::string::npos);
    int connections = 0;
    // Each search starts one character after the last match, so the same element is not counted
    // twice.
    for (auto at = saved.find ("<CONNECTION"); at != std::string::npos; at = saved.find ("<CONNECTION", at + 1))
        ++connections;
    EXPECT_EQ (connections, 6);

    obs_source_filter_remove (source.get(), filter);
    obs_source_release (filter);
}
