#include "module/pluginhost/JuceQtWidget.h"

#include <QDockWidget>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QWindow>

namespace zel
{
namespace
{
    constexpr int qtMaximumSize = 16777215; // QWIDGETSIZE_MAX
    const juce::Colour noticeBackground (39, 42, 51);

    // Deleted while still on the desktop: its destructor takes down what it
    // holds (a hosted plug-in's editor and that plug-in's own X windows)
    // first, and its own window last. Removing it from the desktop first
    // would have X destroy those windows with it, and the plug-in and the
    // host would then ask for windows that are gone (X's BadWindow errors).
    void deleteComponent (juce::Component* component)
    {
        delete component;
    }
} // namespace

JuceQtWidget::Mode JuceQtWidget::modeForPlatform (const QString& platformName)
{
    // Qt names its Wayland plug-ins "wayland", "wayland-egl", "wayland-xcomposite-egl" ...
    return platformName.startsWith (QStringLiteral ("wayland")) ? Mode::separateWindow : Mode::nativeChild;
}

JuceQtWidget::Mode JuceQtWidget::modeForThisSession()
{
    return modeForPlatform (QGuiApplication::platformName());
}

//==============================================================================
JuceQtWidget::WaylandWindow::WaylandWindow (juce::Component& content, std::function<void()> close)
    : juce::DocumentWindow ("Mirovane PluginHost", noticeBackground, juce::DocumentWindow::allButtons, true),
      onClose (std::move (close))
{
    setUsingNativeTitleBar (true);
    setContentNonOwned (&content, true);
    setResizable (true, false);
    centreWithSize (content.getWidth(), content.getHeight());
}

void JuceQtWidget::WaylandWindow::closeButtonPressed()
{
    setVisible (false);
    if (onClose)
        onClose();
}

//==============================================================================
JuceQtWidget::JuceQtWidget (juce::Component* c, std::function<void()> shown, std::function<void()> hidden,
                            QWidget* parent, Mode m)
    : QWidget (parent), component (c), onShown (std::move (shown)), onHidden (std::move (hidden)), mode (m)
{
    if (mode == Mode::nativeChild)
    {
        setAttribute (Qt::WA_NativeWindow, true);
        setAttribute (Qt::WA_DontCreateNativeAncestors, false);
        setAttribute (Qt::WA_OpaquePaintEvent, true);
        setAttribute (Qt::WA_NoSystemBackground, true);
        setMinimumSize (50, 50);
    }
    else
    {
        setMinimumSize (200, 100);
    }
    setSizePolicy (QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMouseTracking (true);
    setFocusPolicy (Qt::StrongFocus);
    if (component != nullptr)
        component->addComponentListener (this);
}

JuceQtWidget::~JuceQtWidget()
{
    if (dockConnection)
        QObject::disconnect (dockConnection);
    clearCallbacks();
    if (separate != nullptr)
        separate->setVisible (false);
    separate.reset();

    if (component == nullptr)
        return;
    auto* owned = std::exchange (component, nullptr);
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->isThisTheMessageThread())
    {
        owned->removeComponentListener (this);
        deleteComponent (owned);
        return;
    }
    // Only a pointer comparison is left of this listener by then: the
    // component is touched on its own thread alone.
    auto* listener = static_cast<juce::ComponentListener*> (this);
    juce::MessageManager::callAsync ([owned, listener] {
        owned->removeComponentListener (listener);
        deleteComponent (owned);
    });
}

void JuceQtWidget::clearCallbacks()
{
    onShown = nullptr;
    onHidden = nullptr;
    onDockedChanged = nullptr;
}

void JuceQtWidget::resetSizeLimits()
{
    setMinimumSize (50, 50);
    setMaximumSize (qtMaximumSize, qtMaximumSize);
    if (auto* p = parentWidget())
    {
        p->setMinimumSize (0, 0);
        p->setMaximumSize (qtMaximumSize, qtMaximumSize);
    }
}

void JuceQtWidget::showEvent (QShowEvent* e)
{
    QWidget::showEvent (e);
    trackParentDock();
    if (mode == Mode::nativeChild)
        (void) winId();
    if (minimised)
    {
        minimised = false;
        return;
    }
    // After the show has completed: the native window is mapped by then.
    QMetaObject::invokeMethod (this, [this] { attachComponent(); }, Qt::QueuedConnection);
}

void JuceQtWidget::attachComponent()
{
    if (! isVisible())
        return; // hidden again before the queued attach ran
    resetSizeLimits();
    if (dock != nullptr && onDockedChanged)
        onDockedChanged (! dock->isFloating());
    if (component == nullptr)
        return;

    if (mode == Mode::separateWindow)
    {
        if (separate == nullptr)
            separate = std::make_unique<WaylandWindow> (*component, nullptr);
        separate->setVisible (true);
        separate->toFront (true);
    }
    else
    {
        attachToNativeWindow();
    }
    if (onShown)
        onShown();
    component->setVisible (true);
    component->repaint();
}

void JuceQtWidget::attachToNativeWindow()
{
    auto* window = windowHandle();
    if (window == nullptr)
    {
        create (0, true, true);
        window = windowHandle();
    }
    if (window == nullptr || window->winId() == 0)
        return;
    if (component->isOnDesktop())
        component->removeFromDesktop();
    component->addToDesktop (0, reinterpret_cast<void*> (window->winId()));
    component->setBounds (0, 0, width(), height());
    component->setVisible (true);
    component->toFront (false);
    component->repaint();
}

void JuceQtWidget::hideEvent (QHideEvent* e)
{
    QWidget::hideEvent (e);
    if (auto* top = window(); top != nullptr && top->isMinimized())
    {
        minimised = true;
        return;
    }
    minimised = false;
    // The owner closes what the component holds (a plug-in's editor) while
    // its window is still there, for the reason given at deleteComponent.
    if (onHidden)
        onHidden();
    if (mode == Mode::separateWindow)
    {
        if (separate != nullptr)
            separate->setVisible (false);
    }
    else if (component != nullptr && component->isOnDesktop())
    {
        component->removeFromDesktop();
    }
}

void JuceQtWidget::resizeEvent (QResizeEvent* e)
{
    QWidget::resizeEvent (e);
    if (component == nullptr || resizingFromJuce || mode == Mode::separateWindow)
        return;
    const int w = width(), h = height();
    if (w <= 0 || h <= 0)
        return;
    {
        resizingFromQt = true;
        component->setBounds (0, 0, w, h);
        resizingFromQt = false;
    }
    // A component that constrains its size pins the widget to what it took.
    const int cw = component->getWidth(), ch = component->getHeight();
    if (w < cw)
        setMinimumWidth (cw);
    if (h < ch)
        setMinimumHeight (ch);
    if (cw < w)
        setMaximumWidth (cw);
    if (ch < h)
        setMaximumHeight (ch);
    if (auto* p = parentWidget(); p != nullptr && (w != cw || h != ch))
    {
        p->setMinimumSize (minimumSize());
        p->setMaximumSize (maximumSize());
    }
    if (component->isOnDesktop())
        component->repaint();
}

void JuceQtWidget::componentMovedOrResized (juce::Component& c, bool, bool wasResized)
{
    if (&c != component || ! wasResized || resizingFromQt || mode == Mode::separateWindow)
        return;
    const int cw = c.getWidth(), ch = c.getHeight();
    if (cw <= 0 || ch <= 0)
        return;
    resizingFromJuce = true;
    resetSizeLimits();
    if (size() != QSize (cw, ch))
    {
        resize (cw, ch);
        updateGeometry();
        // A floating dock fits itself around the new size; a docked one is
        // laid out by OBS's main window, which is never resized from here.
        if (auto* floating = qobject_cast<QDockWidget*> (window()))
            floating->adjustSize();
    }
    resizingFromJuce = false;
}

bool JuceQtWidget::event (QEvent* e)
{
    switch (e->type())
    {
        case QEvent::ScreenChangeInternal:
            resetSizeLimits();
            break;
        case QEvent::ParentChange:
            trackParentDock();
            break;
        case QEvent::WinIdChange:
            // Qt made a new native window (docking, floating, re-parenting):
            // X took the component's window down with the old one.
            if (mode == Mode::nativeChild && component != nullptr && isVisible() && component->isOnDesktop())
                QMetaObject::invokeMethod (this, [this] { if (isVisible() && component != nullptr) attachToNativeWindow(); },
                                           Qt::QueuedConnection);
            break;
        default:
            break;
    }
    return QWidget::event (e);
}

QSize JuceQtWidget::sizeHint() const
{
    if (mode == Mode::separateWindow)
        return { 200, 100 };
    if (component == nullptr)
        return { 500, 500 };
    return { component->getWidth(), component->getHeight() };
}

void JuceQtWidget::paintEvent (QPaintEvent*)
{
    if (mode != Mode::separateWindow)
        return; // the component's window covers the widget
    QPainter painter (this);
    painter.fillRect (rect(), QColor (39, 42, 51));
    painter.setPen (QColor (200, 200, 200));
    painter.drawText (rect(), Qt::AlignCenter, QStringLiteral ("Plugin window is shown separately\n(Wayland mode)"));
}

void JuceQtWidget::trackParentDock()
{
    QDockWidget* found = nullptr;
    for (auto* p = parentWidget(); p != nullptr; p = p->parentWidget())
        if ((found = qobject_cast<QDockWidget*> (p)) != nullptr)
            break;
    if (found == dock.data())
        return;
    if (dockConnection)
        QObject::disconnect (dockConnection);
    dock = found;
    if (found != nullptr)
        dockConnection = connect (found, &QDockWidget::topLevelChanged, this, [this] (bool topLevel) {
            if (onDockedChanged)
                onDockedChanged (! topLevel);
        });
}
} // namespace zel
