#pragma once

#include <QWidget>

class QLabel;
class QSpinBox;

namespace zel
{
// The small OBS dock showing the MIDI controller's active bank and preset,
// with two spin boxes to change them. At most one exists; it follows the
// controller through an active-context listener of its own (the controller
// does not know the dock), and stores whether it should come back at the
// next start ("global.midi_control.docks.active_context.restore").
//
// Threading contract: Qt main thread only. The listener posts a queued call
// guarded by the widget's lifetime. The dock frame OBS shows it in owns the
// widget; removeDock deletes the widget at once (no deferred deletion may
// run module code after the module is gone) and then the frame.
class MidiControlActiveContextDock final : public QWidget
{
    Q_OBJECT

public:
    static constexpr const char* dockId = "mirovane_midiobs_active_context_dock";
    static constexpr const char* dockTitle = "MIDI Control Active Bank/Preset";

    explicit MidiControlActiveContextDock (QWidget* parent = nullptr);
    ~MidiControlActiveContextDock() override;

    static void createDock();
    static void removeDock();
    static void refreshActive();
    static void showDock();
    static MidiControlActiveContextDock* getInstance() noexcept;

    // At the module's load (before OBS restores its window layout): builds
    // the dock when the user left it open.
    static void restoreIfWanted();

    QLabel* getContextLabel() const noexcept { return contextLabel; }
    QSpinBox* getBankSpinBox() const noexcept { return bankSpinBox; }
    QSpinBox* getPresetSpinBox() const noexcept { return presetSpinBox; }

    void refreshFromController();

protected:
    void showEvent (QShowEvent* event) override;
    void hideEvent (QHideEvent* event) override;

private:
    void storeRestoreSetting();

    QLabel* contextLabel = nullptr;
    QSpinBox* bankSpinBox = nullptr;
    QSpinBox* presetSpinBox = nullptr;
    bool updating = false;
    int contextListenerId = 0;
};
} // namespace zel
