/*
 * Draws and edits one routing grid as a JUCE table: a label column, then one column per client
 * channel. Its state is a bit matrix whose first rows belong to the source channels and whose
 * later rows follow the subscription list in order. The setters reshape or fill that matrix and
 * refresh the table, whose callbacks read it back for painting and clicks. Row names, entries,
 * column count and matrix size have to stay in step, so a setter that changes one also resizes or
 * rebuilds the matrix.
 */
#include "module/devices/AudioServerSettingsComponent.h"

#include "module/core/Log.h"

#include <algorithm>
#include <cmath>

namespace zel
{
namespace
{
// Columns are found by id, as a user can drag them to other positions. The label has id 1 and
// client channel j has id j + 2, so channel 0 is id 2.
constexpr int labelColumnId = 1;

void addLabelColumn (juce::TableHeaderComponent& header, const juce::String& title)
{
    header.addColumn (title, labelColumnId, 200, 150, 300, juce::TableHeaderComponent::defaultFlags, 0);
}
} // namespace

using Table = AudioServerSettingsComponent::ChannelMappingMatrix;

Table::ChannelMappingMatrix()
{
    table.setModel (this);
    table.setMultipleSelectionEnabled (false);
    table.setClickingTogglesRowSelection (false);
    table.setHeaderHeight (24);
    addLabelColumn (table.getHeader(), title);
    addAndMakeVisible (table);
}

Table::~ChannelMappingMatrix()
{
    // The table is a member and is destroyed after this body, so it is detached first and can't
    // call a half-destroyed model.
    table.setModel (nullptr);
}

void Table::resized()
{
    table.setBounds (getLocalBounds());
}

void Table::refresh()
{
    table.updateContent();
    table.repaint();
    repaint();
}

void Table::setTitle (const juce::String& newTitle)
{
    title = newTitle;
    auto& header = table.getHeader();
    if (header.getNumColumns (false) > 0)
    {
        // Re-adding the column carries the new title into the header and also brings a label
        // column the user dragged away back to the front.
        header.removeColumn (labelColumnId);
        addLabelColumn (header, title);
        header.moveColumn (labelColumnId, 0);
    }
}

// Bits stay at their row and column index: growing adds clear cells at the end, shrinking cuts
// cells off there. Both counts must be set before the call.
void Table::resizeRows()
{
    bits.resize ((size_t) (numSourceRows + (int) entries.size()));
    for (auto& row : bits)
        row.resize ((size_t) numClientChannels, false);
}

// Removes the client columns by id: a user may have dragged a channel column
// in front of the label column, so "every column but the first" would take the
// label column and leave a channel column behind twice.
void Table::rebuildClientColumns (const juce::StringArray& texts, bool measured)
{
    numClientChannels = texts.size();
    columnNames = texts;
    resizeRows();

    auto& header = table.getHeader();
    // Counts down because removing a column shifts the index of those after it.
    for (int i = header.getNumColumns (false); --i >= 0;)
    {
        const int id = header.getColumnIdOfIndex (i, false);
        if (id != labelColumnId)
            header.removeColumn (id);
    }
    if (header.getNumColumns (false) == 0)
        addLabelColumn (header, title);

    const juce::Font bold (14.0f, juce::Font::bold);
    for (int j = 0; j < numClientChannels; ++j)
    {
        int width = 40, minimum = 40, maximum = 80;
        if (measured)
        {
            const int measuredWidth = (int) std::ceil (bold.getStringWidthFloat (texts[j]));
            // A text 75.2 pixels wide gives 76 + 20 = 96 for width, minimum and maximum alike,
            // which fixes the column's width; a 12 pixel text gets 40, 40 and 80.
            width = minimum = std::max (40, measuredWidth + 20);
            maximum = std::max (width, 80);
        }
        header.addColumn (texts[j], j + 2, width, minimum, maximum, juce::TableHeaderComponent::defaultFlags, -1);
    }
    refresh();
}

void Table::setClientChannelCount (int count)
{
    count = std::max (0, count);
    juce::StringArray texts;
    for (int j = 1; j <= count; ++j)
        texts.add ("Ch " + juce::String (j));
    rebuildClientColumns (texts, false);
    logDebug ("AudioServerSettingsComponent::ChannelMappingMatrix",
              juce::String::formatted ("set client channel count to %d", count));
}

void Table::setClientChannelNames (const juce::StringArray& names)
{
    rebuildClientColumns (names, true);
}

void Table::setSourceRowNames (const juce::StringArray& names, bool diagonal)
{
    sourceRowNames = names;
    numSourceRows = names.size();
    resizeRows();
    // The diagonal is added to bits already set. With 2 names and 8 client channels it sets (0, 0)
    // and (1, 1).
    if (diagonal)
        for (int i = 0; i < std::min (numSourceRows, numClientChannels); ++i)
            bits[(size_t) i][(size_t) i] = true;
    refresh();
}

// Carries routing over by device channel, not by row index. Going from channels 1 and 2 of a
// device to channels 2 and 3 moves the bits of channel 2 up one row, starts channel 3 empty and
// drops those of channel 1.
void Table::setSubscriptionRows (const std::vector<ChannelSubscription>& newEntries)
{
    std::vector<std::vector<bool>> sourceRows (bits.begin(),
                                               bits.begin() + std::min ((std::ptrdiff_t) numSourceRows, (std::ptrdiff_t) bits.size()));
    struct Kept
    {
        ChannelSubscription entry;
        std::vector<bool> row;
        bool used = false;
    };
    std::vector<Kept> kept;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const size_t r = (size_t) numSourceRows + i;
        if (r < bits.size())
            kept.push_back ({ entries[i], bits[r] });
    }

    entries = newEntries;
    bits.assign ((size_t) numSourceRows + entries.size(), std::vector<bool> ((size_t) numClientChannels, false));
    for (size_t r = 0; r < sourceRows.size(); ++r)
        bits[r] = sourceRows[r];

    // The first kept row with the same device name, channel and direction wins, so a channel
    // listed twice gets equal bits in both rows.
    for (size_t i = 0; i < entries.size(); ++i)
        for (const auto& k : kept)
            if (k.entry.deviceName == entries[i].deviceName && k.entry.channel == entries[i].channel
                && k.entry.isInput == entries[i].isInput)
            {
                bits[(size_t) numSourceRows + i] = k.row;
                break;
            }

    for (auto& row : bits)
        row.resize ((size_t) numClientChannels, false);
    refresh();
}

// Copies only the overlap and never changes the table's shape: cells the matrix does not cover
// keep their bits, and its surplus is ignored.
void Table::copyAllRowBits (const AudioServerSettingsComponent::Matrix& matrix)
{
    for (size_t i = 0; i < std::min (matrix.size(), bits.size()); ++i)
        for (size_t j = 0; j < std::min (matrix[i].size(), bits[i].size()); ++j)
            bits[i][j] = matrix[i][j];
    refresh();
}

void Table::copySourceRowBits (const AudioServerSettingsComponent::Matrix& matrix)
{
    // The cap at numSourceRows leaves the subscription rows alone even when the matrix has rows
    // for them.
    const size_t rows = std::min ({ matrix.size(), bits.size(), (size_t) numSourceRows });
    for (size_t i = 0; i < rows; ++i)
        for (size_t j = 0; j < std::min (matrix[i].size(), bits[i].size()); ++j)
            bits[i][j] = matrix[i][j];
    refresh();
}

// Unlike the diagonal option of setSourceRowNames, this also clears the other bits of the source
// rows. A source row past the last client channel ends up empty.
void Table::resetSourceRowsToDiagonal()
{
    for (int i = 0; i < std::min (numSourceRows, (int) bits.size()); ++i)
        for (int j = 0; j < (int) bits[(size_t) i].size(); ++j)
            bits[(size_t) i][(size_t) j] = (i == j);
    refresh();
}

void Table::clearSubscriptionRows()
{
    entries.clear();
    bits.resize ((size_t) std::min ((int) bits.size(), numSourceRows));
    resizeRows();
    refresh();
}

int Table::getNumRows()
{
    return numSourceRows + (int) entries.size();
}

void Table::paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool)
{
    if (row < 0 || row >= getNumRows())
        return;
    if (columnId == labelColumnId)
    {
        juce::String text;
        if (row < numSourceRows)
            text = sourceRowNames[row];
        else
        {
            const auto& e = entries[(size_t) (row - numSourceRows)];
            text = e.deviceName + " Ch " + juce::String (e.channel + 1);
        }
        g.setColour (juce::Colours::white);
        g.setFont (g.getCurrentFont().withHeight (11.0f));
        g.drawText (text, 4, 0, width - 8, height, juce::Justification::centredLeft, true);
        return;
    }
    const int column = columnId - 2;
    if (column < 0 || column >= numClientChannels || (size_t) row >= bits.size())
        return;
    if (bits[(size_t) row][(size_t) column])
    {
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 16.0f, juce::Font::bold));
        g.drawText ("X", 0, 0, width, height, juce::Justification::centred, false);
    }
    g.setColour (juce::Colours::black.withAlpha (0.3f));
    g.drawRect (0, 0, width, height, 1);
}

void Table::cellClicked (int row, int columnId, const juce::MouseEvent&)
{
    const int column = columnId - 2;
    // The label column gives 1 - 2 = -1 and is turned away here.
    if (row < 0 || row >= getNumRows() || (size_t) row >= bits.size() || column < 0 || column >= numClientChannels)
        return;
    bits[(size_t) row][(size_t) column] = ! bits[(size_t) row][(size_t) column];
    table.repaintRow (row);
}

juce::String Table::getCellTooltip (int row, int columnId)
{
    if (row < 0 || row >= getNumRows())
        return {};
    if (columnId == labelColumnId)
        return row >= numSourceRows ? "Device channel: " + entries[(size_t) (row - numSourceRows)].deviceName
                                    : juce::String();
    if (columnId >= 2 && columnId - 2 < numClientChannels)
        return "Click to toggle routing to client channel " + juce::String (columnId - 1);
    return {};
}
} // namespace zel
