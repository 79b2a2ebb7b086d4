// The "mirovane_plugin_host" filter on a real libobs with the built module
// loaded, created and fed the way OBS does it.

#include "harness/FilterInObs.h"
#include "harness/ObsModuleEnvironment.h"
#include "harness/TestAudioSource.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDockWidget>
#include <QPointer>

#include <cmath>
#include <string>

using zel::test::TestAudioSource;

namespace
{
// These tests drive the filter from outside, through libobs calls alone: they create it from a
// state text, attach it to a test source, push audio or run Qt events, then look at the properties
// view, the dock and the saved state text. Configuration and dock changes may arrive through the
// event loop, so a test waits on a condition before it checks them. Each test removes its filter
// from the source and then releases its own reference. The initialiser here registers the OBS
// environment before main starts, and Google Test owns that object.
const bool environmentAdded = (::testing::AddGlobalTestEnvironment (new zel::test::ObsModuleEnvironment), true);

constexpr int frames = 1024;

// The condition is never true, so events run for the full time given.
void pumpQt (int ms)
{
    zel::test::processEventsUntil ([] { return false; }, ms);
}

// The caller owns the returned reference and has to release it, even after the filter has been
// removed from its source.
obs_source_t* makeFilter (const char* name, const std::string& state = {})
{
    return zel::test::createFilterWithState ("mirovane_plugin_host", name, state);
}

std::string savedState (obs_source_t* filter) { return zel::test::savedFilterState (filter, "mirovane_plugin_host"); }

// The filter's dock: a PluginHost dock titled with the filter's name.
QDockWidget* dockOf (obs_source_t* filter)
{
    // The object name is matched by prefix only, so the window title tells one filter's dock from
    // another's; filter names therefore have to differ between tests. Null means no such dock
    // exists yet, which lets callers poll this.
    for (auto* widget : QApplication::allWidgets())
        if (auto* dock = qobject_cast<QDockWidget*> (widget); dock != nullptr && dock->objectName().startsWith ("mirovane_pluginhost_")
            && dock->windowTitle() == QString::fromUtf8 (obs_source_get_name (filter)))
            return dock;
    return nullptr;
}

void countRefresh (void* count, calldata_t*) { ++*static_cast<int*> (count); }

// Which of the two settings buttons a properties view made now shows.
std::string shownSettingsButton (obs_source_t* filter)
{
    // The view is built afresh on each call, because the visibility read here is that of the
    // moment it was made.
    auto* props = obs_source_properties (filter);
    const bool open = obs_property_visible (obs_properties_get (props, "open_plugin_settings"));
    const bool close = obs_property_visible (obs_properties_get (props, "close_plugin_settings"));
    obs_properties_destroy (props);
    // Equal flags mean the view offers two buttons or none, and that text matches neither expected
    // answer, so the comparison fails with a readable message.
    return open == close ? "both or neither" : (open ? "open" : "close");
}
} // namespace

TEST (PluginHostFilterInObs, RegistersWithItsNamePropertiesAndDefaults)
{
    EXPECT_STREQ (obs_source_get_display_name ("mirovane_plugin_host"), "Mirovane PluginHost");
    EXPECT_NE (obs_get_source_output_flags ("mirovane_plugin_host") & OBS_SOURCE_AUDIO, 0u);
    EXPECT_STREQ (obs_source_get_display_name ("mirovane_ph2helper"), "Mirovane Ph2 OBS Output Node");

    auto* defaults = obs_get_source_defaults ("mirovane_plugin_host");
    EXPECT_STREQ (obs_data_get_string (defaults, "sidechain_source"), "none");
    obs_data_release (defaults);

    // The second source gives the list something to offer besides "none"; without it, an empty
    // list would also pass the check that the owner is absent.
    TestAudioSource owner ("ph-owner"), other ("ph-other");
    auto* filter = makeFilter ("ph-props");
    ASSERT_NE (filter, nullptr);
    obs_source_filter_add (owner.get(), filter);

    auto* props = obs_source_properties (filter);
    auto* open = obs_properties_get (props, "open_plugin_settings");
    auto* close = obs_properties_get (props, "close_plugin_settings");
    ASSERT_NE (open, nullptr);
    ASSERT_NE (close, nullptr);
    EXPECT_STREQ (obs_property_description (open), "Open Plugin Settings");
    EXPECT_TRUE (obs_property_visible (open));
    EXPECT_FALSE (obs_property_visible (close));

    auto* list = obs_properties_get (props, "sidechain_source");
    ASSERT_NE (list, nullptr);
    EXPECT_STREQ (obs_property_description (list), "Sidechain");
    EXPECT_STREQ (obs_property_list_item_string (list, 0), "none");
    EXPECT_STREQ (obs_property_list_item_name (list, 0), "None");
    bool listsOther = false, listsOwner = false;
    for (size_t i = 0; i < obs_property_list_item_count (list); ++i)
    {
        const std::string value = obs_property_list_item_string (list, i);
        listsOther |= value == "ph-other";
        listsOwner |= value == "ph-owner";
    }
    EXPECT_TRUE (listsOther);
    EXPECT_FALSE (listsOwner) << "the filter's own source is no side chain";
    obs_properties_destroy (props);

    // Removing the filter ends the source's hold on it; the release then gives up the reference
    // from creation.
    obs_source_filter_remove (owner.get(), filter);
    obs_source_release (filter);
}

// The button a properties view shows is the one that acts on the dock as it
// is: after a restart with the dock showing, and after the dock's own close
// button (an open view is asked to refresh), so no first click goes nowhere.
TEST (PluginHostFilterInObs, TheSettingsButtonFollowsTheDock)
{
    TestAudioSource owner ("ph-dock-owner");
    // DOCKVISIBLE:1 is what has to bring the dock up here, as no button has been clicked yet.
    auto* filter = makeFilter ("ph-dock", "MULTICORE:0\nDOCKVISIBLE:1\nDOCKFLOATING:1\nDOCKAREA:0\nDOCKGEOM:40,40,420,320\n");
    ASSERT_NE (filter, nullptr);
    int refreshes = 0;
    signal_handler_connect (obs_source_get_signal_handler (filter), "update_properties",
                            countRefresh, &refreshes);
    obs_source_filter_add (owner.get(), filter);

    // A QPointer turns null if the dock is deleted, so the later waits can test it without
    // touching a dead widget.
    QPointer<QDockWidget> dock;
    ASSERT_TRUE (zel::test::processEventsUntil ([&] { dock = dockOf (filter); return dock != nullptr && dock->isVisible(); }, 10000));
    EXPECT_EQ (shownSettingsButton (filter), "close") << "the restored dock is showing";

    // Refreshes may already have been counted while the dock was being restored, so only an
    // increase after the close counts: from 2, say, the wait needs 3.
    const int before = refreshes;
    dock->close();
    ASSERT_TRUE (zel::test::processEventsUntil ([&] { return refreshes > before; }, 5000)) << "no refresh asked for";
    EXPECT_FALSE (dock->isVisible());
    EXPECT_EQ (shownSettingsButton (filter), "open") << "after the dock's own close button";

    auto* props = obs_source_properties (filter);
    obs_property_button_clicked (obs_properties_get (props, "open_plugin_settings"), filter);
    obs_properties_destroy (props);
    // The pointer is not looked up again, so the very dock that was closed has to reappear; a
    // newly built one would not satisfy this.
    EXPECT_TRUE (zel::test::processEventsUntil ([&] { return dock != nullptr && dock->isVisible(); }, 5000))
        << "the first click opens it";
    EXPECT_EQ (shownSettingsButton (filter), "close");

    // The counter is a local variable, so the handler has to go before the test returns, with the
    // same callback and data pointer it was connected with.
    signal_handler_disconnect (obs_source_get_signal_handler (filter), "update_properties",
                               countRefresh, &refreshes);
    obs_source_filter_remove (owner.get(), filter);
    obs_source_release (filter);
}

TEST (PluginHostFilterInObs, WithoutAPluginASourceComesOutUnchangedAndTheStateIsSaved)
{
    TestAudioSource source ("ph-plain");
    auto* filter = makeFilter ("ph-plain-filter");
    ASSERT_NE (filter, nullptr);
    obs_source_filter_add (source.get(), filter);

    const auto sent = zel::test::sendRampThroughFilters (source, 2, frames);
    const auto out = source.captured();
    ASSERT_EQ (out[0].size(), sent[0].size());
    // The comparison is exact, sample by sample over both channels, so even a tiny gain or
    // rounding step would fail.
    EXPECT_EQ (out, sent);

    const auto state = savedState (filter);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the five settings lines, then the XML at once.
    EXPECT_EQ (state.rfind ("MULTICORE:0\nDOCKVISIBLE:0\nDOCKFLOATING:1\nDOCKAREA:0\nDOCKGEOM:0,0,0,0\n<?xml", 0), 0u) << state;
    EXPECT_EQ (state.find ("<PLUGIN"), std::string::npos);

    obs_source_filter_remove (source.get(), filter);
    obs_source_release (filter);
}

TEST (PluginHostFilterInObs, ASavedStateIsWrittenBackUnchanged)
{
    // The multi-core, floating, area and geometry values all differ from those a fresh filter
    // saves, so falling back to defaults would show. The negative x checks that the sign survives.
    const std::string state = "MULTICORE:1\nDOCKVISIBLE:0\nDOCKFLOATING:0\nDOCKAREA:2\nDOCKGEOM:-1200,80,640,480\n"
                              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<state audioClientState=\"IN:0;OUT:0\">\r\n"
                              "  <PLUGIN name=\"Gone\" format=\"VST3\" file=\"/nonexistent/Gone.vst3\" uniqueId=\"1234\"/>\r\n"
                              "  <inner_state>3.ABCD</inner_state>\r\n</state>\r\n";
    TestAudioSource source ("ph-restored");
    auto* filter = makeFilter ("ph-restored-filter", state);
    ASSERT_NE (filter, nullptr);
    obs_source_filter_add (source.get(), filter);
    // Ten rounds give the event loop about 200 ms to take up the state and try the absent plug-in
    // before the save. Block b starts at frame b * 1024, so the ramp runs on without a jump.
    for (int b = 0; b < 10; ++b)
    {
        source.push (zel::test::rampBlock (2, frames, b * frames));
        pumpQt (20);
    }
    const auto saved = savedState (filter);
    EXPECT_EQ (saved.rfind ("MULTICORE:1\nDOCKVISIBLE:0\nDOCKFLOATING:0\nDOCKAREA:2\nDOCKGEOM:-1200,80,640,480\n", 0), 0u) << saved;
    EXPECT_NE (saved.find ("file=\"/nonexistent/Gone.vst3\""), std::string::npos) << "the missing plug-in is kept";
    EXPECT_NE (saved.find ("<inner_state>3.ABCD</inner_state>"), std::string::npos);
    obs_source_filter_remove (source.get(), filter);
    obs_source_release (filter);
}
