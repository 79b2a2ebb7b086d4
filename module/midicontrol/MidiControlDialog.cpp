/*
 * Builds and runs the Qt window in which an OBS user picks MIDI devices, edits mappings, saves or
 * loads them as files and watches MIDI traffic. The controller singleton holds the settings and
 * supplies the mappings model; the dialog writes user changes to it and then redraws from it.
 * Controller listeners post their news through queued calls, so the widgets are touched in the
 * dialog's own event loop. Two flags are shared by most methods: updatingUi marks changes made by
 * code, so they are not written back as user input, and closing stops refreshes and commands once
 * the window is going away. Monitor capture and its poll timer run only while the monitor can be
 * seen and is not paused.
 */
#include "module/midicontrol/MidiControlDialog.h"

#include "module/core/FileChooserFolder.h"
#include "module/midicontrol/MidiControlActiveContextDock.h"
#include "module/midicontrol/MidiControlLastTouchedHelperDialog.h"
#include "module/midicontrol/MidiControlMappingJson.h"
#include "module/midicontrol/MidiControlMappingsItemDelegate.h"
#include "module/midicontrol/MidiControlMappingsTableModel.h"
#include "module/midicontrol/MidiControlMonitorText.h"
#include "module/midicontrol/MidiControlTargetLists.h"
#include "module/midicontrol/MidiControlValidation.h"
#include "saferead/SafeText.h"

#include <obs-frontend-api.h>
#include <obs.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QStyle>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace zel
{
namespace
{
    // The dialog constructed last, however it was made. requestRefresh goes through this pointer,
    // while showMidiControlDialog tracks its own window in openDialog, which turns null by itself
    // when that window is deleted.
    MidiControlDialog* dialogInstance = nullptr;
    QPointer<MidiControlDialog> openDialog;   // the Tools-menu entry's window

    // Both directions go through UTF-8, so a device name with non-ASCII characters survives the
    // round trip: rebuildDeviceLists puts it on a checkbox and applyDeviceSelection reads it back
    // from there as the device's name.
    QString qt (const juce::String& s) { return QString::fromUtf8 (s.toRawUTF8()); }
    juce::String juceText (const QString& s) { return juce::String::fromUTF8 (s.toUtf8().constData()); }

    QLabel* boldLabel (const char* text, QWidget* parent)
    {
        auto* label = new QLabel (text, parent);
        label->setStyleSheet ("font-weight: bold;");
        return label;
    }

    // takeAt hands each item to the caller, so the item has to be deleted here. A stretch item has
    // no widget, hence the check.
    void clearLayout (QVBoxLayout* layout)
    {
        while (auto* item = layout->takeAt (0))
        {
            // Deletion waits for the event loop, so a checkbox whose signal is still being handled
            // is not destroyed underneath its own handler.
            if (auto* widget = item->widget())
                widget->deleteLater();
            delete item;
        }
    }
} // namespace

// The widgets must exist before the listeners are registered and before the first refresh, since
// both end in code that writes to them.
MidiControlDialog::MidiControlDialog (QWidget* parent) : QDialog (parent)
{
    dialogInstance = this;
    setWindowTitle ("Mirovane MIDI Control");
    resize (1320, 700);
    buildUi();

    if (auto* controller = MidiControlController::getInstance())
    {
        // Takes the current counter as the baseline, so a learn that finished before this window
        // opened is not announced as a new result by onLearnStateChanged.
        lastLearnCounter = controller->getLearnState().learnCounter;
        // The listeners hold a QPointer instead of this, and test it twice: once when the
        // controller calls, and again when the queued call runs, as the dialog may be deleted
        // between the two.
        QPointer<MidiControlDialog> self (this);
        learnListenerId = controller->addLearnStateListener ([self] (const MidiControlLearnState& state)
        {
            if (self != nullptr)
                QMetaObject::invokeMethod (self.data(), [self, state] { if (self != nullptr) self->onLearnStateChanged (state); },
                                           Qt::QueuedConnection);
        });
        activeContextListenerId = controller->addActiveContextListener ([self] (int bank, int preset)
        {
            if (self != nullptr)
                QMetaObject::invokeMethod (self.data(), [self, bank, preset] { if (self != nullptr) self->onActiveContextChanged (bank, preset); },
                                           Qt::QueuedConnection);
        });
    }
    refreshFromController();
}

// Teardown order matters: closing is set first so that every refresh reached from here returns
// early, then capture, learn and file chooser are ended, then the model is detached, and the
// listeners are removed last.
MidiControlDialog::~MidiControlDialog()
{
    closing = true;
    // With closing already true this can only switch capture off and stop the timer.
    updateMonitorPolling();
    updatingUi = true;
    cancelLearnIfActive();
    fileChooser.reset();
    // Another dialog may have been constructed since and have taken over the pointer; its entry
    // must be left alone.
    if (dialogInstance == this)
        dialogInstance = nullptr;

    // The connections to this dialog are cut before the model is taken away, so that detaching it
    // cannot call back into a half-destroyed object. The model itself is not deleted here, because
    // it was obtained from the controller.
    if (mappingsTable != nullptr)
    {
        if (auto* selection = mappingsTable->selectionModel())
            selection->disconnect (this);
        mappingsTable->disconnect (this);
        mappingsTable->setModel (nullptr);
    }
    if (mappingsModel != nullptr)
        mappingsModel->disconnect (this);
    mappingsModel = nullptr;

    // Asks for the controller without creating it, since a teardown must not bring a new one to
    // life just to remove listeners from it. Ids of zero or below count as never registered.
    if (auto* controller = MidiControlController::getInstanceWithoutCreating())
    {
        if (learnListenerId > 0)
            controller->removeLearnStateListener (learnListenerId);
        if (activeContextListenerId > 0)
            controller->removeActiveContextListener (activeContextListenerId);
    }
}

// Null while no dialog exists, so callers have to check.
MidiControlDialog* MidiControlDialog::getInstance() noexcept { return dialogInstance; }

juce::File MidiControlDialog::defaultMappingsFile()
{
    return fileChooserStartFolder ({}).getChildFile (defaultMappingsFileName);
}

// Static, so the choice outlives the dialog and the next window starts its chooser there. It is
// set only after a save or load has succeeded.
juce::File MidiControlDialog::lastMappingsFile;

// The file last saved or loaded, where its folder still exists; otherwise the
// default name in the folder a chooser starts in.
juce::File MidiControlDialog::mappingsChooserStart()
{
    if (lastMappingsFile != juce::File() && lastMappingsFile.getParentDirectory().isDirectory())
        return lastMappingsFile;
    return fileChooserStartFolder (lastMappingsFile).getChildFile (defaultMappingsFileName);
}

//==============================================================================
void MidiControlDialog::buildUi()
{
    // The sections are added from top to bottom. setUpMappingsTable comes last because it needs
    // the table made here, and it gives the table its model only once the layout stands.
    mainLayout = new QVBoxLayout (this);

    auto* heading = new QLabel (this);
    heading->setStyleSheet ("font-weight: bold; font-size: 14px;");
    heading->setTextFormat (Qt::RichText);
    heading->setTextInteractionFlags (Qt::TextBrowserInteraction);
    heading->setOpenExternalLinks (true);
    heading->setText ("<a href=\"https://code.mirovane.com/\">Mirovane</a> MIDI Control");
    mainLayout->addWidget (heading);

    statusLabel = new QLabel ("Select MIDI inputs/outputs and create mappings.", this);
    mainLayout->addWidget (statusLabel);

    auto* contextRow = new QHBoxLayout();
    activeContextLabel = new QLabel ("Active Bank/Preset: unavailable", this);
    contextRow->addWidget (activeContextLabel);
    auto* openContext = new QPushButton ("Open", this);
    connect (openContext, &QPushButton::clicked, this, [] { MidiControlActiveContextDock::showDock(); });
    contextRow->addWidget (openContext);
    contextRow->addStretch (1);
    mainLayout->addLayout (contextRow);

    buildOptions (mainLayout);

    auto* splitter = new QSplitter (Qt::Vertical, this);
    auto* devicesPane = new QWidget (splitter);
    auto* devicesLayout = new QVBoxLayout (devicesPane);
    devicesLayout->setContentsMargins (0, 0, 0, 0);
    devicesLayout->setSpacing (0);
    auto* columns = new QHBoxLayout();
    // The last three parameters are references to pointers, so each call fills in the members for
    // one column. rebuildDeviceLists later adds the checkboxes to the layout stored this way.
    auto makeColumn = [&] (const char* title, QScrollArea*& area, QWidget*& container, QVBoxLayout*& layout)
    {
        auto* column = new QVBoxLayout();
        column->addWidget (boldLabel (title, devicesPane));
        area = new QScrollArea (devicesPane);
        area->setWidgetResizable (true);
        area->setMinimumHeight (60);
        container = new QWidget (area);
        layout = new QVBoxLayout (container);
        layout->setContentsMargins (4, 4, 4, 4);
        layout->setSpacing (4);
        area->setWidget (container);
        column->addWidget (area);
        columns->addLayout (column);
    };
    makeColumn ("MIDI inputs", inputsScrollArea, inputsContainer, inputsLayout);
    makeColumn ("MIDI outputs", outputsScrollArea, outputsContainer, outputsLayout);
    devicesLayout->addLayout (columns);

    auto* mappingsPane = new QWidget (splitter);
    auto* mappingsLayout = new QVBoxLayout (mappingsPane);
    mappingsLayout->setContentsMargins (0, 0, 0, 0);
    mappingsLayout->setSpacing (4);
    mappingsLayout->addWidget (boldLabel ("Mappings", mappingsPane));
    mappingsTable = new QTableView (mappingsPane);
    mappingsLayout->addWidget (mappingsTable, 1);
    // The table keeps room for a header, five rows and its scroll bar, also
    // with the monitor open: the device lists give way first.
    mappingsTable->setMinimumHeight (mappingsTable->horizontalHeader()->sizeHint().height()
                                     + 5 * mappingsTable->verticalHeader()->defaultSectionSize()
                                     + mappingsTable->style()->pixelMetric (QStyle::PM_ScrollBarExtent) + 2 * mappingsTable->frameWidth());

    splitter->addWidget (devicesPane);
    splitter->addWidget (mappingsPane);
    // Neither pane can be dragged away entirely. The stretch factors 0 and 1 send extra height to
    // the mappings, and the sizes 220 and 420 set the starting proportion, about one third to two
    // thirds, which the splitter fits to the height it really has.
    splitter->setChildrenCollapsible (false);
    splitter->setStretchFactor (0, 0);
    splitter->setStretchFactor (1, 1);
    splitter->setSizes ({ 220, 420 });
    mainLayout->addWidget (splitter, 1);

    buildMonitor (mainLayout);

    auto* buttons = new QHBoxLayout();
    // Takes a pointer to a member function, so each button needs one line. The lambda copies the
    // pointer, because the connection outlives this call.
    auto button = [&] (const char* text, void (MidiControlDialog::*action)())
    {
        auto* b = new QPushButton (text, this);
        connect (b, &QPushButton::clicked, this, [this, action] { (this->*action)(); });
        buttons->addWidget (b);
    };
    button ("Add Mapping", &MidiControlDialog::addNewMapping);
    button ("Clone Selected", &MidiControlDialog::cloneSelectedMapping);
    button ("Remove Selected", &MidiControlDialog::removeSelectedMappings);
    button ("Save Mappings", &MidiControlDialog::saveMappingsToFile);
    button ("Load Mappings", &MidiControlDialog::loadMappingsFromFile);
    button ("Open Last Touched", &MidiControlDialog::openLastTouchedDock);
    buttons->addStretch (1);
    auto* close = new QPushButton ("Close", this);
    // The QWidget:: qualifier is needed because the local button is also named close and would
    // hide the method. Closing a visible QDialog goes through reject and so reaches done, where
    // the cleanup happens.
    connect (close, &QPushButton::clicked, this, [this] { QWidget::close(); });
    buttons->addWidget (close);
    mainLayout->addLayout (buttons);

    // Return must press no button.
    for (auto* b : findChildren<QPushButton*>())
    {
        // Push buttons in a QDialog are auto-default unless told otherwise. The loop runs after
        // the last button has been created, since findChildren sees only those that exist by now;
        // a push button added later would need the same treatment.
        b->setAutoDefault (false);
        b->setDefault (false);
    }

    setUpMappingsTable();
}

void MidiControlDialog::buildOptions (QVBoxLayout* layout)
{
    auto* row = new QHBoxLayout();
    matchByNameCheckBox = new QCheckBox ("Match by name", this);
    disableAutoSyncCheckBox = new QCheckBox ("Disable parameter auto-sync", this);
    delayedOutputCheckBox = new QCheckBox ("Delayed MIDI feedback output", this);
    delayedOutputIdleSpinBox = new QSpinBox (this);
    // A controller value outside this range is shown clamped. For example, 20 appears as 50, and
    // because refreshFromController sets updatingUi around the call, that 50 is not sent back to
    // the controller.
    delayedOutputIdleSpinBox->setRange (50, 5000);
    delayedOutputIdleSpinBox->setSingleStep (50);
    delayedOutputIdleSpinBox->setSuffix (" ms");
    // Set before the signal is connected below, so this placeholder never reaches the controller;
    // refreshFromController replaces it with the real value.
    delayedOutputIdleSpinBox->setValue (400);
    lastTouchedCheckBox = new QCheckBox ("Last touched parameter tracking", this);
    for (QWidget* w : { (QWidget*) matchByNameCheckBox, (QWidget*) disableAutoSyncCheckBox, (QWidget*) delayedOutputCheckBox,
                        (QWidget*) delayedOutputIdleSpinBox, (QWidget*) lastTouchedCheckBox })
        row->addWidget (w);
    row->addStretch (1);
    layout->addLayout (row);

    // Connects a checkbox to one controller setter. The setter is copied into the connection, and
    // it is skipped while updatingUi is set, otherwise loading the current settings into the boxes
    // would write them straight back.
    auto forward = [this] (QCheckBox* box, std::function<void (MidiControlController&, bool)> apply)
    {
        connect (box, &QCheckBox::toggled, this, [this, apply] (bool on)
        {
            if (updatingUi)
                return;
            if (auto* controller = MidiControlController::getInstance())
                apply (*controller, on);
        });
    };
    // The box is worded as a negative while the setter takes the positive, so a ticked box sends
    // false. refreshFromController inverts it the same way when reading.
    forward (disableAutoSyncCheckBox, [] (MidiControlController& c, bool on) { c.setParameterAutoSyncEnabled (! on); });
    forward (delayedOutputCheckBox, [] (MidiControlController& c, bool on) { c.setDelayedOutputEnabled (on); });
    forward (matchByNameCheckBox, [] (MidiControlController& c, bool on) { c.setMatchByNameEnabled (on); });
    forward (lastTouchedCheckBox, [] (MidiControlController& c, bool on) { c.setLastTouchedEnabled (on); });
    connect (delayedOutputIdleSpinBox, qOverload<int> (&QSpinBox::valueChanged), this, [this] (int ms)
    {
        if (! updatingUi)
            if (auto* controller = MidiControlController::getInstance())
                controller->setDelayedOutputIdleMs (ms);
    });
}

void MidiControlDialog::buildMonitor (QVBoxLayout* layout)
{
    // The button is only a switch for the pane built below; the toggled handler further down keeps
    // arrow, visibility and polling in step.
    monitorToggleButton = new QToolButton (this);
    monitorToggleButton->setObjectName ("midiMonitorToggle");
    monitorToggleButton->setText ("Monitor");
    monitorToggleButton->setCheckable (true);
    monitorToggleButton->setArrowType (Qt::RightArrow);
    monitorToggleButton->setToolButtonStyle (Qt::ToolButtonTextBesideIcon);
    monitorToggleButton->setToolTip ("Expand or collapse monitor");
    layout->addWidget (monitorToggleButton, 0, Qt::AlignLeft);

    monitorPane = new QWidget (this);
    monitorPane->setObjectName ("midiMonitorPane");
    auto* paneLayout = new QVBoxLayout (monitorPane);
    paneLayout->setContentsMargins (0, 0, 0, 0);
    auto* tools = new QHBoxLayout();
    monitorPauseButton = new QToolButton (monitorPane);
    monitorPauseButton->setObjectName ("midiMonitorPause");
    monitorPauseButton->setCheckable (true);
    monitorPauseButton->setIcon (style()->standardIcon (QStyle::SP_MediaPause));
    monitorPauseButton->setToolTip ("Pause capture");
    monitorPauseButton->setAccessibleName ("Pause capture");
    auto* clear = new QToolButton (monitorPane);
    clear->setObjectName ("midiMonitorClear");
    clear->setIcon (style()->standardIcon (QStyle::SP_DialogResetButton));
    clear->setToolTip ("Clear monitor");
    clear->setAccessibleName ("Clear monitor");
    monitorAutoScrollCheckBox = new QCheckBox ("Auto-scroll", monitorPane);
    monitorAutoScrollCheckBox->setObjectName ("midiMonitorAutoScroll");
    monitorAutoScrollCheckBox->setChecked (true);
    tools->addWidget (monitorPauseButton);
    tools->addWidget (clear);
    tools->addWidget (monitorAutoScrollCheckBox);
    tools->addStretch (1);
    paneLayout->addLayout (tools);

    // Starts with no rows and five columns. pollMonitorEvents fills the cells in the order of
    // these headers, so a column added here has to be added there too.
    monitorTable = new QTableWidget (0, 5, monitorPane);
    monitorTable->setObjectName ("midiMonitorTable");
    monitorTable->setHorizontalHeaderLabels ({ "Time", "Label", "Device", "MIDI", "Dispatch" });
    monitorTable->setEditTriggers (QAbstractItemView::NoEditTriggers);
    monitorTable->setSelectionBehavior (QAbstractItemView::SelectRows);
    monitorTable->setAlternatingRowColors (true);
    monitorTable->setWordWrap (false);
    monitorTable->verticalHeader()->setVisible (false);
    monitorTable->horizontalHeader()->setSectionResizeMode (QHeaderView::Interactive);
    monitorTable->horizontalHeader()->setDefaultSectionSize (160);
    monitorTable->setMinimumHeight (120);
    monitorTable->setMaximumHeight (260);
    paneLayout->addWidget (monitorTable);
    layout->addWidget (monitorPane, 0);
    // Starts hidden to match the unchecked toggle button. Since the toggled signal is connected
    // only later, the two starting states have to be set to agree by hand.
    monitorPane->setVisible (false);

    monitorTimer = new QTimer (this);
    monitorTimer->setObjectName ("midiMonitorTimer");
    // Ten polls a second once running. The timer is not started here: updateMonitorPolling decides
    // that.
    monitorTimer->setInterval (100);
    connect (monitorTimer, &QTimer::timeout, this, [this] { pollMonitorEvents(); });

    connect (monitorToggleButton, &QToolButton::toggled, this, [this] (bool on)
    {
        monitorToggleButton->setArrowType (on ? Qt::DownArrow : Qt::RightArrow);
        monitorPane->setVisible (on);
        // The monitor opens below the table instead of squeezing it: the
        // window grows by the monitor's height where the screen has room.
        if (on && isVisible())
            if (const auto* screen = this->screen())
            {
                // room is negative when the window already reaches below the usable screen area,
                // hence the clamp to zero. With 140 pixels free and a pane that wants 220, the
                // window grows by 140 and the rest comes out of the splitter. Collapsing the
                // monitor does not shrink the window again.
                const int room = screen->availableGeometry().bottom() - frameGeometry().bottom();
                const int grow = std::min (monitorPane->sizeHint().height(), std::max (0, room));
                if (grow > 0)
                    resize (width(), height() + grow);
            }
        // Has to follow setVisible, because updateMonitorPolling looks at whether the pane is
        // visible.
        updateMonitorPolling();
    });
    connect (monitorPauseButton, &QToolButton::toggled, this, [this] (bool paused)
    {
        // Fetches what was captured up to this moment before updateMonitorPolling turns capture
        // off, so the table shows everything until the pause.
        if (paused)
            pollMonitorEvents();
        monitorPauseButton->setIcon (style()->standardIcon (paused ? QStyle::SP_MediaPlay : QStyle::SP_MediaPause));
        const QString tip = paused ? "Resume capture" : "Pause capture";
        monitorPauseButton->setToolTip (tip);
        monitorPauseButton->setAccessibleName (tip);
        updateMonitorPolling();
    });
    connect (clear, &QToolButton::clicked, this, [this]
    {
        // Emptying the table is not enough: events still waiting in the controller would be
        // appended by the next poll, so they are cleared as well.
        monitorTable->setRowCount (0);
        if (auto* controller = MidiControlController::getInstanceWithoutCreating())
            controller->clearMonitorEvents();
    });
}

void MidiControlDialog::setUpMappingsTable()
{
    // The model comes from the controller and is shared with it, so the dialog attaches and
    // detaches it but never deletes it. Without a controller it stays null and the table is simply
    // empty, which is why the other methods test for it.
    if (auto* controller = MidiControlController::getInstance())
        mappingsModel = controller->getMappingsModel();
    mappingsTable->setModel (mappingsModel.data());
    mappingsTable->setItemDelegate (new MidiControlMappingsItemDelegate (mappingsTable));
    mappingsTable->setSelectionBehavior (QAbstractItemView::SelectRows);
    mappingsTable->setSelectionMode (QAbstractItemView::ExtendedSelection);
    // These triggers cover double click and the edit key. A plain single click also opens an
    // editor, but through onMappingsTableClicked, which can leave out the learn column and clicks
    // made with a modifier key.
    mappingsTable->setEditTriggers (QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    mappingsTable->setMouseTracking (false);
    mappingsTable->viewport()->setMouseTracking (false);
    mappingsTable->verticalHeader()->setVisible (false);
    mappingsTable->setCornerButtonEnabled (false);
    mappingsTable->horizontalHeader()->setHighlightSections (false);
    mappingsTable->horizontalHeader()->setSectionResizeMode (QHeaderView::Interactive);
    mappingsTable->setHorizontalScrollBarPolicy (Qt::ScrollBarAsNeeded);
    mappingsTable->setHorizontalScrollMode (QAbstractItemView::ScrollPerPixel);
    autoSizeMappingColumns (*mappingsTable);

    // The model reports a refused edit by signal, and the status line is where the user learns why
    // the cell did not take the value.
    if (mappingsModel != nullptr)
        connect (mappingsModel.data(), &MidiControlMappingsTableModel::editRejected, this,
                 [this] (const QString& message) { setStatus ("Invalid mapping: " + juceText (message)); });
    connect (mappingsTable, &QTableView::clicked, this, [this] (const QModelIndex& index) { onMappingsTableClicked (index); });
    auto* remove = new QShortcut (QKeySequence (Qt::Key_Delete), mappingsTable);
    // Limits Delete to the table and its children, so pressing it in another part of the window
    // removes no mappings.
    remove->setContext (Qt::WidgetWithChildrenShortcut);
    connect (remove, &QShortcut::activated, this, [this] { removeSelectedMappings(); });
}

//==============================================================================
void MidiControlDialog::requestRefresh()
{
    // Collapses a burst of requests into one refresh: the first sets refreshPending and queues the
    // work, and those that follow before the event loop turns return at once. With no dialog, or
    // one that is closing, nothing is queued.
    auto* dialog = dialogInstance;
    if (dialog == nullptr || dialog->closing || dialog->refreshPending)
        return;
    dialog->refreshPending = true;
    // The dialog is the timer's context object, so the call is dropped if it is destroyed first.
    // That is what makes capturing the raw pointer acceptable.
    QTimer::singleShot (0, dialog, [dialog]
    {
        // Cleared before the refresh, so a request raised during it queues another pass instead of
        // being swallowed.
        dialog->refreshPending = false;
        dialog->refreshFromController();
    });
}

void MidiControlDialog::refreshFromController()
{
    if (closing)
        return;
    if (auto* controller = MidiControlController::getInstance())
    {
        // The old value is put back afterwards instead of a plain false, so a caller that had
        // already set the flag keeps it.
        const bool wasUpdating = std::exchange (updatingUi, true);
        disableAutoSyncCheckBox->setChecked (! controller->getParameterAutoSyncEnabled());
        delayedOutputCheckBox->setChecked (controller->getDelayedOutputEnabled());
        matchByNameCheckBox->setChecked (controller->getMatchByNameEnabled());
        lastTouchedCheckBox->setChecked (controller->getLastTouchedEnabled());
        delayedOutputIdleSpinBox->setValue (controller->getDelayedOutputIdleMs());
        updatingUi = wasUpdating;
    }
    rebuildDeviceLists();
    refreshMappingsTable();
    refreshActiveContextLabel();
    MidiControlLastTouchedHelperDialog::refreshIfVisible();
}

void MidiControlDialog::openLastTouchedDock()
{
    if (! closing)
        MidiControlLastTouchedHelperDialog::openDock();
}

// Throws away both lists and builds them anew from the devices present now, ticking those the
// controller is subscribed to.
void MidiControlDialog::rebuildDeviceLists()
{
    if (closing || inputsLayout == nullptr || outputsLayout == nullptr)
        return;
    clearLayout (inputsLayout);
    clearLayout (outputsLayout);

    if (auto* controller = MidiControlController::getInstance())
    {
        const auto subscribed = controller->getIoSubscriptions();
        auto addBoxes = [this] (const juce::StringArray& names, const juce::StringArray& ticked, QWidget* container, QVBoxLayout* layout)
        {
            for (const auto& name : names)
            {
                auto* box = new QCheckBox (qt (name), container);
                // Ticked before the signal is connected, so filling the list does not trigger
                // applyDeviceSelection once per subscribed device.
                box->setChecked (ticked.contains (name));
                connect (box, &QCheckBox::toggled, this, [this] { applyDeviceSelection(); });
                layout->addWidget (box);
            }
        };
        addBoxes (MidiControlController::getAvailableMidiInputs(), subscribed.inputDeviceNames, inputsContainer, inputsLayout);
        addBoxes (MidiControlController::getAvailableMidiOutputs(), subscribed.outputDeviceNames, outputsContainer, outputsLayout);
    }
    // Keeps the boxes at the top of the area. The stretch is a layout item without a widget, which
    // the cast in applyDeviceSelection passes over.
    inputsLayout->addStretch (1);
    outputsLayout->addStretch (1);
}

// Sends the complete selection on each toggle instead of the one change: both layouts are read
// from the start and every ticked box contributes its text as a device name.
void MidiControlDialog::applyDeviceSelection()
{
    if (updatingUi || closing || inputsLayout == nullptr || outputsLayout == nullptr)
        return;
    MidiClientState state;
    auto collect = [] (QVBoxLayout* layout, juce::StringArray& names)
    {
        for (int i = 0; i < layout->count(); ++i)
            if (auto* box = qobject_cast<QCheckBox*> (layout->itemAt (i)->widget()); box != nullptr && box->isChecked())
                names.add (juceText (box->text()));
    };
    collect (inputsLayout, state.inputDeviceNames);
    collect (outputsLayout, state.outputDeviceNames);
    if (auto* controller = MidiControlController::getInstance())
        controller->setIoSubscriptions (state);
    refreshMappingsTable();
}

// Reloads the rows while keeping a selection. The row is remembered by number, not by mapping, and
// of several selected rows only the first one reported is restored. Callers that want another row
// selected, such as addNewMapping, must do so after this call.
void MidiControlDialog::refreshMappingsTable()
{
    if (closing || mappingsTable == nullptr)
        return;
    int row = -1;
    if (auto* selection = mappingsTable->selectionModel())
        if (const auto rows = selection->selectedRows (0); ! rows.isEmpty())
            row = rows.first().row();

    updatingUi = true;
    if (mappingsModel != nullptr)
        mappingsModel->refreshAll();
    updatingUi = false;
    autoSizeMappingColumns (*mappingsTable);

    // Nothing was selected before, so the first row is chosen, unless the table is empty. A
    // remembered row that no longer exists is left unselected by the range check below.
    if (row < 0)
    {
        if (mappingsModel == nullptr || mappingsModel->rowCount() == 0)
            return;
        row = 0;
    }
    if (mappingsModel != nullptr && row < mappingsModel->rowCount())
        mappingsTable->selectRow (row);
}

void MidiControlDialog::refreshActiveContextLabel()
{
    if (activeContextLabel == nullptr)
        return;
    // Reads through the same method the listener uses, so the label has one format. The controller
    // is not created merely to fill a label.
    if (auto* controller = MidiControlController::getInstanceWithoutCreating())
        onActiveContextChanged (controller->getActiveBank(), controller->getActivePreset());
    else
        activeContextLabel->setText ("Active Bank/Preset: unavailable");
}

void MidiControlDialog::onActiveContextChanged (int bank, int preset)
{
    if (activeContextLabel != nullptr)
        activeContextLabel->setText ("Active Bank/Preset: " + QString::number (bank) + "/" + QString::number (preset));
}

// Guards against a missing model as well as a row number that went stale after a refresh. Callers
// test it before they dereference mappingsModel.
bool MidiControlDialog::isValidMappingRow (int row) const
{
    return mappingsModel != nullptr && row >= 0 && row < mappingsModel->rowCount();
}

void MidiControlDialog::setStatus (const juce::String& text)
{
    statusLabel->setText (qt (text));
    // Any new text replaces the learn prompt, so the flag is dropped here for all callers.
    // onLearnStateChanged relies on this and sets it again after its own call.
    learnPromptShown = false;
}

juce::String MidiControlDialog::describeError (const juce::String& error) const
{
    if (mappingsModel == nullptr)
        return error;
    // The error text is put into words with the help of the model's current mappings.
    // loadMappingsFrom calls describeMappingError itself, because its errors concern the list from
    // the file and not the one in the model.
    return describeMappingError (error, mappingsModel->getMappings());
}

//==============================================================================
void MidiControlDialog::addNewMapping()
{
    if (closing || mappingsTable == nullptr)
        return;
    MidiControlMapping mapping;
    mapping.mappingId = createMappingId();
    // Starts with the first listed source as target, so a new row has something to act on. With no
    // sources both target fields keep their defaults.
    if (const auto sources = listSources (false); ! sources.empty())
    {
        mapping.targetName = sources.front().label;
        mapping.targetUuid = sources.front().value;
    }
    juce::String error;
    auto* controller = MidiControlController::getInstance();
    if (controller == nullptr || ! controller->addMapping (mapping, error))
    {
        setStatus ("Invalid mapping: " + (controller == nullptr ? juce::String ("Controller unavailable.") : describeError (error)));
        return;
    }
    refreshMappingsTable();
    // Overrides the row that refreshMappingsTable has just reselected and moves to the last one,
    // where an added mapping is expected.
    if (mappingsModel != nullptr && mappingsModel->rowCount() > 0)
        mappingsTable->selectRow (mappingsModel->rowCount() - 1);
}

void MidiControlDialog::cloneSelectedMapping()
{
    if (closing || mappingsTable == nullptr || mappingsTable->selectionModel() == nullptr)
        return;
    const auto rows = mappingsTable->selectionModel()->selectedRows (0);
    if (rows.isEmpty())
        return;
    // Only the first selected row is cloned, even when several are selected.
    const int row = rows.first().row();
    MidiControlMapping mapping;
    if (! isValidMappingRow (row) || ! mappingsModel->getMapping (row, mapping))
        return;
    juce::String error;
    auto* controller = MidiControlController::getInstance();
    if (controller == nullptr || ! controller->cloneMappingAsDisabled (mapping.mappingId, error))
    {
        setStatus ("Invalid mapping: " + describeError (error));
        return;
    }
    refreshMappingsTable();
    // The copy is expected directly below its original. The check covers an original in the last
    // row with nothing after it.
    if (mappingsModel != nullptr && row + 1 < mappingsModel->rowCount())
        mappingsTable->selectRow (row + 1);
    setStatus ("Cloned mapping as disabled copy.");
}

void MidiControlDialog::removeSelectedMappings()
{
    if (closing || mappingsTable == nullptr || mappingsTable->selectionModel() == nullptr)
        return;
    std::vector<int> rows;
    for (const auto& index : mappingsTable->selectionModel()->selectedRows (0))
        if (isValidMappingRow (index.row()))
            rows.push_back (index.row());
    // Sorted and without duplicates, so that rows.front() is the topmost removed row, which the
    // selection at the end depends on.
    std::sort (rows.begin(), rows.end());
    rows.erase (std::unique (rows.begin(), rows.end()), rows.end());
    if (rows.empty())
        return;

    // Row numbers are turned into ids before anything is removed, as rows shift during removal and
    // ids do not. All ids go to the controller in a single call.
    std::vector<juce::String> ids;
    for (int row : rows)
        if (MidiControlMapping m; mappingsModel->getMapping (row, m))
            ids.push_back (m.mappingId);
    juce::String error;
    auto* controller = MidiControlController::getInstance();
    if (controller == nullptr || ! controller->removeMappings (ids, error))
    {
        setStatus ("Invalid mapping: " + describeError (error));
        return;
    }
    refreshMappingsTable();
    // Selects the row that moved into the gap, or the new last one. With five rows and rows 3 and
    // 4 removed, three remain, and min(3, 2) selects row 2.
    if (mappingsModel != nullptr && mappingsModel->rowCount() > 0)
        mappingsTable->selectRow (std::min (rows.front(), mappingsModel->rowCount() - 1));
}

//==============================================================================
bool MidiControlDialog::cancelLearnIfActive()
{
    // Returns true only when a learn was really running. keyPressEvent needs that answer to decide
    // whether Escape has been used up.
    auto* controller = MidiControlController::getInstanceWithoutCreating();
    if (controller == nullptr || ! controller->getLearnState().active)
        return false;
    controller->cancelLearn();
    return true;
}

void MidiControlDialog::onMappingsTableClicked (const QModelIndex& index)
{
    if (index.row() < 0 || index.column() < 0 || index.model() == nullptr)
        return;
    // The learn column works as a switch: clicking the mapping that is being learned cancels,
    // clicking another one starts a learn for it. The comparison uses the mapping's id, since its
    // row may have changed since the learn began.
    if (index.column() == MidiControlMappingsTableModel::columnLearn)
    {
        auto* controller = MidiControlController::getInstanceWithoutCreating();
        MidiControlMapping mapping;
        if (! isValidMappingRow (index.row()) || controller == nullptr || ! mappingsModel->getMapping (index.row(), mapping))
            return;
        const auto state = controller->getLearnState();
        if (state.active && state.mappingId == mapping.mappingId)
            controller->cancelLearn();
        else
            controller->startLearn (mapping.mappingId);
        return;
    }
    // Shift and Ctrl clicks extend the selection, and opening an editor on them would get in the
    // way.
    if ((QApplication::keyboardModifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) == 0)
        mappingsTable->edit (index);
}

void MidiControlDialog::onLearnStateChanged (const MidiControlLearnState& state)
{
    if (closing)
        return;
    // Tells three cases apart. Suppose the counter was 4 when the window opened: an active state
    // shows the prompt, an inactive one still at 4 means the learn ended without a result, and an
    // inactive one at 5 carries a result or an error, after which 5 becomes the new baseline.
    if (state.active)
    {
        setStatus ("Learning MIDI input for selected mapping...");
        // Must come after setStatus, which clears this flag.
        learnPromptShown = true;
    }
    else if (state.learnCounter == lastLearnCounter)
    {
        // Only a prompt still showing is answered: a command that ended the
        // learn (a load, an added row) has said what it did meanwhile.
        if (learnPromptShown)
            setStatus ("Learning cancelled.");
    }
    else
    {
        lastLearnCounter = state.learnCounter;
        setStatus (state.lastError.isNotEmpty() ? "Invalid mapping: " + describeError (state.lastError)
                                                : "Learned from " + state.lastDeviceName);
    }
    refreshMappingsTable();
}

//==============================================================================
void MidiControlDialog::saveMappingsToFile()
{
    if (closing || mappingsModel == nullptr)
        return;
    juce::String error;
    // Checked before the chooser opens, so the user is not asked for a file name only to be
    // refused afterwards.
    if (! validateMappings (mappingsModel->getMappings(), error))
    {
        setStatus ("Invalid mapping: " + describeError (error));
        return;
    }
    // Held in a member because launchAsync returns at once and the chooser has to live until the
    // user answers. Resetting it, as done and the destructor do, drops a pending one.
    fileChooser = std::make_unique<juce::FileChooser> ("Save MIDI Control mappings", mappingsChooserStart(),
                                                       "*.json", true, false, nullptr);
    QPointer<MidiControlDialog> self (this);
    fileChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::warnAboutOverwriting,
                              [self] (const juce::FileChooser& chooser)
                              {
                                  // An empty File means the user cancelled. The pointer and the
                                  // closing flag are checked since the window may have gone away
                                  // while the chooser was open.
                                  if (self != nullptr && ! self->closing && chooser.getResult() != juce::File())
                                      self->saveMappingsTo (chooser.getResult());
                              });
}

void MidiControlDialog::saveMappingsTo (const juce::File& file)
{
    if (mappingsModel == nullptr)
        return;
    // Brought to plain line feeds here and written with the same ending below, so a file has the
    // same line endings on every platform.
    const auto text = writeMappingsFile (mappingsModel->getMappings()).replace ("\r\n", "\n");
    // Written beside the target and moved over it, so a failed write keeps the old file.
    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
    // The two false arguments ask for UTF-8 without a byte order mark instead of UTF-16. The move
    // over the target is attempted only if the write succeeded.
    const bool written = temporary.getFile().replaceWithText (text, false, false, "\n")
                         && temporary.overwriteTargetFileWithTemporary();
    if (! written)
    {
        setStatus ("Failed to save mappings file.");
        return;
    }
    // Remembered only after success, so a failed save does not change where the next chooser
    // starts.
    lastMappingsFile = file;
    setStatus ("Saved " + juce::String (mappingsModel->rowCount()) + " mapping(s) to " + file.getFileName());
}

void MidiControlDialog::loadMappingsFromFile()
{
    if (closing || mappingsModel == nullptr)
        return;
    fileChooser = std::make_unique<juce::FileChooser> ("Load MIDI Control mappings", mappingsChooserStart(),
                                                       "*.json", true, false, nullptr);
    QPointer<MidiControlDialog> self (this);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [self] (const juce::FileChooser& chooser)
                              {
                                  if (self != nullptr && ! self->closing && chooser.getResult() != juce::File())
                                      self->loadMappingsFrom (chooser.getResult());
                              });
}

void MidiControlDialog::loadMappingsFrom (const juce::File& file)
{
    if (mappingsModel == nullptr)
        return;
    // Nothing is read of a file too large to be a mappings file.
    if (file.getSize() > maxMappingsFileBytes)
    {
        // The message spells the limit out by hand, so it has to be changed together with
        // maxMappingsFileBytes.
        setStatus ("Failed to load mappings: the file is larger than 16 MB.");
        return;
    }
    // A file that cannot be read becomes empty text, and it is left to readMappingsFile to judge
    // it.
    const auto text = saferead::readTextFile (file, (std::size_t) maxMappingsFileBytes).value_or (juce::String());
    std::vector<MidiControlMapping> list;
    juce::String error;
    // The file is parsed into a local list first, so a parse error returns before the controller's
    // mappings are touched.
    if (! readMappingsFile (text, list, error))
    {
        setStatus ("Failed to load mappings: " + error);
        return;
    }
    // Every Media mapping of the file is held to its source, as an edited one is.
    std::vector<juce::String> ids;
    for (const auto& m : list)
        ids.push_back (m.mappingId);
    auto* controller = MidiControlController::getInstance();
    if (controller == nullptr || ! controller->applyMappings (list, error, ids))
    {
        // Without a controller there is no error text to translate, so a fixed one is used.
        setStatus ("Invalid mapping: " + (controller == nullptr ? juce::String ("Controller unavailable.")
                                                                : describeMappingError (error, list)));
        return;
    }
    refreshMappingsTable();
    lastMappingsFile = file;
    // The count is taken from the model after the refresh, so it states what is in the table now.
    setStatus ("Loaded " + juce::String (mappingsModel->rowCount()) + " mapping(s) from " + file.getFileName());
}

//==============================================================================
void MidiControlDialog::updateMonitorPolling()
{
    // The one place that weighs all conditions for the monitor, called after any of them changes.
    // The timer is missing until buildMonitor has run, in which case there is nothing to control.
    if (monitorTimer == nullptr)
        return;
    const bool run = ! closing && isVisible() && monitorPane->isVisible() && monitorToggleButton->isChecked()
                     && ! monitorPauseButton->isChecked();
    // Capture is switched together with the timer, so the controller does not go on collecting
    // events that nobody fetches.
    if (auto* controller = MidiControlController::getInstanceWithoutCreating())
        controller->setMonitorCaptureEnabled (run);
    if (run)
        monitorTimer->start();
    else
        monitorTimer->stop();
}

void MidiControlDialog::pollMonitorEvents()
{
    auto* controller = MidiControlController::getInstanceWithoutCreating();
    if (controller == nullptr)
    {
        monitorTimer->stop();
        return;
    }
    const auto events = controller->takeMonitorEvents();
    if (events.empty())
        return;

    // Repainting is held back for the whole batch, so a burst of events leads to one redraw
    // instead of one for each row. It has to be turned on again on the way out, and no return lies
    // in between.
    monitorTable->setUpdatesEnabled (false);
    for (const auto& e : events)
    {
        // At the limit the oldest row is dropped before a new one is added, so the table never
        // grows beyond monitorRowLimit.
        if (monitorTable->rowCount() == monitorRowLimit)
            monitorTable->removeRow (0);
        const int row = monitorTable->rowCount();
        monitorTable->insertRow (row);
        const QString cells[] = { QDateTime::fromMSecsSinceEpoch (e.timeMs).toString ("HH:mm:ss.zzz"), qt (e.mappingLabel),
                                  qt (e.deviceName), qt (monitorMessageText (e.midiMessage)), qt (e.outcome) };
        for (int column = 0; column < 5; ++column)
        {
            // The table takes ownership of the item in setItem. The tooltip repeats the text
            // because a narrow column cuts it off.
            auto* item = new QTableWidgetItem (cells[column]);
            item->setToolTip (cells[column]);
            monitorTable->setItem (row, column, item);
        }
    }
    if (monitorAutoScrollCheckBox->isChecked())
        monitorTable->scrollToBottom();
    monitorTable->setUpdatesEnabled (true);
}

//==============================================================================
void MidiControlDialog::keyPressEvent (QKeyEvent* event)
{
    // While a learn is running, Escape cancels only that and the window stays open. Without one
    // the event goes on to QDialog, which closes on Escape.
    if (event->key() == Qt::Key_Escape && cancelLearnIfActive())
    {
        event->accept();
        return;
    }
    // Swallowed so that Return and Enter, for instance after finishing a cell edit, cannot reach
    // QDialog's default button handling.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
    {
        event->accept();
        return;
    }
    QDialog::keyPressEvent (event);
}

void MidiControlDialog::showEvent (QShowEvent* event)
{
    // Undoes what done left behind: the closing flag is still set and the table has lost its
    // model. Both must be restored before the refresh, which returns at once while closing is
    // true.
    closing = false;
    if (mappingsTable->model() == nullptr && mappingsModel != nullptr)
        mappingsTable->setModel (mappingsModel.data());
    QDialog::showEvent (event);
    refreshFromController();
    updateMonitorPolling();
}

void MidiControlDialog::hideEvent (QHideEvent* event)
{
    // Stops timer and capture whatever the monitor's buttons say. Their checked states are left
    // alone, so showEvent can resume polling as it was.
    monitorTimer->stop();
    if (auto* controller = MidiControlController::getInstanceWithoutCreating())
        controller->setMonitorCaptureEnabled (false);
    QDialog::hideEvent (event);
}

void MidiControlDialog::changeEvent (QEvent* event)
{
    QDialog::changeEvent (event);
    // Reacts only when the window becomes active, not when it loses focus, to pick up changes made
    // elsewhere in the meantime.
    if (event->type() != QEvent::ActivationChange || ! isActiveWindow())
        return;
    QTimer::singleShot (0, this, [this]
    {
        // Checked again because the refresh runs one event loop turn later and the focus may have
        // moved on. It is skipped while a popup such as a drop-down list is open, so the table
        // does not change beneath it.
        if (! closing && isActiveWindow() && QApplication::activePopupWidget() == nullptr)
        {
            refreshMappingsTable();
            MidiControlLastTouchedHelperDialog::refreshIfVisible();
        }
    });
}

void MidiControlDialog::done (int result)
{
    // Accepting, rejecting and closing the dialog all arrive here. The closing flag is set before
    // updateMonitorPolling so that capture is certain to stop, and the model is detached before
    // the base class hides the window. showEvent reverses these steps if the dialog is shown
    // again.
    cancelLearnIfActive();
    closing = true;
    updateMonitorPolling();
    fileChooser.reset();
    mappingsTable->setModel (nullptr);
    QDialog::done (result);
}

//==============================================================================
void showMidiControlDialog()
{
    // At most one window is opened this way: a second call brings the existing one to the front.
    if (openDialog != nullptr)
    {
        openDialog->show();
        openDialog->raise();
        openDialog->activateWindow();
        return;
    }
    auto* dialog = new MidiControlDialog (static_cast<QWidget*> (obs_frontend_get_main_window()));
    // Closing deletes the dialog, which also clears openDialog, so the next call builds a fresh
    // one. OBS's main window is the parent and would delete it too if it went first.
    dialog->setAttribute (Qt::WA_DeleteOnClose);
    openDialog = dialog;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void closeMidiControlDialog()
{
    // Deletes at once instead of going through close, so the destructor does the cleanup before
    // this returns. With no window open the pointer is null and the delete does nothing.
    delete openDialog.data();
}
} // namespace zel
