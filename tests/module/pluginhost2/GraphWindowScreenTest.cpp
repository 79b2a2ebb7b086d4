// The graph host's window as a user meets it, framed by a window manager
// (openbox), driven with real pointer events (xdotool): four plug-ins made
// through Plugins > Create Plug-in land clear of each other on the canvas,
// and no piece of the menu stays painted on it. The screenshot of the graph
// is kept in artefacts/windows.

#include "WindowTestSupport.h"

#include "tests/support/ScreenShot.h"

#include <utility>

namespace zel
{
namespace
{
using test::runMessagesFor;
using test::runMessagesUntil;
using test::runMessagesPostedSoFar;

// Real pointer events on the test's display.
bool xdotool (const juce::StringArray& arguments)
{
    juce::ChildProcess process;
    juce::StringArray command { "xdotool" };
    command.addArray (arguments);
    return process.start (command, 0) && process.waitForProcessToFinish (5000) && process.getExitCode() == 0;
}

// The pointer moved on the display and JUCE has had its move onto what is there.
bool movePointerTo (juce::Point<int> screen)
{
    return xdotool ({ "mousemove", "--sync", juce::String (screen.x), juce::String (screen.y) })
        && runMessagesUntil ([screen] {
               auto& desktop = juce::Desktop::getInstance();
               auto* under = desktop.findComponentAt (screen);
               return under != nullptr && desktop.getMainMouseSource().getComponentUnderMouse() == under;
           }, 5000);
}

// The popup menu windows on screen, the newest last.
std::vector<juce::Component*> menuWindows()
{
    std::vector<juce::Component*> found;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c->isVisible() && juce::String (typeid (*c).name()).contains ("MenuWindow"))
            found.push_back (c);
    return found;
}

// The share of pixels of the canvas on screen that differ from a fresh
// paint of it (a menu piece left behind differs; node shadows and text do not).
double staleShare (GraphEditorPanel& panel, const juce::File& shot)
{
    const auto onScreen = panel.getScreenBounds();
    if (! test::saveScreenArea (onScreen, shot))
        return 1.0;
    const auto grabbed = juce::ImageFileFormat::loadFrom (shot);
    const auto painted = panel.createComponentSnapshot (panel.getLocalBounds());
    if (! grabbed.isValid() || grabbed.getWidth() != painted.getWidth() || grabbed.getHeight() != painted.getHeight())
        return 1.0;
    int differing = 0;
    for (int y = 0; y < painted.getHeight(); ++y)
        for (int x = 0; x < painted.getWidth(); ++x)
        {
            const auto a = grabbed.getPixelAt (x, y), b = painted.getPixelAt (x, y);
            if (std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue()) > 60)
                ++differing;
        }
    return differing / (double) (painted.getWidth() * painted.getHeight());
}

juce::AlertWindow* shownAlert()
{
    for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
        if (auto* box = dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)))
            return box;
    return nullptr;
}

struct GraphWindowScreen : test::WindowFixture
{
    // The scanner program is not beside this test program: the first window
    // of the process warns of it once (a modal box that would take the
    // pointer's clicks), which is not what these tests are about.
    void dismissScannerWarning()
    {
        static bool dismissed = false;
        if (! std::exchange (dismissed, true))
            runMessagesUntil ([] { return shownAlert() != nullptr; }, 5000);
        if (auto* box = shownAlert())
            box->exitModalState (0);
        runMessagesUntil ([] { return shownAlert() == nullptr; }, 2000);
    }

    // The graph's window has the focus, and JUCE has seen it: a JUCE menu
    // closes at once while JUCE holds that another program has the focus, a
    // flag that follows the X server's focus events. When the box above or
    // the last menu went, the focus is not given back by asking (the server
    // refuses a request older than its last focus change): a click on the
    // window's title bar gives it, as a user's click does.
    bool takeFocus()
    {
        const auto focused = [this] { return window->isActiveWindow() && juce::Process::isForegroundProcess(); };
        if (! focused())
        {
            const auto bounds = window->getScreenBounds();
            if (! movePointerTo ({ bounds.getCentreX(), bounds.getY() + window->getTitleBarHeight() / 2 }) || ! xdotool ({ "click", "1" }))
                return false;
        }
        return runMessagesUntil (focused, 5000);
    }

    // Plugins > Create Plug-in > `name`, with the pointer.
    void createThroughTheMenuBar (const juce::String& name)
    {
        auto* bar = dynamic_cast<juce::MenuBarComponent*> (window->getMenuBarComponent());
        ASSERT_NE (bar, nullptr);
        ASSERT_TRUE (takeFocus()) << "the graph's window did not get the focus: active " << window->isActiveWindow() << ", JUCE's flag "
                                  << juce::Process::isForegroundProcess() << ", an alert shown " << (shownAlert() != nullptr)
                                  << ", modal " << juce::ModalComponentManager::getInstance()->getNumModalComponents()
                                  << ", menus " << menuWindows().size();
        bar->showMenu (1);
        ASSERT_TRUE (runMessagesUntil ([] { return menuWindows().size() == 1; }, 3000)) << "the Plugins menu did not open";
        auto* plugins = menuWindows().back();
        // Its first item is the Create Plug-in submenu.
        const auto top = plugins->getScreenBounds();
        // Two moves within it, so that the menu sees the pointer move onto
        // the item whatever the pointer's place before.
        ASSERT_TRUE (movePointerTo ({ top.getX() + 24, top.getY() + 10 }));
        ASSERT_TRUE (xdotool ({ "mousemove", "--sync", juce::String (top.getX() + 40), juce::String (top.getY() + 14) }));
        ASSERT_TRUE (runMessagesUntil ([] { return menuWindows().size() == 2; }, 3000))
            << "no Create Plug-in submenu; menus open: " << menuWindows().size() << ", an alert shown: " << (shownAlert() != nullptr)
            << ", JUCE has the focus: " << juce::Process::isForegroundProcess()
            << ", focused: " << (juce::Component::getCurrentlyFocusedComponent() != nullptr ? typeid (*juce::Component::getCurrentlyFocusedComponent()).name() : "nothing")
            << ", under the pointer: " << (juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse() != nullptr
                                               ? typeid (*juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse()).name() : "nothing")
            << " at " << juce::Desktop::getInstance().getMousePosition().toString() << ", the menu at " << top.toString();
        auto* submenu = menuWindows().back();
        const auto submenuSeen = juce::Time::getMillisecondCounter();

        // Rows top to bottom: items as high as the look and feel makes them,
        // separators thinner.
        juce::PopupMenu items;
        window->addPluginsToMenu (items);
        auto& lf = window->getLookAndFeel();
        int y = lf.getPopupMenuBorderSize(), wantedY = -1;
        for (juce::PopupMenu::MenuItemIterator it (items); it.next();)
        {
            int width = 0, height = 0;
            lf.getIdealPopupMenuItemSize (it.getItem().text, it.getItem().isSeparator, -1, width, height);
            if (! it.getItem().isSeparator && it.getItem().text == name && wantedY < 0)
                wantedY = y + height / 2;
            y += height;
        }
        ASSERT_GE (wantedY, 0) << name;
        const auto sub = submenu->getScreenBounds();
        ASSERT_TRUE (movePointerTo ({ sub.getX() + 40, sub.getY() + wantedY }));
        // JUCE's menus take no click in their first 250 ms (the press that
        // opened one is no choice in it): a rule of theirs, not a wait for an event.
        runMessagesUntil ([&] { return juce::Time::getMillisecondCounter() > submenuSeen + 300; }, 1000);
        ASSERT_TRUE (xdotool ({ "click", "1" }));
    }
};

TEST_F (GraphWindowScreen, FourPluginsFromTheMenuBarLandClearOfEachOtherAndLeaveNoMenuBehind)
{
    ASSERT_TRUE (runMessagesUntil ([this] { return window->isShowing() && window->getPeer() != nullptr; }, 3000));
    dismissScannerWarning();
    const juce::File artefacts (STAGELINK_WINDOW_ARTEFACTS);

    int made = panel().getNodeComponents().size();
    for (const auto* name : { "Gain Plugin", "Reverb", "Sine Wave Synth", "Delay Line" })
    {
        createThroughTheMenuBar (name);
        ASSERT_TRUE (runMessagesUntil ([&] { return panel().getNodeComponents().size() == made + 1; }, 5000))
            << name << " was not created";
        ++made;
        ASSERT_TRUE (runMessagesUntil ([] { return menuWindows().empty(); }, 3000)) << "the menu stayed open";
        // The canvas repaints where the menu was; what is still stale after the bound stays.
        double stale = 1.0;
        runMessagesUntil ([&] { return (stale = staleShare (panel(), artefacts.getChildFile ("graph-after-menu.png"))) < 0.002; }, 5000);
        EXPECT_LT (stale, 0.002) << "the canvas on screen is not what it paints (a piece of the menu left behind?) after " << name;
    }

    const auto& nodes = panel().getNodeComponents();
    for (int i = 0; i < nodes.size(); ++i)
    {
        EXPECT_TRUE (panel().getLocalBounds().contains (nodes[i]->getBounds())) << nodes[i]->getName() << " leaves the canvas";
        // Nor does any lie under what the view draws over the canvas.
        for (auto* sibling : view().getChildren())
            if (sibling != &panel() && sibling->isVisible() && i >= 4)
                EXPECT_FALSE ((sibling->getBounds() - panel().getPosition()).intersects (nodes[i]->getBounds()))
                    << nodes[i]->getName() << " lies under " << typeid (*sibling).name();
        for (int j = i + 1; j < nodes.size(); ++j)
            EXPECT_FALSE (nodes[i]->getBounds().intersects (nodes[j]->getBounds()))
                << nodes[i]->getName() << " overlaps " << nodes[j]->getName();
    }

    auto frame = window->getScreenBounds();
    if (auto* peer = window->getPeer())
        frame = peer->getFrameSize().addedTo (frame);
    EXPECT_TRUE (test::saveScreenArea (frame.getIntersection (juce::Desktop::getInstance().getDisplays().getTotalBounds (true)),
                                       artefacts.getChildFile ("graph-four-nodes.png")));
}
// KEVA, made through the menu bar: all of its box (its output pins too) on
// the canvas, clear of the other nodes; its window opened and closed again
// after a Save As leaves the graph unchanged, so New does not ask to save.
TEST_F (GraphWindowScreen, KevaFromTheMenuBarShowsAllItsPinsAndItsWindowChangesNothing)
{
    if (juce::String (KEVA_VST3_BINARY).isEmpty())
        GTEST_SKIP() << "built without KEVA";
    ASSERT_TRUE (runMessagesUntil ([this] { return window->isShowing() && window->getPeer() != nullptr; }, 3000));
    dismissScannerWarning();
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, juce::File (KEVA_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory().getFullPathName());
    ASSERT_EQ (types.size(), 1);
    window->getKnownPlugins().addType (*types[0]);
    window->menuItemSelected (200, 2); // the plug-ins in one flat list

    const int before = panel().getNodeComponents().size();
    createThroughTheMenuBar (types[0]->name);
    ASSERT_TRUE (runMessagesUntil ([&] { return panel().getNodeComponents().size() == before + 1; }, 15000)) << "KEVA was not created";
    ASSERT_TRUE (runMessagesPostedSoFar (5000)); // the panel lays out what the node's arrival queued
    auto* keva = panel().getNodeComponents().getLast();
    EXPECT_TRUE (panel().getLocalBounds().contains (keva->getBounds())) << keva->getBounds().toString() << " leaves the canvas";
    for (auto* other : panel().getNodeComponents())
        if (other != keva)
            EXPECT_FALSE (other->getBounds().intersects (keva->getBounds())) << "KEVA overlaps " << other->getName();

    const juce::TemporaryFile file (".filtergraph");
    std::optional<juce::FileBasedDocument::SaveResult> saved;
    graph.saveAsAsync (file.getFile(), false, false, false, [&] (juce::FileBasedDocument::SaveResult r) { saved = r; });
    ASSERT_TRUE (runMessagesUntil ([&] { return saved.has_value(); }, 5000));
    ASSERT_TRUE (runMessagesPostedSoFar (5000)); // the save's own announcements
    ASSERT_FALSE (graph.hasChangedSinceSaved());

    auto* node = graph.graph.getNodes().getLast().get();
    auto* editor = dynamic_cast<juce::DocumentWindow*> (window->getOrCreateWindowFor (node, (int) PluginWindowType::normal));
    ASSERT_NE (editor, nullptr);
    ASSERT_TRUE (runMessagesUntil ([&] { return editor->isShowing(); }, 5000));
    runMessagesFor (1000); // no change may be announced while KEVA's window is open
    editor->closeButtonPressed();
    runMessagesFor (1000); // nor after it closed
    EXPECT_FALSE (graph.hasChangedSinceSaved()) << "KEVA's window opened and closed marked the graph changed";
}

} // namespace
} // namespace zel
