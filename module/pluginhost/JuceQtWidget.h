#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include <QDockWidget>

namespace zel
{
// A Qt widget carrying one JUCE component: on X11 the component is a native
// child window of the widget, both sizes kept in step, detached while the
// widget is hidden (but not while its window is only minimised). On Wayland,
// where native child windows are not used, the component opens in a window of
// its own and the widget paints a notice in its place.
//
// Threading contract: Qt main thread (JUCE's message thread) only, except the
// destructor, which posts the component's deletion to the message thread when
// it runs elsewhere. The widget owns and deletes the component.
class JuceQtWidget : public QWidget,
                     private juce::ComponentListener
{
    Q_OBJECT

public:
    enum class Mode
    {
        nativeChild,    // the component inside the widget's native window
        separateWindow  // the component in a window of its own (Wayland)
    };

    // Wayland platforms ("wayland", "wayland-egl", ...) get separateWindow.
    static Mode modeForPlatform (const QString& platformName);
    static Mode modeForThisSession();

    // Takes ownership of component; onShown runs after each attach, onHidden
    // at each detach, before the component leaves the widget's window.
    JuceQtWidget (juce::Component* component, std::function<void()> onShown, std::function<void()> onHidden,
                  QWidget* parent, Mode mode = modeForThisSession());
    ~JuceQtWidget() override;

    // Called with true when the dock the widget sits in is docked, false when it floats.
    std::function<void (bool docked)> onDockedChanged;

    // The owner goes before the widget: nothing of it is called any more.
    void clearCallbacks();

    juce::Component* getComponent() const noexcept { return component; }
    Mode getMode() const noexcept { return mode; }
    QDockWidget* getDock() const { return dock.data(); }
    juce::DocumentWindow* getSeparateWindow() const noexcept { return separate.get(); }

    QSize sizeHint() const override;

    // The component's own window when the session has no native child windows.
    class WaylandWindow : public juce::DocumentWindow
    {
    public:
        WaylandWindow (juce::Component& content, std::function<void()> onClose);
        void closeButtonPressed() override;

    private:
        std::function<void()> onClose;
    };

protected:
    bool event (QEvent* e) override;
    void paintEvent (QPaintEvent* e) override;
    void resizeEvent (QResizeEvent* e) override;
    void showEvent (QShowEvent* e) override;
    void hideEvent (QHideEvent* e) override;

private:
    void componentMovedOrResized (juce::Component& c, bool wasMoved, bool wasResized) override;
    void attachComponent();
    void attachToNativeWindow();
    void resetSizeLimits();
    void trackParentDock();

    juce::Component* component = nullptr;
    std::function<void()> onShown, onHidden;
    const Mode mode;
    QPointer<QDockWidget> dock;
    QMetaObject::Connection dockConnection;
    std::unique_ptr<WaylandWindow> separate;
    bool minimised = false;
    bool resizingFromJuce = false, resizingFromQt = false;
};
} // namespace zel
