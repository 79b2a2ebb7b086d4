#pragma once

#include <QStyledItemDelegate>

class QTableView;

namespace zel
{
// Edits one cell of the mappings table in place: a fitting editor per column,
// filled from the row, turned back into a complete edited copy that goes to
// the model's submitEdit (the controller validates and writes the row). It
// never writes to the model directly. The "Learn" column is drawn as a button.
// Columns without an editor here: the check boxes (the model's setData) and
// Learn (the dialog). Action, Target, Layer and Parameter use the target
// pickers, so a change of any of them re-derives the levels below it.
//
// Threading contract: Qt main thread only. The view owns the editors; an
// editor left over from a row that has since been replaced writes nothing.
class MidiControlMappingsItemDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint (QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint (const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor (QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void destroyEditor (QWidget* editor, const QModelIndex& index) const override;
    void setEditorData (QWidget* editor, const QModelIndex& index) const override;
    void setModelData (QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
};

// Fits each column of the mappings table to its header, its contents and the
// texts its editor can choose (names stop at 320 pixels or their header);
// called again, it only widens, keeping what the user widened.
void autoSizeMappingColumns (QTableView& view);
} // namespace zel
