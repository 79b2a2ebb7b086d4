/*
 * Serves a list of mappings to Qt views and carries edits the other way. Views read cells through
 * data, which answers by column and role. An edit ends in submitEdit, which hands a complete copy
 * to the installed callback and leaves the stored row alone. The list itself changes only in
 * setMappings, which resets the views, and in updateMappingRow, which repaints one row. The
 * learning mark is kept beside the list by mapping id, so replacing the list does not move it to
 * another mapping.
 */
#include "module/midicontrol/MidiControlMappingsTableModel.h"

#include "module/midicontrol/MidiControlTargetTokens.h"
#include "module/midicontrol/MidiControlValidation.h"

namespace zel
{
namespace
{
    QString qt (const juce::String& s) { return QString::fromUtf8 (s.toRawUTF8()); }

    // headerData indexes this array with the column number, so the order must follow the Column
    // enum. The assertion below catches a missing or extra text, but not two that are swapped.
    const char* const headers[] = { "On", "Learn", "Label", "In Device", "Out", "Type", "Ch", "Data", "Mode", "Action",
                                    "Target", "Layer", "Parameter", "Bank", "Preset", "Scope", "Min", "Max", "Scale",
                                    "Invert" };
    static_assert (std::size (headers) == MidiControlMappingsTableModel::numColumns);

    // 2 and 0 are the values of Qt::Checked and Qt::Unchecked; setData compares with the same 2.
    QVariant checkState (bool on) { return on ? 2 : 0; }
} // namespace

MidiControlMappingsTableModel::MidiControlMappingsTableModel (QObject* parent) : QAbstractTableModel (parent) {}
MidiControlMappingsTableModel::~MidiControlMappingsTableModel() = default;

int MidiControlMappingsTableModel::rowCount (const QModelIndex& parent) const
{
    // A table's cells have no children, so a valid parent has no rows; Qt expects this of table
    // models.
    return parent.isValid() ? 0 : (int) mappings.size();
}

int MidiControlMappingsTableModel::columnCount (const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : (int) numColumns;
}

juce::String MidiControlMappingsTableModel::targetText (const MidiControlMapping& m)
{
    auto text = m.targetName.isNotEmpty() ? m.targetName : m.targetUuid;
    MidiControlHotkeyRef hotkey;
    // A hotkey token that parses but carries no name cannot be looked up when the mapping fires,
    // so the text asks for a new choice. Other targets show just their name, or the identifier
    // when the name is empty.
    if (m.actionType == actionHotkey && parseHotkeyToken (m.targetUuid, hotkey) && hotkey.name.isEmpty())
        text << " [reselect required]";
    return text;
}

QVariant MidiControlMappingsTableModel::data (const QModelIndex& index, int role) const
{
    if (! index.isValid() || index.row() < 0 || index.row() >= (int) mappings.size())
        return {};

    const auto& m = mappings[(size_t) index.row()];
    const bool display = role == Qt::DisplayRole;
    const bool edit = role == Qt::EditRole;
    const bool shown = display || edit;
    // Without an action the Target, Layer and Parameter cells stay blank, even if the mapping
    // still holds texts for them.
    const bool hasTarget = m.actionType != actionNone;

    // Target is left out because its own tooltip shows the target text. This test comes before the
    // switch, so it covers the check box and Learn columns too.
    if (role == Qt::ToolTipRole && isMappingIncomplete (m) && index.column() != columnTarget)
        return QString ("Not active until its Target, Layer and Parameter are chosen.");

    switch (index.column())
    {
        case columnEnabled: return role == Qt::CheckStateRole ? checkState (m.enabled) : QVariant();
        case columnLearn:   return shown ? QVariant (isLearningRow (index.row()) ? "Learning" : "Learn") : QVariant();
        case columnLabel:   return shown ? QVariant (qt (m.label)) : QVariant();
        case columnInputDevice:
            return shown ? QVariant (m.inputDeviceName.isEmpty() ? QString ("Any") : qt (m.inputDeviceName)) : QVariant();
        case columnOutput:  return shown ? QVariant (qt (getOutputModeName (m.outputMode, m.outputDeviceName))) : QVariant();
        case columnType:
            // For type, mode, action and scope, the display role gives the readable name and the
            // edit role the stored number.
            return display ? QVariant (qt (getMessageTypeName (m.messageType))) : edit ? QVariant (m.messageType) : QVariant();
        case columnChannel: return shown ? QVariant (m.channel) : QVariant();
        case columnData:    return shown ? QVariant (m.data1) : QVariant();
        case columnMode:
            return display ? QVariant (qt (getInteractionModeName (m.interactionMode)))
                           : edit ? QVariant (m.interactionMode) : QVariant();
        case columnAction:
            return display ? QVariant (qt (getActionTypeName (m.actionType))) : edit ? QVariant (m.actionType) : QVariant();
        case columnTarget:
            if (role == Qt::ToolTipRole)
                return qt (targetText (m));
            return shown && hasTarget ? QVariant (qt (targetText (m))) : QVariant();
        case columnLayer:
            return shown && hasTarget ? QVariant (qt (m.targetLayerName.isNotEmpty() ? m.targetLayerName : m.targetLayerToken))
                                      : QVariant();
        case columnParameter:
            return shown && hasTarget
                       ? QVariant (qt (m.targetParameterName.isNotEmpty() ? m.targetParameterName : m.targetParameterToken))
                       : QVariant();
        case columnBank:    return shown ? QVariant (m.bank) : QVariant();
        case columnPreset:  return shown ? QVariant (m.preset) : QVariant();
        case columnScope:
            return display ? QVariant (qt (getScopeName (m.scope))) : edit ? QVariant (m.scope) : QVariant();
        case columnMin:     return shown ? QVariant (m.minValue) : QVariant();
        case columnMax:     return shown ? QVariant (m.maxValue) : QVariant();
        case columnScale:   return shown ? QVariant (m.scale) : QVariant();
        case columnInvert:  return role == Qt::CheckStateRole ? checkState (m.valueInverted) : QVariant();
        default:            return {};
    }
}

bool MidiControlMappingsTableModel::setData (const QModelIndex& index, const QVariant& value, int role)
{
    // Only the two check box columns are edited this way. Any other column or role returns false
    // here, and its edits reach submitEdit directly.
    if (role != Qt::CheckStateRole || ! index.isValid() || index.row() < 0 || index.row() >= (int) mappings.size()
        || (index.column() != columnEnabled && index.column() != columnInvert))
        return false;

    // The tick goes into a copy, so a refused edit leaves the stored row, and what the view shows,
    // as it was.
    auto copy = mappings[(size_t) index.row()];
    const bool ticked = value.toInt() == 2;
    if (index.column() == columnEnabled)
        copy.enabled = ticked;
    else
        copy.valueInverted = ticked;
    // No dataChanged is emitted here: the repaint comes from updateMappingRow, when the accepted
    // row is written back.
    return submitEdit (copy);
}

QVariant MidiControlMappingsTableModel::headerData (int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= (int) numColumns)
        return {};
    return QString (headers[section]);
}

Qt::ItemFlags MidiControlMappingsTableModel::flags (const QModelIndex& index) const
{
    if (! index.isValid())
        return Qt::NoItemFlags;
    const Qt::ItemFlags base = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    switch (index.column())
    {
        case columnEnabled:
        case columnInvert: return base | Qt::ItemIsUserCheckable;
        case columnLearn:  return base;
        default:           return base | Qt::ItemIsEditable;
    }
}

bool MidiControlMappingsTableModel::submitEdit (const MidiControlMapping& mapping)
{
    if (editCallback == nullptr)
    {
        Q_EMIT editRejected ("Controller unavailable.");
        return false;
    }
    juce::String error;
    // The callback fills error when it refuses. The current list is passed along with that error,
    // so the message can be worded with the other mappings at hand.
    if (editCallback (editContext, mapping.mappingId, mapping, error))
        return true;
    Q_EMIT editRejected (qt (describeMappingError (error, mappings)));
    return false;
}

// The context is a raw pointer handed back on each edit, so it must stay valid until this is
// called again. Passing a null callback makes submitEdit refuse edits with a message.
void MidiControlMappingsTableModel::setEditCallback (EditCallback callback, void* context)
{
    editCallback = callback;
    editContext = context;
}

void MidiControlMappingsTableModel::setMappings (const std::vector<MidiControlMapping>& list)
{
    beginResetModel();
    // The caller may pass the model's own list, as getMappings returns it by reference. The copy
    // is then skipped, but the reset still makes the views read everything again.
    if (&list != &mappings)
        mappings = list;
    endResetModel();
}

bool MidiControlMappingsTableModel::getMapping (int row, MidiControlMapping& out) const
{
    if (row < 0 || row >= (int) mappings.size())
        return false;
    out = mappings[(size_t) row];
    return true;
}

bool MidiControlMappingsTableModel::updateMappingRow (int row, const MidiControlMapping& mapping)
{
    // The id must match as well as the row number: if the list was replaced in the meantime, the
    // row may now hold another mapping, which must not be overwritten.
    if (row < 0 || row >= (int) mappings.size() || mappings[(size_t) row].mappingId != mapping.mappingId)
        return false;
    mappings[(size_t) row] = mapping;
    Q_EMIT dataChanged (index (row, 0), index (row, numColumns - 1), { Qt::DisplayRole, Qt::EditRole, Qt::CheckStateRole });
    return true;
}

void MidiControlMappingsTableModel::setLearningState (bool nowLearning, const juce::String& mappingId)
{
    // Repeating the current state emits nothing, so callers can report it freely.
    if (nowLearning == learning && mappingId == learningMappingId)
        return;
    learning = nowLearning;
    learningMappingId = mappingId;
    // The whole column is announced because the row that stops learning and the one that starts
    // may both change. An empty list has no valid index to announce.
    if (! mappings.empty())
        Q_EMIT dataChanged (index (0, columnLearn), index ((int) mappings.size() - 1, columnLearn), { Qt::DisplayRole });
}

bool MidiControlMappingsTableModel::isLearningRow (int row) const
{
    // Compared by id, not by row, so the mark stays with its mapping when rows move.
    return learning && row >= 0 && row < (int) mappings.size() && mappings[(size_t) row].mappingId == learningMappingId;
}

void MidiControlMappingsTableModel::refreshAll()
{
    // An empty role list tells the views that any role may have changed.
    if (! mappings.empty())
        Q_EMIT dataChanged (index (0, 0), index ((int) mappings.size() - 1, numColumns - 1), {});
}
} // namespace zel
