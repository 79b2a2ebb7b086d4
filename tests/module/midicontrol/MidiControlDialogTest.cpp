// The MIDI control dialog on the test display, with the fixture's controller
// (real libobs, MIDI through the virtual ports) as the process instance.

#include "MidiControlFixture.h"

#include "module/core/FileChooserFolder.h"
#include "module/core/ObsDocks.h"
#include "module/midicontrol/MidiControlActiveContextDock.h"
#include "module/midicontrol/MidiControlDialog.h"
#include "module/midicontrol/MidiControlMappingJson.h"
#include "module/midicontrol/MidiControlMappingsTableModel.h"
#include "module/midicontrol/MidiControlMonitorText.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QDockWidget>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <cstdlib>
#include <filesystem>

namespace zel::test
{
namespace
{
std::string status (MidiControlDialog& d) { return d.getStatusLabel()->text().toStdString(); }

// Adds a visible dialog and a scratch folder to the controller fixture. Tests change the list
// through the controller or the dialog's widgets, call settle so that posted notifications arrive,
// and then compare the controller's list with what the dialog shows.
class DialogTest : public ControllerTest
{
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        // The dialog is given no controller, so this one has to be the process instance before the
        // dialog is built.
        controller->becomeInstance();
        // createTempFile only picks an unused name and creates nothing on disk, hence the separate
        // createDirectory.
        folder = juce::File::createTempFile ("midi-dialog");
        folder.createDirectory();
        dialog = std::make_unique<MidiControlDialog> (nullptr);
        dialog->show();
        QApplication::processEvents();
    }

    void TearDown() override
    {
        // The dialog goes before the base fixture takes down the controller it works with.
        dialog.reset();
        folder.deleteRecursively();
        ControllerTest::TearDown();
    }

    // Runs the queued calls the controller's listeners posted.
    void settle() { for (int i = 0; i < 3; ++i) QApplication::processEvents(); }

    void clickCell (int row, int column)
    {
        auto* table = dialog->getMappingsTable();
        // visualRect answers in viewport coordinates, so the click has to go to the viewport and
        // not to the table widget around it.
        const auto rect = table->visualRect (table->model()->index (row, column));
        QTest::mouseClick (table->viewport(), Qt::LeftButton, {}, rect.center());
        settle();
    }

    std::vector<MidiControlMapping> threeMappings()
    {
        // Three rows that differ in action, message type and channel. The quotes and the non-ASCII
        // letter in the label make a saved file depend on correct escaping and encoding, and 16 is
        // the highest MIDI channel.
        const auto a = toProgramMapping();
        auto b = makeMapping (actionNone, midiMessageCC, 7);
        b.label = "Spare \"quoted\" ü";
        auto c = makeMapping (actionNone, midiMessageProgram, 3, interactionTrigger);
        c.channel = 16;
        return { a, b, c };
    }

    juce::File folder;
    std::unique_ptr<MidiControlDialog> dialog;
};

TEST_F (DialogTest, ReturnPressesNothingAndEscapeCancelsLearnBeforeItCloses)
{
    setMappings (threeMappings());
    // Qt dialogs normally click a default button on Return or Enter. The list still having three
    // rows shows that neither key set off a button that adds or removes one.
    QTest::keyClick (dialog.get(), Qt::Key_Return);
    QTest::keyClick (dialog.get(), Qt::Key_Enter);
    EXPECT_TRUE (dialog->isVisible());
    EXPECT_EQ (controller->getMappings().size(), 3u) << "no button was pressed";

    // Learn is started on the controller and not by a click, so the dialog has to act on the
    // controller's state when Escape arrives.
    controller->startLearn (controller->getMappings()[1].mappingId);
    QTest::keyClick (dialog.get(), Qt::Key_Escape);
    settle();
    EXPECT_TRUE (dialog->isVisible()) << "the first Escape only cancels learn";
    EXPECT_FALSE (controller->getLearnState().active);
    EXPECT_EQ (status (*dialog), "Learning cancelled.");

    QTest::keyClick (dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE (dialog->isVisible());
}

TEST_F (DialogTest, LearnFromTheVirtualInputFillsTheClickedRow)
{
    setMappings (threeMappings());
    clickCell (1, MidiControlMappingsTableModel::columnLearn);
    EXPECT_EQ (status (*dialog), "Learning MIDI input for selected mapping...");
    EXPECT_EQ (dialog->getMappingsTable()->model()->index (1, 1).data().toString(), "Learning");

    // Row 1 was a CC 7 mapping, so type, number and channel must all come from this message: note
    // 72 on channel 5, with 90 as the velocity.
    send (noteOn (72, 90, 5));
    settle();
    const auto learned = controller->getMappings()[1];
    EXPECT_EQ (learned.messageType, midiMessageNote);
    EXPECT_EQ (learned.data1, 72);
    EXPECT_EQ (learned.channel, 5);
    EXPECT_EQ (status (*dialog), "Learned from Pads");
    EXPECT_EQ (dialog->getMappingsTable()->model()->index (1, 7).data().toInt(), 72) << "the table shows the learned row";
    EXPECT_EQ (dialog->getMappingsTable()->model()->index (1, 1).data().toString(), "Learn");

    // The first click starts a new learn on row 0 and the second, on the same cell, ends it. No
    // message is sent in between, so the row is not relearned.
    clickCell (0, MidiControlMappingsTableModel::columnLearn);
    clickCell (0, MidiControlMappingsTableModel::columnLearn);
    EXPECT_EQ (status (*dialog), "Learning cancelled.") << "a second click on the learning row cancels";
}

TEST_F (DialogTest, SaveThenLoadGivesTheSameMappingsByteForByte)
{
    const auto saved = threeMappings();
    setMappings (saved);
    const auto first = folder.getChildFile ("mine.json");
    dialog->saveMappingsTo (first);
    EXPECT_EQ (status (*dialog), "Saved 3 mapping(s) to mine.json");
    ASSERT_TRUE (first.existsAsFile());
    // Counts every file in the folder, so a temporary file left beside mine.json would make it
    // two.
    EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, false, "*").size() == 1) << "no temporary file is left";

    // Emptied first, so that the three rows compared below can only have come from the file.
    setMappings ({});
    dialog->loadMappingsFrom (first);
    EXPECT_EQ (status (*dialog), "Loaded 3 mapping(s) from mine.json");
    EXPECT_EQ (controller->getMappings(), saved);

    const auto second = folder.getChildFile ("again.json");
    dialog->saveMappingsTo (second);
    // The second file is written from the loaded list. A field lost or changed on the way through
    // the reader would show as a byte difference, even if comparing the mappings missed it.
    juce::MemoryBlock a, b;
    ASSERT_TRUE (first.loadFileAsData (a) && second.loadFileAsData (b));
    EXPECT_EQ (a, b);
    EXPECT_FALSE (a.toString().contains ("\r"));
}

TEST_F (DialogTest, UnreadableFilesAreRefusedAndAFailedSaveReportsIt)
{
    setMappings (threeMappings());
    const auto before = controller->getMappings();

    const auto notJson = folder.getChildFile ("notes.json");
    notJson.replaceWithText ("these are not mappings");
    std::vector<MidiControlMapping> ignored;
    juce::String reason;
    // The reader is called directly to obtain its reason. The dialog must show that same text
    // after its own prefix, so the test does not fix the wording.
    ASSERT_FALSE (readMappingsFile ("these are not mappings", ignored, reason));
    dialog->loadMappingsFrom (notJson);
    EXPECT_EQ (status (*dialog), "Failed to load mappings: " + reason.toStdString());
    EXPECT_EQ (controller->getMappings(), before);

    const auto huge = folder.getChildFile ("huge.json");
    huge.replaceWithText ("[");
    // resize_file extends the file with zero bytes to one byte over the limit, the smallest size
    // that must be refused, without building the content in memory.
    std::filesystem::resize_file (huge.getFullPathName().toStdString(), (MidiControlDialog::maxMappingsFileBytes + 1));
    dialog->loadMappingsFrom (huge);
    EXPECT_EQ (status (*dialog), "Failed to load mappings: the file is larger than 16 MB.");
    EXPECT_EQ (controller->getMappings(), before);

    auto badChannel = makeMapping (actionNone, midiMessageCC, 7);
    // MIDI channels run from 1 to 16. The file is well-formed JSON from the project's own writer,
    // so the refusal comes from checking the values and not from parsing.
    badChannel.channel = 40;
    const auto refused = folder.getChildFile ("refused.json");
    ASSERT_TRUE (refused.replaceWithText (writeMappingsFile ({ badChannel })));
    dialog->loadMappingsFrom (refused);
    EXPECT_EQ (status (*dialog), "Failed to load mappings: mapping list is invalid") << "no field, no id";
    EXPECT_EQ (controller->getMappings(), before);

    // A folder in the way: the temporary file is written but cannot replace it.
    const auto blocked = folder.getChildFile ("blocked.json");
    blocked.createDirectory();
    // A child makes the folder non-empty, so a plain rename cannot replace it, and it also shows
    // afterwards that the failed save deleted nothing.
    blocked.getChildFile ("keep").replaceWithText ("kept");
    dialog->saveMappingsTo (blocked);
    EXPECT_EQ (status (*dialog), "Failed to save mappings file.");
    EXPECT_TRUE (blocked.getChildFile ("keep").existsAsFile()) << "what was there stays";
}

TEST_F (DialogTest, MonitorShowsOnlyWhileExpandedAndKeepsTheNewest512Rows)
{
    auto m = makeMapping (actionNone, midiMessageCC, 7);
    m.label = "Fader";
    setMappings ({ m });
    send (cc (7, 1));   // collapsed: not captured
    auto* toggle = dialog->findChild<QToolButton*> ("midiMonitorToggle");
    ASSERT_NE (toggle, nullptr);
    toggle->click();
    auto* table = dialog->getMonitorTable();
    // The toggle is open now, but the message above was sent before that, so this poll must find
    // nothing.
    dialog->pollMonitorEvents();
    EXPECT_EQ (table->rowCount(), 0);

    for (int batch = 0; batch < 2; ++batch)
    {
        // Two batches of 300 make 600 messages, more than the 512 rows kept. Each batch is moved
        // on by hand, first through the controller's timer callback and then the dialog's poll, so
        // the test does not wait for real timers.
        for (int i = 0; i < 300; ++i)
            ASSERT_TRUE (midiRig().sendFromInput (padsId, cc (7, (batch * 300 + i) % 128)));
        controller->timerCallback();
        dialog->pollMonitorEvents();
    }
    ASSERT_EQ (table->rowCount(), MidiControlDialog::monitorRowLimit);
    // 600 - 512 = 88 messages have dropped off the top, so row 0 holds message 88, counted from 0.
    // Values wrap at 128 to stay within a CC's range, and 88 is below that.
    EXPECT_EQ (table->item (0, 3)->text(), QString::fromUtf8 (monitorMessageText (cc (7, (600 - 512) % 128)).toRawUTF8()))
        << "the oldest kept row is message 88";
    EXPECT_EQ (table->item (511, 1)->text(), "Fader");
    EXPECT_EQ (table->item (511, 2)->text(), "Pads");
    EXPECT_EQ (table->item (511, 3)->toolTip(), table->item (511, 3)->text());

    toggle->click();   // collapsed again: capture off
    send (cc (7, 5));
    toggle->click();
    dialog->pollMonitorEvents();
    EXPECT_EQ (table->rowCount(), MidiControlDialog::monitorRowLimit) << "nothing sent while collapsed appears";
}

TEST_F (DialogTest, ActiveContextDockIsMadeOnceAndFollowsTheControllerBothWays)
{
    using Dock = MidiControlActiveContextDock;
    // Switched off first, so that finding it on later proves that showing the dock set it.
    GlobalSettings::setActiveContextDockRestoreEnabled (false);
    Dock::createDock();
    auto* dock = Dock::getInstance();
    ASSERT_NE (dock, nullptr);
    Dock::createDock();
    EXPECT_EQ (Dock::getInstance(), dock) << "one dock";
    ASSERT_NE (obsx::findDock (Dock::dockId), nullptr);
    // The dock registered with OBS is a wrapper; the instance is the widget inside it, which is
    // why the two are compared through widget().
    EXPECT_EQ (obsx::findDock (Dock::dockId)->widget(), dock);
    obsx::findDock (Dock::dockId)->show();
    QApplication::processEvents();
    EXPECT_TRUE (GlobalSettings::isActiveContextDockRestoreEnabled()) << "shown: comes back at the next start";

    // First direction: the spin box changes the controller at once, with no settle needed. The
    // other direction below goes through posted calls and does need it.
    dock->getBankSpinBox()->setValue (3);
    EXPECT_EQ (controller->getActiveBank(), 3);
    EXPECT_EQ (dock->getContextLabel()->text(), "Active Bank/Preset: 3/1");

    controller->setActiveBank (5);   // as a mapping would
    settle();
    EXPECT_EQ (dock->getBankSpinBox()->value(), 5);
    // Checked again after the spin box has followed, since a value written back by the box would
    // show up here.
    EXPECT_EQ (controller->getActiveBank(), 5);

    Dock::removeDock();
    EXPECT_EQ (Dock::getInstance(), nullptr);
    EXPECT_EQ (obsx::findDock (Dock::dockId), nullptr);
    // Lets events queued by the removal run before the flag is read, so that a late hide of the
    // dock would be noticed.
    QApplication::processEvents();
    EXPECT_TRUE (GlobalSettings::isActiveContextDockRestoreEnabled()) << "removal at unload keeps the restore flag";
    GlobalSettings::setActiveContextDockRestoreEnabled (false);

    // The dialog goes before the controller. With no process instance left, a dock built directly
    // has to fall back to disabled controls and the text for an unavailable context.
    dialog.reset();
    controller.reset();
    Dock alone;
    EXPECT_FALSE (alone.getBankSpinBox()->isEnabled());
    EXPECT_EQ (alone.getPresetSpinBox()->value(), 1);
    EXPECT_EQ (alone.getContextLabel()->text(), "Active Bank/Preset: unavailable");
}

// Each editor of the table's delegate: filled from the row, changed as a user
// would, committed; the controller's list shows the field it wrote.
TEST_F (DialogTest, DelegateEditorsWriteTheirFieldThroughTheController)
{
    auto m = makeMapping (actionNone, midiMessageCC, 7);
    m.label = "Old";
    setMappings ({ m });
    auto* table = dialog->getMappingsTable();
    auto* delegate = table->itemDelegate();
    using Model = MidiControlMappingsTableModel;

    // One edit: change plays the user's part on the open editor, written checks the controller's
    // mapping afterwards, and what names the case when it fails.
    struct Case
    {
        int column;
        std::function<void (QWidget*)> change;
        std::function<bool (const MidiControlMapping&)> written;
        const char* what;
    };
    // Picks an entry by its visible text. If the text is missing, findText gives -1 and the combo
    // box is left with no selection, so the case fails on its written check.
    auto pick = [] (const char* text) { return [text] (QWidget* w) { auto* c = qobject_cast<QComboBox*> (w); c->setCurrentIndex (c->findText (text)); }; };
    auto spin = [] (int v) { return [v] (QWidget* w) { qobject_cast<QSpinBox*> (w)->setValue (v); }; };
    auto real = [] (double v) { return [v] (QWidget* w) { qobject_cast<QDoubleSpinBox*> (w)->setValue (v); }; };
    // The cases run in order on the same row, each on top of the last. "Any" follows "LEDs" so
    // that the device name has something to clear. The decimals such as 0.125 are exact in binary,
    // which lets the checks use == on doubles.
    const std::vector<Case> cases {
        { Model::columnLabel, [] (QWidget* w) { qobject_cast<QLineEdit*> (w)->setText (" New "); },
          [] (const MidiControlMapping& r) { return r.label == " New "; }, "label, not trimmed" },
        { Model::columnInputDevice, pick ("Pads"), [] (const MidiControlMapping& r) { return r.inputDeviceName == "Pads"; }, "input device" },
        { Model::columnOutput, pick ("LEDs"),
          [] (const MidiControlMapping& r) { return r.outputMode == outputSpecific && r.outputDeviceName == "LEDs"; }, "named output" },
        { Model::columnOutput, pick ("Any"),
          [] (const MidiControlMapping& r) { return r.outputMode == outputAny && r.outputDeviceName.isEmpty(); }, "any output" },
        { Model::columnType, pick ("Note"), [] (const MidiControlMapping& r) { return r.messageType == midiMessageNote; }, "type" },
        { Model::columnChannel, spin (12), [] (const MidiControlMapping& r) { return r.channel == 12; }, "channel" },
        { Model::columnData, spin (99), [] (const MidiControlMapping& r) { return r.data1 == 99; }, "data" },
        { Model::columnMode, pick ("Inc/Dec2"), [] (const MidiControlMapping& r) { return r.interactionMode == interactionIncDec2; }, "mode" },
        { Model::columnBank, spin (4), [] (const MidiControlMapping& r) { return r.bank == 4; }, "bank" },
        { Model::columnPreset, spin (8), [] (const MidiControlMapping& r) { return r.preset == 8; }, "preset" },
        { Model::columnScope, pick ("Preview"), [] (const MidiControlMapping& r) { return r.scope == scopePreview; }, "scope" },
        { Model::columnMin, real (0.125), [] (const MidiControlMapping& r) { return r.minValue == 0.125; }, "min" },
        { Model::columnMax, real (0.875), [] (const MidiControlMapping& r) { return r.maxValue == 0.875; }, "max" },
        { Model::columnScale, real (2.5), [] (const MidiControlMapping& r) { return r.scale == 2.5; }, "scale" },
    };
    for (const auto& c : cases)
    {
        // Fetched again for each case, because the previous commit went through the controller and
        // may have made the model rebuild its rows.
        const auto index = table->model()->index (0, c.column);
        QStyleOptionViewItem option;
        auto* editor = delegate->createEditor (table->viewport(), option, index);
        ASSERT_NE (editor, nullptr) << c.what;
        delegate->setEditorData (editor, index);
        c.change (editor);
        delegate->setModelData (editor, table->model(), index);
        EXPECT_TRUE (c.written (controller->getMappings()[0])) << c.what;
        delegate->destroyEditor (editor, index);
    }
    // These columns must offer no editor. Column 1 is the Learn cell, which reacts to clicks
    // instead.
    for (int column : { 0, 1, 19 })
    {
        QStyleOptionViewItem option;
        EXPECT_EQ (delegate->createEditor (table->viewport(), option, table->model()->index (0, column)), nullptr) << column;
    }

    // An editor left from a row that was replaced meanwhile writes nothing.
    const auto index = table->model()->index (0, Model::columnData);
    QStyleOptionViewItem option;
    auto* stale = delegate->createEditor (table->viewport(), option, index);
    delegate->setEditorData (stale, index);
    // The new row sits at the same position, so the old index still points at a row. The write has
    // to be refused because the mapping is a different one: data1 must stay 3 and not become 50.
    setMappings ({ makeMapping (actionNone, midiMessageCC, 3) });
    qobject_cast<QSpinBox*> (stale)->setValue (50);
    delegate->setModelData (stale, table->model(), index);
    EXPECT_EQ (controller->getMappings()[0].data1, 3);
    delegate->destroyEditor (stale, index);
}

// Add, Clone, Remove and Load say what they did, with or without a learn
// running; a learn ended by them leaves no "cancelled" behind.
TEST_F (DialogTest, CommandsReportWhatTheyDidNotALearnThatWasNotRunning)
{
    setMappings (threeMappings());
    const auto file = folder.getChildFile ("three.json");
    dialog->saveMappingsTo (file);
    // Finds a button by its exact label. An unknown label presses nothing, which the row counts or
    // status texts below would reveal.
    auto press = [this] (const char* text)
    {
        for (auto* b : dialog->findChildren<QPushButton*>())
            if (b->text() == text)
                b->click();
        settle();
    };

    // The count goes from 3 to 4 with Add, 5 with Clone and back to 4 with Remove. A row is
    // selected again before each press, so the command does not depend on what the last one left
    // selected.
    dialog->getMappingsTable()->selectRow (0);
    press ("Add Mapping");
    EXPECT_EQ (controller->getMappings().size(), 4u);
    EXPECT_NE (status (*dialog), "Learning cancelled.");
    dialog->getMappingsTable()->selectRow (0);
    press ("Clone Selected");
    EXPECT_EQ (status (*dialog), "Cloned mapping as disabled copy.");
    dialog->getMappingsTable()->selectRow (0);
    press ("Remove Selected");
    EXPECT_EQ (controller->getMappings().size(), 4u);
    EXPECT_NE (status (*dialog), "Learning cancelled.");

    dialog->loadMappingsFrom (file);
    settle();
    EXPECT_EQ (status (*dialog), "Loaded 3 mapping(s) from three.json");

    // The same load again, now with row 1 learning. Ending that learn could post its own
    // "cancelled" text, so the status is read only after settle, when a late message would have
    // replaced the load report.
    controller->startLearn (controller->getMappings()[1].mappingId);
    settle();
    dialog->loadMappingsFrom (file);
    settle();
    EXPECT_FALSE (controller->getLearnState().active) << "the loaded list replaces the row being learned";
    EXPECT_EQ (status (*dialog), "Loaded 3 mapping(s) from three.json");
    EXPECT_EQ (dialog->getMappingsTable()->model()->index (1, MidiControlMappingsTableModel::columnLearn).data().toString(), "Learn");
}

// A scene-collection clean-up while a row learns: the controller suspends and
// the table and the dialog hear that learning is off.
TEST_F (DialogTest, SuspendingDuringALearnTurnsItOffInTheTableAndTheDialog)
{
    setMappings (threeMappings());
    clickCell (2, MidiControlMappingsTableModel::columnLearn);
    // The same index is read before and after the clean-up, so the cell's text has to change in
    // place.
    const auto learnCell = dialog->getMappingsTable()->model()->index (2, MidiControlMappingsTableModel::columnLearn);
    ASSERT_EQ (learnCell.data().toString(), "Learning");

    controller->handleFrontendEvent (OBS_FRONTEND_EVENT_SCENE_COLLECTION_CLEANUP);
    settle();
    EXPECT_FALSE (controller->getLearnState().active);
    EXPECT_EQ (learnCell.data().toString(), "Learn");
    EXPECT_EQ (status (*dialog), "Learning cancelled.");
    // OBS sends this after a clean-up when the scene collection is switched. It completes the
    // pair, so that teardown does not start in the middle of a switch.
    controller->handleFrontendEvent (OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED);
}

// A loaded file's Media mappings are held to OBS's sources as an edited one is.
TEST_F (DialogTest, LoadingChecksMediaTargetsAgainstObs)
{
    setMappings (threeMappings());
    const auto before = controller->getMappings();
    auto media = makeMapping (actionMedia, midiMessageNote, 40, interactionTrigger);
    media.label = "Clip stop";
    // No OBS source has this id, so the mapping is well formed but points at nothing. The media
    // action itself, here stop, travels in targetLayerToken.
    media.targetUuid = "no-such-source";
    media.targetName = "Gone clip";
    media.targetLayerToken = makeMediaActionToken (mediaActionStop);
    const auto file = folder.getChildFile ("media.json");
    // Written straight to disk, so the controller has not checked it before the load. A valid
    // mapping comes first: the message must name the second one, counting from 1, and the valid
    // one must not be taken over alone.
    ASSERT_TRUE (file.replaceWithText (writeMappingsFile ({ makeMapping (actionNone, midiMessageCC, 1), media })));

    dialog->loadMappingsFrom (file);
    settle();
    EXPECT_EQ (controller->getMappings(), before) << "the list stays as it was";
    EXPECT_EQ (status (*dialog),
               "Invalid mapping: Mapping 2 \"Clip stop\": its media source is not in this scene collection: choose its Target again.");
}

// Where Save and Load Mappings start: the last file's folder while it exists,
// else Documents when there is one, else the home folder.
TEST_F (DialogTest, MappingsChooserStartsInAFolderThatExists)
{
    const auto home = folder.getChildFile ("home");
    ASSERT_TRUE (home.createDirectory());
    // Copied into a string, because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::string oldHome = std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "";
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    // Restores HOME in a destructor, since a failed ASSERT returns from the test early and later
    // tests would otherwise run with a deleted home folder.
    struct Restore { std::string value; ~Restore() { ::setenv ("HOME", value.c_str(), 1); } } restore { oldHome };
    // The checks below mean something only if JUCE takes the home folder from HOME, so this is
    // confirmed first.
    ASSERT_EQ (juce::File::getSpecialLocation (juce::File::userHomeDirectory), home);

    EXPECT_EQ (MidiControlDialog::defaultMappingsFile().getParentDirectory(), home) << "no Documents: the home folder";
    const auto documents = home.getChildFile ("Documents");
    ASSERT_TRUE (documents.createDirectory());
    EXPECT_EQ (MidiControlDialog::defaultMappingsFile().getParentDirectory(), documents);

    const auto chosen = folder.getChildFile ("chosen");
    ASSERT_TRUE (chosen.createDirectory());
    setMappings (threeMappings());
    // Saving also makes set.json the remembered file, which mappingsChooserStart offers next.
    dialog->saveMappingsTo (chosen.getChildFile ("set.json"));
    EXPECT_EQ (MidiControlDialog::mappingsChooserStart(), chosen.getChildFile ("set.json")) << "the last file used";
    // The remembered path now points into a missing folder. The start must fall back to Documents,
    // and once that is deleted too, to home, each time with the default file name instead of
    // set.json.
    ASSERT_TRUE (chosen.deleteRecursively());
    EXPECT_EQ (MidiControlDialog::mappingsChooserStart(), documents.getChildFile (MidiControlDialog::defaultMappingsFileName));
    ASSERT_TRUE (documents.deleteRecursively());
    EXPECT_EQ (MidiControlDialog::mappingsChooserStart(), home.getChildFile (MidiControlDialog::defaultMappingsFileName));
    // The folder "gone" was not created. Home is the right answer both as its nearest existing
    // parent and as the last fallback.
    EXPECT_EQ (fileChooserStartFolder (home.getChildFile ("gone").getChildFile ("x.json")), home);
}

// Fixes the exact text of the monitor's message column for each kind of message, including those
// without wording of their own, which are listed as raw bytes in decimal.
TEST (MidiControlMonitorText, Messages)
{
    // Payload bytes 1 to 18. With the start byte 240 and the end byte 247 the full message is 20
    // bytes, so the long case shows its first 16 bytes, 240 and 1 to 15, and then the total.
    juce::uint8 sysex[18];
    for (int i = 0; i < 18; ++i)
        sysex[i] = (juce::uint8) (i + 1);
    struct Case { juce::MidiMessage message; const char* text; };
    // A note-on with velocity 0 counts as a note-off in MIDI, hence the second case. Pitch is one
    // 14-bit value, centred at 8192 and ending at 16383. In raw lists the channel is part of the
    // first byte: channel pressure on channel 5 is 208 + 4 = 212.
    const std::vector<Case> cases {
        { juce::MidiMessage::controllerEvent (1, 7, 100), "CC ch 1 cc 7 val 100" },
        { juce::MidiMessage::noteOn (2, 60, (juce::uint8) 0), "Note Off ch 2 note 60 val 0" },
        { juce::MidiMessage::noteOn (3, 61, (juce::uint8) 99), "Note On ch 3 note 61 val 99" },
        { juce::MidiMessage::noteOff (4, 62, (juce::uint8) 64), "Note Off ch 4 note 62 val 64" },
        { juce::MidiMessage::programChange (16, 5), "Prg ch 16 val 5" },
        { juce::MidiMessage::pitchWheel (1, 16383), "Pitch ch 1 val 16383" },
        { juce::MidiMessage::pitchWheel (2, 8192), "Pitch ch 2 val 8192" },
        { juce::MidiMessage::channelPressureChange (5, 33), "MIDI ch 5 data 212 33" },
        { juce::MidiMessage::aftertouchChange (1, 60, 20), "MIDI ch 1 data 160 60 20" },
        { juce::MidiMessage::createSysExMessage (sysex, 1), "SysEx data 240 1 247" },
        { juce::MidiMessage::createSysExMessage (sysex, 18),
          "SysEx data 240 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 ... (20 bytes)" },
        { juce::MidiMessage (0xf8), "MIDI data 248" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (monitorMessageText (c.message), c.text);
}
} // namespace
} // namespace zel::test
