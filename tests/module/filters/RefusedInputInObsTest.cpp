// What the module's filters refuse of their settings and saved states, on a
// real libobs with the built module loaded and its logging on, grouped by
// filter: each refusal or clamp is one warning naming the source, the filter
// and the key, written once per value (not again for the same value on the
// next update or save); a refused state leaves the filter passing the
// source's audio as it would with no state, and a save writes the refused
// text back unchanged.

#include "harness/FilterInObs.h"
#include "harness/ObsModuleEnvironment.h"
#include "harness/TestAudioSource.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

using zel::test::ObsModuleEnvironment;
using zel::test::TestAudioSource;

namespace
{
// The comma expression registers the environment while the program's static variables are
// initialized, which is before the tests run. GoogleTest takes ownership of the object, so nothing
// here deletes it.
const bool environmentAdded = (::testing::AddGlobalTestEnvironment (new ObsModuleEnvironment (true)), true);

constexpr int frames = 1024;
using Settings = std::function<void (obs_data_t*)>;

// The log belongs to the shared environment and keeps lines from earlier tests, so a count means
// something only if the text holds a source or filter name no other case uses.
int logCount (const std::string& text) { return ObsModuleEnvironment::obs().log.count (text); }

// The line's head for a filter on a source, or for a source of its own.
std::string named (const std::string& source, const std::string& filter)
{
    // named ("a", "b") gives "source 'a', filter 'b': " and named ("a", {}) gives "source 'a': ".
    // The trailing space matters, since the expected text is appended directly.
    return "source '" + source + "'" + (filter.empty() ? std::string() : ", filter '" + filter + "'") + ": ";
}

// Returns as soon as the count is reached, or false after 5 seconds. It can't show that a line was
// written only once; the tests call settle() and compare the count for that.
bool waitForLine (const std::string& text, int atLeast = 1)
{
    return zel::test::processEventsUntil ([&] { return logCount (text) >= atLeast; }, 5000);
}

// The condition is never true, so events run for the full 150 ms. A wrongly repeated line gets
// that time to arrive; counting at once could miss it.
void settle() { zel::test::processEventsUntil ([] { return false; }, 150); }

// The object holds just the keys that the change sets. libobs merges them into the source's
// settings, so keys set earlier keep their values.
void updateWith (obs_source_t* source, const Settings& change)
{
    auto* settings = obs_data_create();
    change (settings);
    obs_source_update (source, settings);
    obs_data_release (settings);
}

//==============================================================================
// Settings: a value of the wrong type, not finite or outside its slider.
struct SettingCase
{
    // Also decides how the case is set up: the mixer's id is created as a source of its own, any
    // other is attached to a test source.
    const char* filter;   // the filter's (or source's) id
    const char* what;
    // Applied once at creation and twice more as an update, so it has to set the same value each
    // time it is called.
    Settings bad;
    // Has to begin with the key in double quotes, because the test cuts the key out of this text
    // to recognise later lines about it.
    std::string line;     // after "source '…', filter '…': "
    // May be refused for a different reason than the first value, as its line is matched by key
    // alone and not by wording.
    Settings otherBad;    // another refused value of the same key: a second line
};

// GoogleTest finds this overload by the type's namespace and uses it in place of a byte dump when
// it prints the parameter.
void PrintTo (const SettingCase& c, std::ostream* out) { *out << c.filter << ": " << c.what; }

class RefusedSetting : public ::testing::TestWithParam<SettingCase> {};

// The bad value is in the settings from creation on, but a filter's line must name its source,
// which it has only once it is attached. The test then checks silence for the same value and a new
// line for another one.
TEST_P (RefusedSetting, IsLoggedOnceNamingTheSourceTheFilterAndTheKey)
{
    const auto& c = GetParam();
    // Shared by all cases of this test in the process. Without a fresh number, a case would also
    // count the lines an earlier case left in the log.
    static int serial = 0;
    const auto n = std::to_string (++serial);
    const bool isSource = std::string (c.filter) == "mirovane_source_mixer";
    const std::string sourceName = "refused-setting-source-" + n, filterName = "refused-setting-" + n;

    // Declared before the filter is created and destroyed at the end of the scope, so the source
    // outlives the filter's removal below. The mixer case creates it too but attaches nothing to
    // it.
    TestAudioSource owner (sourceName);
    auto* settings = obs_data_create();
    c.bad (settings);
    auto* created = obs_source_create (c.filter, filterName.c_str(), settings, nullptr);
    obs_data_release (settings);
    ASSERT_NE (created, nullptr);
    if (! isSource)
        obs_source_filter_add (owner.get(), created);

    // A source of its own (the mixer) is named alone.
    const auto head = isSource ? named (filterName, {}) : named (sourceName, filterName);
    const auto expected = head + c.line;
    ASSERT_TRUE (waitForLine (expected)) << "no line " << expected;

    // The same value again (an update, the next load): no new line.
    updateWith (created, c.bad);
    // With the value given at creation, this is the third time the module sees it, and the count
    // below must still be 1.
    updateWith (created, c.bad);
    settle();
    EXPECT_EQ (logCount (expected), 1) << expected;

    // Another refused value of the key is news.
    const auto ofKey = head + c.line.substr (0, c.line.find ('"', 1) + 1);
    // The search for the closing quote starts at 1 to skip the opening one. For "\"ms\" = 1e+12
    // ..." it finds index 3, so the first 4 characters, "\"ms\"", are kept. The count is taken
    // before the update because the first refusal already matches this head.
    const auto before = logCount (ofKey);
    updateWith (created, c.otherBad);
    EXPECT_TRUE (zel::test::processEventsUntil ([&] { return logCount (ofKey) > before; }, 5000)) << ofKey;

    if (! isSource)
        obs_source_filter_remove (owner.get(), created);
    // Gives up the reference from obs_source_create. A filter is detached first, so that its
    // source no longer holds it either.
    obs_source_release (created);
}

constexpr double inf = std::numeric_limits<double>::infinity();

// A finite number out of range goes to the nearest end, here 10000 for 1e12, while text has no
// nearest value and plays as 0.
INSTANTIATE_TEST_SUITE_P (Delay, RefusedSetting, ::testing::Values (
    SettingCase { "mirovane_delay", "1e12 ms", [] (obs_data_t* s) { obs_data_set_double (s, "ms", 1e12); },
                  "\"ms\" = 1e+12 is outside 0 to 10000; plays as 10000",
                  [] (obs_data_t* s) { obs_data_set_double (s, "ms", -4.0); } },
    SettingCase { "mirovane_delay", "ms as text", [] (obs_data_t* s) { obs_data_set_string (s, "ms", "long"); },
                  "\"ms\" = 'long' is not a number; plays as 0",
                  [] (obs_data_t* s) { obs_data_set_double (s, "ms", inf); } }));

// The integer 1 is not taken as true: a switch has to be stored as a boolean. Infinity is not
// clamped to an end of the range like a large finite gain, but plays as 0.
INSTANTIATE_TEST_SUITE_P (DeviceIo, RefusedSetting, ::testing::Values (
    SettingCase { "mirovane_device_io", "a mix switch that is a number", [] (obs_data_t* s) { obs_data_set_int (s, "mix_input", 1); },
                  "\"mix_input\" = 1 is not a boolean; plays as off",
                  [] (obs_data_t* s) { obs_data_set_string (s, "mix_input", "on"); } },
    SettingCase { "mirovane_device_io", "an infinite input gain", [] (obs_data_t* s) { obs_data_set_double (s, "input_gain", inf); },
                  "\"input_gain\" = inf is not finite; plays as 0",
                  [] (obs_data_t* s) { obs_data_set_double (s, "input_gain", 99.0); } }));

// The fallback of a refused switch depends on the key: follow_scene plays as on, where mix_input
// of the other device filter plays as off.
INSTANTIATE_TEST_SUITE_P (DeviceIo2, RefusedSetting, ::testing::Values (
    SettingCase { "mirovane_device_io2", "a scene switch as text", [] (obs_data_t* s) { obs_data_set_string (s, "follow_scene", "yes"); },
                  "\"follow_scene\" = 'yes' is not a boolean; plays as on",
                  [] (obs_data_t* s) { obs_data_set_double (s, "follow_scene", 0.5); } },
    SettingCase { "mirovane_device_io2", "a delay beyond the slider", [] (obs_data_t* s) { obs_data_set_double (s, "output_delay", 5e5); },
                  "\"output_delay\" = 500000 is outside 0 to 10000; plays as 10000",
                  [] (obs_data_t* s) { obs_data_set_double (s, "output_delay", -1.0); } }));

// The bytes 0xff and 0xfe occur nowhere in valid UTF-8. The doubled backslashes in the expected
// line mean that the log shows them as the visible characters \xff\xfe, not as raw bytes.
INSTANTIATE_TEST_SUITE_P (PluginHost, RefusedSetting, ::testing::Values (
    SettingCase { "mirovane_plugin_host", "a side-chain name that is not UTF-8",
                  [] (obs_data_t* s) { obs_data_set_string (s, "sidechain_source", "Mic\xff\xfe"); },
                  "\"sidechain_source\" = 'Mic\\xff\\xfe' is not UTF-8 text; no source is used",
                  [] (obs_data_t* s) { obs_data_set_int (s, "sidechain_source", 3); } }));

// The gain is clamped to 30, but the layout is a choice from a list, so 99 falls back to 0 and not
// to a neighbour; 8 is refused as well. The byte 0xe2 opens a three-byte UTF-8 sequence that the
// name ends without completing. Note the number format: 1e9 is written out in full, 1e12 above
// with an exponent.
INSTANTIATE_TEST_SUITE_P (SourceMixer, RefusedSetting, ::testing::Values (
    SettingCase { "mirovane_source_mixer", "a slot gain of 1e9 dB", [] (obs_data_t* s) { obs_data_set_double (s, "dB1", 1e9); },
                  "\"dB1\" = 1000000000 is outside -30 to 30; plays as 30",
                  [] (obs_data_t* s) { obs_data_set_string (s, "dB1", "loud"); } },
    SettingCase { "mirovane_source_mixer", "a layout not offered", [] (obs_data_t* s) { obs_data_set_int (s, "layout", 99); },
                  "\"layout\" = 99 is not one of the offered values; plays as 0",
                  [] (obs_data_t* s) { obs_data_set_int (s, "layout", 8); } },
    SettingCase { "mirovane_source_mixer", "a post-mute switch as text",
                  [] (obs_data_t* s) { obs_data_set_string (s, "post_mute1", "true"); },
                  "\"post_mute1\" = 'true' is not a boolean; plays as off",
                  [] (obs_data_t* s) { obs_data_set_int (s, "post_mute1", 1); } },
    SettingCase { "mirovane_source_mixer", "a side-chain name cut off in a sequence",
                  [] (obs_data_t* s) { obs_data_set_string (s, "sidechain_source1", "Mic\xe2"); },
                  "\"sidechain_source1\" = 'Mic\\xe2' is not UTF-8 text; no source is used",
                  [] (obs_data_t* s) { obs_data_set_bool (s, "sidechain_source1", true); } }));

//==============================================================================
// Saved states refused as a whole.
struct StateCase
{
    // Used twice: as the id to create the filter with, and as the name its saved state is read
    // back under.
    const char* filter;
    const char* what;
    // Unless savedHolds is set, the save must equal this text byte for byte, including line ends
    // and invalid bytes.
    std::string state;
    std::string line; // after the names
    // Set for a state read with a part refused: what the save keeps of it
    // (the rest is the filter's own); otherwise the save is the text itself.
    const char* savedHolds = nullptr;
};

void PrintTo (const StateCase& c, std::ostream* out) { *out << c.filter << ": " << c.what; }

class RefusedState : public ::testing::TestWithParam<StateCase> {};

// Device filters that follow no scene: without a state they pass the source on.
void noSceneFollowing (obs_data_t* s) { obs_data_set_bool (s, "follow_scene", false); }

// Checks three things on one filter: the audio is unchanged, two saves with an update between them
// both keep the state, and the log line comes once in all that time.
TEST_P (RefusedState, PassesTheAudioKeepsTheTextAndIsLoggedOnce)
{
    const auto& c = GetParam();
    // Numbers the names as in RefusedSetting, with a prefix of its own so that the two tests don't
    // count each other's lines.
    static int serial = 0;
    const auto n = std::to_string (++serial);
    const std::string sourceName = "refused-state-source-" + n, filterName = "refused-state-" + n;
    const auto line = named (sourceName, filterName) + c.line;

    TestAudioSource source (sourceName);
    auto* filter = zel::test::createFilterWithState (c.filter, filterName.c_str(), c.state, noSceneFollowing);
    ASSERT_NE (filter, nullptr);
    obs_source_filter_add (source.get(), filter);

    // The comparison is exact, with no tolerance, so a gain, a delay or a lost sample would show.
    // A ramp reveals shifted samples, which a constant level would hide.
    const auto sent = zel::test::sendRampThroughFilters (source, 2, frames);
    EXPECT_EQ (source.captured(), sent) << "the source comes out as through the filter without a state";

    ASSERT_TRUE (waitForLine (line)) << "no line " << line;
    // Without savedHolds the whole text must match. With it, finding the fragment is enough, since
    // the filter writes the rest of the state itself.
    const auto kept = [&c] (const std::string& saved)
    {
        return c.savedHolds != nullptr ? saved.find (c.savedHolds) != std::string::npos : saved == c.state;
    };
    EXPECT_TRUE (kept (zel::test::savedFilterState (filter, c.filter))) << "a save writes the refused text back";
    // Saved again and updated: the text stays, the line is not repeated.
    updateWith (filter, noSceneFollowing);
    // The update sets follow_scene to the value it already has, so it changes nothing and must not
    // make the filter drop the refused text.
    EXPECT_TRUE (kept (zel::test::savedFilterState (filter, c.filter))) << zel::test::savedFilterState (filter, c.filter);
    settle();
    EXPECT_EQ (logCount (line), 1) << line;

    obs_source_filter_remove (source.get(), filter);
    obs_source_release (filter);
}

// Put before the document in each plug-in host state. As the save is compared whole, these lines
// have to come back along with the refused document.
const std::string hostLines = "MULTICORE:0\nDOCKVISIBLE:0\nDOCKFLOATING:1\nDOCKAREA:0\nDOCKGEOM:0,0,0,0\n";
// Cases that expect "is not a document" leave this out: the log is searched for the given text, so
// the start of a message is enough.
const std::string refusedTail = "; the filter runs as without a state and a save keeps the text";

// nested (2) gives "<a><a></a></a>". At 7 characters a level, 200,000 levels make 1,400,000
// characters of well-formed XML, so it is the depth that must be refused and not a syntax error. A
// reader that recursed without a limit could run out of stack here.
std::string nested (int depth)
{
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += "<a>";
    for (int i = 0; i < depth; ++i)
        s += "</a>";
    return s;
}

// The first five cases expect the same message, whatever is wrong with the document. The entity
// case would expand to only 8 times 10 characters, so it is refused without being large. In the
// last case the document can be read, and its save must still hold the plug-in element and the
// inner state exactly as given.
INSTANTIATE_TEST_SUITE_P (PluginHost, RefusedState, ::testing::Values (
    StateCase { "mirovane_plugin_host", "garbage", hostLines + "hello, world",
                "\"mirovane_plugin_host\" is not a document" },
    StateCase { "mirovane_plugin_host", "a document cut off", hostLines + "<?xml version=\"1.0\"?><state audioClientState=\"IN:0",
                "\"mirovane_plugin_host\" is not a document" },
    StateCase { "mirovane_plugin_host", "200,000 elements deep", hostLines + nested (200000),
                "\"mirovane_plugin_host\" is not a document" },
    StateCase { "mirovane_plugin_host", "an entity expansion",
                hostLines + "<!DOCTYPE s [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]><state x=\"&b;\"/>",
                "\"mirovane_plugin_host\" is not a document" },
    StateCase { "mirovane_plugin_host", "invalid UTF-8", hostLines + "<state audioClientState=\"\xff\xfe\"/>",
                "\"mirovane_plugin_host\" is not a document" },
    // Read, but the plug-in (missing here) would start without the inner state.
    StateCase { "mirovane_plugin_host", "an inner state declaring 2 GB",
                hostLines + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<state audioClientState=\"IN:0;OUT:0\">\r\n"
                    "  <PLUGIN name=\"Gone\" format=\"VST3\" file=\"/nonexistent/Gone.vst3\" uniqueId=\"1234\"/>\r\n"
                    "  <inner_state>2000000000.ABCD</inner_state>\r\n</state>\r\n",
                "\"mirovane_plugin_host inner_state\" is not an inner state the plug-in can take",
                "  <PLUGIN name=\"Gone\" format=\"VST3\" file=\"/nonexistent/Gone.vst3\" uniqueId=\"1234\"/>\r\n"
                "  <inner_state>2000000000.ABCD</inner_state>\r\n" }));

// The second document is well formed but has the wrong root. In the third, one node is empty and
// the other holds no plug-in element, so both count as invalid and nothing is left to play;
// PartlyReadGraph covers a graph of which some nodes remain.
INSTANTIATE_TEST_SUITE_P (PluginHost2, RefusedState, ::testing::Values (
    StateCase { "mirovane_plugin_host2", "garbage", "not a graph at all", "\"mirovane_plugin_host2\" is not a document" },
    StateCase { "mirovane_plugin_host2", "another document", "<state/>",
                "\"mirovane_plugin_host2\" is not a PluginHost2 state (its root is <state>)" + refusedTail },
    StateCase { "mirovane_plugin_host2", "a graph whose nodes and connections are all invalid",
                "<MirovanePluginHost2State><FILTERGRAPH><FILTER uid=\"1\"/><FILTER uid=\"2\"><NOTAPLUGIN/></FILTER>"
                "<CONNECTION srcFilter=\"1\" srcChannel=\"0\" dstFilter=\"2\" dstChannel=\"0\"/></FILTERGRAPH></MirovanePluginHost2State>",
                "\"mirovane_plugin_host2\" has a graph none of whose 2 nodes names a plug-in (or all repeat an id)" + refusedTail }));

// After the garbage, each document is well-formed XML with one bad attribute, and the message must
// name that attribute. The rate's exponent is far beyond the range of a double, and the 14-digit
// block size is above 2147483647, the largest 32-bit int.
INSTANTIATE_TEST_SUITE_P (DeviceIo, RefusedState, ::testing::Values (
    StateCase { "mirovane_device_io", "garbage", "<DEVICEIO_STATE outputDelayMs=", "\"mirovane_device_io\" is not a document" },
    StateCase { "mirovane_device_io", "channel sets that are not binary",
                "<DEVICEIO_STATE><DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"x\" audioDeviceInChans=\"zz\"/></DEVICEIO_STATE>",
                "\"mirovane_device_io\" has a DEVICESETUP whose audioDeviceInChans is not a set of at most 1024 channels" + refusedTail },
    StateCase { "mirovane_device_io", "a rate JUCE's number reader overflows on",
                "<DEVICEIO_STATE><DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"x\" audioDeviceRate=\"-1111111E1111121111111\"/></DEVICEIO_STATE>",
                "\"mirovane_device_io\" has a DEVICESETUP where the attribute \"audioDeviceRate\" of <DEVICESETUP> is not a number JUCE can read" + refusedTail },
    StateCase { "mirovane_device_io", "a block size beyond an int",
                "<DEVICEIO_STATE><DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"x\" audioDeviceBufferSize=\"99999999999999\"/></DEVICEIO_STATE>",
                "\"mirovane_device_io\" has a DEVICESETUP where the attribute \"audioDeviceBufferSize\" of <DEVICESETUP> is not a whole number JUCE can read" + refusedTail }));

// Channels repeat after 63, so with n = 5000 each channel number is small and just the number of
// entries is excessive. With n = 2 the channels are 0 and 1.
std::string manySubscriptions (int n)
{
    std::string s = "<DeviceIo2State><Subscriptions>";
    for (int i = 0; i < n; ++i)
        s += "<OutputSub device=\"Dev\" deviceType=\"ALSA\" channel=\"" + std::to_string (i % 64) + "\"/>";
    return s + "</Subscriptions></DeviceIo2State>";
}

// 5,000 subscriptions break the limit of 128. Two are well within it, and are refused because the
// state has no output mapping to go with them.
INSTANTIATE_TEST_SUITE_P (DeviceIo2, RefusedState, ::testing::Values (
    StateCase { "mirovane_device_io2", "garbage", "&foo;", "\"mirovane_device_io2\" is not a document" },
    StateCase { "mirovane_device_io2", "a garbage channel mapping",
                "<DeviceIo2State><InputMapping><Row data=\"x?\"/><Row data=\"q\"/></InputMapping></DeviceIo2State>",
                "\"mirovane_device_io2\" has an InputMapping that has a row that is not made of 0 and 1" + refusedTail },
    StateCase { "mirovane_device_io2", "5,000 subscriptions", manySubscriptions (5000),
                "\"mirovane_device_io2\" has more than 128 output subscriptions" + refusedTail },
    StateCase { "mirovane_device_io2", "subscriptions and no mapping for them", manySubscriptions (2),
                "\"mirovane_device_io2\" has 2 output subscriptions but no output mapping with rows for OBS's channels besides them"
                    + refusedTail }));

//==============================================================================
// A graph read in part: what it leaves out is one line, the rest plays.
TEST (PartlyReadGraph, TheNodesAndConnectionsLeftOutAreOneLine)
{
    // Builds a node with a plug-in named, so what makes one invalid in this test is a repeated
    // uid, not its content.
    const auto io = [] (int uid, const char* name)
    {
        return "<FILTER uid=\"" + std::to_string (uid) + "\" x=\"0.5\" y=\"0.5\" useARA=\"0\"><PLUGIN name=\"" + name
             + "\" format=\"Internal\"/></FILTER>";
    };
    // Uses the same channel number at both ends, so two links, for channels 0 and 1, join input
    // and output straight through.
    const auto link = [] (int src, int channel, int dst)
    {
        return "<CONNECTION srcFilter=\"" + std::to_string (src) + "\" srcChannel=\"" + std::to_string (channel) + "\" dstFilter=\""
             + std::to_string (dst) + "\" dstChannel=\"" + std::to_string (channel) + "\"/>";
    };
    // Of the 4 nodes, 7 names no plug-in and the second 1 repeats an id, so 2 are left out. Of the
    // 3 connections, the one from node 7 then has no source node, so 1 is left out. Input 1,
    // output 3 and their two links remain.
    const auto state = "<MirovanePluginHost2State><FILTERGRAPH>" + io (1, "Audio Input") + io (3, "Audio Output")
                     + "<FILTER uid=\"7\"/>" + io (1, "Audio Output") + link (1, 0, 3) + link (1, 1, 3) + link (7, 0, 3)
                     + "</FILTERGRAPH></MirovanePluginHost2State>";
    TestAudioSource source ("partly-source");
    auto* filter = zel::test::createFilterWithState ("mirovane_plugin_host2", "partly-filter", state);
    ASSERT_NE (filter, nullptr);
    obs_source_filter_add (source.get(), filter);

    // The remaining graph joins input to output on both channels, so the ramp must come out
    // exactly as sent.
    const auto sent = zel::test::sendRampThroughFilters (source, 2, frames);
    EXPECT_EQ (source.captured(), sent);
    const auto line = named ("partly-source", "partly-filter") + "\"mirovane_plugin_host2 FILTERGRAPH\" leaves out 2 of 4 nodes "
                      "(no plug-in named, or a repeated id) and 1 of 3 connections (to no node, or repeated)";
    ASSERT_TRUE (waitForLine (line)) << line;
    settle();
    EXPECT_EQ (logCount (line), 1);

    obs_source_filter_remove (source.get(), filter);
    obs_source_release (filter);
}

//==============================================================================
// The refused text is saved back only while the filter is as the refusal left
// it: once the user sets the filter up anew, its own state is saved.
TEST (RefusedStateRecovery, ARefusedTextGivesWayToTheUsersNewSetUp)
{
    TestAudioSource source ("recovery-source");
    // Cut off inside an attribute, so it can't be parsed. It shares its beginning with the state
    // the filter writes itself, which is why the later check looks for more than the root's name.
    const std::string bad = "<DeviceIo2State outputDelayMs=";
    auto* filter = zel::test::createFilterWithState ("mirovane_device_io2", "recovery-filter", bad, noSceneFollowing);
    ASSERT_NE (filter, nullptr);
    obs_source_filter_add (source.get(), filter);
    const auto line = named ("recovery-source", "recovery-filter") + "\"mirovane_device_io2\" is not a document";
    ASSERT_TRUE (waitForLine (line));
    // Shows that the refused text is still what gets saved before the update, so the change
    // checked below comes from the new setting.
    EXPECT_EQ (zel::test::savedFilterState (filter, "mirovane_device_io2"), bad);

    // Unlike the update in RefusedState, this one changes a value, which makes the filter's own
    // state the one to save.
    updateWith (filter, [] (obs_data_t* s) { obs_data_set_double (s, "output_delay", 120.0); });
    const auto saved = zel::test::savedFilterState (filter, "mirovane_device_io2");
    // The search text goes on past the end of the refused one with the value 120.0, so the old
    // text can't satisfy it.
    EXPECT_NE (saved.find ("<DeviceIo2State outputDelayMs=\"120.0\""), std::string::npos) << saved;
    // Setting the filter up anew must not report the old refusal a second time.
    EXPECT_EQ (logCount (line), 1);

    obs_source_filter_remove (source.get(), filter);
    obs_source_release (filter);
}
} // namespace
