// The Action, Target, Layer and Parameter editors of the mappings table, on
// real libobs: scenes of the test front end, inputs with filters, front-end
// hotkeys, and the gain test plug-in (a real VST3 bundle) registered with the
// last-touched tracker under a plug-in host filter, as the host registers it.

#include "MidiControlFixture.h"

#include "module/midicontrol/LastTouchedParameterTracker.h"
#include "module/midicontrol/MidiControlDialog.h"
#include "module/midicontrol/MidiControlMappingsItemDelegate.h"
#include "module/midicontrol/MidiControlMappingsTableModel.h"
#include "module/midicontrol/MidiControlTargetLists.h"
#include "module/midicontrol/MidiControlValidation.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <array>

namespace zel::test
{
namespace
{
using Model = MidiControlMappingsTableModel;
using Targets = std::array<std::string, 6>;   // uuid, name, layer token, layer name, parameter token, parameter name

Targets targetsOf (const MidiControlMapping& m)
{
    return { m.targetUuid.toStdString(), m.targetName.toStdString(), m.targetLayerToken.toStdString(),
             m.targetLayerName.toStdString(), m.targetParameterToken.toStdString(), m.targetParameterName.toStdString() };
}

// Joins the six fields into one string, each in brackets, so that a failed comparison prints the
// whole target and an empty field still shows as [].
std::string describe (const Targets& t)
{
    std::string out;
    for (const auto& s : t)
        out += "[" + s + "] ";
    return out;
}

std::vector<std::string> itemsOf (const QComboBox& combo)
{
    std::vector<std::string> out;
    for (int i = 0; i < combo.count(); ++i)
        out.push_back (combo.itemText (i).toStdString());
    return out;
}

// Loads the test plug-in bundle as a host would. The instance belongs to holder; the returned
// pointer is borrowed and serves the caller's check for null, which comes back when the bundle
// holds no plug-in type or the instance cannot be created.
juce::AudioPluginInstance* loadGainPlugin (std::unique_ptr<juce::AudioPluginInstance>& holder)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, juce::File (STAGELINK_TEST_PLUGINS_DIR).getChildFile ("StagelinkTestGain.vst3").getFullPathName());
    if (types.isEmpty())
        return nullptr;
    juce::String error;
    holder = format.createInstanceFromDescription (*types[0], 48000.0, 256, error);
    return holder.get();
}

// A value set between the begin and end of a gesture is what a user's drag looks like.
// setValueNotifyingHost tells the parameter's listeners, which plain setValue does not.
void touch (juce::AudioProcessorParameter* p, float value)
{
    p->beginChangeGesture();
    p->setValueNotifyingHost (value);
    p->endChangeGesture();
}

// Drives the mapping table's real model and delegate. SetUp builds a fixed world: a second scene,
// an input without filters, a media source, an input that carries a plug-in host filter and a
// plain filter, four hotkeys, and a plug-in whose gain and latency were touched. Tests open an
// editor through edit() and compare what the controller stored, or the message caught in rejected.
class TargetPickersTest : public ControllerTest
{
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        controller->becomeInstance();
        // A scene and its source share one reference count, so the reference from obs_scene_create
        // can be held through the source.
        alpha = std::make_unique<Source> (obs_scene_get_source (obs_scene_create ("Alpha Scene")));
        frontend->addScene (alpha->source);
        // The order of attaching is the order in the Layer editor. Gain host comes first and is
        // therefore what the tests expect when a mapping takes the source's first filter.
        obs_source_filter_add (owner.source, gainHost.source);
        obs_source_filter_add (owner.source, tone.source);

        auto& tracker = LastTouchedParameterTracker::getInstance();
        // Tracking is on and the history empty before the plug-in is registered, so the touches
        // below are the whole list the Parameter editor has to offer for it.
        controller->setLastTouchedEnabled (true);
        tracker.clearHistory();
        ASSERT_NE (loadGainPlugin (plugin), nullptr) << "the gain test plug-in did not load";
        tracker.registerProcessor (plugin.get(), owner.uuid(), "Gain host");
        // The host's side of the bundle has more parameters than the plug-in's
        // three (its wrapper adds MIDI controller ones), so they are found by name.
        auto named = [this] (const char* name) -> juce::AudioProcessorParameter*
        {
            for (auto* p : plugin->getParameters())
                if (p->getName (128) == name)
                    return p;
            return nullptr;
        };
        auto* gain = named ("Gain");
        auto* latency = named ("Latency");
        ASSERT_TRUE (gain != nullptr && latency != nullptr && named ("Sidechain Mix") != nullptr);
        // A parameter token holds the index within the host's parameter list, so it is built from
        // the parameter found and not from a fixed number.
        latencyToken = "effect_parm_index:" + std::to_string (latency->getParameterIndex());
        gainToken = "effect_parm_index:" + std::to_string (gain->getParameterIndex());
        // Gain twice and latency; the sidechain mix stays untouched.
        touch (gain, 0.3f);
        touch (latency, 0.1f);
        touch (gain, 0.4f);

        auto callback = [] (void*, obs_hotkey_id, obs_hotkey_t*, bool) {};
        // The names and descriptions are chosen for the hotkey list: "b" is registered before "A"
        // to show the sorting, one description is empty, and one begins with "hotkey #".
        for (const auto& [name, description] : std::vector<std::pair<const char*, const char*>> {
                 { "stagelink.pick.b", "b" }, { "stagelink.pick.a", "A" }, { "  Spaced name  ", "" },
                 { "stagelink.pick.lower", "hotkey #7 in small letters" } })
            hotkeys.push_back (obs_hotkey_register_frontend (name, description, callback, nullptr));

        table = std::make_unique<QTableView>();
        table->setModel (controller->getMappingsModel());
        // The view does not take ownership of its delegate, so the table is also made its parent
        // and deletes it.
        table->setItemDelegate (new MidiControlMappingsItemDelegate (table.get()));
        // With the table as context the connection ends when the table is destroyed, so the lambda
        // cannot run after that.
        QObject::connect (controller->getMappingsModel(), &Model::editRejected, table.get(),
                          [this] (const QString& message) { rejected = message.toStdString(); });
    }

    void TearDown() override
    {
        // The table goes first, as it looks at the controller's model. The plug-in is unregistered
        // before it is destroyed, because the tracker was given a bare pointer to it. The filters
        // are taken off and the scenes cleared while the Source members that hold them still
        // exist; those are destroyed after TearDown.
        table.reset();
        for (auto id : hotkeys)
            obs_hotkey_unregister (id);
        LastTouchedParameterTracker::getInstance().unregisterProcessor (plugin.get());
        plugin.reset();
        controller->setLastTouchedEnabled (false);
        obs_source_filter_remove (owner.source, gainHost.source);
        obs_source_filter_remove (owner.source, tone.source);
        frontend->clearScenes();
        ControllerTest::TearDown();
    }

    // Opens the column's editor on row 0 as the view does, hands it to
    // `use`, commits it and closes it.
    void edit (int column, const std::function<void (QComboBox&)>& use)
    {
        const auto index = table->model()->index (0, column);
        QStyleOptionViewItem option;
        auto* delegate = table->itemDelegate();
        auto* editor = delegate->createEditor (table->viewport(), option, index);
        auto* combo = qobject_cast<QComboBox*> (editor);
        // An assertion in a void helper returns from the helper alone, so a test goes on after a
        // failure here with the row unchanged.
        ASSERT_NE (combo, nullptr) << column;
        delegate->setEditorData (editor, index);
        use (*combo);
        // The commit happens even when `use` picked nothing. That is how the tests see what merely
        // opening and closing an editor does to a row.
        delegate->setModelData (editor, table->model(), index);
        delegate->destroyEditor (editor, index);
    }

    // The arguments after the action come in the order of Targets, and those left out stay empty.
    // Each mapping listens to CC 20, as no MIDI is sent in these tests.
    MidiControlMapping mapping (int action, const juce::String& uuid, const juce::String& name,
                                const juce::String& layer = {}, const juce::String& layerName = {},
                                const juce::String& parameter = {}, const juce::String& parameterName = {})
    {
        auto m = makeMapping (action, midiMessageCC, 20);
        m.targetUuid = uuid;
        m.targetName = name;
        m.targetLayerToken = layer;
        m.targetLayerName = layerName;
        m.targetParameterToken = parameter;
        m.targetParameterName = parameterName;
        return m;
    }

    // "A bare input" is named to sort ahead of the other sources and has no filters. So a mapping
    // that falls back to the first source lands on one that offers no layer, a case the tests
    // check.
    Source bare { testInputId, "A bare input" };
    Source clip { testMediaId, "Clip" };
    Source owner { testInputId, "Host owner" };
    Source gainHost { standInHostId, "Gain host" };
    Source tone { testParmFilterId, "Tone" };
    std::unique_ptr<Source> alpha;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::vector<obs_hotkey_id> hotkeys;
    std::unique_ptr<QTableView> table;
    std::string rejected;
    std::string gainToken, latencyToken;
};

// Changing the action, the target, the layer or the parameter in its editor:
// the six target fields the controller stored afterwards, or the refusal.
TEST_F (TargetPickersTest, ChangingActionTargetOrLayerGivesTheSixTargetFields)
{
    ASSERT_FALSE (listSources (false).empty());
    ASSERT_EQ (listSources (false).front().label, "A bare input") << "a source left over by another test sorts first";

    const auto hostToken = makeEffectParmFilterToken (gainHost.uuid()).toStdString();
    const auto toneToken = makeEffectParmFilterToken (tone.uuid()).toStdString();
    const std::string hotkeyA = "obs_hotkey:frontend:stagelink.pick.a", hotkeyB = "obs_hotkey:frontend:stagelink.pick.b";
    const std::string gainLabel = "Stagelink Test Gain :: Gain", latencyLabel = "Stagelink Test Gain :: Latency";

    // This mapping sends feedback, which a hotkey mapping may not do. The case that turns it into
    // a hotkey is accepted because the change of action also drops the feedback;
    // ChoosingHotkeyDropsTheFeedbackRoute checks that on its own.
    auto sourceMute = mapping (actionSource, owner.uuid(), "Host owner", makeSourceActionToken (sourceActionMute), "Mute");
    sourceMute.outputMode = outputAny;
    const auto scene = mapping (actionScene, program->uuid(), "Program Scene");
    // Some of the start rows point at things that do not exist: a scene, a front-end hotkey, a
    // hotkey id and a filter. The cases show that they are treated differently: the lost scene
    // becomes Next Scene as soon as the editor is committed, while the lost hotkeys and the lost
    // filter keep their stored fields.
    const auto staleScene = mapping (actionScene, "no-such-scene", "Old scene");
    const auto transition = mapping (actionTransition, {}, "TBar");
    const auto goneHotkey = mapping (actionHotkey, "obs_hotkey:frontend:stagelink.pick.gone", "Gone key");
    const auto idHotkey = mapping (actionHotkey, makeHotkeyIdToken (99999), {});
    const auto bank = mapping (actionBankPreset, makeContextTargetToken (contextTargetBank), "Bank", {}, {},
                               makeContextParameterToken (3), "3");
    const auto media = mapping (actionMedia, clip.uuid(), "Clip", makeMediaActionToken (mediaActionStop), "Stop");
    const auto effect = mapping (actionEffectParm, owner.uuid(), "Host owner", hostToken, "Gain host", gainToken, gainLabel);
    const auto effectOnLatency = mapping (actionEffectParm, owner.uuid(), "Host owner", hostToken, "Gain host", latencyToken, latencyLabel);
    const auto effectOnBare = mapping (actionEffectParm, bare.uuid(), "A bare input", "effect_parm_obs_filter:gone", "Old", "amount", "amount");

    const std::string keep;   // commit the editor as it was filled
    // One edit of one row: the row before, the column whose editor is opened, the item picked and
    // the fields expected afterwards. shown and items are checked only when filled in, so a case
    // without them says nothing about the editor's text or list.
    struct Case
    {
        const char* what;
        MidiControlMapping start;
        int column;
        std::string pick;
        Targets expected;           // ignored when refused
        std::string refusal;        // the controller's message, empty when accepted
        std::string shown = {};     // the editor's text before the change, when it matters
        std::vector<std::string> items = {};
        bool enabled = true;
    };
    // A change of action keeps the target where the new action can use it and otherwise takes a
    // default. Host owner is no media source, so turning its mute into Media leaves the target
    // empty and takes Play/Pause; turning it into Effect Parm keeps Host owner and fills in its
    // first filter and parameter. A change of target likewise keeps a layer that the new source
    // also offers: Mute stays when Clip is picked.
    const std::vector<Case> cases {
        { "source -> scene: next scene", sourceMute, Model::columnAction, "Scene", { "", "Next Scene", "", "", "", "" }, "" },
        { "source -> media: not a media source, so none is chosen yet", sourceMute, Model::columnAction, "Media",
          { "", "", "media_action:play_pause", "Play/Pause", "", "" }, "" },
        { "source -> effect parm keeps the source and offers its filters", sourceMute, Model::columnAction, "Effect Parm",
          { owner.uuid().toStdString(), "Host owner", hostToken, "Gain host", gainToken, gainLabel }, "" },
        { "scene -> source: first source, volume", scene, Model::columnAction, "Source",
          { bare.uuid().toStdString(), "A bare input", "source_action:volume", "Volume", "", "" }, "" },
        { "source -> hotkey: first hotkey by label", sourceMute, Model::columnAction, "Hotkey", { hotkeyA, "A", "", "", "", "" }, "" },
        { "scene -> bank/preset", scene, Model::columnAction, "Bank/Preset",
          { "mapping_context_target:bank", "Bank", "", "", "mapping_context_parameter:1", "1" }, "" },
        { "scene -> last touched", scene, Model::columnAction, "Last Touched",
          { "plugin_parm:hold", "Hold Last Touched History", "", "", "", "" }, "" },
        { "scene -> transition", scene, Model::columnAction, "Transition", { "", "TBar", "", "", "", "" }, "" },
        { "scene -> effect parm on a source without filters: kept, its filter still to choose", scene, Model::columnAction,
          "Effect Parm", { bare.uuid().toStdString(), "A bare input", "", "", "", "" }, "" },
        { "scene -> none", scene, Model::columnAction, "None", { "", "", "", "", "", "" }, "" },
        { "the same action keeps the target", scene, Model::columnAction, "Scene",
          { program->uuid().toStdString(), "Program Scene", "", "", "", "" }, "" },
        { "scene -> another scene", scene, Model::columnTarget, "Alpha Scene",
          { alpha->uuid().toStdString(), "Alpha Scene", "", "", "", "" }, "", "Program Scene",
          { "Next Scene", "Previous Scene", "Alpha Scene", "Program Scene" } },
        { "scene -> previous scene", scene, Model::columnTarget, "Previous Scene", { "", "Previous Scene", "", "", "", "" }, "" },
        { "a scene that is gone -> next scene", staleScene, Model::columnTarget, keep, { "", "Next Scene", "", "", "", "" }, "",
          "Next Scene" },
        { "transition -> trigger", transition, Model::columnTarget, "Trigger", { "", "Trigger", "", "", "", "" }, "", "TBar",
          { "TBar", "Trigger" } },
        { "a hotkey that is gone stays as it was", goneHotkey, Model::columnTarget, keep,
          targetsOf (goneHotkey), "", "Gone key [unavailable]" },
        { "a hotkey by id must be chosen again", idHotkey, Model::columnTarget, keep,
          targetsOf (idHotkey), "", "obs_hotkey:id:99999 [reselect required]" },
        { "gone hotkey -> another hotkey", goneHotkey, Model::columnTarget, "b", { hotkeyB, "b", "", "", "", "" }, "" },
        { "source -> another source keeps an offered layer", sourceMute, Model::columnTarget, "Clip",
          { clip.uuid().toStdString(), "Clip", "source_action:mute", "Mute", "", "" }, "", "Host owner" },
        { "source layer -> volume", sourceMute, Model::columnLayer, "Volume",
          { owner.uuid().toStdString(), "Host owner", "source_action:volume", "Volume", "", "" }, "", "Mute",
          { "Volume", "Mute", "Monitoring" } },
        { "media -> the placeholder: no source chosen yet", media, Model::columnTarget, "Select media source",
          { "", "", "media_action:stop", "Stop", "", "" }, "", "Clip", { "Select media source", "Clip" } },
        { "media layer -> restart", media, Model::columnLayer, "Restart",
          { clip.uuid().toStdString(), "Clip", "media_action:restart", "Restart", "", "" }, "", "Stop" },
        { "effect target kept: filter and parameter kept", effect, Model::columnTarget, keep, targetsOf (effect), "", "Host owner" },
        { "the same filter keeps its parameter", effectOnLatency, Model::columnLayer, keep, targetsOf (effectOnLatency), "",
          "Gain host", { "Gain host", "Tone" } },
        { "effect layer -> another filter: its first parameter", effect, Model::columnLayer, "Tone",
          { owner.uuid().toStdString(), "Host owner", toneToken, "Tone", "amount", "amount" }, "" },
        { "hosted plug-in: the touched parameters, each once", effect, Model::columnParameter, latencyLabel,
          { owner.uuid().toStdString(), "Host owner", hostToken, "Gain host", latencyToken, latencyLabel }, "",
          gainLabel, { gainLabel, latencyLabel } },
        { "effect target -> a source without filters: kept, its filter still to choose", effect, Model::columnTarget,
          "A bare input", { bare.uuid().toStdString(), "A bare input", "", "", "", "" }, "" },
        // A placeholder offers nothing and writes nothing back.
        { "no filters", effectOnBare, Model::columnLayer, keep, targetsOf (effectOnBare), "", "No filters", { "No filters" }, false },
        { "no writable parameters", effectOnBare, Model::columnParameter, keep, targetsOf (effectOnBare), "",
          "No writable parameters", { "No writable parameters" }, false },
        { "bank parameter -> next", bank, Model::columnParameter, "Next",
          { "mapping_context_target:bank", "Bank", "", "", "mapping_context_parameter:next", "Next" }, "", "3" },
        { "bank target -> preset keeps the parameter", bank, Model::columnTarget, "Preset",
          { "mapping_context_target:preset", "Preset", "", "", "mapping_context_parameter:3", "3" }, "", "Bank",
          { "Bank", "Preset" } },
        { "bank layer: nothing to choose", bank, Model::columnLayer, keep, targetsOf (bank), "", "N/A", { "N/A" }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Replaces the list, so each case starts from its own single row and the order of the
        // cases does not matter. rejected is cleared after that and holds just what the edit below
        // causes.
        setMappings ({ c.start });
        rejected.clear();
        edit (c.column, [&] (QComboBox& combo)
        {
            if (! c.shown.empty())
            {
                EXPECT_EQ (combo.currentText().toStdString(), c.shown);
            }
            if (! c.items.empty())
            {
                EXPECT_EQ (itemsOf (combo), c.items);
            }
            EXPECT_EQ (combo.isEnabled(), c.enabled);
            if (! c.pick.empty())
            {
                // findText compares whole texts with case, so "b" finds the hotkey b and nothing
                // else. It gives -1 when the text is not offered; the assertion then ends just the
                // lambda, and edit() still commits the unchanged editor.
                const int at = combo.findText (QString::fromStdString (c.pick));
                ASSERT_GE (at, 0) << c.pick << " is not offered";
                combo.setCurrentIndex (at);
            }
        });
        const auto stored = controller->getMappings().at (0);
        if (c.refusal.empty())
        {
            EXPECT_EQ (rejected, "");
            EXPECT_EQ (describe (targetsOf (stored)), describe (c.expected));
        }
        else
        {
            EXPECT_EQ (rejected, c.refusal);
            EXPECT_EQ (stored, c.start) << "a refused edit keeps the row";
        }
    }
}

// A user sets up an Effect Parm mapping from a fresh row: the action first
// (the first source has no filters), then the target, the layer and the
// parameter. No step is refused; the mapping is incomplete until the last.
TEST_F (TargetPickersTest, EffectParmIsChosenThenItsTargetLayerAndParameterInThatOrder)
{
    ASSERT_EQ (listSources (false).front().label, "A bare input");
    const auto hostToken = makeEffectParmFilterToken (gainHost.uuid()).toStdString();
    const auto toneToken = makeEffectParmFilterToken (tone.uuid()).toStdString();
    const auto ownerId = owner.uuid().toStdString();
    // The row is set once. Each step then edits what the step before it stored, so the order of
    // the steps matters here, unlike the cases above.
    setMappings ({ mapping (actionNone, {}, {}) });

    struct Step { int column; const char* pick; Targets expected; bool incomplete; };
    // Picking Host owner fills in more than the target: its first filter, Gain host, and the first
    // parameter offered there, Gain. The mapping is therefore complete after the second step.
    // Picking Tone swaps the parameter for that filter's own amount, so the last step picks what
    // is already selected.
    const std::vector<Step> steps {
        { Model::columnAction, "Effect Parm", { bare.uuid().toStdString(), "A bare input", "", "", "", "" }, true },
        { Model::columnTarget, "Host owner", { ownerId, "Host owner", hostToken, "Gain host", gainToken, "Stagelink Test Gain :: Gain" }, false },
        { Model::columnLayer, "Tone", { ownerId, "Host owner", toneToken, "Tone", "amount", "amount" }, false },
        { Model::columnParameter, "amount", { ownerId, "Host owner", toneToken, "Tone", "amount", "amount" }, false },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.pick);
        rejected.clear();
        edit (step.column, [&] (QComboBox& combo)
        {
            const int at = combo.findText (step.pick);
            ASSERT_GE (at, 0) << step.pick << " is not offered";
            combo.setCurrentIndex (at);
        });
        EXPECT_EQ (rejected, "");
        const auto stored = controller->getMappings().at (0);
        EXPECT_EQ (stored.actionType, actionEffectParm);
        EXPECT_EQ (describe (targetsOf (stored)), describe (step.expected));
        EXPECT_EQ (isMappingIncomplete (stored), step.incomplete);
        const auto tip = table->model()->index (0, Model::columnAction).data (Qt::ToolTipRole).toString();
        EXPECT_EQ (tip.toStdString(), step.incomplete ? "Not active until its Target, Layer and Parameter are chosen." : "");
    }
}

// What the user reads about a refused mapping names it by row and label, and
// names no field and no id.
TEST_F (TargetPickersTest, RefusalsNameTheRowNotAFieldOrAnId)
{
    auto m = mapping (actionHotkey, "obs_hotkey:frontend:stagelink.pick.a", "A");
    m.label = "Start key";
    // The row in front makes the hotkey the second one: the message counts rows from 1, so index 1
    // is "Mapping 2".
    setMappings ({ mapping (actionNone, {}, {}), m });
    auto edited = m;
    edited.outputMode = outputAny;
    EXPECT_FALSE (controller->getMappingsModel()->submitEdit (edited));
    EXPECT_EQ (rejected, "Mapping 2 \"Start key\": a hotkey sends no feedback: set its Out to None.");
    EXPECT_EQ (rejected.find (m.mappingId.toStdString()), std::string::npos);
}

TEST_F (TargetPickersTest, ChoosingHotkeyDropsTheFeedbackRoute)
{
    auto m = mapping (actionSource, owner.uuid(), "Host owner", makeSourceActionToken (sourceActionVolume), "Volume");
    // The route has two parts, the mode and the device name, and choosing Hotkey must clear both.
    // A hotkey mapping that sends feedback is refused, as the test above shows, so the change of
    // action could not be stored otherwise.
    m.outputMode = outputSpecific;
    m.outputDeviceName = "LEDs";
    setMappings ({ m });
    edit (Model::columnAction, [] (QComboBox& combo) { combo.setCurrentIndex (combo.findText ("Hotkey")); });
    EXPECT_EQ (rejected, "");
    EXPECT_EQ (controller->getMappings()[0].outputMode, outputNone);
    EXPECT_EQ (controller->getMappings()[0].outputDeviceName, "");

    // The hotkey list: front-end hotkeys by label, ignoring case; an empty
    // description or one that reads "hotkey #..." gives the trimmed name.
    std::vector<std::string> ours;
    // The test picks out its own hotkeys by the token stored with each item, as other hotkeys may
    // be registered in the same process. It just reads the texts, and edit() then commits the
    // editor as it stands.
    edit (Model::columnTarget, [&] (QComboBox& combo)
    {
        for (int i = 0; i < combo.count(); ++i)
            if (combo.itemData (i).toString().contains ("stagelink.pick") || combo.itemData (i).toString().contains ("Spaced"))
                ours.push_back (combo.itemText (i).toStdString());
    });
    EXPECT_EQ (ours, (std::vector<std::string> { "A", "b", "Spaced name", "stagelink.pick.lower" }));
}

// A refill while the user has the list open leaves it alone; once the user
// left the editor the next refill shows what OBS offers now.
TEST_F (TargetPickersTest, ARefillWhileTheListIsOpenKeepsTheUsersList)
{
    setMappings ({ mapping (actionScene, program->uuid(), "Program Scene") });
    const auto index = table->model()->index (0, Model::columnTarget);
    table->show();
    QStyleOptionViewItem option;
    auto* delegate = table->itemDelegate();
    // The editor is opened by hand and not through edit(), because it has to stay open over two
    // refills.
    auto* combo = qobject_cast<QComboBox*> (delegate->createEditor (table->viewport(), option, index));
    ASSERT_NE (combo, nullptr);
    delegate->setEditorData (combo, index);
    combo->show();
    // The editor's own timer drops its list open.
    ASSERT_TRUE (QTest::qWaitFor ([] { return QApplication::activePopupWidget() != nullptr; }, 5000)) << "the list did not open";
    const auto before = itemsOf (*combo);

    Source beta (obs_scene_get_source (obs_scene_create ("Beta Scene")));
    frontend->addScene (beta.source);
    delegate->setEditorData (combo, index);   // as the view does when the row changes
    EXPECT_EQ (itemsOf (*combo), before);

    // Hides the list and moves the focus to the table. processEvents delivers the focus change, so
    // the refill below finds the editor left.
    combo->hidePopup();
    table->activateWindow();   // the user went on elsewhere
    table->setFocus();
    QApplication::processEvents();
    delegate->setEditorData (combo, index);
    // Beta Scene was added last but stands between Alpha and Program: the scenes are sorted by
    // name, after the two step entries.
    EXPECT_EQ (itemsOf (*combo), (std::vector<std::string> { "Next Scene", "Previous Scene", "Alpha Scene", "Beta Scene", "Program Scene" }));
    delegate->destroyEditor (combo, index);
    // beta is destroyed when this test returns, which is before TearDown runs, so the front end
    // has to let go of it here.
    frontend->clearScenes();
}

TEST_F (TargetPickersTest, ActionEditorOffersTheActionsInTheirOrder)
{
    setMappings ({ mapping (actionScene, program->uuid(), "Program Scene") });
    edit (Model::columnAction, [] (QComboBox& combo)
    {
        // The order is the editor's own and not alphabetical, and the check is on the complete
        // list, so a new action has to be added here as well.
        EXPECT_EQ (itemsOf (combo), (std::vector<std::string> { "None", "Bank/Preset", "Source", "Effect Parm", "Last Touched",
                                                                "Scene", "Transition", "Hotkey", "Media" }));
        EXPECT_EQ (combo.currentText(), "Scene");
        EXPECT_GE (combo.view()->minimumWidth(), combo.view()->fontMetrics().horizontalAdvance ("Last Touched")) << "widened";
    });
}

// The dialog's Add Mapping targets the first source by name, and its table's
// columns are fitted to their texts: a long name stops at its cap (the layout
// test checks that no text is cut).
TEST_F (TargetPickersTest, AddMappingTakesTheFirstSourceAndColumnsAreCapped)
{
    auto label = mapping (actionNone, {}, {});
    // The text is 18 characters repeated 40 times, 720 in all, which is far wider than the cap.
    // The label column must therefore be exactly at its cap, the larger of 320 and the header's
    // own width.
    label.label = juce::String::repeatedString ("a very long label ", 40);
    setMappings ({ label });
    // The dialog is built after the long label is stored, so that the text is there when the
    // columns are fitted.
    MidiControlDialog dialog (nullptr);
    auto* view = dialog.getMappingsTable();
    auto* header = view->horizontalHeader();
    EXPECT_EQ (view->columnWidth (Model::columnLabel), std::max (header->sectionSizeHint (Model::columnLabel), 320));
    for (int column = 0; column < Model::numColumns; ++column)
        EXPECT_LE (view->columnWidth (column), std::max (header->sectionSizeHint (column), 320)) << column;

    QPushButton* add = nullptr;
    for (auto* button : dialog.findChildren<QPushButton*>())
        if (button->text() == "Add Mapping")
            add = button;
    ASSERT_NE (add, nullptr);
    add->click();
    ASSERT_EQ (controller->getMappings().size(), 2u);
    // The new row goes below the long one. Its action is None, yet a target is filled in already,
    // so choosing an action next can start from that source.
    const auto added = controller->getMappings()[1];
    EXPECT_EQ (added.actionType, actionNone);
    EXPECT_EQ (added.targetUuid, bare.uuid());
    EXPECT_EQ (added.targetName, "A bare input");
}
} // namespace
} // namespace zel::test
