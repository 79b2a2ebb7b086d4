/*
 * Draws the Learn cells of the mappings table as buttons and supplies the editors for the other
 * columns. An editor is filled from a copy of the row's mapping; on commit its value is laid over
 * a fresh copy, which goes to the model's submitEdit. Dynamic properties on the editor widget
 * carry its state: createEditor stamps "mappingId", setEditorData sets "initialized" after
 * filling, and destroyEditor sets "retired". setModelData checks all three before it writes. A
 * free function fits the column widths, using the same delegate's size hints.
 */
#include "module/midicontrol/MidiControlMappingsItemDelegate.h"

#include "module/midicontrol/MidiControlController.h"
#include "module/midicontrol/MidiControlMappingsTableModel.h"
#include "module/midicontrol/MidiControlTargetPickers.h"
#include "module/midicontrol/MidiControlTargetTokens.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QSpinBox>
#include <QStyle>
#include <QTableView>
#include <QTimer>

#include <algorithm>

namespace zel
{
namespace
{
    using Model = MidiControlMappingsTableModel;

    // UTF-8 in both directions keeps device and source names outside ASCII intact, so a name read
    // back from an editor still equals the stored one.
    QString qt (const juce::String& s) { return QString::fromUtf8 (s.toRawUTF8()); }
    juce::String juceText (const QString& s) { return juce::String::fromUTF8 (s.toUtf8().constData()); }

    // The editor or a widget inside it. A combo's open list is a window of its
    // own, which isAncestorOf does not look into, so the parents are walked.
    bool isWithin (const QWidget* editor, const QWidget* widget)
    {
        // The walk starts at the widget itself, so the editor counts as within itself. A null
        // widget gives false, which lets callers pass the focus or popup widget unchecked.
        for (; widget != nullptr; widget = widget->parentWidget())
            if (widget == editor)
                return true;
        return false;
    }

    // Null for an index of any other model, which includes a proxy placed between the view and the
    // table; callers have to test for it.
    const Model* mappingsModel (const QModelIndex& index) { return qobject_cast<const Model*> (index.model()); }

    // The actions whose target is a source. applyEditor uses this to decide whether a chosen
    // target survives a change of action.
    bool aimsAtSources (int action) { return action == actionSource || action == actionMedia || action == actionEffectParm; }

    // Picks the widget by column alone. A column not listed, such as Learn, gets null and so
    // cannot be edited in place.
    QWidget* createEditorForColumn (int column, QWidget* parent)
    {
        switch (column)
        {
            case Model::columnLabel:
                return new QLineEdit (parent);
            case Model::columnInputDevice:
            case Model::columnOutput:
            case Model::columnType:
            case Model::columnMode:
            case Model::columnAction:
            case Model::columnTarget:
            case Model::columnLayer:
            case Model::columnParameter:
            case Model::columnScope:
            {
                auto* combo = new QComboBox (parent);
                combo->setEditable (false);
                return combo;
            }
            case Model::columnChannel:
            case Model::columnData:
            case Model::columnBank:
            case Model::columnPreset:
            {
                auto* box = new QSpinBox (parent);
                // Channel runs 0..16, data 0..127, bank and preset 0..8. For channel, bank and
                // preset the 0 is a real choice meaning "any", so the lower bound must stay 0.
                box->setRange (0, column == Model::columnChannel ? 16 : column == Model::columnData ? 127 : 8);
                return box;
            }
            case Model::columnMin:
            case Model::columnMax:
            case Model::columnScale:
            {
                auto* box = new QDoubleSpinBox (parent);
                // The box rounds to the decimals set here, so one third shows and commits as
                // 0.333333.
                box->setDecimals (6);
                box->setRange (-1000000.0, 1000000.0);
                box->setSingleStep (0.01);
                return box;
            }
            default:
                return nullptr;
        }
    }

    // Finds an entry by its data, not its text. findData gives -1 for a value that no entry
    // carries; the first entry is then selected, so a filled combo always has a current one.
    void selectValue (QComboBox& combo, const QVariant& value)
    {
        const int at = combo.findData (value);
        combo.setCurrentIndex (at >= 0 ? at : 0);
    }

    // Each name gets its position as item data, and applyEditor stores that number in the mapping.
    // The names must therefore follow the enum without gaps: "Inc/Dec" is the fourth name and gets
    // 3, interactionIncDec.
    void fillFixed (QComboBox& combo, std::initializer_list<const char*> names, int selected)
    {
        int value = 0;
        for (const char* name : names)
            combo.addItem (name, value++);
        selectValue (combo, selected);
    }

    // Lets the open list be wider than the cell its combo sits in. The minimum is the widest text
    // plus a scroll bar, the frame on both sides and 16 pixels of air: a text of 200, a bar of 15
    // and a frame of 1 give 200 + 15 + 2 + 16 = 233.
    void widenComboPopup (QComboBox& combo)
    {
        if (combo.count() == 0)
            return;
        auto* view = combo.view();
        const QFontMetrics metrics (view->font());
        int widest = 0;
        for (int i = 0; i < combo.count(); ++i)
            widest = std::max (widest, metrics.horizontalAdvance (combo.itemText (i)));
        view->setMinimumWidth (widest + combo.style()->pixelMetric (QStyle::PM_ScrollBarExtent, nullptr, &combo)
                               + 2 * view->frameWidth() + 16);
    }

    // The editor's filling works on a copy: the pickers write their selection
    // into it, and only a commit hands a copy to the controller.
    void populateEditor (QWidget* editor, int column, MidiControlMapping m)
    {
        if (auto* combo = qobject_cast<QComboBox*> (editor))
        {
            // The same editor can be filled again on a later refresh, so the old entries have to
            // go first.
            combo->clear();
            combo->setEditable (false);
            switch (column)
            {
                case Model::columnInputDevice:
                    combo->addItem ("Any", QString());
                    // Device names are listed only while a controller exists, and this accessor
                    // does not bring one into being. Without it the list holds just "Any".
                    if (MidiControlController::getInstanceWithoutCreating() != nullptr)
                        for (const auto& name : MidiControlController::getAvailableMidiInputs())
                            combo->addItem (qt (name), qt (name));
                    selectValue (*combo, qt (m.inputDeviceName));
                    break;
                case Model::columnOutput:
                    // One combo covers both the output mode and the device name. The two markers
                    // stand for the modes without a device, any other data is a device name, and
                    // applyEditor splits them up again.
                    combo->addItem ("None", QString ("__none__"));
                    combo->addItem ("Any", QString ("__any__"));
                    if (MidiControlController::getInstanceWithoutCreating() != nullptr)
                        for (const auto& name : MidiControlController::getAvailableMidiOutputs())
                            combo->addItem (qt (name), qt (name));
                    selectValue (*combo, m.outputMode == outputAny ? QString ("__any__")
                                         : m.outputMode == outputSpecific ? qt (m.outputDeviceName) : QString ("__none__"));
                    break;
                case Model::columnType:  fillFixed (*combo, { "CC", "Note", "Program" }, m.messageType); break;
                case Model::columnMode:  fillFixed (*combo, { "Absolute", "Trigger", "Toggle", "Inc/Dec", "Inc/Dec2" }, m.interactionMode); break;
                case Model::columnScope: fillFixed (*combo, { "Scene", "Global", "Preview" }, m.scope); break;
                case Model::columnAction:
                    for (const auto& choice : getActionTypeChoices())
                        combo->addItem (qt (choice.label), choice.value);
                    selectValue (*combo, m.actionType);
                    break;
                case Model::columnTarget:    populateTargetCombo (*combo, m, listSources (false), listSources (true)); break;
                case Model::columnLayer:     populateLayerCombo (*combo, m); break;
                case Model::columnParameter: populateParameterCombo (*combo, m); break;
                default: break;
            }
            widenComboPopup (*combo);
        }
        else if (auto* box = qobject_cast<QSpinBox*> (editor))
        {
            // QSpinBox and QDoubleSpinBox are siblings in Qt's class tree, so neither cast catches
            // the other. Preset is the column left over after the named ones; a new integer column
            // needs its own case here and in applyEditor.
            box->setValue (column == Model::columnChannel ? m.channel : column == Model::columnData ? m.data1
                           : column == Model::columnBank ? m.bank : m.preset);
        }
        else if (auto* real = qobject_cast<QDoubleSpinBox*> (editor))
        {
            real->setValue (column == Model::columnMin ? m.minValue : column == Model::columnMax ? m.maxValue : m.scale);
        }
        else if (auto* line = qobject_cast<QLineEdit*> (editor))
        {
            line->setText (qt (m.label));
        }
    }

    // The counterpart of populateEditor: it writes the editor's value into m and leaves the fields
    // of unrelated columns alone. Action, target and layer are the exceptions, since the choices
    // to their right depend on them.
    void applyEditor (QWidget* editor, int column, MidiControlMapping& m)
    {
        if (auto* combo = qobject_cast<QComboBox*> (editor))
        {
            const auto value = combo->currentData();
            switch (column)
            {
                case Model::columnInputDevice:
                    m.inputDeviceName = juceText (value.toString()).trim();
                    break;
                case Model::columnOutput:
                {
                    // Turns the combo's single value back into mode and name. Both are set on each
                    // path, so a device name never stays behind with "None" or "Any".
                    const auto chosen = juceText (value.toString()).trim();
                    if (chosen.equalsIgnoreCase ("__none__") || chosen.equalsIgnoreCase ("__any__"))
                    {
                        m.outputMode = chosen.equalsIgnoreCase ("__any__") ? outputAny : outputNone;
                        m.outputDeviceName = {};
                    }
                    else
                    {
                        m.outputMode = outputSpecific;
                        m.outputDeviceName = chosen;
                    }
                    break;
                }
                case Model::columnType:  m.messageType = value.toInt(); break;
                case Model::columnMode:  m.interactionMode = value.toInt(); break;
                case Model::columnScope: m.scope = value.toInt(); break;
                case Model::columnAction:
                {
                    // Kept for the comparison, because picking the same action again must leave
                    // the target alone. Source to Media keeps the source and clears layer and
                    // parameter; Scene to Source clears all six target fields.
                    const int previous = m.actionType;
                    m.actionType = value.toInt();
                    if (m.actionType != previous)
                    {
                        // From one source action to another the source chosen
                        // stays the target; the layer and parameter start again.
                        if (! aimsAtSources (previous) || ! aimsAtSources (m.actionType))
                            m.targetUuid = m.targetName = {};
                        m.targetLayerToken = m.targetLayerName = {};
                        m.targetParameterToken = m.targetParameterName = {};
                    }
                    if (m.actionType == actionHotkey)
                    {
                        // A hotkey has no feedback route.
                        m.outputMode = outputNone;
                        m.outputDeviceName = {};
                    }
                    // Comes after the clearing, so that the targets are worked out for the new
                    // action and not from remains of the old one.
                    normalizeMappingTargets (m);
                    break;
                }
                case Model::columnTarget:
                    applyTargetSelection (m, *combo);
                    normalizeMappingTargets (m);
                    break;
                case Model::columnLayer:
                    // A picker with nothing to offer shows one disabled
                    // placeholder; committing it must not re-derive (and so
                    // reset) what the mapping holds.
                    if (pickerOffersNothing (*combo))
                        break;
                    // Another layer starts again from its first parameter; the
                    // same layer keeps the parameter chosen in it.
                    if (const auto token = juceText (value.toString()); token != m.targetLayerToken)
                    {
                        m.targetLayerToken = token;
                        m.targetParameterToken = m.targetParameterName = {};
                    }
                    // Taken even when the token is unchanged, so the stored name follows the text
                    // the picker shows now.
                    m.targetLayerName = juceText (combo->currentText());
                    normalizeMappingTargets (m);
                    break;
                case Model::columnParameter:
                    if (pickerOffersNothing (*combo))
                        break;
                    // The parameter is the last link of the chain from target to layer to
                    // parameter. Nothing hangs on it, so no normalizing follows.
                    m.targetParameterToken = juceText (value.toString());
                    m.targetParameterName = juceText (combo->currentText());
                    break;
                default: break;
            }
        }
        else if (auto* box = qobject_cast<QSpinBox*> (editor))
        {
            (column == Model::columnChannel ? m.channel : column == Model::columnData ? m.data1
             : column == Model::columnBank ? m.bank : m.preset) = box->value();
        }
        else if (auto* real = qobject_cast<QDoubleSpinBox*> (editor))
        {
            (column == Model::columnMin ? m.minValue : column == Model::columnMax ? m.maxValue : m.scale) = real->value();
        }
        else if (auto* line = qobject_cast<QLineEdit*> (editor))
        {
            m.label = juceText (line->text());
        }
    }
} // namespace

void MidiControlMappingsItemDelegate::paint (QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* model = mappingsModel (index);
    if (index.column() != Model::columnLearn || model == nullptr)
    {
        QStyledItemDelegate::paint (painter, option, index);
        return;
    }
    // The button is only drawn, not a widget, so a long table needs no child widget per row. Text
    // comes from the model; the pressed look comes from isLearningRow.
    QStyleOptionButton button;
    // One pixel off each side keeps neighbouring buttons apart.
    button.rect = option.rect.adjusted (1, 1, -1, -1);
    button.text = index.data (Qt::DisplayRole).toString();
    button.palette = option.palette;
    button.fontMetrics = option.fontMetrics;
    button.direction = option.direction;
    button.state = QStyle::State_Enabled
                   | (model->isLearningRow (index.row()) ? QStyle::State_Sunken | QStyle::State_On : QStyle::State_Raised);
    // The option may come without a widget, in which case the application's style does the
    // drawing.
    auto* style = option.widget != nullptr ? option.widget->style() : QApplication::style();
    style->drawControl (QStyle::CE_PushButton, &button, painter, option.widget);
}

QSize MidiControlMappingsItemDelegate::sizeHint (const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (index.column() != Model::columnLearn)
        return QStyledItemDelegate::sizeHint (option, index);
    QStyleOptionButton button;
    button.fontMetrics = option.fontMetrics;
    // Measures the fixed text "Learning" and not the cell's current one, so the column keeps its
    // width when a row enters or leaves learning.
    const QSize content (option.fontMetrics.horizontalAdvance ("Learning"), option.fontMetrics.height());
    auto* style = option.widget != nullptr ? option.widget->style() : QApplication::style();
    return style->sizeFromContents (QStyle::CT_PushButton, &button, content, option.widget);
}

QWidget* MidiControlMappingsItemDelegate::createEditor (QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    auto* editor = createEditorForColumn (index.column(), parent);
    if (editor == nullptr)
        return nullptr;
    // The stamp ties the editor to a mapping and not to a row number, which may belong to another
    // mapping by the time of the commit.
    MidiControlMapping m;
    if (const auto* model = mappingsModel (index); model != nullptr && model->getMapping (index.row(), m))
        editor->setProperty ("mappingId", qt (m.mappingId));
    if (auto* combo = qobject_cast<QComboBox*> (editor))
    {
        // activated fires for a choice made by the user, not when the filling sets the index, so
        // one pick commits and closes the cell. The commit has to come first, while the editor
        // still holds the value. The signals are not const but this method is, hence the casts.
        connect (combo, qOverload<int> (&QComboBox::activated), this, [this, combo] (int)
        {
            Q_EMIT const_cast<MidiControlMappingsItemDelegate*> (this)->commitData (combo);
            Q_EMIT const_cast<MidiControlMappingsItemDelegate*> (this)->closeEditor (combo, QAbstractItemDelegate::NoHint);
        });
        // The view places the editor only after this method returns, so the list opens from the
        // event loop, when the combo has its final position. As a child of the combo the timer
        // dies with it, and destroyEditor can find and stop it.
        auto* open = new QTimer (combo);
        open->setSingleShot (true);
        connect (open, &QTimer::timeout, combo, [combo] { combo->showPopup(); });
        open->start (0);
    }
    return editor;
}

// The base class deletes the editor later, from the event loop, so the widget outlives this call.
// The steps here make sure that it neither opens its list nor commits anything in that time.
void MidiControlMappingsItemDelegate::destroyEditor (QWidget* editor, const QModelIndex& index) const
{
    // Set before the popup is closed, because closing it can move the focus and bring calls back
    // into this delegate; setEditorData and setModelData turn a retired editor away.
    editor->setProperty ("retired", true);
    for (auto* timer : editor->findChildren<QTimer*>())
        timer->stop();
    // Drops the connection made in createEditor, so a late pick no longer commits or closes.
    editor->disconnect (this);
    if (auto* combo = qobject_cast<QComboBox*> (editor))
        combo->hidePopup();
    QStyledItemDelegate::destroyEditor (editor, index);
}

// The view calls this when the editor opens and again when the row's data changes. The first call
// fills the editor; later ones refresh it only while the user is not working in it, so a model
// update cannot overwrite half-typed text or an open list.
void MidiControlMappingsItemDelegate::setEditorData (QWidget* editor, const QModelIndex& index) const
{
    if (editor->property ("retired").toBool())
        return;
    // A closed list can keep the focus on its hidden view until the window
    // system moves it: only a visible focus is the user's.
    const auto* focus = QApplication::focusWidget();
    // Typing shows as a visible focus inside the editor, an open list as the active popup. The
    // first fill skips this test, since the editor may already have the focus without holding a
    // value.
    if (editor->property ("initialized").toBool()
        && ((focus != nullptr && focus->isVisible() && isWithin (editor, focus)) || isWithin (editor, QApplication::activePopupWidget())))
        return;   // the user is working in it
    const auto* model = mappingsModel (index);
    MidiControlMapping m;
    if (model == nullptr || ! model->getMapping (index.row(), m))
        return;
    // Filling moves the combo's index and the boxes' values; the block keeps those changes from
    // looking like edits. The earlier blocking state is put back, not simply switched off.
    const bool blocked = editor->blockSignals (true);
    populateEditor (editor, index.column(), m);
    // Set only after a real fill. If the row has gone, the method returned above, and setModelData
    // ignores the empty editor.
    editor->setProperty ("initialized", true);
    editor->blockSignals (blocked);
}

// Reads the row's current record and changes only what the edited column governs, so changes that
// reached the other columns while the editor was open are kept.
void MidiControlMappingsItemDelegate::setModelData (QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    auto* mappings = qobject_cast<Model*> (model);
    MidiControlMapping m;
    // The id check guards against rows that moved: if an editor opened on row 3 for one mapping
    // and row 3 now holds another, the ids differ and the edit is dropped.
    if (mappings == nullptr || editor->property ("retired").toBool() || ! editor->property ("initialized").toBool()
        || ! mappings->getMapping (index.row(), m) || editor->property ("mappingId").toString() != qt (m.mappingId))
        return;
    applyEditor (editor, index.column(), m);
    // The whole record is handed over because one edit can change several fields, as a new action
    // does with its targets.
    mappings->submitEdit (m);
}

// Fits each column to its header, its cells and the texts it could show later. It can be called
// again after each refresh, since widths then only grow.
void autoSizeMappingColumns (QTableView& view)
{
    auto* model = view.model();
    if (model == nullptr)
        return;
    // Size hints are asked for outside painting, so the view's font and metrics have to be put
    // into the option by hand.
    QStyleOptionViewItem option;
    option.initFrom (&view);
    option.font = view.font();
    option.fontMetrics = view.fontMetrics();
    option.widget = &view;
    constexpr const char* fittedProperty = "mappingColumnsFitted";
    // The marker lives on the view, so each view has a first fit of its own. On a later run a
    // column at 250 stays there if 180 would do, and grows to 300 if that is needed.
    const bool refit = view.property (fittedProperty).toBool();
    auto* header = view.horizontalHeader();
    // The texts a fixed-choice column can show, so that a value chosen later fits too.
    const QStringList fixed[] = { {}, { "Learning" }, {}, { "Any" }, { "None", "Any" }, { "CC", "Note", "Program" }, {}, {},
                                  { "Absolute", "Trigger", "Toggle", "Inc/Dec", "Inc/Dec2" }, {}, {}, {}, {}, {}, {},
                                  { "Scene", "Global", "Preview" } };
    // Room around a bare text width: with a focus margin of 3 this is 2 * 3 + 16 = 22 pixels.
    const int padding = 2 * view.style()->pixelMetric (QStyle::PM_FocusFrameHMargin, nullptr, &view) + 16;
    for (int column = 0; column < Model::numColumns && column < model->columnCount(); ++column)
    {
        // A delegate set for the column takes precedence over the view's general one, as it does
        // when the view paints.
        auto* delegate = view.itemDelegateForColumn (column) != nullptr ? view.itemDelegateForColumn (column) : view.itemDelegate();
        int w = header->sectionSizeHint (column);
        // The delegate's hint leaves the view no room for its grid line, so
        // a text of exactly that width would be elided: a few pixels more.
        for (int row = 0; delegate != nullptr && row < model->rowCount(); ++row)
            w = std::max (w, delegate->sizeHint (option, model->index (row, column)).width() + 4);
        // The list above is indexed by column number and must follow the model's column order;
        // columns past its end have no fixed texts.
        if (column < (int) std::size (fixed))
            for (const auto& text : fixed[column])
                w = std::max (w, option.fontMetrics.horizontalAdvance (text) + padding);
        // The action labels come from the list that also fills the editor, so they are measured
        // from there and not repeated above.
        if (column == Model::columnAction)
            for (const auto& choice : getActionTypeChoices())
                w = std::max (w, option.fontMetrics.horizontalAdvance (qt (choice.label)) + padding);
        // Free texts (names) stop growing at a width that leaves the other
        // columns in sight; their tooltips and editors show the rest.
        const bool freeText = column == Model::columnLabel || column == Model::columnInputDevice || column == Model::columnOutput
                              || column == Model::columnTarget || column == Model::columnLayer || column == Model::columnParameter;
        // A 500 pixel name under a 90 pixel header stops at 320, while a header wider than 320
        // still fits in full. The cap applies to the computed width only, so a column the user
        // pulled to 500 stays at 500.
        if (freeText)
            w = std::min (w, std::max (header->sectionSizeHint (column), 320));
        // After the first fit only ever wider: a refresh keeps what the user widened.
        view.setColumnWidth (column, refit ? std::max (w, view.columnWidth (column)) : w);
    }
    view.setProperty (fittedProperty, true);
}
} // namespace zel
