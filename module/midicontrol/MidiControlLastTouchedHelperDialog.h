#pragma once

#include "module/midicontrol/MidiControlMapping.h"

#include <QWidget>

#include <array>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QStandardItemModel;
class QTableView;

namespace zel
{
class MidiControlController;

// The six target fields of an Effect Parm mapping, as a slot resolved them.
struct LastTouchedSlotTarget
{
    juce::String targetUuid, targetName, targetLayerToken, targetLayerName, targetParameterToken, targetParameterName;
};

// The OBS dock "MIDI Control Last Touched": the hosted plug-in parameters and
// the OBS filter properties the two last-touched trackers remember, numbered
// from 1 per section as the Last Touched slots address them; the history's
// hold and clear; and "Save As Preset", which turns the active Last Touched
// templates of the ticked slots into fixed Effect Parm mappings for a bank and
// preset. At most one exists; it stores whether it should come back at the
// next start ("global.midi_control.docks.last_touched.restore").
//
// Threading contract: Qt main thread only. The controller's view listener
// posts one coalesced queued refresh guarded by the widget's lifetime; the
// trackers take their own locks. The dock frame OBS shows it in owns the
// widget; removeDock deletes the widget at once (no deferred deletion may run
// module code after the module is gone) and then the frame.
class MidiControlLastTouchedHelperDialog final : public QWidget
{
public:
    static constexpr const char* dockId = "mirovane_midiobs_last_touched_dock";
    static constexpr const char* dockTitle = "MIDI Control Last Touched";
    static constexpr int scopePlugin = 0, scopeAudio = 1, scopeVideo = 2;

    explicit MidiControlLastTouchedHelperDialog (QWidget* parent = nullptr);
    ~MidiControlLastTouchedHelperDialog() override;

    static void createDock();
    static void removeDock();
    // The MIDI control window's "Open Last Touched".
    static void openDock();
    static void refreshIfVisible();
    static bool isRestoreRequested();
    static MidiControlLastTouchedHelperDialog* getInstance() noexcept;
    // At the module's load (before OBS restores its window layout): builds
    // the dock when the user left it open.
    static void restoreIfWanted();

    // What a Last Touched slot (index 0..7) of the scope acts on now; false
    // with the reason otherwise.
    static bool resolveSlotTarget (int scope, int slotIndex, LastTouchedSlotTarget& target, juce::String& error);

    void refreshHistory();
    void saveAsPreset();
    std::vector<int> selectedSlots() const;

    QStandardItemModel* getHistoryModel() const noexcept { return historyModel; }
    QTableView* getHistoryView() const noexcept { return historyView; }
    QComboBox* getScopeCombo() const noexcept { return scopeCombo; }
    QSpinBox* getBankSpin() const noexcept { return bankSpin; }
    QSpinBox* getPresetSpin() const noexcept { return presetSpin; }
    QCheckBox* getSlotCheck (int slot) const noexcept { return slotChecks[(size_t) (slot - 1)]; }   // 1..8
    QLabel* getStatusLabel() const noexcept { return statusLabel; }
    QPushButton* getSaveButton() const noexcept { return saveButton; }
    QPushButton* getHoldButton() const noexcept { return holdButton; }
    QPushButton* getClearButton() const noexcept { return clearButton; }

protected:
    void showEvent (QShowEvent* event) override;
    void hideEvent (QHideEvent* event) override;

private:
    void loadSettings();
    void persistSettings();
    void persistRestoreFlag();
    void updateSaveEnabled();
    void requestQueuedRefresh();

    QTableView* historyView = nullptr;
    QStandardItemModel* historyModel = nullptr;
    QComboBox* scopeCombo = nullptr;
    QSpinBox* bankSpin = nullptr;
    QSpinBox* presetSpin = nullptr;
    std::array<QCheckBox*, 8> slotChecks {};
    QLabel* statusLabel = nullptr;
    QPushButton* saveButton = nullptr;
    QPushButton* holdButton = nullptr;
    QPushButton* clearButton = nullptr;
    QPushButton* refreshButton = nullptr;

    // The controller the view listener was added to (it may be gone first).
    MidiControlController* listenedController = nullptr;
    int viewListenerId = 0;
    bool refreshQueued = false;
};
} // namespace zel
