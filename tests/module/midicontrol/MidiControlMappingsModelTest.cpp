// The controller's mappings table model: Qt's own model checks, the columns
// and roles as one table, and edits going through the controller.

#include "MidiControlFixture.h"

#include "module/midicontrol/MidiControlMappingsTableModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace zel::test
{
namespace
{
using Model = MidiControlMappingsTableModel;

QString text (const QVariant& v) { return v.isValid() ? v.toString() : QString ("<none>"); }

// Runs the checks on the model that the controller owns, so that learning and edits pass through
// both.
class MappingsModelTest : public ControllerTest
{
protected:
    Model& model() { return *controller->getMappingsModel(); }

    // A mapping with most fields set. Neighbouring fields differ, such as bank 2 and preset 5 or
    // 0.25 and 0.75, so a column that shows the wrong one of a pair is noticed.
    MidiControlMapping full()
    {
        auto m = makeMapping (actionScene, midiMessageNote, 60, interactionToggle);
        m.label = "Go live";
        m.channel = 3;
        m.outputMode = outputSpecific;
        m.outputDeviceName = "LEDs";
        m.targetUuid = program->uuid();
        m.targetName = "Program Scene";
        m.bank = 2;
        m.preset = 5;
        m.scope = scopeGlobal;
        m.minValue = 0.25;
        m.maxValue = 0.75;
        m.scale = 2.0;
        m.valueInverted = true;
        return m;
    }
};

TEST_F (MappingsModelTest, PassesQtsModelChecksThroughListChangesLearnAndEdits)
{
    // Attached before the first list is set, so it sees the signals of each later change until the
    // test ends. In Fatal mode a broken model rule aborts the run instead of being logged.
    QAbstractItemModelTester tester (&model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    setMappings ({ full(), makeMapping (actionNone, midiMessageCC, 7) });
    EXPECT_EQ (model().rowCount(), 2);
    EXPECT_EQ (model().columnCount(), 20);
    EXPECT_EQ (model().rowCount (model().index (0, 0)), 0) << "a valid parent has no rows";
    EXPECT_EQ (model().columnCount (model().index (0, 0)), 0);

    // Learning is started by mapping id, not by row; the model has to find the row that carries
    // the id.
    controller->startLearn (model().getMappings()[1].mappingId);
    EXPECT_TRUE (model().isLearningRow (1));
    EXPECT_EQ (model().data (model().index (1, Model::columnLearn), Qt::DisplayRole).toString(), "Learning");
    controller->cancelLearn();
    EXPECT_FALSE (model().isLearningRow (1));

    // The value 0 is Qt::Unchecked. Both copies are read afterwards, since the controller and the
    // model each hold a list.
    EXPECT_TRUE (model().setData (model().index (1, Model::columnEnabled), 0, Qt::CheckStateRole));
    EXPECT_FALSE (controller->getMappings()[1].enabled);
    EXPECT_FALSE (model().getMappings()[1].enabled) << "the controller wrote the accepted row back";
    // Removing the rows while the tester is attached also checks the signals for a shrinking list.
    setMappings ({});
    EXPECT_EQ (model().rowCount(), 0);
}

TEST_F (MappingsModelTest, ColumnsAndRoles)
{
    // Three forms of a hotkey target. A numeric id is shown with a request to select it again, and
    // with the raw token when no name is stored. A token made from the hotkey's name shows the
    // plain target name.
    auto hotkeyById = makeMapping (actionHotkey, midiMessageCC, 9);
    hotkeyById.targetUuid = "obs_hotkey:id:42";
    hotkeyById.targetName = "Start Recording";
    auto hotkeyByIdNoName = hotkeyById;
    hotkeyByIdNoName.mappingId = createMappingId();
    hotkeyByIdNoName.targetName = {};
    auto hotkeyByName = hotkeyById;
    hotkeyByName.mappingId = createMappingId();
    hotkeyByName.targetUuid = makeFrontendHotkeyToken ("OBSBasic.StartRecording");
    // Names left over from an earlier target are hidden in the cells when the action is none, yet
    // the tooltip still shows the target name "Leftover".
    auto none = makeMapping (actionNone, midiMessageProgram, 4, interactionTrigger);
    none.targetName = "Leftover";
    none.targetLayerName = "Layer";
    auto anyOut = makeMapping (actionNone, midiMessageCC, 5);
    anyOut.outputMode = outputAny;
    // Stored text may hold values outside the enumerations; the model shows them as "Unknown".
    auto odd = makeMapping (actionNone, midiMessageCC, 6);
    setMappings ({ full(), hotkeyById, hotkeyByIdNoName, hotkeyByName, none, anyOut, odd });
    // The bad numbers are put into a copy of the list and set on the model directly, so they do
    // not pass through the controller on their way.
    auto stored = model().getMappings();
    stored[6].messageType = 7;
    stored[6].interactionMode = 9;
    stored[6].actionType = 42;
    stored[6].scope = 3;
    model().setMappings (stored);

    // Expected values are compared as text: for the check state role "2" is Qt::Checked and "0" is
    // Qt::Unchecked.
    struct Cell { int row, column, role; const char* expected; };
    const int D = Qt::DisplayRole, E = Qt::EditRole, T = Qt::ToolTipRole, C = Qt::CheckStateRole;
    // Rows follow the order of the list set above, from 0 for full() to 6 for odd. Where a number
    // stands for a choice, the display role gives its name and the edit role the number, as "Note"
    // and "1" in column 5. The last two cells lie outside the 7 rows and 20 columns, where index()
    // gives an invalid index and data() must return nothing.
    const std::vector<Cell> cells {
        { 0, 0, C, "2" }, { 0, 0, D, "<none>" }, { 0, 1, D, "Learn" }, { 0, 1, E, "Learn" }, { 0, 2, D, "Go live" },
        { 0, 3, D, "Any" }, { 0, 4, D, "LEDs" }, { 0, 5, D, "Note" }, { 0, 5, E, "1" }, { 0, 6, D, "3" },
        { 0, 7, D, "60" }, { 0, 8, D, "Toggle" }, { 0, 8, E, "2" }, { 0, 9, D, "Scene" }, { 0, 9, E, "3" },
        { 0, 10, D, "Program Scene" }, { 0, 10, T, "Program Scene" }, { 0, 11, D, "" }, { 0, 13, D, "2" },
        { 0, 14, D, "5" }, { 0, 15, D, "Global" }, { 0, 15, E, "1" }, { 0, 16, D, "0.25" }, { 0, 17, E, "0.75" },
        { 0, 18, D, "2" }, { 0, 19, C, "2" }, { 0, 19, D, "<none>" }, { 0, 2, T, "<none>" },
        { 1, 10, D, "Start Recording [reselect required]" }, { 1, 10, E, "Start Recording [reselect required]" },
        { 1, 10, T, "Start Recording [reselect required]" }, { 2, 10, D, "obs_hotkey:id:42 [reselect required]" },
        { 3, 10, D, "Start Recording" }, { 3, 9, D, "Hotkey" },
        { 4, 10, D, "<none>" }, { 4, 10, T, "Leftover" }, { 4, 11, D, "<none>" }, { 4, 12, D, "<none>" },
        { 4, 5, D, "Program" }, { 4, 0, C, "2" }, { 4, 19, C, "0" }, { 4, 4, D, "None" },
        { 5, 4, D, "Any" }, { 6, 5, D, "Unknown" }, { 6, 8, D, "Unknown" }, { 6, 9, D, "Unknown" }, { 6, 15, D, "Unknown" },
        { 7, 0, C, "<none>" }, { 0, 20, D, "<none>" },
    };
    for (const auto& c : cells)
        EXPECT_EQ (text (model().data (model().index (c.row, c.column), c.role)), QString (c.expected))
            << "row " << c.row << " column " << c.column << " role " << c.role;

    EXPECT_EQ (model().headerData (0, Qt::Horizontal, D).toString(), "On");
    EXPECT_EQ (model().headerData (19, Qt::Horizontal, D).toString(), "Invert");
    EXPECT_FALSE (model().headerData (20, Qt::Horizontal, D).isValid());
    EXPECT_FALSE (model().headerData (0, Qt::Vertical, D).isValid());
    EXPECT_FALSE (model().headerData (0, Qt::Horizontal, T).isValid());

    // The two check box columns, 0 and 19, are checkable but not editable, and Learn in column 1
    // is neither. The columns between take an editor.
    const auto base = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    EXPECT_EQ (model().flags (model().index (0, 0)), base | Qt::ItemIsUserCheckable);
    EXPECT_EQ (model().flags (model().index (0, 19)), base | Qt::ItemIsUserCheckable);
    EXPECT_EQ (model().flags (model().index (0, 1)), base);
    for (int column = 2; column <= 18; ++column)
        EXPECT_EQ (model().flags (model().index (0, column)), base | Qt::ItemIsEditable) << column;
    EXPECT_EQ (model().flags (QModelIndex()), Qt::NoItemFlags);
}

TEST_F (MappingsModelTest, EditsGoThroughTheControllerAndRefusalsAreReported)
{
    setMappings ({ full() });
    QSignalSpy rejected (&model(), &Model::editRejected);
    QSignalSpy changed (&model(), &Model::dataChanged);

    // Columns 1 to 18 have no check box and column 0 takes no edit role. Such calls fail inside
    // the model, without a signal.
    for (int column = 1; column <= 18; ++column)
        EXPECT_FALSE (model().setData (model().index (0, column), 2, Qt::CheckStateRole)) << column;
    EXPECT_FALSE (model().setData (model().index (0, 0), 0, Qt::EditRole));
    EXPECT_EQ (rejected.count(), 0) << "nothing was handed to the controller";

    auto invalid = model().getMappings()[0];
    // Channels run from 0 to 16, so 17 is the first value above the range.
    invalid.channel = 17;
    EXPECT_FALSE (model().submitEdit (invalid));
    ASSERT_EQ (rejected.count(), 1);
    EXPECT_FALSE (rejected.at (0).at (0).toString().isEmpty()) << "the controller's reason";
    EXPECT_EQ (model().getMappings()[0].channel, 3) << "a refused edit leaves the row";

    // Starts the count afresh, so that the single signal expected below belongs to this edit.
    changed.clear();
    EXPECT_TRUE (model().setData (model().index (0, Model::columnInvert), 0, Qt::CheckStateRole));
    EXPECT_FALSE (model().getMappings()[0].valueInverted);
    ASSERT_EQ (changed.count(), 1) << "the row is written back in place";
    // One signal spans the whole row, from column 0 to column 19, not just the edited cell.
    EXPECT_EQ (changed.at (0).at (0).toModelIndex(), model().index (0, 0));
    EXPECT_EQ (changed.at (0).at (1).toModelIndex(), model().index (0, 19));

    // Same content under a new id: a row may be overwritten only by the mapping with its own id.
    // Row 5 fails because the list has one row.
    auto other = model().getMappings()[0];
    other.mappingId = createMappingId();
    changed.clear();
    EXPECT_FALSE (model().updateMappingRow (0, other));
    EXPECT_FALSE (model().updateMappingRow (5, model().getMappings()[0]));
    EXPECT_EQ (changed.count(), 0);

    // No row carries this id, yet the first call still emits once: the signal follows the change
    // of the learn state, not a matching row.
    model().setLearningState (true, other.mappingId);
    model().setLearningState (true, other.mappingId);
    EXPECT_EQ (changed.count(), 1) << "unchanged learn state emits nothing";
    model().setLearningState (false, {});

    // A model without a controller can hold and show a list, but an edit is reported as rejected
    // and the row keeps its value.
    Model alone;
    QSignalSpy aloneRejected (&alone, &Model::editRejected);
    alone.setMappings ({ full() });
    alone.setLearningState (true, "x");
    EXPECT_FALSE (alone.setData (alone.index (0, 0), 0, Qt::CheckStateRole));
    ASSERT_EQ (aloneRejected.count(), 1);
    EXPECT_EQ (aloneRejected.at (0).at (0).toString(), "Controller unavailable.");
    EXPECT_TRUE (alone.getMappings()[0].enabled);
    // With no rows there is no valid index range to report, so even a real change of state stays
    // silent.
    Model empty;
    QSignalSpy emptyChanged (&empty, &Model::dataChanged);
    empty.setLearningState (true, "x");
    EXPECT_EQ (emptyChanged.count(), 0) << "no rows, no signal";
}
} // namespace
} // namespace zel::test
