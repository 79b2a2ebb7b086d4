#pragma once

#include "module/midicontrol/MidiControlMapping.h"

#include <QAbstractTableModel>

#include <vector>

namespace zel
{
// The live mapping list as a Qt table (20 columns). The model never changes a
// mapping on its own: an edit made in a view goes, as a complete edited copy,
// to the edit callback the controller installed; the controller validates it
// and, when it accepts it, writes the row back with updateMappingRow. A
// refused edit is reported through editRejected, in the user's words.
//
// Threading contract: Qt main thread only (the controller changes the list
// only there), so there is no lock. The controller owns the model; the model
// holds no reference to any view.
class MidiControlMappingsTableModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column : int
    {
        columnEnabled = 0, columnLearn, columnLabel, columnInputDevice, columnOutput, columnType, columnChannel,
        columnData, columnMode, columnAction, columnTarget, columnLayer, columnParameter, columnBank, columnPreset,
        columnScope, columnMin, columnMax, columnScale, columnInvert, numColumns
    };

    // (context, mapping id, edited copy, error out) -> accepted.
    using EditCallback = bool (*) (void* context, const juce::String& mappingId, const MidiControlMapping& mapping,
                                   juce::String& error);

    explicit MidiControlMappingsTableModel (QObject* parent = nullptr);
    ~MidiControlMappingsTableModel() override;

    int rowCount (const QModelIndex& parent = QModelIndex()) const override;
    int columnCount (const QModelIndex& parent = QModelIndex()) const override;
    QVariant data (const QModelIndex& index, int role) const override;
    bool setData (const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData (int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags (const QModelIndex& index) const override;

    // Hands the edited copy to the callback; false (and editRejected) when refused.
    bool submitEdit (const MidiControlMapping& mapping);
    void setEditCallback (EditCallback callback, void* context);

    const std::vector<MidiControlMapping>& getMappings() const noexcept { return mappings; }
    void setMappings (const std::vector<MidiControlMapping>& list);
    bool getMapping (int row, MidiControlMapping& out) const;
    bool updateMappingRow (int row, const MidiControlMapping& mapping);
    void setLearningState (bool learning, const juce::String& mappingId);
    bool isLearningRow (int row) const;
    void refreshAll();

    // The target text of a mapping as the Target column shows it.
    static juce::String targetText (const MidiControlMapping& mapping);

Q_SIGNALS:
    void editRejected (const QString& message);

private:
    std::vector<MidiControlMapping> mappings;
    bool learning = false;
    juce::String learningMappingId;
    EditCallback editCallback = nullptr;
    void* editContext = nullptr;
};
} // namespace zel
