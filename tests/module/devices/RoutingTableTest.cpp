/*
 * Drives the channel routing grid of the audio server settings directly and compares its bit
 * matrix, header columns and tooltips with expected values. Rows are source channels first, then
 * device subscriptions; columns are a label column with id 1, then client channels from id 2. Each
 * test sizes the columns and fills the rows before writing bits, because bits land only in cells
 * that already exist. The later calls then show which bits survive a resize, a reorder, a partial
 * copy or a click.
 */
#include "module/devices/AudioServerSettingsComponent.h"
#include "tests/module/devices/PanelSnapshot.h"

#include <gtest/gtest.h>

namespace zel
{
namespace
{
using Table = AudioServerSettingsComponent::ChannelMappingMatrix;
using Matrix = ChannelMappingState::Matrix;

ChannelSubscription sub (const juce::String& device, int channel, bool isInput = true, const juce::String& type = "ALSA")
{
    return { device, type, channel, isInput };
}

std::vector<int> columnIds (juce::TableHeaderComponent& header)
{
    std::vector<int> ids;
    // Passing false counts hidden columns too, so the ids come back in full header order.
    for (int i = 0; i < header.getNumColumns (false); ++i)
        ids.push_back (header.getColumnIdOfIndex (i, false));
    return ids;
}

class RoutingTableTest : public ::testing::Test
{
protected:
    // Declared before the table so that JUCE is initialised before the component is built and shut
    // down only after it is destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    Table table;
};

TEST_F (RoutingTableTest, ChannelCountChangesKeepTheBitsThatStillFit)
{
    table.setClientChannelCount (4);
    table.setSourceRowNames ({ "a", "b" }, false);
    table.copyAllRowBits ({ { true, false, false, true }, { false, true, true, false } });
    // Shrinking cuts each row to its first two bits. Row "a" loses its fourth bit for good:
    // growing back to four columns adds cleared cells and does not restore it.
    table.setClientChannelCount (2);
    EXPECT_EQ (table.getMatrix(), (Matrix { { true, false }, { false, true } }));
    table.setClientChannelCount (4);
    EXPECT_EQ (table.getMatrix(), (Matrix { { true, false, false, false }, { false, true, false, false } }));
    EXPECT_EQ (columnIds (table.getTable().getHeader()), (std::vector<int> { 1, 2, 3, 4, 5 }));
    // Channel n, counted from 1, has column id n + 1, so id 3 is headed "Ch 2".
    EXPECT_EQ (table.getTable().getHeader().getColumnName (3), "Ch 2");
}

TEST_F (RoutingTableTest, DiagonalSourceRowsStopAtTheNarrowerSide)
{
    table.setClientChannelCount (2);
    // The true flag sets the diagonal on the new rows. With six rows and two columns only cells
    // (0,0) and (1,1) exist on it, so rows 2 to 5 stay clear.
    table.setSourceRowNames ({ "1", "2", "3", "4", "5", "6" }, true);
    Matrix expected (6, std::vector<bool> (2, false));
    expected[0][0] = expected[1][1] = true;
    EXPECT_EQ (table.getMatrix(), expected);
}

TEST_F (RoutingTableTest, DeviceRowsFollowTheirEntriesNotTheirPositions)
{
    table.setClientChannelCount (2);
    table.setSourceRowNames ({ "OBS L" }, false);
    table.setSubscriptionRows ({ sub ("A", 0), sub ("B", 1) });
    // Row 0 is the source row, row 1 is A and row 2 is B.
    table.copyAllRowBits ({ { true, false }, { true, false }, { false, true } });

    // Same entries reordered (and a different backend on one: not compared).
    table.setSubscriptionRows ({ sub ("B", 1, true, "JACK"), sub ("A", 0) });
    // The bits of B move from row 2 to row 1 and those of A from row 1 to row 2, while the source
    // row keeps its place and its bits.
    EXPECT_EQ (table.getMatrix(), (Matrix { { true, false }, { false, true }, { true, false } }));

    // A changed channel is a new row; an output with the same name is not the input's row.
    table.setSubscriptionRows ({ sub ("B", 2), sub ("A", 0, false) });
    EXPECT_EQ (table.getMatrix(), (Matrix { { true, false }, { false, false }, { false, false } }));

    table.clearSubscriptionRows();
    EXPECT_EQ (table.getMatrix(), (Matrix { { true, false } }));
    EXPECT_TRUE (table.getEntries().empty());
}

TEST_F (RoutingTableTest, CopiesTouchOnlyTheOverlap)
{
    table.setClientChannelCount (2);
    table.setSourceRowNames ({ "s" }, false);
    table.setSubscriptionRows ({ sub ("A", 0) });
    // Only one source row exists, so the second and third input rows are ignored and the device
    // row stays clear. The third bit of the first row has no column and is dropped.
    table.copySourceRowBits ({ { true, true, true }, { true, true }, { true } });
    EXPECT_EQ (table.getMatrix(), (Matrix { { true, true }, { false, false } }));
    // A short row writes only the bits it has: { false } clears column 0 of the source row and
    // leaves column 1 set. The third row has no counterpart in the table.
    table.copyAllRowBits ({ { false }, { true, true, true }, { true, true } });
    EXPECT_EQ (table.getMatrix(), (Matrix { { false, true }, { true, true } }));
    // Resets row 0 to its diagonal bit and leaves the device row as it was.
    table.resetSourceRowsToDiagonal();
    EXPECT_EQ (table.getMatrix(), (Matrix { { true, false }, { true, true } }));
}

TEST_F (RoutingTableTest, CellsTooltipsAndClicks)
{
    table.setClientChannelCount (2);
    table.setSourceRowNames ({ "OBS Left" }, false);
    table.setSubscriptionRows ({ sub ("Card", 3) });

    struct Case { int row, column; juce::String tooltip; };
    // Covers both label cells, one channel cell in each kind of row, and one position past the
    // last row and one past the last column. Column 2 is client channel 1, hence the offset
    // between column and tooltip number.
    for (const auto& c : std::vector<Case> { { 0, 1, "" },
                                             { 1, 1, "Device channel: Card" },
                                             { 0, 2, "Click to toggle routing to client channel 1" },
                                             { 1, 3, "Click to toggle routing to client channel 2" },
                                             { 2, 2, "" },
                                             { 0, 4, "" } })
        EXPECT_EQ (table.getCellTooltip (c.row, c.column), c.tooltip) << c.row << "," << c.column;

    auto& lb = table.getTable();
    // Calls the click handler with a synthetic event, so the row and column passed in decide the
    // cell, not a mouse position.
    auto clickCell = [&] (int row, int columnId) {
        const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f,
                                  0.0f, &lb, &lb, juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1,
                                  false);
        table.cellClicked (row, columnId, e);
    };
    clickCell (1, 3);
    clickCell (0, 1); // label column: nothing
    clickCell (5, 2); // no such row
    EXPECT_EQ (table.getMatrix(), (Matrix { { false, false }, { false, true } }));
    // A second click on the same cell turns the bit off again.
    clickCell (1, 3);
    EXPECT_EQ (table.getMatrix(), (Matrix { { false, false }, { false, false } }));
}

TEST_F (RoutingTableTest, NamedColumnsAreSizedByTheirText)
{
    const juce::String longName = "Discrete channel twenty seven Sidechain";
    table.setClientChannelNames ({ "L", longName });
    auto& header = table.getTable().getHeader();
    EXPECT_EQ (header.getColumnWidth (2), 40);
    const int w = std::max (40, (int) std::ceil (juce::Font (14.0f, juce::Font::bold).getStringWidthFloat (longName)) + 20);
    // The checks on column 3 below rely on a text width above 80, so the test stops here if the
    // font gives a narrower one.
    ASSERT_GT (w, 80);
    EXPECT_EQ (header.getColumnWidth (3), w);
    header.setColumnWidth (3, w + 50);
    EXPECT_EQ (header.getColumnWidth (3), w) << "wider than 80: fixed";
    // A short name leaves the column resizable between 40 and 80: 10 is raised to 40 and 200 is
    // cut to 80.
    header.setColumnWidth (2, 10);
    EXPECT_EQ (header.getColumnWidth (2), 40);
    header.setColumnWidth (2, 200);
    EXPECT_EQ (header.getColumnWidth (2), 80);
}

// A user who dragged a channel column in front of the label column keeps the
// label column, and no channel column appears twice.
TEST_F (RoutingTableTest, ADraggedColumnSurvivesAChannelCountChange)
{
    table.setClientChannelCount (3);
    auto& header = table.getTable().getHeader();
    header.moveColumn (3, 0);
    ASSERT_EQ (columnIds (header), (std::vector<int> { 3, 1, 2, 4 }));
    // Changing the count puts the columns back in id order, so the dragged position is not kept.
    table.setClientChannelCount (4);
    EXPECT_EQ (columnIds (header), (std::vector<int> { 1, 2, 3, 4, 5 }));
    table.setTitle ("KEVA");
    EXPECT_EQ (columnIds (header), (std::vector<int> { 1, 2, 3, 4, 5 }));
    EXPECT_EQ (header.getColumnName (1), "KEVA");
}
} // namespace
} // namespace zel
