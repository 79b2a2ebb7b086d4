#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QMetaObject>
#include <QPointer>

class QDockWidget;
class QObject;
namespace juce { class Component; }

namespace zel
{
class JuceQtWidget;

// Where a dock is, as last seen, and the placement a saved state asks for
// until a dock exists to take it. Copied out and changed under its lock, so
// saves and loads on other threads read and write it safely.
struct DockPlacement
{
    bool visible = false;
    bool floating = true;
    bool seen = false;                 // captured from a real dock at least once
    std::array<int, 4> geometry {};    // x, y, width, height of the dock
    int area = 0;                      // Qt dock area while docked, else 0

    std::optional<bool> restoreFloating;
    std::optional<std::array<int, 4>> restoreGeometry;
    std::optional<int> restoreArea;
};

class SharedDockPlacement
{
public:
    DockPlacement read() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return value;
    }
    template <typename Change>
    void change (Change&& apply)
    {
        const std::lock_guard<std::mutex> guard (lock);
        apply (value);
    }

private:
    mutable std::mutex lock;
    DockPlacement value;
};

// One JUCE component in an OBS dock: the component rides in a JuceQtWidget,
// which the OBS front end gets (wrapped in its dock) at the first show with a
// non-empty dock id. The dock's visibility, floating state, area and geometry
// are captured into the placement; a placement waiting to be restored is
// applied once the dock is in the matching state (geometry needs it floating,
// an area needs it docked).
//
// Threading contract: Qt main thread (JUCE's message thread) only. The dock
// owns the widget, which owns the component. Once registered, the front end
// owns dock and widget; the destructor removes the dock (deleting both) or,
// never registered, deletes the widget. Deleting this object drops every
// queued call and signal handler of its own. The placement outlives it.
class JuceDock
{
public:
    // Whether this process can show Qt widgets at all (a QApplication runs).
    static bool isAvailable();

    // Without a dock id the widget is shown as a window of its own.
    JuceDock (std::string dockId, juce::Component* ownedComponent, SharedDockPlacement& placement);
    ~JuceDock();

    // Set by the owner; they run on the message thread from the widget's
    // attach, detach and dock/float changes (after which the placement is captured).
    std::function<void()> onShown, onHidden;
    std::function<void (bool docked)> onDockedChanged;
    // Each time the dock is seen shown or hidden (its own close button too),
    // after the placement took it.
    std::function<void (bool visible)> onVisibilityChanged;

    void setVisible (bool visible);
    // An empty title keeps the current one.
    void setTitle (const std::string& title);
    // Reads the dock's state into the placement (nothing without a widget).
    void capture();

    JuceQtWidget* getWidget() const;
    QDockWidget* getDock() const;
    bool isDocked() const;
    bool isRegistered() const noexcept { return registered; }

    // OBS's "finished loading" (the dock hears it from the front end itself).
    void finishedLoading();

private:
    void applyDockState();

    // OBS lays its docks out again (restored or reset) after loading the
    // scene collection, which is when a saved state first shows this dock:
    // what was restored then is applied once more when OBS has finished loading.
    struct Restored
    {
        std::optional<bool> floating;
        std::optional<std::array<int, 4>> geometry;
        std::optional<int> area;
    } restoredWhileLoading;
    bool obsLoading = true, wantedVisible = false;

    std::string dockId, title;
    SharedDockPlacement& placement;
    QPointer<JuceQtWidget> widget;
    // Context of this object's queued calls and dock signal handlers.
    std::unique_ptr<QObject> context;
    bool registered = false, hooked = false;
    bool lastSeenVisible = false;
};
} // namespace zel
