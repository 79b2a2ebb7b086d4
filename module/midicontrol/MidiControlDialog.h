#pragma once

#include "module/midicontrol/MidiControlController.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <QDialog>
#include <QPointer>

#include <memory>

class QCheckBox;
class QLabel;
class QModelIndex;
class QScrollArea;
class QSpinBox;
class QTableView;
class QTableWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace zel
{
class MidiControlMappingsTableModel;

// The one window in which the user sets up MIDI control: the devices the
// controller listens to and answers on, its options, the mappings table (the
// controller's model), learn, saving and loading mapping files, and the MIDI
// monitor. Non-modal; at most one exists (showMidiControlDialog).
//
// Threading contract: Qt main thread only. The controller's listeners only
// post queued calls to the dialog, so they never touch it from the
// controller's notifying call. The dialog does not own the controller or its
// model; it holds the model weakly and detaches from it before it goes.
class MidiControlDialog final : public QDialog
{
    Q_OBJECT

public:
    static constexpr int monitorRowLimit = 512;
    static constexpr juce::int64 maxMappingsFileBytes = juce::int64 (16) << 20;

    explicit MidiControlDialog (QWidget* parent);
    ~MidiControlDialog() override;

    // Coalesces any number of requests into one refresh on the next event-loop pass.
    static void requestRefresh();
    static MidiControlDialog* getInstance() noexcept;
    static constexpr const char* defaultMappingsFileName = "mirovane-midi-to-obs-mappings.json";
    static juce::File defaultMappingsFile();
    // Where Save and Load Mappings start: the file last saved or loaded (in
    // this run of OBS), else the default name in fileChooserStartFolder.
    static juce::File mappingsChooserStart();

    // The commands behind the choosers (the chooser results call them).
    void saveMappingsTo (const juce::File& file);
    void loadMappingsFrom (const juce::File& file);
    void pollMonitorEvents();

    QLabel* getStatusLabel() const noexcept { return statusLabel; }
    QTableView* getMappingsTable() const noexcept { return mappingsTable; }
    QTableWidget* getMonitorTable() const noexcept { return monitorTable; }

protected:
    void keyPressEvent (QKeyEvent* event) override;
    void showEvent (QShowEvent* event) override;
    void hideEvent (QHideEvent* event) override;
    void changeEvent (QEvent* event) override;
    void done (int result) override;

private:
    void buildUi();
    void buildOptions (QVBoxLayout* layout);
    void buildMonitor (QVBoxLayout* layout);
    void setUpMappingsTable();
    void refreshFromController();
    void rebuildDeviceLists();
    void applyDeviceSelection();
    void refreshMappingsTable();
    void refreshActiveContextLabel();
    void onActiveContextChanged (int bank, int preset);
    void onLearnStateChanged (const MidiControlLearnState& state);
    void onMappingsTableClicked (const QModelIndex& index);
    bool isValidMappingRow (int row) const;
    void addNewMapping();
    void cloneSelectedMapping();
    void removeSelectedMappings();
    void saveMappingsToFile();
    void loadMappingsFromFile();
    void openLastTouchedDock();
    void updateMonitorPolling();
    void setStatus (const juce::String& text);
    juce::String describeError (const juce::String& error) const;
    static bool cancelLearnIfActive();

    QVBoxLayout* mainLayout = nullptr;
    QLabel* statusLabel = nullptr;
    QLabel* activeContextLabel = nullptr;
    QCheckBox* disableAutoSyncCheckBox = nullptr;
    QCheckBox* delayedOutputCheckBox = nullptr;
    QCheckBox* matchByNameCheckBox = nullptr;
    QCheckBox* lastTouchedCheckBox = nullptr;
    QSpinBox* delayedOutputIdleSpinBox = nullptr;
    QScrollArea* inputsScrollArea = nullptr;
    QWidget* inputsContainer = nullptr;
    QVBoxLayout* inputsLayout = nullptr;
    QScrollArea* outputsScrollArea = nullptr;
    QWidget* outputsContainer = nullptr;
    QVBoxLayout* outputsLayout = nullptr;
    QTableView* mappingsTable = nullptr;
    QToolButton* monitorToggleButton = nullptr;
    QWidget* monitorPane = nullptr;
    QToolButton* monitorPauseButton = nullptr;
    QCheckBox* monitorAutoScrollCheckBox = nullptr;
    QTableWidget* monitorTable = nullptr;
    QTimer* monitorTimer = nullptr;
    QPointer<MidiControlMappingsTableModel> mappingsModel;
    std::unique_ptr<juce::FileChooser> fileChooser;
    static juce::File lastMappingsFile;
    int lastLearnCounter = 0;
    int learnListenerId = 0;
    int activeContextListenerId = 0;
    bool updatingUi = false;
    bool closing = false;
    bool refreshPending = false;
    bool learnPromptShown = false;   // the status line asks for a MIDI message to learn
};

// The Tools-menu entry's action: builds the dialog (parented to OBS's main
// window, deleted on close) or shows, raises and activates the open one.
void showMidiControlDialog();
// Deletes the open dialog now: at OBS's exit, scripting shut-down and unload,
// no event loop may be left to run a deferred deletion.
void closeMidiControlDialog();
} // namespace zel
