/*
 * Keeps a registry from identifier to dock, and adding, finding and removing docks all go through
 * it. Its entries are guarded pointers, so a dock that Qt deletes elsewhere reads as null and its
 * entry is dropped at the next findDock. Content belongs to the dock once added, and a dock on its
 * way out leaves the registry before Qt deletes it.
 */
#include "ObsDocks.h"

#include "Log.h"

#include <obs-frontend-api.h>

#include <QDockWidget>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <map>

namespace zel::obsx
{
namespace
{
    // A function-local static, built on first use, so it does not depend on the order in which
    // other statics are initialised.
    std::map<juce::String, QPointer<QDockWidget>>& docks()
    {
        static std::map<juce::String, QPointer<QDockWidget>> all;
        return all;
    }
} // namespace

QDockWidget* findDock (const juce::String& identifier)
{
    const auto it = docks().find (identifier);
    if (it == docks().end())
        return nullptr;
    // The dock was destroyed without removeDock; erasing the stale entry frees the identifier for
    // addDock.
    if (it->second.isNull())
    {
        docks().erase (it);
        return nullptr;
    }
    return it->second.data();
}

QDockWidget* addDock (const juce::String& identifier, const juce::String& title, QWidget* content)
{
    // Handing back the existing dock would leave `content` owned by nobody.
    if (identifier.isEmpty() || findDock (identifier) != nullptr)
    {
        logWarning ("UI", "addDock: dock id \"" + identifier + "\" is empty or already in use");
        return nullptr;
    }

    auto* mainWindow = static_cast<QMainWindow*> (obs_frontend_get_main_window());
    auto* dock = new QDockWidget (mainWindow);
    dock->setObjectName (QString::fromUtf8 (identifier.toRawUTF8()));
    dock->setWindowTitle (QString::fromUtf8 (title.toRawUTF8()));
    // Makes the dock the content's parent, which is how bringDockForward gets from content to
    // dock.
    dock->setWidget (content);
    dock->setFeatures (QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    dock->setFloating (true);

    obs_frontend_add_dock (dock);
    // A dock that no area of the main window holds can never be docked
    // (QDockWidget::setFloating (false) ignores it): give it one, floating still.
    if (mainWindow != nullptr && mainWindow->dockWidgetArea (dock) == Qt::NoDockWidgetArea)
    {
        mainWindow->addDockWidget (Qt::RightDockWidgetArea, dock);
        dock->setFloating (true);
    }
    docks()[identifier] = dock;
    return dock;
}

void startAtContentSize (const juce::String& identifier)
{
    auto* dock = findDock (identifier);
    if (dock == nullptr || ! dock->isFloating() || dock->widget() == nullptr)
        return;
    // expandedTo takes the larger of each dimension: content of 800x600 with a minimum hint of
    // 300x620 gives 800x620.
    dock->resize (dock->widget()->size().expandedTo (dock->minimumSizeHint()));
    // Half the dock's size is taken off the main window's centre: with the centre at x 960 and a
    // width of 800, the left edge lands at 560.
    if (auto* mainWindow = static_cast<QMainWindow*> (obs_frontend_get_main_window()))
        dock->move (mainWindow->frameGeometry().center() - QPoint (dock->width() / 2, dock->height() / 2));
}

bool removeDock (const juce::String& identifier)
{
    auto* dock = findDock (identifier);
    if (dock == nullptr)
        return false;

    // Erased at once because deleteLater waits for the event loop; until then the dying dock would
    // still be found and block its identifier.
    docks().erase (identifier);
    // OBS 29 keeps guarded pointers to added docks, so deleting is safe; its
    // Docks menu entry (the dock's toggle action) goes with it.
    dock->deleteLater();
    return true;
}

bool addDockOrDelete (const juce::String& identifier, const juce::String& title, QWidget* content)
{
    if (addDock (identifier, title, content) != nullptr)
        return true;
    delete content;
    return false;
}

void removeDockAndContent (const juce::String& identifier, QWidget* content)
{
    // Deleting the content first detaches it from the dock, so the dock's later deletion does not
    // touch it again.
    delete content;
    removeDock (identifier);
}

void bringDockForward (QWidget* content)
{
    QPointer<QWidget> target (content->parentWidget() != nullptr ? content->parentWidget() : content);
    // With content as the context object, the call is dropped if content dies first; the guarded
    // target covers the dock going away on its own.
    QTimer::singleShot (0, content, [target]
    {
        if (target == nullptr)
            return;
        target->show();
        target->raise();
        target->activateWindow();
    });
}
} // namespace zel::obsx
