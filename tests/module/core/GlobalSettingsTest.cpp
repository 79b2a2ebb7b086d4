/*
 * Checks the settings store against its file on disk, from defaults and clamping to restarts,
 * damaged contents and failed saves. The store is static and shared by the tests, so the fixture
 * shuts it down, empties the module folder and initialises it again before each one. Values go in
 * through the setters, or through a file written while the store is down, and are read back both
 * from the getters and through a separate PropertiesFile. A shutdown followed by initialize stands
 * for a program restart and replaces the cached values with those of the file. The last two tests
 * feed text straight to the payload readers and writers and need no store.
 */
#include "SettingsTestEnvironment.h"

#include "module/core/GlobalSettings.h"
#include "module/core/Log.h"
#include "module/midicontrol/MidiControlMappingJson.h"
#include "module/midicontrol/MidiControlTargetTokens.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <functional>

namespace zel
{
namespace
{
    namespace keys
    {
        // The keys are spelled out here as literals, so a key renamed in the store makes these
        // tests fail instead of silently losing what users have saved under it.
        constexpr const char* logging = "global.logging.enabled";
        constexpr const char* mappings = "global.midi_control.mappings";
        constexpr const char* io = "global.midi_control.io_subscriptions";
        constexpr const char* delayed = "global.midi_control.feedback.delayed_output_enabled";
        constexpr const char* autoSync = "global.midi_control.feedback.parameter_auto_sync_enabled";
        constexpr const char* matchByName = "global.midi_control.match_by_name_enabled";
        constexpr const char* lastTouched = "global.midi_control.last_touched.enabled";
        constexpr const char* idleMs = "global.midi_control.feedback.delayed_output_idle_ms";
        constexpr const char* obsHistory = "global.midi_control.last_touched.obs_filter_history_by_collection";
        constexpr const char* pluginHistory = "global.midi_control.last_touched.plugin_history_by_collection";
        constexpr const char* scope = "global.midi_control.last_touched.save_preset_scope";
        constexpr const char* bank = "global.midi_control.last_touched.save_preset_bank";
        constexpr const char* preset = "global.midi_control.last_touched.save_preset_preset";
        constexpr const char* slots = "global.midi_control.last_touched.save_preset_slots";
        constexpr const char* activeDock = "global.midi_control.docks.active_context.restore";
        constexpr const char* lastTouchedDock = "global.midi_control.docks.last_touched.restore";
    } // namespace keys

    using History = GlobalSettings::History;

    juce::File settingsPath()
    {
        // Has to match the name the store itself uses, because the tests create, delete and
        // replace this file behind its back.
        return test::settingsEnvironment().moduleDir.getChildFile ("Mirovane Plugin for OBS.settings");
    }

    // A second view of the file on disk, independent of the store.
    std::unique_ptr<juce::PropertiesFile> openStored()
    {
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        // A negative delay turns off the timed save. A view that is merely read therefore leaves
        // the file as it is, and restartWith calls save itself.
        options.millisecondsBeforeSaving = -1;
        return std::make_unique<juce::PropertiesFile> (settingsPath(), options);
    }

    // Opens the file anew on each call, so it shows what is on disk at that moment and not what
    // the store has cached. The fallback text tells a key that was never written from one holding
    // an empty value.
    juce::String stored (const char* key) { return openStored()->getValue (key, "<absent>"); }

    MidiControlMapping sourceMapping (const char* id)
    {
        // A mapping that passes validation, varied by its id alone. Tests that need a refused one
        // start from it and spoil a single field.
        MidiControlMapping m;
        m.mappingId = id;
        m.actionType = actionSource;
        m.targetUuid = "src";
        m.targetLayerToken = makeSourceActionToken (sourceActionMute);
        m.channel = 3;
        return m;
    }

    MidiClientState someDevices()
    {
        MidiClientState state;
        state.inputDeviceNames = { "Keys", "Pads" };
        state.inputDeviceIdentifiers = { "k1", "p1" };
        state.outputDeviceNames = { "Lights" };
        state.outputDeviceIdentifiers = { "l1" };
        return state;
    }

    // Turns stored text back into a map, so histories are compared by content and not by JSON
    // spacing. The "k" serves just to name the key in an error.
    GlobalSettings::HistoryByCollection readHistory (const juce::String& json)
    {
        GlobalSettings::HistoryByCollection result;
        juce::String error;
        EXPECT_TRUE (GlobalSettings::parseHistoryByCollection (json, "k", result, error)) << json;
        return result;
    }

    class GlobalSettingsTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Shut down before deleting, since an open store could still write its pending changes
            // into the emptied folder.
            GlobalSettings::shutdown();
            test::settingsEnvironment().moduleDir.deleteRecursively();
            GlobalSettings::initialize();
        }

        void TearDown() override
        {
            GlobalSettings::shutdown();
            // The logger's switch outlives the store, as LoggingSwitchIsMirroredForTheLogger
            // shows, so it is turned off by hand for the next test.
            logging::setEnabled (false);
        }

        // Restarts the store on a file holding exactly these stored texts.
        static void restartWith (std::initializer_list<std::pair<const char*, juce::String>> values)
        {
            // The store must be down while its file is replaced; otherwise its own values could be
            // saved over the new ones.
            GlobalSettings::shutdown();
            settingsPath().deleteFile();
            {
                // The inner scope closes this view before the store opens the same file. If the
                // save fails, the assertion leaves the function and the store is not started.
                auto file = openStored();
                for (const auto& [key, text] : values)
                    file->setValue (key, text);
                ASSERT_TRUE (file->save());
            }
            GlobalSettings::initialize();
        }
    };
} // namespace

// The starting values with no file present: delayed output, auto sync and matching by name are on,
// the other switches are off, and the idle time is 400 ms.
TEST_F (GlobalSettingsTest, DefaultsWithoutAFile)
{
    EXPECT_FALSE (GlobalSettings::isLoggingEnabled());
    EXPECT_TRUE (GlobalSettings::getMidiControlMappings().empty());
    EXPECT_EQ (GlobalSettings::getMidiControlIoSubscriptions(), MidiClientState {});
    EXPECT_TRUE (GlobalSettings::isFeedbackDelayedOutputEnabled());
    EXPECT_TRUE (GlobalSettings::isParameterAutoSyncEnabled());
    EXPECT_TRUE (GlobalSettings::isMatchByNameEnabled());
    EXPECT_FALSE (GlobalSettings::isLastTouchedEnabled());
    EXPECT_EQ (GlobalSettings::getFeedbackDelayedOutputIdleMs(), 400);
    EXPECT_TRUE (GlobalSettings::getObsFilterHistory().empty());
    EXPECT_TRUE (GlobalSettings::getPluginHistory ("Show").empty());
    EXPECT_EQ (GlobalSettings::getSavePresetScope(), 0);
    EXPECT_EQ (GlobalSettings::getSavePresetBank(), 0);
    EXPECT_EQ (GlobalSettings::getSavePresetPreset(), 0);
    EXPECT_TRUE (GlobalSettings::getSavePresetSlots().empty());
    EXPECT_FALSE (GlobalSettings::isActiveContextDockRestoreEnabled());
    EXPECT_FALSE (GlobalSettings::isLastTouchedDockRestoreEnabled());

    // Reading never creates the file.
    EXPECT_FALSE (settingsPath().exists());
}

// The ranges shown are 50 to 5000 for the idle time, 0 to 2 for the scope and 0 to 8 for bank and
// preset. A value outside is moved to the nearest end, not refused: 10 becomes 50 and 99999
// becomes 5000.
TEST_F (GlobalSettingsTest, IntegerSettersClampAndStoreTheClampedValue)
{
    struct Case
    {
        const char* key;
        std::function<void (int)> set;
        std::function<int()> get;
        int given, expected;
    };

    const Case cases[] = {
        { keys::idleMs, GlobalSettings::setFeedbackDelayedOutputIdleMs, GlobalSettings::getFeedbackDelayedOutputIdleMs, 10, 50 },
        { keys::idleMs, GlobalSettings::setFeedbackDelayedOutputIdleMs, GlobalSettings::getFeedbackDelayedOutputIdleMs, 99999, 5000 },
        { keys::idleMs, GlobalSettings::setFeedbackDelayedOutputIdleMs, GlobalSettings::getFeedbackDelayedOutputIdleMs, 750, 750 },
        { keys::scope, GlobalSettings::setSavePresetScope, GlobalSettings::getSavePresetScope, 5, 2 },
        { keys::scope, GlobalSettings::setSavePresetScope, GlobalSettings::getSavePresetScope, -1, 0 },
        { keys::bank, GlobalSettings::setSavePresetBank, GlobalSettings::getSavePresetBank, -3, 0 },
        { keys::bank, GlobalSettings::setSavePresetBank, GlobalSettings::getSavePresetBank, 9, 8 },
        { keys::preset, GlobalSettings::setSavePresetPreset, GlobalSettings::getSavePresetPreset, 12, 8 },
        { keys::preset, GlobalSettings::setSavePresetPreset, GlobalSettings::getSavePresetPreset, 4, 4 },
    };

    for (const auto& c : cases)
    {
        c.set (c.given);
        EXPECT_EQ (c.get(), c.expected) << c.key << " " << c.given;
        // The file has to hold the clamped number as well, so that the next start reads the value
        // the getter gave.
        EXPECT_EQ (stored (c.key), juce::String (c.expected)) << c.key << " " << c.given;
    }
}

TEST_F (GlobalSettingsTest, StoredTextsLoadWithTheirReadingRules)
{
    // Numbers out of range are clamped on loading just as in the setters: 20 reads as 50, 7 as 2
    // and -4 as 0. "3 presets" gives its leading 3. Switches are read as integers, so 12 is on and
    // "true" is off, and device text that is not XML gives an empty state.
    restartWith ({ { keys::idleMs, "20" },
                   { keys::scope, "7" },
                   { keys::bank, "-4" },
                   { keys::preset, "3 presets" },
                   { keys::logging, "true" },          // integer value 0
                   { keys::matchByName, "0" },
                   { keys::lastTouched, "12" },
                   { keys::io, "not xml" } });

    EXPECT_EQ (GlobalSettings::getFeedbackDelayedOutputIdleMs(), 50);
    EXPECT_EQ (GlobalSettings::getSavePresetScope(), 2);
    EXPECT_EQ (GlobalSettings::getSavePresetBank(), 0);
    EXPECT_EQ (GlobalSettings::getSavePresetPreset(), 3);
    EXPECT_FALSE (GlobalSettings::isLoggingEnabled());
    EXPECT_FALSE (GlobalSettings::isMatchByNameEnabled());
    EXPECT_TRUE (GlobalSettings::isLastTouchedEnabled());
    EXPECT_EQ (GlobalSettings::getMidiControlIoSubscriptions(), MidiClientState {});
    // Keys the file does not hold keep their defaults.
    EXPECT_TRUE (GlobalSettings::isParameterAutoSyncEnabled());
}

// The values set here differ from the defaults, so a key that was not saved or not read back shows
// up after the restart.
TEST_F (GlobalSettingsTest, EveryKeySurvivesARestartThroughTheFile)
{
    const std::vector<MidiControlMapping> mappings { sourceMapping ("a"), sourceMapping ("b") };

    GlobalSettings::setLoggingEnabled (true);
    GlobalSettings::setMidiControlMappings (mappings);
    GlobalSettings::setMidiControlIoSubscriptions (someDevices());
    GlobalSettings::setFeedbackDelayedOutputEnabled (false);
    GlobalSettings::setParameterAutoSyncEnabled (false);
    GlobalSettings::setMatchByNameEnabled (false);
    GlobalSettings::setLastTouchedEnabled (true);
    GlobalSettings::setFeedbackDelayedOutputIdleMs (1234);
    GlobalSettings::setObsFilterHistory ("Show", { "f1", "f2" });
    // Given without a collection name, the list belongs to "default", which is the name used to
    // read it after the restart.
    GlobalSettings::setPluginHistory ({ "p1" });
    GlobalSettings::setSavePresetScope (1);
    GlobalSettings::setSavePresetBank (6);
    GlobalSettings::setSavePresetPreset (7);
    GlobalSettings::setSavePresetSlots ({ 2, 5 });
    GlobalSettings::setActiveContextDockRestoreEnabled (true);
    GlobalSettings::setLastTouchedDockRestoreEnabled (true);

    // Each setter has saved before returning.
    EXPECT_EQ (stored (keys::logging), "1");
    EXPECT_EQ (stored (keys::delayed), "0");
    EXPECT_EQ (stored (keys::mappings), mappingsToJsonArrayString (mappings));
    // The properties file keeps XML values as elements, so only the content is comparable.
    MidiClientState storedDevices;
    // Parsed back into a state because the text itself may differ after passing through the file.
    storedDevices.deserialize (stored (keys::io));
    EXPECT_EQ (storedDevices, someDevices());
    EXPECT_EQ (stored (keys::lastTouchedDock), "1");

    // Initialising again takes the values from disk, so the checks below test the file and not the
    // cache.
    GlobalSettings::shutdown();
    GlobalSettings::initialize();

    EXPECT_TRUE (GlobalSettings::isLoggingEnabled());
    EXPECT_EQ (GlobalSettings::getMidiControlMappings(), mappings);
    EXPECT_EQ (GlobalSettings::getMidiControlIoSubscriptions(), someDevices());
    EXPECT_FALSE (GlobalSettings::isFeedbackDelayedOutputEnabled());
    EXPECT_FALSE (GlobalSettings::isParameterAutoSyncEnabled());
    EXPECT_FALSE (GlobalSettings::isMatchByNameEnabled());
    EXPECT_TRUE (GlobalSettings::isLastTouchedEnabled());
    EXPECT_EQ (GlobalSettings::getFeedbackDelayedOutputIdleMs(), 1234);
    EXPECT_EQ (GlobalSettings::getObsFilterHistory ("Show"), (History { "f1", "f2" }));
    EXPECT_EQ (GlobalSettings::getPluginHistory ("default"), (History { "p1" }));
    EXPECT_EQ (GlobalSettings::getSavePresetScope(), 1);
    EXPECT_EQ (GlobalSettings::getSavePresetBank(), 6);
    EXPECT_EQ (GlobalSettings::getSavePresetPreset(), 7);
    EXPECT_EQ (GlobalSettings::getSavePresetSlots(), (std::vector<int> { 2, 5 }));
    EXPECT_TRUE (GlobalSettings::isActiveContextDockRestoreEnabled());
    EXPECT_TRUE (GlobalSettings::isLastTouchedDockRestoreEnabled());
}

// Once shut down, the store still answers from memory and accepts changes, but these do not reach
// the file and are gone after the next initialize.
TEST_F (GlobalSettingsTest, AfterShutdownSettersChangeOnlyMemory)
{
    GlobalSettings::setLastTouchedEnabled (true);
    GlobalSettings::setObsFilterHistory ({ "kept" });
    GlobalSettings::shutdown();

    GlobalSettings::setLastTouchedEnabled (false);
    GlobalSettings::setObsFilterHistory ({ "memory only" });
    GlobalSettings::setMidiControlMappings ({ sourceMapping ("m") });

    EXPECT_FALSE (GlobalSettings::isLastTouchedEnabled());
    EXPECT_EQ (GlobalSettings::getObsFilterHistory(), (History { "memory only" }));
    EXPECT_EQ (GlobalSettings::getMidiControlMappings().size(), 1u);
    // The file keeps the 1 saved before shutdown, and the mappings, first set afterwards, have no
    // entry at all.
    EXPECT_EQ (stored (keys::lastTouched), "1");
    EXPECT_EQ (stored (keys::mappings), "<absent>");

    GlobalSettings::initialize();
    EXPECT_TRUE (GlobalSettings::isLastTouchedEnabled());
    EXPECT_EQ (GlobalSettings::getObsFilterHistory(), (History { "kept" }));
    EXPECT_TRUE (GlobalSettings::getMidiControlMappings().empty());
}

TEST_F (GlobalSettingsTest, SettingTheValueItAlreadyHasDoesNotWrite)
{
    GlobalSettings::setMatchByNameEnabled (false);
    // With the file removed, its return reveals a write. This works because a save creates the
    // whole file again.
    ASSERT_TRUE (settingsPath().deleteFile());

    GlobalSettings::setMatchByNameEnabled (false);
    // The comparison is with what is stored, not with the value the getter returns: the bank
    // already reads as 0, yet the first 0 is written.
    GlobalSettings::setSavePresetBank (0);   // default, and never stored: a change
    EXPECT_TRUE (settingsPath().existsAsFile());
    ASSERT_TRUE (settingsPath().deleteFile());

    // Now 0 is stored, so the same call is no change and the deleted file stays away.
    GlobalSettings::setSavePresetBank (0);
    EXPECT_FALSE (settingsPath().exists());
}

TEST_F (GlobalSettingsTest, SlotsKeepOnlyOneToEightInOrder)
{
    // 0 and 9 fall outside 1 to 8 and are dropped one by one, while the order and the repeated 3
    // are kept. The setter filters where the reader of stored text would refuse the whole list.
    GlobalSettings::setSavePresetSlots ({ 0, 3, 9, 3 });
    EXPECT_EQ (GlobalSettings::getSavePresetSlots(), (std::vector<int> { 3, 3 }));
    EXPECT_EQ (juce::JSON::parse (stored (keys::slots)), juce::JSON::parse ("[3, 3]"));

    GlobalSettings::setSavePresetSlots ({});
    EXPECT_TRUE (GlobalSettings::getSavePresetSlots().empty());
    EXPECT_EQ (stored (keys::slots), "[]");
}

TEST_F (GlobalSettingsTest, HistoriesPerCollection)
{
    // A blank collection name stands for "default". The blank identity and the spaces around b
    // check that memory returns the list as given while the file gets a tidied one.
    GlobalSettings::setObsFilterHistory (" ", { "a", "  ", " b " });
    GlobalSettings::setObsFilterHistory ("Show", { "s" });
    GlobalSettings::setPluginHistory ("Show", { "p" });

    // Blank names mean "default"; the list comes back as it was given.
    EXPECT_EQ (GlobalSettings::getObsFilterHistory (""), (History { "a", "  ", " b " }));
    EXPECT_EQ (GlobalSettings::getObsFilterHistory(), (History { "a", "  ", " b " }));
    // Collection names are trimmed before the lookup but stay case-sensitive, so " Show " finds
    // the list and "show" does not.
    EXPECT_EQ (GlobalSettings::getObsFilterHistory (" Show "), (History { "s" }));
    EXPECT_TRUE (GlobalSettings::getObsFilterHistory ("show").empty());
    EXPECT_TRUE (GlobalSettings::getObsFilterHistory ("Other").empty());
    EXPECT_EQ (GlobalSettings::getPluginHistory ("Show"), (History { "p" }));

    // The file holds the trimmed identities without the blank one.
    EXPECT_EQ (readHistory (stored (keys::obsHistory)),
               (GlobalSettings::HistoryByCollection { { "default", { "a", "b" } }, { "Show", { "s" } } }));

    GlobalSettings::shutdown();
    GlobalSettings::initialize();
    // After a restart the tidied list is all there is: the blank entry has gone and " b " has
    // become "b".
    EXPECT_EQ (GlobalSettings::getObsFilterHistory(), (History { "a", "b" }));
    EXPECT_EQ (GlobalSettings::getObsFilterHistory ("Show"), (History { "s" }));
}

TEST_F (GlobalSettingsTest, BrokenPayloadsAreLoggedAndTheRestStillLoads)
{
    // Created before the restart, because the lines it looks for are written while the store
    // loads.
    test::LogLines log;
    restartWith ({ { keys::obsHistory, "[]" },
                   { keys::pluginHistory, R"({"Show": ["p"]})" },
                   { keys::slots, "[1, 12]" },
                   { keys::lastTouchedDock, "1" } });

    EXPECT_TRUE (log.contains ("[Mirovane][GlobalSettings] Invalid JSON object payload for "
                               "global.midi_control.last_touched.obs_filter_history_by_collection"));
    EXPECT_TRUE (log.contains ("[Mirovane][GlobalSettings] Out-of-range slot index in "
                               "global.midi_control.last_touched.save_preset_slots"));

    EXPECT_TRUE (GlobalSettings::getObsFilterHistory().empty());
    EXPECT_TRUE (GlobalSettings::getSavePresetSlots().empty());
    EXPECT_EQ (GlobalSettings::getPluginHistory ("Show"), (History { "p" }));
    EXPECT_TRUE (GlobalSettings::isLastTouchedDockRestoreEnabled());
}

TEST_F (GlobalSettingsTest, RefusedMappingTextIsKeptUntilTheMappingsChange)
{
    // The second mapping fails validation (channel 40), so the whole list is refused.
    auto bad = sourceMapping ("bad");
    bad.channel = 40;
    // The writer does not validate, so it can produce text that the loading side refuses. The good
    // mapping stands first to show that it is not kept on its own.
    const auto refusedText = mappingsToJsonArrayString ({ sourceMapping ("good"), bad });

    test::LogLines log;
    restartWith ({ { keys::mappings, refusedText } });

    EXPECT_TRUE (GlobalSettings::getMidiControlMappings().empty());
    EXPECT_TRUE (log.contains ("[Mirovane][GlobalSettings] refused the stored MIDI control mappings "
                               "(invalid channel in mapping bad)"));

    // Other changes, and handing back the empty list, leave the text alone.
    GlobalSettings::setMatchByNameEnabled (false);
    // The mappings read as empty after the refusal, so this list equals the current one and counts
    // as no change. Writing "[]" here would destroy mappings the user might still recover.
    GlobalSettings::setMidiControlMappings ({});
    EXPECT_EQ (stored (keys::mappings), refusedText);

    GlobalSettings::setMidiControlMappings ({ sourceMapping ("new") });
    EXPECT_EQ (stored (keys::mappings), mappingsToJsonArrayString ({ sourceMapping ("new") }));

    // Once replaced, an empty list is an ordinary change.
    GlobalSettings::setMidiControlMappings ({});
    EXPECT_EQ (stored (keys::mappings), "[]");
}

TEST_F (GlobalSettingsTest, AFailedSaveIsLoggedAndRetriedLater)
{
    GlobalSettings::shutdown();
    settingsPath().deleteFile();
    // A folder in the file's place makes the save fail on demand. The store has been shut down
    // first, so it starts up with the path already blocked.
    ASSERT_TRUE (settingsPath().createDirectory().wasOk());   // the file cannot be written
    GlobalSettings::initialize();

    test::LogLines log;
    GlobalSettings::setLastTouchedEnabled (true);
    EXPECT_TRUE (log.contains ("[Mirovane][GlobalSettings] failed to save the settings file \""
                               + settingsPath().getFullPathName().toStdString() + "\""));
    // A failed save does not undo the setter; the new value holds in memory and stays pending.
    EXPECT_TRUE (GlobalSettings::isLastTouchedEnabled());

    // Once the path is free again the pending change is written by the next save.
    ASSERT_TRUE (settingsPath().deleteRecursively());
    // No setter is called after the path is freed, so it is the shutdown that writes the pending
    // change.
    GlobalSettings::shutdown();
    EXPECT_EQ (stored (keys::lastTouched), "1");
}

// Files the settings check refuses before JUCE reads them: each is kept
// beside its place (the next save used to wipe every mapping), the settings
// start from their defaults, and one line says so.
TEST_F (GlobalSettingsTest, AFileJuceCannotReadIsSetAsideAndNotOverwritten)
{
    restartWith ({ { keys::mappings, mappingsToJsonArrayString ({ sourceMapping ("kept") }) } });
    GlobalSettings::shutdown();
    // A file the store wrote itself, mappings included. One character in front of it is enough to
    // make it unreadable, which is the first case.
    const auto saved = settingsPath().loadFileAsString();
    const auto aside = settingsPath().getSiblingFile (settingsPath().getFileName() + ".unreadable");

    const std::pair<const char*, juce::String> cases[] = {
        { "one stray byte before <?xml", "x" + saved },
        { "JUCE's single-line writer (strlen (NULL))",
          "<PROPERTIES><VALUE name=\"v\"><a>t<b><c/></b></a></VALUE></PROPERTIES>" },
    };
    for (const auto& [name, text] : cases)
    {
        // Removes the copy the previous case set aside, so the check below cannot pass on an old
        // one.
        aside.deleteFile();
        // Written as plain UTF-8 with no byte order mark and with line endings untouched, so the
        // file holds exactly the text it is later compared with.
        ASSERT_TRUE (settingsPath().replaceWithText (text, false, false, nullptr));
        test::LogLines log;
        GlobalSettings::initialize();
        EXPECT_TRUE (GlobalSettings::getMidiControlMappings().empty()) << name;
        // A change forces a save, the step that would overwrite the user's file if it were still
        // in its place.
        GlobalSettings::setLastTouchedEnabled (true);
        GlobalSettings::shutdown();

        int refusals = 0;
        for (const auto& line : log.lines())
            refusals += line.text.find ("refused the settings file") != std::string::npos ? 1 : 0;
        EXPECT_EQ (refusals, 1) << name;
        // The set-aside copy must equal the original text, and a new settings file with the change
        // must stand at the usual path.
        EXPECT_EQ (aside.loadFileAsString(), text) << name;
        EXPECT_EQ (stored (keys::lastTouched), "1") << name;
    }
}

TEST_F (GlobalSettingsTest, LoggingSwitchIsMirroredForTheLogger)
{
    // Loading alone has to switch the logger on; no setter has been called yet.
    restartWith ({ { keys::logging, "1" } });
    EXPECT_TRUE (logging::isEnabled());

    GlobalSettings::setLoggingEnabled (false);
    EXPECT_FALSE (logging::isEnabled());
    GlobalSettings::setLoggingEnabled (true);
    EXPECT_TRUE (logging::isEnabled());

    // After shutdown the logger keeps following the cached value...
    GlobalSettings::shutdown();
    EXPECT_TRUE (logging::isEnabled());
    // This change stays in memory because the store is down, while the file still holds the 1 from
    // the last setter before shutdown. That is why the next start turns logging on again.
    GlobalSettings::setLoggingEnabled (false);
    EXPECT_FALSE (logging::isEnabled());

    // ...and a new start-up takes the file's value again.
    GlobalSettings::initialize();
    EXPECT_TRUE (logging::isEnabled());
    EXPECT_TRUE (GlobalSettings::isLoggingEnabled());
}

TEST (GlobalSettingsPayloads, HistoryReaderRules)
{
    const juce::String key = "k";
    struct Case { const char* text; const char* error; };
    // A null error marks text that is accepted. Blank text and an empty object both count as no
    // history, whereas a single bad identity refuses the whole payload.
    const Case cases[] = {
        { "   ", nullptr },
        { "{}", nullptr },
        { R"({" A ": [" x ", "y"], "B": []})", nullptr },
        { "[]", "Invalid JSON object payload for k" },
        { "nonsense", "Invalid JSON object payload for k" },
        { R"({"  ": ["x"]})", "Empty collection key in k" },
        { R"({"A": "x"})", "Collection payload is not an array in k" },
        { R"({"A": ["x", 3]})", "Non-string history identity in k" },
        { R"({"A": ["x", "  "]})", "Empty history identity in k" },
    };

    for (const auto& c : cases)
    {
        // Starts with an entry already present, so the test shows that the reader empties the
        // result whether it accepts the text or refuses it.
        GlobalSettings::HistoryByCollection result { { "stale", { "s" } } };
        juce::String error;
        EXPECT_EQ (GlobalSettings::parseHistoryByCollection (c.text, key, result, error), c.error == nullptr) << c.text;
        EXPECT_EQ (error, c.error != nullptr ? juce::String (c.error) : juce::String()) << c.text;
        EXPECT_EQ (result.count ("stale"), 0u) << c.text;
    }

    // Names and identities are trimmed on reading: " A " becomes "A" and " x " becomes "x". B
    // keeps its place with an empty list.
    GlobalSettings::HistoryByCollection result;
    juce::String error;
    ASSERT_TRUE (GlobalSettings::parseHistoryByCollection (R"({" A ": [" x ", "y"], "B": []})", key, result, error));
    EXPECT_EQ (result, (GlobalSettings::HistoryByCollection { { "A", { "x", "y" } }, { "B", {} } }));

    // The writer drops blank names and identities but keeps empty lists.
    const auto written = GlobalSettings::historyByCollectionToJson ({ { " ", { "x" } }, { "C", { " " } }, { " D ", { " d " } } });
    EXPECT_EQ (readHistory (written), (GlobalSettings::HistoryByCollection { { "C", {} }, { "D", { "d" } } }));
}

TEST (GlobalSettingsPayloads, SlotReaderRules)
{
    const juce::String key = "k";
    struct Case { const char* text; const char* error; std::vector<int> slots; };
    // Fractions are cut off before the range check, so 4.9 gives 4 and 0.5 gives 0, which is out
    // of range. 4294967297 is 2 to the power of 32 plus 1 and would pass as 1 if it were narrowed
    // to 32 bits first. Strings and booleans are refused even where they could be converted.
    const Case cases[] = {
        { "", nullptr, {} },
        { "[8, 1, 1, 4.9]", nullptr, { 8, 1, 1, 4 } },
        { "{}", "Invalid JSON int array payload for k", {} },
        { R"([1, "2"])", "Non-integer slot index in k", {} },
        { "[1, true]", "Non-integer slot index in k", {} },
        { "[0]", "Out-of-range slot index in k", {} },
        { "[0.5]", "Out-of-range slot index in k", {} },
        { "[9]", "Out-of-range slot index in k", {} },
        { "[4294967297]", "Out-of-range slot index in k", {} },
        { "[1e300]", "Out-of-range slot index in k", {} },
    };

    for (const auto& c : cases)
    {
        // The 7 must be gone after each case. A refused array also returns nothing of what came
        // before the bad entry: "[1, true]" gives an empty list, not { 1 }.
        std::vector<int> result { 7 };
        juce::String error;
        EXPECT_EQ (GlobalSettings::parseSlotIndexArray (c.text, key, result, error), c.error == nullptr) << c.text;
        EXPECT_EQ (error, c.error != nullptr ? juce::String (c.error) : juce::String()) << c.text;
        EXPECT_EQ (result, c.slots) << c.text;
    }

    // The writer drops entries outside 1 to 8 instead of failing, so its output is text that the
    // reader accepts.
    EXPECT_EQ (juce::JSON::parse (GlobalSettings::slotIndexArrayToJson ({ 0, 2, 9, 2 })), juce::JSON::parse ("[2, 2]"));
    EXPECT_EQ (GlobalSettings::normaliseCollectionKey ("  \t"), "default");
    EXPECT_EQ (GlobalSettings::normaliseCollectionKey (" Show "), "Show");
}
} // namespace zel
