/*
 * Shows the recently touched plugin and OBS filter parameters in a dock, and saves them as fixed
 * MIDI mappings in a chosen bank and preset. The table is rebuilt from two trackers, one for
 * plugin parameters and one for filter parameters, whenever the dock is shown or a change is
 * reported while it is visible. Saving resolves each ticked slot to a source, filter and
 * parameter, then copies the active "last touched" mappings for that slot with the target filled
 * in. The controller receives the whole extended list at once or not at all. One static pointer
 * tracks the docked widget, and the global settings carry the save choices between sessions.
 */
#include "module/midicontrol/MidiControlLastTouchedHelperDialog.h"

#include "module/core/GlobalSettings.h"
#include "module/core/ObsDocks.h"
#include "module/core/ObsSourceIdentity.h"
#include "module/core/ObsText.h"
#include "module/midicontrol/LastTouchedParameterTracker.h"
#include "module/midicontrol/MidiControlController.h"
#include "module/midicontrol/MidiControlDialog.h"
#include "module/midicontrol/MidiControlTargetTokens.h"
#include "module/midicontrol/MidiControlValidation.h"
#include "module/midicontrol/ObsFilterLastTouchedTracker.h"

#include <obs.h>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace zel
{
namespace
{
    // Set only once the dock has been added and cleared by the widget's destructor, so null means
    // there is no dock. It does not own the widget.
    MidiControlLastTouchedHelperDialog* dockInstance = nullptr;

    QString qt (const juce::String& s) { return QString::fromUtf8 (s.toRawUTF8()); }

    // A copy of one history entry, so that sorting and drawing need nothing further from the
    // trackers. The owner is kept as an identifier and only turned into a name when the row is
    // drawn.
    struct LastTouchedHistoryRow
    {
        juce::String name, valueText, ownerSourceUuid, filterLabel;
        std::int64_t sequence = 0;
    };

    // The current name of the source, scene or filter with that identifier;
    // empty when there is none.
    juce::String currentNameOf (const juce::String& identifier)
    {
        if (identifier.isEmpty())
            return {};
        obs_source_t* source = obsx::getSourceByIdentifier (identifier);
        if (source == nullptr)
            return {};
        // The name is copied before the release, since the returned pointer belongs to the source.
        const juce::String name = obsx::textFromObs (obs_source_get_name (source));
        obs_source_release (source);
        return name;
    }

    juce::String slotTokenFor (int scope, int slotIndex)
    {
        switch (scope)
        {
            case MidiControlLastTouchedHelperDialog::scopeAudio: return makeObsFilterAudioParmToken (slotIndex);
            case MidiControlLastTouchedHelperDialog::scopeVideo: return makeObsFilterVideoParmToken (slotIndex);
            default:                                             return makePluginParmToken (slotIndex);
        }
    }

    // Tokens are read the way the engine reads them, so a template written
    // in another case still counts.
    bool isTemplateForSlot (const MidiControlMapping& m, int scope, int slotIndex, int activeBank, int activePreset)
    {
        if (! m.enabled || m.actionType != actionLastTouched)
            return false;
        // Bank 0 or preset 0 in a mapping matches whichever is active. With bank 1 and preset 3
        // active, a mapping for bank 0, preset 3 passes, and one for bank 2, preset 0 does not.
        if ((m.bank != 0 && m.bank != activeBank) || (m.preset != 0 && m.preset != activePreset))
            return false;
        int slot = -1;
        const bool parsed = scope == MidiControlLastTouchedHelperDialog::scopeAudio ? parseObsFilterAudioParmToken (m.targetUuid, slot)
                          : scope == MidiControlLastTouchedHelperDialog::scopeVideo ? parseObsFilterVideoParmToken (m.targetUuid, slot)
                                                                                    : parsePluginParmToken (m.targetUuid, slot);
        return parsed && slot == slotIndex;
    }

    // Builds the four cells of a heading or placeholder row, with the text in the first. The cells
    // are enabled but neither selectable nor editable. The caller must hand them to a model, which
    // then owns them.
    QList<QStandardItem*> spanningRow (const QString& text, bool bold)
    {
        auto* item = new QStandardItem (text);
        QFont font = item->font();
        if (bold)
            font.setBold (true);
        else
            font.setItalic (true);
        item->setFont (font);
        item->setFlags (Qt::ItemIsEnabled);
        QList<QStandardItem*> row { item };
        for (int c = 1; c < 4; ++c)
        {
            auto* empty = new QStandardItem();
            empty->setFlags (Qt::ItemIsEnabled);
            row << empty;
        }
        return row;
    }
} // namespace

MidiControlLastTouchedHelperDialog::MidiControlLastTouchedHelperDialog (QWidget* parent) : QWidget (parent)
{
    setWindowTitle (dockTitle);
    resize (620, 280);

    historyModel = new QStandardItemModel (0, 4, this);
    historyModel->setHorizontalHeaderLabels ({ "#", "Param", "Val", "Owner" });
    historyView = new QTableView (this);
    historyView->setModel (historyModel);
    historyView->setSelectionBehavior (QAbstractItemView::SelectRows);
    historyView->setSelectionMode (QAbstractItemView::SingleSelection);
    historyView->setEditTriggers (QAbstractItemView::NoEditTriggers);
    historyView->verticalHeader()->setVisible (false);
    historyView->verticalHeader()->setDefaultSectionSize (20);
    historyView->setShowGrid (false);
    historyView->setWordWrap (false);
    historyView->setTextElideMode (Qt::ElideRight);
    historyView->setAlternatingRowColors (true);
    // The model has to be set by now: the modes for single columns below address header sections
    // that exist only once the model supplies its four columns.
    auto* header = historyView->horizontalHeader();
    // The value and owner columns are as wide as their texts; the parameter
    // names take what is left (and elide first).
    header->setSectionResizeMode (QHeaderView::Interactive);
    header->setSectionResizeMode (1, QHeaderView::Stretch);
    header->setSectionResizeMode (2, QHeaderView::ResizeToContents);
    header->setSectionResizeMode (3, QHeaderView::ResizeToContents);
    historyView->setColumnWidth (0, 32);

    scopeCombo = new QComboBox (this);
    // Each entry carries its scope number as data, and the rest of the code reads that rather than
    // the position in the list.
    scopeCombo->addItem ("Plugin", scopePlugin);
    scopeCombo->addItem ("Audio", scopeAudio);
    scopeCombo->addItem ("Video", scopeVideo);
    bankSpin = new QSpinBox (this);
    presetSpin = new QSpinBox (this);
    // Zero is not offered for bank or preset, because a mapping with 0 there counts for every bank
    // or preset.
    bankSpin->setRange (1, 8);
    presetSpin->setRange (1, 8);
    statusLabel = new QLabel (this);
    saveButton = new QPushButton ("Save As Preset", this);
    holdButton = new QPushButton ("Hold", this);
    holdButton->setCheckable (true);
    clearButton = new QPushButton ("Clear History", this);
    refreshButton = new QPushButton ("Refresh", this);

    auto* layout = new QVBoxLayout (this);
    auto* saveRow = new QHBoxLayout();
    saveRow->addWidget (new QLabel ("Scope", this));
    saveRow->addWidget (scopeCombo);
    saveRow->addWidget (new QLabel ("Bank", this));
    saveRow->addWidget (bankSpin);
    saveRow->addWidget (new QLabel ("Preset", this));
    saveRow->addWidget (presetSpin);
    saveRow->addWidget (saveButton);
    saveRow->addStretch (1);
    auto* slotRow = new QHBoxLayout();
    slotRow->addWidget (new QLabel ("Slots", this));
    for (size_t i = 0; i < slotChecks.size(); ++i)
    {
        slotChecks[i] = new QCheckBox (QString::number ((int) i + 1), this);
        slotRow->addWidget (slotChecks[i]);
    }
    slotRow->addStretch (1);
    auto* historyRow = new QHBoxLayout();
    historyRow->addWidget (holdButton);
    historyRow->addWidget (clearButton);
    historyRow->addWidget (refreshButton);
    historyRow->addStretch (1);
    layout->addLayout (saveRow);
    layout->addLayout (slotRow);
    layout->addWidget (statusLabel);
    layout->addWidget (historyView, 1);
    layout->addLayout (historyRow);

    for (auto* check : slotChecks)
        connect (check, &QCheckBox::toggled, this, [this] { updateSaveEnabled(); persistSettings(); });
    // toggled also fires when the button is set from code, which is why refreshHistory blocks the
    // signal while it copies the tracker's hold state back.
    connect (holdButton, &QPushButton::toggled, this, [this] (bool held)
    {
        LastTouchedParameterTracker::getInstance().setHistoryHold (held);
        if (auto* controller = MidiControlController::getInstanceWithoutCreating())
            controller->requestUiRefresh();
        refreshHistory();
    });
    connect (clearButton, &QPushButton::clicked, this, [this]
    {
        // Both trackers are cleared, since the table is drawn from the two together.
        LastTouchedParameterTracker::getInstance().clearHistory();
        ObsFilterLastTouchedTracker::getInstance().clearHistory();
        if (auto* controller = MidiControlController::getInstanceWithoutCreating())
            controller->requestUiRefresh();
        statusLabel->setText ("Cleared last touched history");
        statusLabel->setToolTip ({});
        refreshHistory();
    });
    connect (refreshButton, &QPushButton::clicked, this, [this] { refreshHistory(); });
    connect (scopeCombo, qOverload<int> (&QComboBox::currentIndexChanged), this, [this] { persistSettings(); });
    for (auto* spin : { bankSpin, presetSpin })
        connect (spin, qOverload<int> (&QSpinBox::valueChanged), this, [this] { persistSettings(); });
    connect (saveButton, &QPushButton::clicked, this, [this] { saveAsPreset(); });
    updateSaveEnabled();

    // Without a controller at this point no listener is registered, and the table then follows
    // only the show event, the buttons and the static refresh calls.
    if (auto* controller = MidiControlController::getInstanceWithoutCreating())
    {
        // The QPointer becomes null when the widget is destroyed, so the listener never reaches a
        // dead widget.
        QPointer<MidiControlLastTouchedHelperDialog> self (this);
        listenedController = controller;
        viewListenerId = controller->addLastTouchedViewListener ([self]
        {
            if (self != nullptr)
                self->requestQueuedRefresh();
        });
    }

    // Runs after the signals are connected, which works because loadSettings blocks them while it
    // fills the controls.
    loadSettings();
    refreshHistory();
}

MidiControlLastTouchedHelperDialog::~MidiControlLastTouchedHelperDialog()
{
    // A widget that never became the dock must not clear the pointer to the one that did.
    if (dockInstance == this)
        dockInstance = nullptr;
    // The listener id means something only to the controller that issued it, so it is handed back
    // only if that same controller is still the current one.
    if (auto* controller = MidiControlController::getInstanceWithoutCreating();
        controller != nullptr && controller == listenedController && viewListenerId > 0)
        controller->removeLastTouchedViewListener (viewListenerId);
}

MidiControlLastTouchedHelperDialog* MidiControlLastTouchedHelperDialog::getInstance() noexcept { return dockInstance; }

void MidiControlLastTouchedHelperDialog::createDock()
{
    if (dockInstance != nullptr)
        return;
    auto* widget = new MidiControlLastTouchedHelperDialog();
    // Closing the widget deletes it. The destructor then clears dockInstance, and the next
    // openDock builds a new one.
    widget->setAttribute (Qt::WA_DeleteOnClose);
    // The pointer is stored only on success. After a failure the widget must not be touched again,
    // and dockInstance stays null, which openDock checks for.
    if (obsx::addDockOrDelete (dockId, dockTitle, widget))
    {
        dockInstance = widget;
        obsx::startAtContentSize (dockId);
    }
}

void MidiControlLastTouchedHelperDialog::removeDock()
{
    if (dockInstance != nullptr)
        obsx::removeDockAndContent (dockId, dockInstance);
}

void MidiControlLastTouchedHelperDialog::openDock()
{
    createDock();
    if (dockInstance == nullptr)
        return;
    // Refreshed here as well as in showEvent, because a dock that is already showing gets no show
    // event.
    dockInstance->refreshHistory();
    obsx::bringDockForward (dockInstance);
}

void MidiControlLastTouchedHelperDialog::refreshIfVisible()
{
    // A hidden dock can be skipped, as showEvent rebuilds the table when it comes back.
    if (dockInstance != nullptr && dockInstance->isVisible())
        dockInstance->refreshHistory();
}

bool MidiControlLastTouchedHelperDialog::isRestoreRequested()
{
    return GlobalSettings::isLastTouchedDockRestoreEnabled();
}

void MidiControlLastTouchedHelperDialog::restoreIfWanted()
{
    if (isRestoreRequested())
        createDock();
}

void MidiControlLastTouchedHelperDialog::requestQueuedRefresh()
{
    // A tick may report several changes; one refresh after it is enough.
    if (refreshQueued)
        return;
    // If three changes are reported in one tick, the first sets this flag and queues the call, the
    // other two return early, and the table is rebuilt once.
    refreshQueued = true;
    QPointer<MidiControlLastTouchedHelperDialog> self (this);
    QMetaObject::invokeMethod (this, [self]
    {
        if (self == nullptr)
            return;
        // Cleared before the refresh and also when the dock is hidden. If it stayed set, no later
        // change would queue a refresh again.
        self->refreshQueued = false;
        if (self->isVisible())
            self->refreshHistory();
    }, Qt::QueuedConnection);
}

//==============================================================================
void MidiControlLastTouchedHelperDialog::refreshHistory()
{
    // Index 0 holds plugin parameters, 1 audio and 2 video, in the same order as the titles below.
    std::vector<LastTouchedHistoryRow> sections[3];

    for (const auto& ref : LastTouchedParameterTracker::getInstance().getRecentHistory())
    {
        if (ref.parameter == nullptr)
            continue;
        LastTouchedHistoryRow row;
        row.name = ref.parameter->getName (100);
        if (row.name.isEmpty())
            row.name = "<unnamed parameter>";
        row.valueText = ref.parameter->getCurrentValueAsText();
        row.ownerSourceUuid = ref.owner;
        row.filterLabel = ref.filter.isNotEmpty() ? ref.filter : juce::String ("Unknown Filter");
        const auto pluginName = ref.processor != nullptr ? ref.processor->getName() : juce::String();
        // The plugin's name is added only when it differs from the filter's. A filter "Comp"
        // hosting "Reverb" reads "Comp -> Reverb", while a filter "Reverb" hosting "Reverb" stays
        // "Reverb".
        if (pluginName.isNotEmpty() && pluginName != ref.filter)
            row.filterLabel << " -> " << pluginName;
        row.sequence = ref.sequence;
        sections[0].push_back (row);
    }

    for (const auto& ref : ObsFilterLastTouchedTracker::getInstance().getRecentHistory())
    {
        if (ref.parameterName.isEmpty())
            continue;
        LastTouchedHistoryRow row;
        row.name = ref.parameterName;
        // Clamped to 0..1 and shown with four decimals: 0.5 reads "0.5000" and 1.2 reads "1.0000".
        row.valueText = juce::String (std::clamp (ref.value, 0.0, 1.0), 4);
        row.ownerSourceUuid = ref.sourceUuid;
        // Looked up at each refresh, so a renamed filter shows its current name. For a filter that
        // is gone the label is empty, and the owner column leaves that part out.
        row.filterLabel = currentNameOf (ref.filterUuid);
        row.sequence = ref.sequence;
        // The lane is a bit mask, 1 for audio and 2 for video. An entry with lane 3 is listed in
        // both sections, one with lane 0 in neither.
        if ((ref.lane & 1) != 0)
            sections[1].push_back (row);
        if ((ref.lane & 2) != 0)
            sections[2].push_back (row);
    }

    int total = 0;
    for (auto& rows : sections)
    {
        // Newest first; entries with equal sequence numbers keep the tracker's order.
        std::stable_sort (rows.begin(), rows.end(), [] (const auto& a, const auto& b) { return a.sequence > b.sequence; });
        // Each section takes a title row plus its entries, or plus one placeholder when empty.
        // Sections of 3, 0 and 2 entries need 4 + 2 + 3 = 9 rows.
        total += 1 + std::max<int> (1, (int) rows.size());
    }

    // Spans are held by the view and not by the model's items, so they are dropped separately
    // before the rows are rebuilt.
    historyView->clearSpans();
    historyModel->setRowCount (0);
    // All rows are made up front, and the loop below then fills them. The number of rows it places
    // has to agree with the total worked out above.
    historyModel->setRowCount (total);
    const char* titles[] = { "Plugin Parameters", "Audio Parameters", "Video Parameters" };
    int r = 0;
    // Places one full-width row at r and moves r on. The model takes ownership of the four items.
    auto placeSpanning = [&] (const QString& text, bool bold)
    {
        const auto items = spanningRow (text, bold);
        for (int c = 0; c < 4; ++c)
            historyModel->setItem (r, c, items[c]);
        historyView->setSpan (r, 0, 1, 4);
        ++r;
    };
    for (int s = 0; s < 3; ++s)
    {
        placeSpanning (titles[s], true);
        if (sections[s].empty())
            placeSpanning ("No entries yet", false);
        // Numbering starts again at 1 in each section.
        int n = 1;
        for (const auto& row : sections[s])
        {
            // A source that no longer exists keeps its row: with a filter called "Gate" the owner
            // column reads "<missing source> / Gate".
            auto owner = currentNameOf (row.ownerSourceUuid);
            if (owner.isEmpty())
                owner = "<missing source>";
            if (row.filterLabel.isNotEmpty())
                owner << " / " << row.filterLabel;
            const QString texts[] = { QString::number (n++), qt (row.name), qt (row.valueText), qt (owner) };
            for (int c = 0; c < 4; ++c)
            {
                auto* item = new QStandardItem (texts[c]);
                item->setFlags (item->flags() & ~Qt::ItemIsEditable);
                historyModel->setItem (r, c, item);
            }
            ++r;
        }
    }

    // Unblocked, a changed hold state would fire toggled, whose handler calls refreshHistory
    // again. The earlier blocking state is put back instead of simply unblocking.
    const bool blocked = holdButton->blockSignals (true);
    holdButton->setChecked (LastTouchedParameterTracker::getInstance().isHistoryHeld());
    holdButton->blockSignals (blocked);
}

void MidiControlLastTouchedHelperDialog::loadSettings()
{
    // Every control is silenced while loading. Otherwise changing the scope first would run
    // persistSettings, which would store the still empty slot ticks before the saved slots are
    // read below.
    std::vector<QObject*> widgets { scopeCombo, bankSpin, presetSpin };
    for (auto* check : slotChecks)
        widgets.push_back (check);
    std::vector<bool> wasBlocked;
    for (auto* w : widgets)
        wasBlocked.push_back (w->blockSignals (true));

    // A stored scope that is not in the list falls back to the plugin scope.
    int index = scopeCombo->findData (GlobalSettings::getSavePresetScope());
    if (index < 0)
        index = scopeCombo->findData (scopePlugin);
    scopeCombo->setCurrentIndex (std::max (index, 0));

    auto slots = GlobalSettings::getSavePresetSlots();
    // An empty stored list ticks all eight slots, so a dock closed with none ticked does not come
    // back with saving disabled.
    if (slots.empty())
        slots = { 1, 2, 3, 4, 5, 6, 7, 8 };
    for (size_t i = 0; i < slotChecks.size(); ++i)
        slotChecks[i]->setChecked (std::find (slots.begin(), slots.end(), (int) i + 1) != slots.end());

    // The position after the last save, so that saving page after page needs no typing.
    const int b = GlobalSettings::getSavePresetBank(), p = GlobalSettings::getSavePresetPreset();
    // After a save to bank 2, preset 3 this gives bank 2, preset 4; after 2/8 it gives 3/1, and
    // after 8/8 it wraps to 1/1. If either stored number is invalid, both start at 1.
    int bank = 1, preset = 1;
    if (isValidContextValue (b) && isValidContextValue (p))
    {
        bank = b;
        preset = p + 1;
        if (p == 8)
        {
            preset = 1;
            bank = b == 8 ? 1 : b + 1;
        }
    }
    bankSpin->setValue (bank);
    presetSpin->setValue (preset);

    for (size_t i = 0; i < widgets.size(); ++i)
        widgets[i]->blockSignals (wasBlocked[i]);
    // The ticks were set with their signals blocked, so the save button has to be brought up to
    // date by hand.
    updateSaveEnabled();
}

// Leaves out bank and preset on purpose: the stored pair stands for the last successful save, and
// loadSettings steps on from it. Storing the spin box values here would make the next load skip a
// position.
void MidiControlLastTouchedHelperDialog::persistSettings()
{
    GlobalSettings::setSavePresetScope (scopeCombo->currentData().toInt());
    GlobalSettings::setSavePresetSlots (selectedSlots());
}

// Returns the ticked slots in ascending order, counted from 1 as on the labels. The trackers and
// tokens count from 0, so saveAsPreset subtracts one.
std::vector<int> MidiControlLastTouchedHelperDialog::selectedSlots() const
{
    std::vector<int> slots;
    for (size_t i = 0; i < slotChecks.size(); ++i)
        if (slotChecks[i]->isChecked())
            slots.push_back ((int) i + 1);
    return slots;
}

void MidiControlLastTouchedHelperDialog::updateSaveEnabled()
{
    saveButton->setEnabled (! selectedSlots().empty());
}

// A widget that is hidden but still has a parent, such as a dock behind another tab, counts as
// wanted. The flag turns false only when the widget is hidden and has no parent.
void MidiControlLastTouchedHelperDialog::persistRestoreFlag()
{
    GlobalSettings::setLastTouchedDockRestoreEnabled (isVisible() || parentWidget() != nullptr);
}

// Catches up on the changes that were skipped while the dock was hidden.
void MidiControlLastTouchedHelperDialog::showEvent (QShowEvent* event)
{
    QWidget::showEvent (event);
    persistRestoreFlag();
    refreshHistory();
}

void MidiControlLastTouchedHelperDialog::hideEvent (QHideEvent* event)
{
    QWidget::hideEvent (event);
    persistRestoreFlag();
}

//==============================================================================
bool MidiControlLastTouchedHelperDialog::resolveSlotTarget (int scope, int slotIndex, LastTouchedSlotTarget& target,
                                                            juce::String& error)
{
    // Fills the target for a slot counted from 0, or returns false with the reason in error. After
    // a failure the target may be partly filled, so the caller must not use it.
    target = {};
    error.clear();
    if (! isValidSlotIndex (slotIndex))
    {
        error = "slot out of range";
        return false;
    }

    if (scope == scopeAudio || scope == scopeVideo)
    {
        TouchedFilterParameterRef ref;
        auto& tracker = ObsFilterLastTouchedTracker::getInstance();
        if (! (scope == scopeAudio ? tracker.resolveAudioSlot (slotIndex, ref) : tracker.resolveVideoSlot (slotIndex, ref)))
        {
            error = "no OBS filter entry at selected slot";
            return false;
        }
        if (ref.sourceUuid.isEmpty() || ref.filterUuid.isEmpty() || ref.parameterName.isEmpty())
        {
            error = "OBS filter entry is missing source/filter/parameter";
            return false;
        }
        target.targetUuid = ref.sourceUuid;
        // Looking up the current names also checks that the source and the filter still exist; an
        // empty name fails the slot.
        target.targetName = currentNameOf (ref.sourceUuid);
        if (target.targetName.isEmpty())
        {
            error = "owner source is unavailable";
            return false;
        }
        target.targetLayerToken = makeEffectParmFilterToken (ref.filterUuid);
        target.targetLayerName = currentNameOf (ref.filterUuid);
        if (target.targetLayerName.isEmpty())
        {
            error = "filter is unavailable";
            return false;
        }
        // For OBS filters the parameter's name serves both as its token and as the text shown.
        target.targetParameterToken = target.targetParameterName = ref.parameterName;
        return true;
    }

    // Any scope other than audio or video is handled as a plugin slot.
    TouchedParameterRef ref;
    if (! LastTouchedParameterTracker::getInstance().resolvePluginSlot (slotIndex, ref))
    {
        error = "no plugin entry at selected slot";
        return false;
    }
    if (ref.owner.isEmpty() || ref.filter.isEmpty() || ref.index < 0)
    {
        error = "plugin entry is missing owner/filter/index";
        return false;
    }

    // A plugin entry knows its filter only by name, so the identifier is found through the owner
    // source. Both lookups return references, and each is released here.
    juce::String filterUuid, ownerName;
    if (obs_source_t* owner = obsx::getSourceByIdentifier (ref.owner))
    {
        ownerName = obsx::textFromObs (obs_source_get_name (owner));
        if (obs_source_t* filter = obs_source_get_filter_by_name (owner, ref.filter.toRawUTF8()))
        {
            filterUuid = obsx::getSourceIdentifier (filter);
            obs_source_release (filter);
        }
        obs_source_release (owner);
    }
    // Covers a missing owner as well as a filter name that is not found on it, since both leave
    // the identifier empty.
    if (filterUuid.isEmpty())
    {
        error = "plugin filter could not be resolved on source";
        return false;
    }
    // Plugin parameters are addressed by index and not by name: index 5 gives
    // "effect_parm_index:5".
    const auto indexToken = "effect_parm_index:" + juce::String (ref.index);
    target.targetUuid = ref.owner;
    target.targetName = ownerName;
    if (target.targetName.isEmpty())
    {
        error = "owner source is unavailable";
        return false;
    }
    target.targetLayerToken = makeEffectParmFilterToken (filterUuid);
    target.targetLayerName = ref.filter;
    target.targetParameterToken = indexToken;
    // The index token also stands in as the name when the parameter object is no longer there.
    target.targetParameterName = ref.parameter != nullptr ? ref.parameter->getName (128).trim() : indexToken;
    return true;
}

void MidiControlLastTouchedHelperDialog::saveAsPreset()
{
    auto* controller = MidiControlController::getInstanceWithoutCreating();
    if (controller == nullptr)
    {
        statusLabel->setText ("Save failed: controller unavailable");
        return;
    }
    const auto slots = selectedSlots();
    if (slots.empty())
    {
        statusLabel->setText ("Select at least one slot");
        updateSaveEnabled();
        return;
    }

    const int scope = scopeCombo->currentData().toInt();
    const int bank = bankSpin->value(), preset = presetSpin->value();
    const int activeBank = controller->getActiveBank(), activePreset = controller->getActivePreset();
    // This is a working copy. The controller's mappings stay as they are until setMappings accepts
    // the extended list.
    auto list = controller->getMappings();

    std::vector<MidiControlMapping> created;
    juce::StringArray reasons;
    for (const int n : slots)
    {
        // Slot 3 on screen is index 2 for the tracker and the tokens.
        const int i = n - 1;
        LastTouchedSlotTarget target;
        juce::String error;
        if (! resolveSlotTarget (scope, i, target, error))
        {
            reasons.add ("slot " + juce::String (n) + ": " + error);
            continue;
        }
        // One slot can match several templates and yield a mapping for each. An unchanged size
        // afterwards means that none matched.
        const auto before = created.size();
        for (const auto& m : list)
        {
            if (! isTemplateForSlot (m, scope, i, activeBank, activePreset))
                continue;
            // The copy keeps the template's input side, such as device, channel and message type,
            // and replaces the target, bank and preset. It needs an id of its own because the
            // template stays in the list beside it.
            auto fixed = m;
            fixed.mappingId = createMappingId();
            fixed.actionType = actionEffectParm;
            fixed.targetUuid = target.targetUuid;
            fixed.targetName = target.targetName;
            fixed.targetLayerToken = target.targetLayerToken;
            fixed.targetLayerName = target.targetLayerName;
            fixed.targetParameterToken = target.targetParameterToken;
            fixed.targetParameterName = target.targetParameterName;
            fixed.bank = bank;
            fixed.preset = preset;
            created.push_back (fixed);
        }
        if (created.size() == before)
            reasons.add ("slot " + juce::String (n) + ": no active template mapping found");
    }
    // The reasons behind "skipped" are there for whoever wants them.
    statusLabel->setToolTip (qt (reasons.joinIntoString ("\n")));

    // Returns before any settings are stored, so a save that made nothing does not move the
    // remembered position on.
    if (created.empty())
    {
        juce::String text ("Saved 0 mappings");
        if (! reasons.isEmpty())
            text << " (" << reasons.size() << " skipped)";
        statusLabel->setText (qt (text));
        return;
    }

    int collisions = 0;
    for (const auto& fresh : created)
    {
        // Compared with the list before the new mappings are added, so they are not counted
        // against each other. Only enabled mappings with exactly this bank and preset count; one
        // with bank 0 does not. A collision is reported but does not stop the save.
        const bool collides = std::any_of (list.begin(), list.end(), [&] (const MidiControlMapping& m)
        {
            return m.enabled && m.bank == bank && m.preset == preset && m.inputDeviceName == fresh.inputDeviceName
                   && m.messageType == fresh.messageType && m.channel == fresh.channel && m.data1 == fresh.data1;
        });
        collisions += collides ? 1 : 0;
    }

    list.insert (list.end(), created.begin(), created.end());
    juce::String error;
    // The list is checked before the controller sees it, and error comes from whichever step
    // failed. Either failure drops the whole batch and leaves the stored settings alone.
    if (! validateMappings (list, error) || ! controller->setMappings (list, error))
    {
        statusLabel->setText (qt ("Save failed: " + error));
        return;
    }
    controller->requestUiRefresh();
    MidiControlDialog::requestRefresh();
    // Stored only after the controller has accepted the list. The bank and preset saved here are
    // the pair from which loadSettings works out the next position.
    GlobalSettings::setSavePresetScope (scope);
    GlobalSettings::setSavePresetSlots (slots);
    GlobalSettings::setSavePresetBank (bank);
    GlobalSettings::setSavePresetPreset (preset);

    // With three mappings made, one slot skipped and two collisions, this reads "Saved 3
    // mapping(s), skipped 1, warning: 2 destination signature collision(s)".
    juce::String text ("Saved " + juce::String ((int) created.size()) + " mapping(s)");
    if (! reasons.isEmpty())
        text << ", skipped " << reasons.size();
    if (collisions > 0)
        text << ", warning: " << collisions << " destination signature collision(s)";
    statusLabel->setText (qt (text));
}
} // namespace zel
