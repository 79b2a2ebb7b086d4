// The last-touched dock on the test display, with the fixture's controller
// (real libobs) as the process instance: its history sections, its stored
// save position, Save As Preset and the dock's life in OBS.

#include "GainTestProcessor.h"
#include "MidiControlFixture.h"

#include "module/core/ObsDocks.h"
#include "module/midicontrol/LastTouchedParameterTracker.h"
#include "module/midicontrol/MidiControlDialog.h"
#include "module/midicontrol/MidiControlLastTouchedHelperDialog.h"
#include "module/midicontrol/ObsFilterLastTouchedTracker.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableView>

namespace zel::test
{
namespace
{
using Dock = MidiControlLastTouchedHelperDialog;

std::string text (QLabel* label) { return label->text().toStdString(); }

// The history as lines of "#|Param|Val|Owner" (a spanning row: its text).
std::vector<std::string> historyLines (Dock& dock)
{
    // A row becomes one string, so a whole history compares as a plain list. The cells come from
    // the model, so the text does not depend on what the view has painted, and the dock need not
    // be shown.
    auto* model = dock.getHistoryModel();
    std::vector<std::string> lines;
    for (int r = 0; r < model->rowCount(); ++r)
    {
        const auto cell = [&] (int c) { return model->index (r, c).data().toString().toStdString(); };
        // Spans belong to the table view, not to the model, so the view must be asked. A heading
        // or a "No entries yet" row covers the four columns and yields just its text; an entry
        // yields its parts, such as "1|Pan|...".
        if (dock.getHistoryView()->columnSpan (r, 0) == 4)
            lines.push_back (cell (0));
        else
            lines.push_back (cell (0) + "|" + cell (1) + "|" + cell (2) + "|" + cell (3));
    }
    return lines;
}

// A source with a filter of the test types on it.
struct FilteredInput
{
    // The filter goes through the Source constructor that adopts an existing pointer, so this
    // object holds its own reference to it besides the one libobs takes when the filter is
    // attached.
    FilteredInput (const char* name, const char* inputType, const char* filterType, const char* filterName)
        : input (inputType, name), filter (obs_source_create (filterType, filterName, nullptr, nullptr))
    {
        obs_source_filter_add (input.source, filter.source);
    }
    // Detaches before the members release their references. Source's destructor does not call
    // obs_source_remove for a filter, so the pair is taken apart here.
    ~FilteredInput() { obs_source_filter_remove (input.source, filter.source); }

    // Changes one property as a settings dialog would. The tracker does not learn of it here: the
    // change counts as a touch at the next poll().
    void set (const char* property, double value)
    {
        // This hands out a counted reference to the filter's current settings, so the other
        // properties keep their values and the reference has to be released below.
        obs_data_t* settings = obs_source_get_settings (filter.source);
        obs_data_set_double (settings, property, value);
        obs_source_update (filter.source, settings);
        obs_data_release (settings);
    }

    // Declaration order matters: the input is built first, and the filter's reference is dropped
    // before the input's.
    Source input, filter;
};

// Touches made once per test, oldest first:
//   plug-in slots: 0 Pan, 1 Gain (of "Gain host" on "Plug-in owner");
//   audio slots: 0 the A/V filter's mix, 1 the audio filter's amount;
//   video slots: 0 the A/V filter's mix.
class LastTouchedDockTest : public ControllerTest
{
protected:
    // The trackers and GlobalSettings are shared by the whole process and outlive a test, so
    // enabled state, hold, histories and the stored save position are set explicitly instead of
    // relying on what an earlier test left.
    void SetUp() override
    {
        // Must come first: it creates the controller that becomeInstance() is called on in the
        // next line.
        ControllerTest::SetUp();
        controller->becomeInstance();
        auto& plugins = LastTouchedParameterTracker::getInstance();
        plugins.setEnabled (true);
        plugins.setHistoryHold (false);
        plugins.clearHistory();
        filters().clearHistory();
        GlobalSettings::setSavePresetScope (0);
        GlobalSettings::setSavePresetSlots ({});
        // Bank and preset count from 1, so 0 means that no position is stored yet and a new dock
        // proposes bank 1, preset 1.
        GlobalSettings::setSavePresetBank (0);
        GlobalSettings::setSavePresetPreset (0);
        GlobalSettings::setLastTouchedDockRestoreEnabled (false);
    }

    // The dock goes first, while the trackers and the controller it works with are normally still
    // there; the base class destroys the controller near the end. A test may already have reset
    // the controller, and the base's second reset is then harmless.
    void TearDown() override
    {
        Dock::removeDock();
        // The tracker was given the address of a fixture member, so it has to let go before the
        // fixture is destroyed. A test that never called touchEverything() has nothing to
        // unregister.
        if (registered)
            LastTouchedParameterTracker::getInstance().unregisterProcessor (&plugin);
        LastTouchedParameterTracker::getInstance().clearHistory();
        LastTouchedParameterTracker::getInstance().setEnabled (false);
        filters().clearHistory();
        audioOnly.reset();
        audioVideo.reset();
        host.reset();
        owner.reset();
        ControllerTest::TearDown();
        // Removing the dock leaves this flag as it was, so a test that showed the dock would
        // otherwise pass it on to the next one.
        GlobalSettings::setLastTouchedDockRestoreEnabled (false);
    }

    static ObsFilterLastTouchedTracker& filters() { return ObsFilterLastTouchedTracker::getInstance(); }

    // The order of the steps is part of the test data: slot 0 is the newest touch, so touching the
    // gain before the pan makes the pan slot 0 and the gain slot 1. Reordering the calls changes
    // the expected rows and targets below.
    void touchEverything()
    {
        owner = std::make_unique<Source> (testInputId, "Plug-in owner");
        host = std::make_unique<Source> (obs_source_create (standInHostId, "Gain host", nullptr, nullptr));
        obs_source_filter_add (owner->source, host->source);
        // The processor is not loaded into the filter; it is only registered under the owner's
        // uuid and the filter's name. The name must match the real filter on that source, because
        // a saved mapping is expected to carry that filter's uuid.
        LastTouchedParameterTracker::getInstance().registerProcessor (&plugin, owner->uuid(), "Gain host");
        registered = true;
        GainProcessor::touch (plugin.gain, 0.25f);
        GainProcessor::touch (plugin.pan, 0.75f);

        audioOnly = std::make_unique<FilteredInput> ("Mic", testInputId, testParmFilterId, "Mic filter");
        audioVideo = std::make_unique<FilteredInput> ("Camera", testAvInputId, testAvParmFilterId, "Camera filter");
        filters().poll();   // a first look is no touch
        audioOnly->set ("amount", 70);
        // One poll per change gives each touch its own place in the history. With a single poll
        // after both changes, the test could not rely on which of them is the newer.
        filters().poll();
        audioVideo->set ("mix", 0.5);
        filters().poll();
        // Two touches, although the dock will show three filter rows: the A/V filter's single
        // entry is listed under both audio and video.
        ASSERT_EQ (filters().getRecentHistory().size(), 2u);
        ASSERT_EQ (LastTouchedParameterTracker::getInstance().getRecentHistory().size(), 2u);
    }

    // Runs the queued calls the controller's listeners posted.
    void settle() { for (int i = 0; i < 3; ++i) QApplication::processEvents(); }

    // Stands in for a hosted plug-in. It lives as long as the fixture, which is why TearDown
    // unregisters it.
    GainProcessor plugin;
    bool registered = false;
    std::unique_ptr<Source> owner, host;
    std::unique_ptr<FilteredInput> audioOnly, audioVideo;
};

// The slot token goes into targetUuid, where a last-touched mapping names its slot. Bank and
// preset 0 mean any. Channel, range and inversion get distinctive values so that a save which
// fails to carry one over shows up when whole mappings are compared.
MidiControlMapping lastTouchedTemplate (const juce::String& slotToken, int data1, int bank = 0, int preset = 0)
{
    auto m = makeMapping (actionLastTouched, midiMessageCC, data1);
    m.label = "Knob " + juce::String (data1);
    m.inputDeviceName = "Pads";
    m.channel = 2;
    m.targetUuid = slotToken;
    m.bank = bank;
    m.preset = preset;
    m.outputMode = outputAny;
    m.scope = scopeGlobal;
    m.minValue = 0.1;
    m.maxValue = 0.9;
    m.valueInverted = true;
    return m;
}

TEST_F (LastTouchedDockTest, HistoryShowsThreeSectionsMostRecentFirst)
{
    Dock dock;
    const std::vector<std::string> empty { "Plugin Parameters", "No entries yet", "Audio Parameters", "No entries yet",
                                           "Video Parameters", "No entries yet" };
    EXPECT_EQ (historyLines (dock), empty);
    // Row 1 is the placeholder under the first heading; it must not be selectable like an entry.
    EXPECT_FALSE (dock.getHistoryModel()->item (1, 0)->flags() & Qt::ItemIsSelectable);
    EXPECT_TRUE (dock.getHistoryModel()->item (0, 0)->font().bold());

    touchEverything();
    // A second plug-in whose filter is named as the plug-in: no " -> " part.
    GainProcessor sameName;
    LastTouchedParameterTracker::getInstance().registerProcessor (&sameName, owner->uuid(), "Gain");
    // The newest touch, so it takes row 1 and moves the pan and the first gain down to rows 2 and
    // 3.
    GainProcessor::touch (sameName.gain, 0.5f);
    dock.refreshHistory();

    // Plug-in values are shown in the parameter's own text, so the expectation asks the parameter;
    // filter values are shown as normalised numbers with four decimals.
    const auto value = [] (juce::AudioParameterFloat* p) { return p->getCurrentValueAsText().toStdString(); };
    const std::vector<std::string> expected {
        "Plugin Parameters",
        "1|Gain|" + value (sameName.gain) + "|Plug-in owner / Gain",
        "2|Pan|" + value (plugin.pan) + "|Plug-in owner / Gain host -> Gain",
        "3|Gain|" + value (plugin.gain) + "|Plug-in owner / Gain host -> Gain",
        "Audio Parameters",
        "1|mix|0.2500|Camera / Camera filter",   // mix 0.5 of 0..2
        "2|amount|0.7000|Mic / Mic filter",
        "Video Parameters",
        "1|mix|0.2500|Camera / Camera filter",   // an audio and video filter is in both
    };
    EXPECT_EQ (historyLines (dock), expected);
    // This processor is local to the test and dies before TearDown, which knows only the fixture's
    // own plug-in, so it must be unregistered here.
    LastTouchedParameterTracker::getInstance().unregisterProcessor (&sameName);

    LastTouchedParameterTracker::getInstance().setHistoryHold (true);
    // The tracker was changed behind the dock's back; the refresh is what brings the button into
    // line. The click below tests the other direction.
    dock.refreshHistory();
    EXPECT_TRUE (dock.getHoldButton()->isChecked()) << "the hold button follows the tracker";
    dock.getHoldButton()->click();
    EXPECT_FALSE (LastTouchedParameterTracker::getInstance().isHistoryHeld()) << "and the tracker the button";

    dock.getClearButton()->click();
    EXPECT_EQ (text (dock.getStatusLabel()), "Cleared last touched history");
    EXPECT_EQ (historyLines (dock), empty);
    EXPECT_TRUE (LastTouchedParameterTracker::getInstance().getRecentHistory().empty());
    EXPECT_TRUE (filters().getRecentHistory().empty());
}

TEST_F (LastTouchedDockTest, ConstructionProposesThePositionAfterTheLastSave)
{
    struct Case
    {
        // The first four fields are what is stored before the dock is built, the last four what it
        // must show. The proposal is one preset further, carrying into the bank after preset 8:
        // stored 2/3 shows 2/4, and 2/8 shows 3/1.
        int scope, bank, preset;
        std::vector<int> slots;
        int shownScope, shownBank, shownPreset;
        std::vector<int> ticked;
    };
    const std::vector<int> all { 1, 2, 3, 4, 5, 6, 7, 8 };
    const Case cases[] = {
        { 0, 0, 0, {}, 0, 1, 1, all },           // nothing stored yet
        { 2, 2, 3, { 2, 5 }, 2, 2, 4, { 2, 5 } },
        { 1, 2, 8, { 1 }, 1, 3, 1, { 1 } },      // next bank
        { 0, 8, 8, {}, 0, 1, 1, all },           // wraps to the first bank
        { 0, 3, 0, {}, 0, 1, 1, all },           // half a position is none
    };
    for (const auto& c : cases)
    {
        // Stored before the dock is constructed, since the constructor is what reads them; hence a
        // new dock for each case.
        GlobalSettings::setSavePresetScope (c.scope);
        GlobalSettings::setSavePresetBank (c.bank);
        GlobalSettings::setSavePresetPreset (c.preset);
        GlobalSettings::setSavePresetSlots (c.slots);
        Dock dock;
        SCOPED_TRACE (testing::Message() << "stored bank " << c.bank << " preset " << c.preset);
        EXPECT_EQ (dock.getScopeCombo()->currentData().toInt(), c.shownScope);
        EXPECT_EQ (dock.getBankSpin()->value(), c.shownBank);
        EXPECT_EQ (dock.getPresetSpin()->value(), c.shownPreset);
        EXPECT_EQ (dock.selectedSlots(), c.ticked);
        EXPECT_EQ (GlobalSettings::getSavePresetBank(), c.bank) << "showing stores nothing";
    }

    Dock dock;
    for (int n = 1; n <= 8; ++n)
        dock.getSlotCheck (n)->setChecked (false);
    EXPECT_FALSE (dock.getSaveButton()->isEnabled());
    // An empty stored list also stands for "nothing stored", so a dock built now would start with
    // the eight slots ticked again.
    EXPECT_TRUE (GlobalSettings::getSavePresetSlots().empty()) << "a toggled slot is stored";
    // Called directly because a click on the disabled button would do nothing; the method has its
    // own check for an empty selection.
    dock.saveAsPreset();
    EXPECT_EQ (text (dock.getStatusLabel()), "Select at least one slot");
    dock.getSlotCheck (3)->setChecked (true);
    EXPECT_TRUE (dock.getSaveButton()->isEnabled());
    dock.getScopeCombo()->setCurrentIndex (2);
    EXPECT_EQ (GlobalSettings::getSavePresetScope(), 2);
    EXPECT_EQ (GlobalSettings::getSavePresetSlots(), std::vector<int> { 3 });
}

// templates × active context × slots -> saved, skipped, collisions.
TEST_F (LastTouchedDockTest, SaveAsPresetTurnsActiveTemplatesIntoEffectParmMappings)
{
    touchEverything();
    const auto ownerUuid = owner->uuid(), hostToken = makeEffectParmFilterToken (host->uuid());
    const auto micUuid = audioOnly->input.uuid(), micToken = makeEffectParmFilterToken (audioOnly->filter.uuid());
    const auto camUuid = audioVideo->input.uuid(), camToken = makeEffectParmFilterToken (audioVideo->filter.uuid());

    struct Target
    {
        // Serves as the key that leads from an expected mapping back to its template, so enabled
        // templates within one case need different numbers.
        int data1;   // of the template it was made from
        juce::String uuid, name, layerToken, layerName, parameterToken, parameterName;
    };
    struct Case
    {
        const char* what;
        int scope;
        std::vector<int> slots;
        int activeBank, activePreset;
        std::vector<MidiControlMapping> list;   // templates and what else is there
        int bank, preset;
        std::string status;
        std::vector<Target> made;               // in order
    };
    // Slot number and parameter index are independent: the pan is slot 0 as the newest touch, but
    // parameter 1 of the plug-in.
    const Target pan { 10, ownerUuid, "Plug-in owner", hostToken, "Gain host", "effect_parm_index:1", "Pan" };
    // Has the same device, channel, message type and number as the template it is listed with, and
    // sits at the 2/3 that case saves to, so it is the one collision expected. The two copies
    // below differ in one respect each and must not be counted.
    auto collider = lastTouchedTemplate ("", 10);
    collider.actionType = actionNone;
    collider.targetUuid = {};
    collider.bank = 2;
    collider.preset = 3;
    auto anyBank = collider;
    anyBank.mappingId = createMappingId();
    anyBank.bank = anyBank.preset = 0;
    auto otherDevice = collider;
    otherDevice.mappingId = createMappingId();
    otherDevice.inputDeviceName = "Keys";
    auto disabled = lastTouchedTemplate (makePluginParmToken (0), 12);
    disabled.enabled = false;

    // "Skipped" counts ticked slots that yielded no mapping, not templates passed over. In the
    // third case the disabled template and the one for preset 4 are left out, yet nothing is
    // reported as skipped because slot 1 still produced two mappings.
    const Case cases[] = {
        { "one template on slot 1, none on slot 2", 0, { 1, 2 }, 1, 1,
          { lastTouchedTemplate (makePluginParmToken (0), 10) }, 4, 5,
          "Saved 1 mapping(s), skipped 1", { pan } },
        { "a template of bank 3 while bank 1 is active", 0, { 1 }, 1, 1,
          { lastTouchedTemplate (makePluginParmToken (0), 10, 3, 0) }, 4, 5, "Saved 0 mappings (1 skipped)", {} },
        { "any bank, and the active bank and preset; a disabled one", 0, { 1 }, 2, 5,
          { lastTouchedTemplate (makePluginParmToken (0), 10), disabled, lastTouchedTemplate (makePluginParmToken (0), 11, 2, 5),
            lastTouchedTemplate (makePluginParmToken (0), 13, 2, 4) },
          6, 1, "Saved 2 mapping(s)",
          { pan, { 11, ownerUuid, "Plug-in owner", hostToken, "Gain host", "effect_parm_index:1", "Pan" } } },
        { "slot 2 is the earlier touch; slot 3 holds nothing", 0, { 2, 3 }, 1, 1,
          { lastTouchedTemplate (makePluginParmToken (1), 10), lastTouchedTemplate (makePluginParmToken (2), 11) }, 1, 1,
          "Saved 1 mapping(s), skipped 1",
          { { 10, ownerUuid, "Plug-in owner", hostToken, "Gain host", "effect_parm_index:0", "Gain" } } },
        { "the same input signature already at that bank and preset", 0, { 1 }, 1, 1,
          { collider, anyBank, otherDevice, lastTouchedTemplate (makePluginParmToken (0), 10) }, 2, 3,
          "Saved 1 mapping(s), warning: 1 destination signature collision(s)", { pan } },
        { "audio slots, the plug-in template left alone", 1, { 1, 2 }, 1, 1,
          { lastTouchedTemplate (makePluginParmToken (0), 9), lastTouchedTemplate (makeObsFilterAudioParmToken (0), 10),
            lastTouchedTemplate (makeObsFilterAudioParmToken (1), 11) }, 1, 2, "Saved 2 mapping(s)",
          { { 10, camUuid, "Camera", camToken, "Camera filter", "mix", "mix" },
            { 11, micUuid, "Mic", micToken, "Mic filter", "amount", "amount" } } },
        { "video slots: the second has no entry", 2, { 1, 2 }, 1, 1,
          { lastTouchedTemplate (makeObsFilterVideoParmToken (0), 10), lastTouchedTemplate (makeObsFilterVideoParmToken (1), 11) },
          8, 8, "Saved 1 mapping(s), skipped 1", { { 10, camUuid, "Camera", camToken, "Camera filter", "mix", "mix" } } },
        { "no templates at all", 1, { 1, 2, 3 }, 1, 1, {}, 1, 1, "Saved 0 mappings (3 skipped)", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Replaces the whole list, so mappings saved by the previous case do not carry over.
        setMappings (c.list);
        controller->setActiveBank (c.activeBank);
        controller->setActivePreset (c.activePreset);
        // No case saves to bank 7 or preset 7, so finding 7 afterwards proves that nothing was
        // stored.
        GlobalSettings::setSavePresetBank (7);
        GlobalSettings::setSavePresetPreset (7);
        // Differs from the case's scope, so the selection below is a real change; a combo box
        // reports nothing when its current index is set again.
        GlobalSettings::setSavePresetScope (c.scope == 0 ? 2 : 0);

        Dock dock;
        dock.getScopeCombo()->setCurrentIndex (dock.getScopeCombo()->findData (c.scope));
        for (int n = 1; n <= 8; ++n)
            dock.getSlotCheck (n)->setChecked (std::find (c.slots.begin(), c.slots.end(), n) != c.slots.end());
        dock.getBankSpin()->setValue (c.bank);
        dock.getPresetSpin()->setValue (c.preset);
        dock.getSaveButton()->click();
        EXPECT_EQ (text (dock.getStatusLabel()), c.status);

        const auto after = controller->getMappings();
        // Stops here on a wrong size, because the loop below indexes past the original list.
        ASSERT_EQ (after.size(), c.list.size() + c.made.size());
        EXPECT_TRUE (std::equal (c.list.begin(), c.list.end(), after.begin())) << "the list before stays as it was, first";
        for (size_t k = 0; k < c.made.size(); ++k)
        {
            const auto& got = after[c.list.size() + k];
            const auto& want = c.made[k];
            // The number alone is not enough: in the collision case the colliding mappings also
            // use 10, and only the action type tells them from the template.
            auto templ = *std::find_if (c.list.begin(), c.list.end(), [&] (const auto& m) { return m.data1 == want.data1 && m.enabled && m.actionType == actionLastTouched; });
            EXPECT_NE (got.mappingId, templ.mappingId) << "a fresh id";
            // The new id is generated and cannot be predicted, so it is copied over once it is
            // known to differ. What is not overwritten here must equal the template, which checks
            // the label, channel, range and inversion as well.
            templ.mappingId = got.mappingId;
            templ.actionType = actionEffectParm;
            templ.targetUuid = want.uuid;
            templ.targetName = want.name;
            templ.targetLayerToken = want.layerToken;
            templ.targetLayerName = want.layerName;
            templ.targetParameterToken = want.parameterToken;
            templ.targetParameterName = want.parameterName;
            templ.bank = c.bank;
            templ.preset = c.preset;
            EXPECT_EQ (got, templ) << "mapping " << k << ": the template with the slot's target at the chosen place";
        }

        const bool saved = ! c.made.empty();
        // The position moves on only after a save that made something. Scope and slots are stored
        // as soon as they are changed in the dock, so they say nothing about a failed save.
        EXPECT_EQ (GlobalSettings::getSavePresetBank(), saved ? c.bank : 7);
        EXPECT_EQ (GlobalSettings::getSavePresetPreset(), saved ? c.preset : 7);
        if (saved)
        {
            EXPECT_EQ (GlobalSettings::getSavePresetScope(), c.scope);
            EXPECT_EQ (GlobalSettings::getSavePresetSlots(), c.slots);
        }
    }
}

TEST_F (LastTouchedDockTest, IsMadeOnceOpenedFromTheDialogAndFollowsTheController)
{
    Dock::createDock();
    auto* dock = Dock::getInstance();
    ASSERT_NE (dock, nullptr);
    Dock::createDock();
    EXPECT_EQ (Dock::getInstance(), dock) << "one dock";
    auto* frame = obsx::findDock (Dock::dockId);
    ASSERT_NE (frame, nullptr);
    EXPECT_EQ (frame->widget(), dock);
    EXPECT_EQ (frame->windowTitle(), "MIDI Control Last Touched");
    EXPECT_FALSE (Dock::isRestoreRequested()) << "made, never shown";
    frame->show();
    settle();
    EXPECT_TRUE (Dock::isRestoreRequested()) << "shown: comes back at the next start";

    {
        // The inner block destroys the dialog before the dock is removed further down.
        MidiControlDialog dialog (nullptr);
        dialog.show();
        settle();
        QPushButton* open = nullptr;
        // The button is found by its label, so renaming it makes the assertion below fail.
        for (auto* b : dialog.findChildren<QPushButton*>())
            if (b->text() == "Open Last Touched")
                open = b;
        ASSERT_NE (open, nullptr);
        // Hidden first, so that the click has something to bring back. The second click checks
        // that the button does not toggle the dock away or make another.
        frame->hide();
        settle();
        EXPECT_TRUE (Dock::isRestoreRequested()) << "hidden in its frame: OBS remembers it is hidden";
        open->click();
        open->click();
        settle();
        EXPECT_TRUE (frame->isVisible()) << "the dialog's button shows the dock";
        EXPECT_EQ (Dock::getInstance(), dock);
    }

    // A touch reaches the shown dock through the controller's tick.
    touchEverything();
    controller->timerCallback();
    settle();
    EXPECT_EQ (historyLines (*dock).at (1).substr (0, 6), "1|Pan|");

    Dock::removeDock();
    EXPECT_EQ (Dock::getInstance(), nullptr);
    EXPECT_EQ (obsx::findDock (Dock::dockId), nullptr);
    // Lets queued events from the removal run first, so a late hide notification could not clear
    // the flag unnoticed.
    settle();
    EXPECT_TRUE (GlobalSettings::isLastTouchedDockRestoreEnabled()) << "removal at unload keeps the restore flag";

    // Leaves the process without a controller. The new dock starts with its slots ticked, so the
    // save gets past the slot check and fails for the missing controller, leaving the stored bank
    // at the 0 from SetUp.
    controller.reset();
    Dock alone;
    alone.saveAsPreset();
    EXPECT_EQ (text (alone.getStatusLabel()), "Save failed: controller unavailable");
    EXPECT_EQ (GlobalSettings::getSavePresetBank(), 0);
}
} // namespace
} // namespace zel::test
