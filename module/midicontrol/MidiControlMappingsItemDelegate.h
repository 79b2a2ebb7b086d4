#pragma once

#include <QStyledItemDelegate>

namespace zel
{
// Edits one cell of the mappings table in place: a fitting editor per column,
// filled from the row, turned back into a complete edited copy that goes to
// the model's submitEdit (the controller validates and writes the row). It
// never writes to the model directly. The "Learn" column is drawn as a button.
// Columns without an editor here: the check boxes (the model's setData), Learn
// (the dialog), and Action, Target, Layer and Parameter, whose pickers keep
// the three target levels consistent and are not built yet.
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
} // namespace zel
