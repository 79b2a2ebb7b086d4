// The Qt side of the single host's editor: a JUCE component carried by a Qt
// widget (attached as a native child window on X11, in a window of its own on
// Wayland), the dock around it with its placement, and the PluginHost module
// building and tearing all of it down on the message thread whatever thread
// OBS calls it from. Qt and JUCE share this program's main thread, as in OBS.

#include "module/core/ObsDocks.h"
#include "module/pluginhost/HostEditorComponent.h"
#include "module/pluginhost/JuceDock.h"
#include "module/pluginhost/JuceQtWidget.h"
#include "module/pluginhost/PluginHost.h"
#include "tests/support/JuceMessageLoop.h"
#include "tests/support/QuietXErrors.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDockWidget>
#include <QImage>
#include <QPointer>

#include <X11/Xlib.h>

#include <atomic>
#include <thread>

namespace zel
{
namespace
{
// Both event loops, as OBS's main thread runs them, until the condition holds.
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 5000)
{
    // Both queues are served at least once before the condition is looked at, even if it already
    // holds. At the deadline the condition is tried one last time and its result returned.
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    for (;;)
    {
        QCoreApplication::processEvents (QEventLoop::AllEvents, 5);
        // Qt holds back deleteLater() requests until control returns to an event loop, and none is
        // running here. Without this call, widgets released that way would never go and waits for
        // a null QPointer would time out.
        QCoreApplication::sendPostedEvents (nullptr, QEvent::DeferredDelete);
        // Returns false once JUCE's queue is empty, which ends the inner loop.
        while (juce::dispatchNextMessageOnSystemQueue (true))
            ;
        if (condition())
            return true;
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return condition();
        // A short rest keeps the wait from spinning, and gives other threads time to run.
        juce::Thread::sleep (2);
    }
}

class Swatch : public juce::Component
{
public:
    // 300 x 200 is the size the tests expect to meet again in the widget's size hint. Being opaque
    // obliges paint() to fill the whole area, which it does.
    Swatch() { setSize (300, 200); setOpaque (true); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xFF2B6CB0)); }
    ~Swatch() override { ++deleted; }
    // Shared by the whole program and never reset, so tests compare it with a value taken just
    // before the deletion.
    static inline int deleted = 0;
};

// The X window a component's native window sits in.
::Window parentWindowOf (juce::Component& c)
{
    // Asks the X server over a connection of its own. The result is 0 without a display or a
    // native window, which no real window id equals.
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr || c.getPeer() == nullptr)
        return 0;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    XQueryTree (display, (::Window) (juce::pointer_sized_uint) c.getPeer()->getNativeHandle(), &root, &parent, &children,
                &count);
    // XQueryTree allocates the list of children, though only the parent is wanted, and the caller
    // has to free it.
    if (children != nullptr)
        XFree (children);
    XCloseDisplay (display);
    return parent;
}

class JuceDockTest : public ::testing::Test
{
protected:
    // X errors arrive asynchronously, and Xlib's default handler ends the process.
    void SetUp() override { test::ignoreXErrors(); }
    juce::ScopedJuceInitialiser_GUI juce;
};

TEST (JuceQtWidgetMode, WaylandPlatformsGetASeparateWindow)
{
    using Mode = JuceQtWidget::Mode;
    // The cases follow a case-sensitive "wayland" prefix: "wayland-egl" matches, "Wayland" does
    // not. Names without it, the empty one included, get the native child.
    const std::vector<std::pair<const char*, Mode>> cases {
        { "xcb", Mode::nativeChild },
        { "wayland", Mode::separateWindow },
        { "wayland-egl", Mode::separateWindow },
        { "wayland-xcomposite-egl", Mode::separateWindow },
        { "Wayland", Mode::nativeChild }, // Qt's plug-in names are lower case
        { "offscreen", Mode::nativeChild },
        { "", Mode::nativeChild },
    };
    for (const auto& [name, mode] : cases)
        EXPECT_EQ (JuceQtWidget::modeForPlatform (QString::fromUtf8 (name)), mode) << name;
    EXPECT_EQ (JuceQtWidget::modeForThisSession(), Mode::nativeChild) << "this test runs on X11";
}

TEST_F (JuceDockTest, TheComponentIsANativeChildWhileShownAndSizesFollowBothWays)
{
    // Owned by the widget from the next statement on, so the test never deletes it itself. The end
    // of the test checks this through the counter.
    auto* swatch = new Swatch();
    int shown = 0, hidden = 0;
    QPointer<JuceQtWidget> widget = new JuceQtWidget (swatch, [&] { ++shown; }, [&] { ++hidden; }, nullptr);
    EXPECT_EQ (widget->sizeHint(), QSize (300, 200));

    widget->show();
    ASSERT_TRUE (pumpUntil ([&] { return shown == 1; }));
    EXPECT_TRUE (swatch->isOnDesktop());
    // Equality means that no other window sits between the two.
    EXPECT_EQ (parentWindowOf (*swatch), (::Window) widget->winId()) << "attached inside the widget's own window";

    // Each step acts on one side only and names the size that both sides must end up with:
    // resizing the widget to 420 x 260 has to reach the component, and setting the component to
    // 250 x 150 has to reach the widget.
    struct Step { const char* what; std::function<void()> action; QSize widget; juce::Rectangle<int> component; };
    const std::vector<Step> steps {
        { "Qt resizes the widget", [&] { widget->resize (420, 260); }, { 420, 260 }, { 0, 0, 420, 260 } },
        { "the component resizes itself", [&] { swatch->setSize (250, 150); }, { 250, 150 }, { 0, 0, 250, 150 } },
    };
    for (const auto& step : steps)
    {
        step.action();
        // The result is left unused on purpose: if the wait runs out, the two checks below report
        // the sizes that were actually reached.
        pumpUntil ([&] { return widget->size() == step.widget && swatch->getBounds() == step.component; });
        EXPECT_EQ (widget->size(), step.widget) << step.what;
        EXPECT_EQ (swatch->getBounds(), step.component) << step.what;
    }

    widget->hide();
    pumpUntil ([&] { return hidden == 1 && ! swatch->isOnDesktop(); });
    EXPECT_EQ (hidden, 1);
    EXPECT_FALSE (swatch->isOnDesktop()) << "detached while hidden";
    widget->show();
    // The count of 2 shows that the callback runs on every showing, not just the first, and that
    // the component is attached anew.
    ASSERT_TRUE (pumpUntil ([&] { return shown == 2; }));
    EXPECT_TRUE (swatch->isOnDesktop());

    const int before = Swatch::deleted;
    delete widget.data();
    EXPECT_EQ (Swatch::deleted, before + 1) << "the widget deletes its component";
}

TEST_F (JuceDockTest, WithoutNativeChildrenTheComponentOpensInItsOwnWindowAndTheWidgetShowsANotice)
{
    auto* swatch = new Swatch();
    int shown = 0, hidden = 0;
    // The mode is given explicitly, because on X11 the session's own choice would be the native
    // child.
    auto widget = std::make_unique<JuceQtWidget> (swatch, [&] { ++shown; }, [&] { ++hidden; }, nullptr,
                                                  JuceQtWidget::Mode::separateWindow);
    // The size of the notice, not the component's 300 x 200, since the component is not inside the
    // widget here.
    EXPECT_EQ (widget->sizeHint(), QSize (200, 100));
    EXPECT_EQ (widget->minimumSize(), QSize (200, 100));
    widget->resize (400, 200);
    widget->show();
    ASSERT_TRUE (pumpUntil ([&] { return shown == 1; }));

    auto* window = widget->getSeparateWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "Mirovane PluginHost");
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (window->getContentComponent(), swatch);
    // The widget was made 400 wide above, while the component keeps its own 300.
    EXPECT_EQ (swatch->getBounds().getWidth(), 300) << "Qt's size is not pushed to the component";

    // Samples three pixels in from two opposite corners, so the background must cover the widget's
    // full 400 x 200.
    const auto image = widget->grab().toImage();
    EXPECT_EQ (image.pixelColor (3, 3), QColor (39, 42, 51)) << "the notice's background";
    EXPECT_EQ (image.pixelColor (image.width() - 3, image.height() - 3), QColor (39, 42, 51));

    // Called directly, as the window's title bar button would do. The window object and its
    // content stay, hidden.
    window->closeButtonPressed();
    EXPECT_FALSE (window->isVisible()) << "closing only hides it";
    EXPECT_EQ (widget->getSeparateWindow(), window);

    widget->hide();
    pumpUntil ([&] { return hidden == 1; });
    EXPECT_EQ (hidden, 1);
}

TEST_F (JuceDockTest, TheDockTakesThePlacementASavedStateAskedForAndCapturesItsOwn)
{
    // The placement is passed to the dock and has to outlive it. The restore fields are requests
    // that wait in it until the dock is shown.
    SharedDockPlacement placement;
    placement.change ([] (DockPlacement& p) {
        p.restoreFloating = true;
        p.restoreGeometry = std::array<int, 4> { 120, 80, 640, 480 };
    });
    auto* swatch = new Swatch();
    auto dock = std::make_unique<JuceDock> ("stagelink_test_juce_dock", swatch, placement);
    int shown = 0, hidden = 0;
    dock->onShown = [&] { ++shown; };
    dock->onHidden = [&] { ++hidden; };
    dock->setTitle ("Gain on Mic");

    dock->setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return shown == 1; }));
    // A QPointer, because the dock widget goes later than the JuceDock object and the test has to
    // notice when it does.
    QPointer<QDockWidget> qtDock = dock->getDock();
    ASSERT_NE (qtDock, nullptr);
    EXPECT_EQ (obsx::findDock ("stagelink_test_juce_dock"), qtDock.data());
    EXPECT_EQ (qtDock->windowTitle(), "Gain on Mic");
    EXPECT_TRUE (qtDock->isFloating());
    EXPECT_EQ (qtDock->geometry(), QRect (120, 80, 640, 480));
    EXPECT_TRUE (swatch->isOnDesktop());

    // The dock has written what it found into the placement, and cleared both requests so that
    // they cannot move it a second time.
    auto seen = placement.read();
    EXPECT_TRUE (seen.seen);
    EXPECT_TRUE (seen.visible);
    EXPECT_TRUE (seen.floating);
    EXPECT_FALSE (seen.restoreFloating.has_value()) << "applied, so no longer pending";
    EXPECT_FALSE (seen.restoreGeometry.has_value());

    // Moves the dock without resizing it, so the captured geometry changes from 120, 80 to 150, 90
    // and keeps 640 x 480.
    qtDock->move (150, 90);
    dock->capture();
    EXPECT_EQ (placement.read().geometry, (std::array<int, 4> { 150, 90, 640, 480 }));

    dock->setTitle ("");
    EXPECT_EQ (qtDock->windowTitle(), "Gain on Mic") << "an empty title keeps the old one";

    dock->setVisible (false);
    // Hiding takes effect in several places, so the wait covers the callback, the placement and
    // the component's detachment together.
    pumpUntil ([&] { return hidden == 1 && ! placement.read().visible && ! swatch->isOnDesktop(); });
    EXPECT_EQ (hidden, 1);
    EXPECT_FALSE (placement.read().visible);
    EXPECT_FALSE (swatch->isOnDesktop());

    const int before = Swatch::deleted;
    dock.reset();
    // The Qt dock is gone only after the event loop has run, so the counter is read after this
    // wait.
    ASSERT_TRUE (pumpUntil ([&] { return qtDock.isNull(); }));
    EXPECT_EQ (Swatch::deleted, before + 1) << "dock, widget and component go together";
    EXPECT_EQ (obsx::findDock ("stagelink_test_juce_dock"), nullptr);
}

TEST_F (JuceDockTest, WithoutADockIdTheWidgetIsAWindowOfItsOwn)
{
    SharedDockPlacement placement;
    // An empty id means there is no dock to register: getDock() stays null and the widget becomes
    // a top-level window.
    auto dock = std::make_unique<JuceDock> ("", new Swatch(), placement);
    dock->setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return dock->getWidget()->isVisible(); }));
    EXPECT_EQ (dock->getDock(), nullptr);
    EXPECT_TRUE (dock->getWidget()->isWindow());
    EXPECT_FALSE (dock->isRegistered());
    EXPECT_FALSE (dock->isDocked());
    const int before = Swatch::deleted;
    // Without a dock the deletion is immediate: the counter is checked with no pumping in between.
    dock.reset();
    EXPECT_EQ (Swatch::deleted, before + 1);
}

// OBS creates, shows and destroys filters from whatever thread it acts on: the
// widgets are made and taken down on the message thread all the same.
TEST_F (JuceDockTest, TheModuleBuildsAndTearsDownItsDockOnTheMessageThread)
{
    std::unique_ptr<PluginHost> host;
    // Hands control between the two threads: 1 when the host is set up and shown, 2 when the main
    // thread has finished looking, 3 when the host is destroyed.
    std::atomic<int> step { 0 };
    std::thread obsThread ([&] {
        host = std::make_unique<PluginHost>();
        host->setDockId ("0f5a-uuid");
        host->setDockTitle ("PluginHost on Mic");
        host->setVisible (true);
        // Set only after host has been assigned and configured. The main thread waits for this
        // value before it touches the pointer.
        step = 1;
        // Keeps the host alive while the main thread inspects it.
        while (step.load() != 2)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        // The state is read on this thread too, while the main thread goes on pumping messages.
        std::string state;
        host->getState (state);
        EXPECT_NE (state.find ("DOCKVISIBLE:1\n"), std::string::npos) << state.substr (0, 80);
        host.reset();
        step = 3;
    });

    QPointer<QDockWidget> qtDock;
    // The order of the conditions matters: step is tested before host is dereferenced, as the
    // other thread may still be assigning it. The dock is looked up again in each round until it
    // is registered under the prefix plus the id.
    ASSERT_TRUE (pumpUntil ([&] {
        qtDock = obsx::findDock ("mirovane_pluginhost_0f5a-uuid");
        return step.load() >= 1 && qtDock != nullptr && host->getWindowComponent() != nullptr
               && host->getWindowComponent()->isOnDesktop();
    }));
    EXPECT_EQ (qtDock->windowTitle(), "PluginHost on Mic");
    auto* root = dynamic_cast<HostEditorComponent*> (host->getWindowComponent());
    ASSERT_NE (root, nullptr);
    EXPECT_NE (root->getContentEditor(), nullptr) << "content built when the dock showed";
    EXPECT_TRUE (host->isDockVisible());

    // From here on the other thread may destroy the host, so neither host nor root may be used any
    // more.
    step = 2;
    // Pumping has to go on during the teardown, which needs this thread. Joining first would block
    // the message thread while the other one may be waiting for it. After step 3 the join has next
    // to nothing left to wait for.
    ASSERT_TRUE (pumpUntil ([&] { return step.load() == 3 && qtDock.isNull(); }, 10000));
    obsThread.join();
}

TEST_F (JuceDockTest, ASavedVisibleStateOpensTheDockAndHidingDropsTheContent)
{
    auto host = std::make_unique<PluginHost>();
    host->setDockId ("restored");
    // One key:value line per setting. No setVisible() call follows, so DOCKVISIBLE:1 alone has to
    // open the dock. The negative x is a valid place, left of the origin.
    host->setState ("MULTICORE:0\nDOCKVISIBLE:1\nDOCKFLOATING:1\nDOCKAREA:0\nDOCKGEOM:-1200,80,640,480\n");
    ASSERT_TRUE (pumpUntil ([&] { return host->getWindowComponent() != nullptr && host->getWindowComponent()->isOnDesktop(); }));
    QPointer<QDockWidget> qtDock = obsx::findDock ("mirovane_pluginhost_restored");
    ASSERT_NE (qtDock, nullptr);
    EXPECT_TRUE (qtDock->isFloating());
    // The saved place is taken; the size is the one of the editor it carries
    // (the loader's 500 x 500 here), which the dock fits itself around.
    const auto g = qtDock->geometry();
    EXPECT_EQ (g.topLeft(), QPoint (-1200, 80));
    EXPECT_EQ (host->getWindowComponent()->getBounds(), juce::Rectangle<int> (0, 0, 500, 500));
    EXPECT_GE (g.width(), 500);
    EXPECT_GE (g.height(), 500);

    std::string state;
    host->getState (state);
    // Built with the size the dock really has, not the saved 640 x 480, because the dock has
    // fitted itself around the editor.
    const auto lines = "MULTICORE:0\nDOCKVISIBLE:1\nDOCKFLOATING:1\nDOCKAREA:0\nDOCKGEOM:-1200,80,"
                       + std::to_string (g.width()) + "," + std::to_string (g.height()) + "\n";
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // state begins with these lines.
    EXPECT_EQ (state.rfind (lines, 0), 0u) << state.substr (0, 90);

    auto* root = dynamic_cast<HostEditorComponent*> (host->getWindowComponent());
    ASSERT_NE (root, nullptr);
    // Turns null when the editor is deleted, so it can be compared after hiding without touching a
    // dead object.
    juce::Component::SafePointer<juce::Component> content (root->getContentEditor());
    ASSERT_NE (content, nullptr);
    host->setVisible (false);
    pumpUntil ([&] { return content == nullptr && ! host->isDockVisible(); });
    EXPECT_EQ (content, nullptr) << "hiding the dock drops the processor's editor";
    EXPECT_FALSE (host->isDockVisible());
    // The root component outlives the hiding and only its content is built anew, which is why root
    // can still be used in the wait below.
    host->setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return root->getContentEditor() != nullptr; }));

    // Destroyed on the message thread this time. The Qt dock still needs the event loop before it
    // is gone.
    host.reset();
    ASSERT_TRUE (pumpUntil ([&] { return qtDock.isNull(); }));
}
} // namespace
} // namespace zel
