/*
 * Mirrors the controller's active bank and preset in a label and two spin boxes, and sends the
 * user's edits back. An edit goes from a spin box to the controller's setter, which notifies its
 * context listeners; the dock's listener then queues refreshFromController(), which rewrites the
 * widgets from the controller. That refresh runs with signals blocked, so it does not set off
 * another edit. The static functions work on one file-level pointer, set once OBS has accepted the
 * dock and cleared by the destructor.
 */
#include "module/midicontrol/MidiControlActiveContextDock.h"

#include "module/core/GlobalSettings.h"
#include "module/core/ObsDocks.h"
#include "module/midicontrol/MidiControlController.h"

#include <QDockWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QSpinBox>
#include <QVBoxLayout>

namespace zel
{
namespace
{
    // Written by createDock() and the destructor alone, so a widget built directly does not become
    // the instance.
    MidiControlActiveContextDock* dockInstance = nullptr;
}

MidiControlActiveContextDock::MidiControlActiveContextDock (QWidget* parent) : QWidget (parent)
{
    setWindowTitle (dockTitle);
    resize (330, 90);

    auto* layout = new QVBoxLayout (this);
    auto* first = new QHBoxLayout();
    contextLabel = new QLabel ("Active Bank/Preset: unavailable", this);
    first->addWidget (contextLabel);
    first->addStretch (1);
    auto* second = new QHBoxLayout();
    bankSpinBox = new QSpinBox (this);
    presetSpinBox = new QSpinBox (this);
    second->addWidget (new QLabel ("Bank", this));
    second->addWidget (bankSpinBox);
    second->addWidget (new QLabel ("Preset", this));
    second->addWidget (presetSpinBox);
    second->addStretch (1);
    layout->addLayout (first);
    layout->addLayout (second);

    for (auto* box : { bankSpinBox, presetSpinBox })
    {
        box->setRange (1, 8);
        connect (box, qOverload<int> (&QSpinBox::valueChanged), this, [this, box] (int value)
        {
            // A value set by refreshFromController() is not an edit and must not travel back to
            // the controller.
            if (updating)
                return;
            if (auto* controller = MidiControlController::getInstanceWithoutCreating())
            {
                if (box == bankSpinBox)
                    controller->setActiveBank (value);
                else
                    controller->setActivePreset (value);
            }
            // Read back what the controller really holds. If it has gone, this shows "unavailable"
            // and disables both boxes.
            refreshFromController();
        });
    }

    // Without a controller the id stays 0, which the destructor takes as nothing to remove.
    if (auto* controller = MidiControlController::getInstanceWithoutCreating())
    {
        QPointer<MidiControlActiveContextDock> self (this);
        // The controller calls copies of its listeners, so this one may still run once after its
        // removal; it therefore holds a QPointer instead of this. The queued call checks again
        // because the widget may go before it runs.
        contextListenerId = controller->addActiveContextListener ([self] (int, int)
        {
            if (self != nullptr)
                QMetaObject::invokeMethod (self.data(), [self] { if (self != nullptr) self->refreshFromController(); },
                                           Qt::QueuedConnection);
        });
    }
    refreshFromController();
}

MidiControlActiveContextDock::~MidiControlActiveContextDock()
{
    if (dockInstance == this)
        dockInstance = nullptr;
    if (auto* controller = MidiControlController::getInstanceWithoutCreating(); controller != nullptr && contextListenerId > 0)
        controller->removeActiveContextListener (contextListenerId);
}

MidiControlActiveContextDock* MidiControlActiveContextDock::getInstance() noexcept { return dockInstance; }

void MidiControlActiveContextDock::createDock()
{
    if (dockInstance != nullptr)
        return;
    auto* widget = new MidiControlActiveContextDock();
    // The pointer is stored only on success, so after a refusal getInstance() stays null and a
    // later call tries again.
    if (obsx::addDockOrDelete (dockId, dockTitle, widget))
    {
        dockInstance = widget;
        obsx::startAtContentSize (dockId);
    }
}

void MidiControlActiveContextDock::removeDock()
{
    if (dockInstance != nullptr)
        obsx::removeDockAndContent (dockId, dockInstance);
}

void MidiControlActiveContextDock::refreshActive()
{
    if (dockInstance != nullptr)
        dockInstance->refreshFromController();
}

void MidiControlActiveContextDock::showDock()
{
    // Does nothing when the dock exists, so this function serves both to open it and to raise it.
    // The null check covers a refused dock.
    createDock();
    if (dockInstance == nullptr)
        return;
    dockInstance->refreshFromController();
    obsx::bringDockForward (dockInstance);
}

void MidiControlActiveContextDock::restoreIfWanted()
{
    if (GlobalSettings::isActiveContextDockRestoreEnabled())
        createDock();
}

void MidiControlActiveContextDock::refreshFromController()
{
    auto* controller = MidiControlController::getInstanceWithoutCreating();
    contextLabel->setText (controller != nullptr ? "Active Bank/Preset: " + QString::number (controller->getActiveBank()) + "/"
                                                       + QString::number (controller->getActivePreset())
                                                 : QString ("Active Bank/Preset: unavailable"));
    updating = true;
    // The previous blocking state is kept and put back, so a caller that had already blocked the
    // signals finds them still blocked.
    const bool bankBlocked = bankSpinBox->blockSignals (true);
    const bool presetBlocked = presetSpinBox->blockSignals (true);
    bankSpinBox->setEnabled (controller != nullptr);
    presetSpinBox->setEnabled (controller != nullptr);
    // Without a controller both boxes fall back to 1, the lowest value of their range.
    bankSpinBox->setValue (controller != nullptr ? controller->getActiveBank() : 1);
    presetSpinBox->setValue (controller != nullptr ? controller->getActivePreset() : 1);
    presetSpinBox->blockSignals (presetBlocked);
    bankSpinBox->blockSignals (bankBlocked);
    updating = false;
}

void MidiControlActiveContextDock::storeRestoreSetting()
{
    // Having a parent counts as much as being visible: a hide while the widget still sits in a
    // frame stores true.
    GlobalSettings::setActiveContextDockRestoreEnabled (isVisible() || parentWidget() != nullptr);
}

void MidiControlActiveContextDock::showEvent (QShowEvent* event)
{
    QWidget::showEvent (event);
    storeRestoreSetting();
    // Catches up with changes made while no listener was registered.
    refreshFromController();
}

void MidiControlActiveContextDock::hideEvent (QHideEvent* event)
{
    QWidget::hideEvent (event);
    storeRestoreSetting();
}
} // namespace zel
