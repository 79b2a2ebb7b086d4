// The MIDI control dialog and its two docks as a user sees them: on the test
// display with a window manager, screenshots kept under
// <build>/artefacts/midicontrol, and what can be measured is: every cell's
// text fits its column, the table shows all its rows with the monitor open,
// the docks open at the size they ask for.

#include "GainTestProcessor.h"
#include "MidiControlFixture.h"

#include "module/core/ObsDocks.h"
#include "module/midicontrol/LastTouchedParameterTracker.h"
#include "module/midicontrol/MidiControlActiveContextDock.h"
#include "module/midicontrol/MidiControlDialog.h"
#include "module/midicontrol/MidiControlLastTouchedHelperDialog.h"
#include "module/midicontrol/MidiControlMappingsTableModel.h"

#include <QApplication>
#include <QDockWidget>
#include <QHeaderView>
#include <QScreen>
#include <QStyle>
#include <QTableView>
#include <QTest>
#include <QToolButton>

namespace zel::test
{
namespace
{
using Model = MidiControlMappingsTableModel;

void settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

void saveScreen (const char* name)
{
    const juce::File folder (STAGELINK_LAYOUT_ARTEFACTS);
    folder.createDirectory();
    const auto path = folder.getChildFile (name).getFullPathName();
    EXPECT_TRUE (QGuiApplication::primaryScreen()->grabWindow (0).save (QString::fromUtf8 (path.toRawUTF8())));
}

// The window manager has put its frame (title bar) around the window.
bool framed (QWidget& window)
{
    const bool done = QTest::qWaitFor ([&] { return window.frameGeometry().height() > window.geometry().height(); }, 5000);
    settle();
    return done;
}

// Whether a cell's text is drawn without eliding: the item view draws it
// inside the focus frame's margins and, with a grid, beside its line.
bool fits (QTableView& table, int column, const QString& text)
{
    const int margins = 2 * (table.style()->pixelMetric (QStyle::PM_FocusFrameHMargin, nullptr, &table) + 1);
    return QFontMetrics (table.font()).horizontalAdvance (text) + margins + (table.showGrid() ? 1 : 0) <= table.columnWidth (column);
}

// The cells of the mappings table whose text does not fit their column, as
// "row/column: text". The Learn column holds a button, as its delegate draws it.
std::vector<std::string> cutCells (QTableView& table)
{
    std::vector<std::string> cut;
    auto* model = table.model();
    for (int row = 0; row < model->rowCount(); ++row)
        for (int column = 0; column < model->columnCount(); ++column)
        {
            const auto index = model->index (row, column);
            const auto text = index.data().toString();
            if (text.isEmpty())
                continue;
            QStyleOptionViewItem option;
            option.initFrom (&table);
            option.widget = &table;
            const bool ok = column == Model::columnLearn
                                ? table.itemDelegate()->sizeHint (option, index).width() <= table.columnWidth (column)
                                : fits (table, column, text);
            if (! ok)
                cut.push_back (std::to_string (row) + "/" + model->headerData (column, Qt::Horizontal).toString().toStdString()
                               + ": " + text.toStdString());
        }
    return cut;
}

class LayoutTest : public ControllerTest
{
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        controller->becomeInstance();
    }

    std::vector<MidiControlMapping> fiveMappings()
    {
        const auto scene = toProgramMapping();
        auto volume = makeMapping (actionSource, midiMessageCC, 7);
        volume.targetUuid = program->uuid();
        volume.targetName = "Program Scene";
        volume.targetLayerToken = makeSourceActionToken (sourceActionVolume);
        volume.targetLayerName = "Volume";
        volume.label = "Fader 1";
        auto spare = makeMapping (actionNone, midiMessageCC, 8, interactionIncDec2);
        spare.outputMode = outputNone;
        auto bank = makeMapping (actionBankPreset, midiMessageProgram, 3, interactionTrigger);
        bank.targetUuid = makeContextTargetToken (contextTargetBank);
        bank.targetName = "Bank";
        bank.targetParameterToken = makeContextParameterToken (3);
        bank.targetParameterName = "3";
        auto effect = makeMapping (actionEffectParm, midiMessageCC, 21);
        effect.label = "Not set up yet";
        return { scene, volume, spare, bank, effect };
    }
};

TEST_F (LayoutTest, DialogWithMonitorOpenShowsEveryRowAndEveryText)
{
    setMappings (fiveMappings());
    MidiControlDialog dialog (nullptr);
    dialog.show();
    ASSERT_TRUE (QTest::qWaitForWindowExposed (&dialog, 5000));
    controller->startLearn (controller->getMappings()[1].mappingId);
    auto* toggle = dialog.findChild<QToolButton*> ("midiMonitorToggle");
    ASSERT_NE (toggle, nullptr);
    toggle->click();
    settle();
    ASSERT_TRUE (framed (dialog));
    saveScreen ("midi-control-dialog.png");

    auto& table = *dialog.getMappingsTable();
    EXPECT_EQ (table.model()->index (1, Model::columnLearn).data().toString(), "Learning");
    const auto cut = cutCells (table);
    EXPECT_TRUE (cut.empty()) << "cut off: " << ::testing::PrintToString (cut);
    const int lastRow = table.model()->rowCount() - 1;
    EXPECT_LE (table.rowViewportPosition (lastRow) + table.rowHeight (lastRow), table.viewport()->height())
        << "the monitor leaves the table room for its five rows";
    controller->cancelLearn();
}

TEST_F (LayoutTest, DocksOpenAtTheirOwnSize)
{
    // One touched plug-in parameter on a source and a host filter with long names.
    Source speech { testInputId, "Speech" };
    Source hostFilter { standInHostId, "Mirovane Plugin Host" };
    obs_source_filter_add (speech.source, hostFilter.source);
    GainProcessor plugin;
    auto& tracker = LastTouchedParameterTracker::getInstance();
    tracker.setEnabled (true);
    tracker.clearHistory();
    tracker.registerProcessor (&plugin, speech.uuid(), "Mirovane Plugin Host");
    GainProcessor::touch (plugin.gain, 0.25f);

    MidiControlActiveContextDock::showDock();
    MidiControlLastTouchedHelperDialog::openDock();
    settle();
    auto* context = obsx::findDock (MidiControlActiveContextDock::dockId);
    auto* touched = obsx::findDock (MidiControlLastTouchedHelperDialog::dockId);
    ASSERT_TRUE (context != nullptr && touched != nullptr);
    ASSERT_TRUE (QTest::qWaitForWindowExposed (context, 5000));
    ASSERT_TRUE (QTest::qWaitForWindowExposed (touched, 5000));
    context->raise();
    settle();
    saveScreen ("midi-control-docks.png");

    EXPECT_GE (context->width(), 330);
    EXPECT_GE (context->height(), 90);
    EXPECT_GE (context->width(), QFontMetrics (context->font()).horizontalAdvance (MidiControlActiveContextDock::dockTitle))
        << "room for the title";
    EXPECT_GE (touched->width(), 620);
    auto& history = *MidiControlLastTouchedHelperDialog::getInstance()->getHistoryView();
    bool ownerShown = false;
    for (int row = 0; row < history.model()->rowCount(); ++row)
    {
        const auto owner = history.model()->index (row, 3).data().toString();
        if (history.columnSpan (row, 0) > 1 || owner.isEmpty())
            continue;
        ownerShown = true;
        EXPECT_TRUE (fits (history, 3, owner)) << owner.toStdString();
    }
    EXPECT_TRUE (ownerShown);

    MidiControlActiveContextDock::removeDock();
    MidiControlLastTouchedHelperDialog::removeDock();
    settle();
    tracker.unregisterProcessor (&plugin);
    tracker.clearHistory();
    tracker.setEnabled (false);
    obs_source_filter_remove (speech.source, hostFilter.source);
}
} // namespace
} // namespace zel::test
