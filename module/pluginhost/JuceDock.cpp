/*
 * Puts a JUCE component into an OBS dock and keeps a shared placement in step with it, in both
 * directions. The first setVisible (true) hands the widget to the front end; applyDockState then
 * hooks the dock's signals and uses up the placement's restore requests, while capture copies the
 * dock's real state back. Requests met while OBS loads are remembered, and finishedLoading puts
 * them back and shows the dock again. The front end can delete the widget first, so it is held by
 * a QPointer and checked for null before use.
 */
#include "module/pluginhost/JuceDock.h"

#include "module/core/ObsDocks.h"
#include "module/pluginhost/JuceQtWidget.h"

#include <obs-frontend-api.h>

#include <QApplication>
#include <QDockWidget>
#include <QMainWindow>

#include <utility>
#include <QTimer>

namespace zel
{
namespace
{
    constexpr const char* defaultTitle = "Mirovane PluginHost";

    void frontendEvent (obs_frontend_event event, void* dock)
    {
        // The pointer is the one the constructor registered, valid until the destructor removes
        // the same pair.
        if (event == OBS_FRONTEND_EVENT_FINISHED_LOADING)
            static_cast<JuceDock*> (dock)->finishedLoading();
    }

    QMainWindow* obsMainWindow()
    {
        return qobject_cast<QMainWindow*> (static_cast<QObject*> (obs_frontend_get_main_window()));
    }
} // namespace

bool JuceDock::isAvailable()
{
    // A plain QCoreApplication fails the cast as well, since it cannot show widgets.
    return qobject_cast<QApplication*> (QCoreApplication::instance()) != nullptr;
}

JuceDock::JuceDock (std::string id, juce::Component* ownedComponent, SharedDockPlacement& p)
    : dockId (std::move (id)), placement (p), context (std::make_unique<QObject>())
{
    widget = new JuceQtWidget (
        ownedComponent,
        [this] { if (onShown) onShown(); capture(); },
        [this] { if (onHidden) onHidden(); capture(); },
        nullptr);
    widget->setWindowTitle (QString::fromUtf8 (defaultTitle));
    widget->onDockedChanged = [this] (bool docked) {
        if (onDockedChanged)
            onDockedChanged (docked);
        capture();
    };
    obs_frontend_add_event_callback (frontendEvent, this);
}

void JuceDock::finishedLoading()
{
    if (! obsLoading)
        return;
    // Cleared before setVisible below, so that applyDockState does not start remembering the same
    // requests again.
    obsLoading = false;
    const auto again = std::exchange (restoredWhileLoading, {});
    // wantedVisible holds the last setVisible argument; closing the dock by its own button does
    // not change it.
    if (! wantedVisible || ! registered || widget == nullptr)
        return;
    placement.change ([&again] (DockPlacement& p) {
        p.restoreFloating = again.floating;
        p.restoreGeometry = again.geometry;
        p.restoreArea = again.area;
    });
    setVisible (true);
}

JuceDock::~JuceDock()
{
    obs_frontend_remove_event_callback (frontendEvent, this);
    // Queued retries and the dock's signal handlers go with their context.
    context.reset();
    if (widget == nullptr)
        return; // the front end took dock and widget down already (OBS quitting)
    // A registered widget outlives this object until its dock is deleted, and its callbacks hold
    // this.
    widget->clearCallbacks();
    // If the widget was not registered, or removeDock reports failure, it is still ours to delete
    // below.
    if (registered && obsx::removeDock (juce::String (dockId)))
        return; // the dock is deleted later, and the widget and component with it
    delete widget.data();
}

JuceQtWidget* JuceDock::getWidget() const { return widget.data(); }

QDockWidget* JuceDock::getDock() const
{
    return widget != nullptr ? qobject_cast<QDockWidget*> (widget->parentWidget()) : nullptr;
}

bool JuceDock::isDocked() const
{
    auto* dock = getDock();
    return dock != nullptr && ! dock->isFloating();
}

void JuceDock::setVisible (bool visible)
{
    // Recorded before the widget check, so the wish reaches the placement even when the widget is
    // gone.
    placement.change ([visible] (DockPlacement& p) { p.visible = visible; });
    wantedVisible = visible;
    if (widget == nullptr)
        return;

    if (! visible)
    {
        if (auto* dock = getDock())
            dock->hide();
        else
            widget->hide();
        return;
    }

    // Happens once, as registered is not reset. Without a dock id there is no dock, and the widget
    // is shown directly at the end.
    if (! registered && ! dockId.empty())
    {
        registered = true;
        obsx::addDock (juce::String (dockId), juce::String (title.empty() ? defaultTitle : title), widget.data());
    }
    applyDockState();

    const auto waiting = placement.read();
    // One retry, for a dock that does not exist yet. A request that merely does not fit the dock's
    // present state waits for the next applyDockState.
    if ((waiting.restoreFloating || waiting.restoreGeometry || waiting.restoreArea) && getDock() == nullptr)
        QTimer::singleShot (10, context.get(), [this] { applyDockState(); });

    if (auto* dock = getDock())
    {
        dock->show();
        dock->raise();
        dock->activateWindow();
    }
    else
    {
        widget->show();
    }
}

void JuceDock::setTitle (const std::string& newTitle)
{
    if (newTitle.empty())
        return;
    // Stored even without a widget or dock; the first registration uses it.
    title = newTitle;
    if (widget == nullptr)
        return;
    const auto text = QString::fromUtf8 (title.c_str());
    widget->setWindowTitle (text);
    if (auto* dock = getDock())
        dock->setWindowTitle (text);
}

void JuceDock::applyDockState()
{
    auto* dock = getDock();
    if (dock == nullptr)
        return;

    // Connected once, as a second connection would run capture twice per signal.
    if (! hooked)
    {
        hooked = true;
        capture();
        QObject::connect (dock, &QDockWidget::visibilityChanged, context.get(), [this] (bool) { capture(); });
        QObject::connect (dock, &QDockWidget::topLevelChanged, context.get(), [this] (bool) { capture(); });
    }

    // Work on a copy: the Qt calls below can emit signals that run capture at once, and capture
    // takes the placement's lock. Calling them inside change would deadlock.
    auto wanted = placement.read();
    if (obsLoading)
    {
        // Only requests that are set overwrite, so one already used up by an earlier call stays
        // remembered.
        if (wanted.restoreFloating)
            restoredWhileLoading.floating = wanted.restoreFloating;
        if (wanted.restoreGeometry)
            restoredWhileLoading.geometry = wanted.restoreGeometry;
        if (wanted.restoreArea)
            restoredWhileLoading.area = wanted.restoreArea;
    }
    // Floating goes first because it decides which of the next two applies. With floating false
    // and an area waiting, the dock is docked and then moved, while a geometry request keeps
    // waiting.
    if (wanted.restoreFloating)
    {
        dock->setFloating (*wanted.restoreFloating);
        placement.change ([] (DockPlacement& p) { p.restoreFloating.reset(); });
    }
    if (wanted.restoreGeometry && dock->isFloating())
    {
        const auto& g = *wanted.restoreGeometry;
        // An empty size is not applied, yet the request still counts as done.
        if (g[2] > 0 && g[3] > 0)
            dock->setGeometry (g[0], g[1], g[2], g[3]);
        placement.change ([] (DockPlacement& p) { p.restoreGeometry.reset(); });
    }
    if (wanted.restoreArea && ! dock->isFloating())
    {
        if (auto* mainWindow = obsMainWindow())
            mainWindow->addDockWidget (static_cast<Qt::DockWidgetArea> (*wanted.restoreArea), dock);
        placement.change ([] (DockPlacement& p) { p.restoreArea.reset(); });
    }
}

void JuceDock::capture()
{
    if (widget == nullptr)
        return;
    if (auto* dock = getDock())
    {
        const auto g = dock->geometry();
        int area = 0;
        // While floating, area stays 0.
        if (! dock->isFloating())
            if (auto* mainWindow = obsMainWindow())
                area = (int) mainWindow->dockWidgetArea (dock);
        const bool visible = dock->isVisible(), floating = dock->isFloating();
        placement.change ([&] (DockPlacement& p) {
            p.visible = visible;
            p.floating = floating;
            p.geometry = { g.x(), g.y(), g.width(), g.height() };
            p.area = area;
            p.seen = true;
        });
        // The exchange stands first so that lastSeenVisible is updated even without a handler.
        // Only a change is reported: starting from false, a dock first seen hidden reports
        // nothing. The lock is free by now, so the handler may read the placement.
        if (visible != std::exchange (lastSeenVisible, visible) && onVisibilityChanged)
            onVisibilityChanged (visible);
    }
    else if (widget->isVisible())
    {
        // A widget in a window of its own; seen stays untouched because no dock was read.
        placement.change ([] (DockPlacement& p) {
            p.visible = true;
            p.floating = false;
        });
    }
}
} // namespace zel
