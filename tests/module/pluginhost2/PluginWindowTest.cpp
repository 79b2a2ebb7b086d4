/*
 * Opens graph node windows of the normal, generic, programs, ARA host and debug types and checks
 * their content, size, stored position and lifetime. The fixture owns a graph and an array of
 * windows; each window is given its node, its type and that same array, from which its close
 * button deletes it. What a window remembers is kept in its node's properties under keys ending in
 * the type's name, so the tests can read it after the window is gone. The test processor's editor,
 * parameter and program count supply what the windows show, and it records the program they
 * choose.
 */
#include "module/pluginhost2/PluginDebugWindow.h"
#include "module/pluginhost2/PluginWindow.h"
#include "tests/support/NullProcessor.h"

#include <gtest/gtest.h>

#include <thread>

namespace zel
{
namespace
{
using Type = PluginWindow::Type;

// Its own editor (fixed limits, resizable) when asked for one, a "Gain"
// parameter and as many programs as asked.
class WindowedProcessor : public test::NullProcessor
{
public:
    WindowedProcessor (bool withEditor, int programs) : editor (withEditor), numPrograms (programs)
    {
        // The processor owns the parameter, so the raw pointer lasts as long as the processor. Its
        // index is 0, which the debug log prints in brackets.
        addParameter (gain = new juce::AudioParameterFloat ("gain", "Gain", -60.0f, 0.0f, -6.0f));
    }

    class OwnEditor : public juce::AudioProcessorEditor
    {
    public:
        explicit OwnEditor (juce::AudioProcessor& p) : AudioProcessorEditor (p)
        {
            setResizable (true, false);
            // Setting limits gives the editor the constrainer that the window's own one is
            // expected to wrap. The constrainer test repeats these four numbers, so change both
            // together.
            setResizeLimits (200, 150, 400, 300);
            setSize (300, 200);
        }
    };

    const juce::String getName() const override { return "Windowed"; }
    bool hasEditor() const override { return editor; }
    juce::AudioProcessorEditor* createEditor() override { return editor ? new OwnEditor (*this) : nullptr; }
    int getNumPrograms() override { return numPrograms; }
    const juce::String getProgramName (int i) override { return "P" + juce::String (i); }
    void setCurrentProgram (int i) override { current = i; }

    juce::AudioParameterFloat* gain = nullptr;
    // Starts at -1, which is no valid program, so any other value proves that setCurrentProgram
    // was called.
    int current = -1;

private:
    const bool editor;
    const int numPrograms;
};

class PluginWindowTest : public ::testing::Test
{
protected:
    AudioProcessorGraphMT::Node* addNode (bool withEditor = true, int programs = 3)
    {
        // The counted reference returned by the graph ends with this statement. The raw pointer
        // stays good only while the graph, or a window, still holds the node.
        return graph.addNode (std::make_unique<WindowedProcessor> (withEditor, programs)).get();
    }

    // The array owns the window, and the window knows the array so that it can delete itself from
    // it. The returned pointer must not be used after closeButtonPressed.
    PluginWindow* open (AudioProcessorGraphMT::Node* node, Type type)
    {
        return windows.add (new PluginWindow (node, type, windows));
    }

    static WindowedProcessor& processorOf (AudioProcessorGraphMT::Node* node)
    {
        // The cast is unchecked and holds because addNode puts a WindowedProcessor in each node
        // the tests create.
        return *static_cast<WindowedProcessor*> (node->getProcessor());
    }

    void TearDown() override { windows.clear(); }

    AudioProcessorGraphMT graph;
    // Declared after the graph and therefore destroyed before it; TearDown has normally emptied it
    // by then.
    juce::OwnedArray<PluginWindow> windows;
};

TEST_F (PluginWindowTest, PlacesANewWindowAtRandomAndRemembersWhereItWas)
{
    auto* node = addNode();
    auto* window = open (node, Type::generic);
    EXPECT_EQ (window->getName(), "Windowed") << "no format suffix for a processor that is no plug-in";
    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE ((bool) node->properties["uiopen_Generic"]);
    EXPECT_TRUE (juce::isPositiveAndBelow (window->getX(), 500));
    EXPECT_TRUE (juce::isPositiveAndBelow (window->getY(), 500));
    // A component starts at (0, 0), so a random place that happens to be the origin is no move,
    // and the position may then not have been stored.
    if (window->getX() != 0 || window->getY() != 0)
    {
        EXPECT_EQ ((int) node->properties["uiLastX_Generic"], window->getX());
        EXPECT_EQ ((int) node->properties["uiLastY_Generic"], window->getY());
    }

    // A known place replaces the random one, so the reopened window can be recognised by it. The
    // pointer is dead after the next line.
    window->setTopLeftPosition (123, 77);
    window->closeButtonPressed();
    EXPECT_TRUE (windows.isEmpty()) << "the close button deletes the window";
    EXPECT_FALSE ((bool) node->properties["uiopen_Generic"]);

    auto* again = open (node, Type::generic);
    EXPECT_EQ (again->getPosition(), juce::Point<int> (123, 77));
    EXPECT_TRUE ((bool) node->properties["uiopen_Generic"]);
    EXPECT_FALSE (node->properties.contains ("uiLastX_Normal")) << "each type keeps its own place";
}

TEST_F (PluginWindowTest, NormalShowsTheOwnEditorOnceAndTheGenericOneOtherwise)
{
    auto* node = addNode (true);
    auto* first = open (node, Type::normal);
    auto* own = dynamic_cast<WindowedProcessor::OwnEditor*> (first->getContentComponent());
    ASSERT_NE (own, nullptr);
    EXPECT_EQ (processorOf (node).getActiveEditor(), own);
    EXPECT_TRUE (first->isResizable()) << "resizable exactly when the editor is";

    auto* second = open (node, Type::normal);
    EXPECT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (second->getContentComponent()), nullptr)
        << "the plug-in's editor is active elsewhere";

    auto* plain = addNode (false);
    auto* window = open (plain, Type::normal);
    EXPECT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (window->getContentComponent()), nullptr);
    EXPECT_TRUE ((bool) plain->properties["uiopen_Normal"]) << "recorded under Normal, not Generic";
    EXPECT_FALSE (plain->properties.contains ("uiopen_Generic"));
}

TEST_F (PluginWindowTest, ClosingTheNormalWindowLeavesNoDanglingEditor)
{
    auto* node = addNode (true);
    // Closing must delete the editor along with the window. If the processor still counted it as
    // active, the window reopened below would fall back to the generic editor.
    open (node, Type::normal)->closeButtonPressed();
    EXPECT_EQ (processorOf (node).getActiveEditor(), nullptr);

    auto* reopened = open (node, Type::normal);
    EXPECT_NE (dynamic_cast<WindowedProcessor::OwnEditor*> (reopened->getContentComponent()), nullptr)
        << "a new own editor, not the generic fallback";
}

TEST_F (PluginWindowTest, TheWindowKeepsItsNodeAliveAfterTheGraphDropsIt)
{
    auto* node = addNode();
    auto* window = open (node, Type::programs);
    // The id is copied first, because after the removal only the window keeps the node alive.
    const auto id = node->nodeID;
    graph.removeNode (id);
    EXPECT_EQ (graph.getNodeForId (id), nullptr);
    EXPECT_EQ (window->getNode()->getProcessor()->getName(), "Windowed");
    windows.clear();
}

TEST_F (PluginWindowTest, EmptyWindowsAndTheProgramList)
{
    auto* ara = open (addNode(), Type::araHost);
    EXPECT_EQ (ara->getContentComponent(), nullptr);
    EXPECT_EQ (ara->getWidth(), 400);
    EXPECT_EQ (ara->getHeight(), 300);

    struct Case { int programs; int rows; };
    // Zero programs still give a list one row high, three give three rows, and -1 marks the case
    // where the height is held at 400 instead of growing with 100 rows.
    for (auto c : { Case { 0, 1 }, Case { 3, 3 }, Case { 100, -1 } })
    {
        auto* node = addNode (false, c.programs);
        auto* editor = dynamic_cast<PluginWindow::ProgramAudioProcessorEditor*> (open (node, Type::programs)->getContentComponent());
        ASSERT_NE (editor, nullptr);
        const int rowHeight = editor->getList().getRowHeight();
        EXPECT_EQ (editor->getHeight(), c.rows < 0 ? 400 : c.rows * rowHeight) << c.programs << " programs";
        EXPECT_EQ (editor->getWidth(), 400);

        if (c.programs == 3)
        {
            // Rows count from zero, so this is the last of the three programs.
            editor->getList().selectRow (2);
            EXPECT_EQ (processorOf (node).current, 2) << "choosing a row selects that program";
        }
    }
}

TEST_F (PluginWindowTest, TheEditorsLimitsApplyToTheWindowsContentArea)
{
    auto* window = open (addNode (true), Type::normal);
    PluginWindow::DecoratorConstrainer constrainer (*window);
    ASSERT_NE (constrainer.getWrappedConstrainer(), nullptr);
    // The bounds passed in are those of the whole window, while the editor's limits concern its
    // content, so the border is taken off before each comparison.
    const auto border = constrainer.getAdditionalBorder();

    auto bounds = juce::Rectangle<int> (50, 60, 1000, 1000);
    // The last four flags name the edges being dragged: top, left, bottom, right. Here the bottom
    // and right edges move, so the surplus over 400 x 300 is cut there.
    constrainer.checkBounds (bounds, window->getBounds(), { 0, 0, 4000, 4000 }, false, false, true, true);
    EXPECT_EQ (border.subtractedFrom (bounds).getWidth(), 400) << "the editor's maximum width";
    EXPECT_EQ (border.subtractedFrom (bounds).getHeight(), 300);
    EXPECT_EQ (bounds.getPosition(), juce::Point<int> (50, 60)) << "the dragged corner moves, not the window";

    // Dragging the top-left corner of a 300 x 250 window at (50, 60) down to 10 x 10.
    const auto previous = juce::Rectangle<int> (50, 60, 300, 250);
    // The right edge stays at 340 + 10 = 50 + 300 = 350 and the bottom at 300 + 10 = 60 + 250 =
    // 310. Growing back to the minimum size must therefore move the top-left corner.
    bounds = { 340, 300, 10, 10 };
    constrainer.checkBounds (bounds, previous, { 0, 0, 4000, 4000 }, true, true, false, false);
    EXPECT_EQ (border.subtractedFrom (bounds).getWidth(), 200) << "the editor's minimum width";
    EXPECT_EQ (border.subtractedFrom (bounds).getHeight(), 150);
    EXPECT_EQ (bounds.getBottomRight(), previous.getBottomRight()) << "the bottom-right corner stays";

    // An ARA host window has no content component, hence no editor whose limits could be wrapped.
    auto* generic = open (addNode (false), Type::araHost);
    PluginWindow::DecoratorConstrainer none (*generic);
    EXPECT_EQ (none.getWrappedConstrainer(), nullptr);
    bounds = { 1, 2, 3, 4 };
    none.checkBounds (bounds, {}, { 0, 0, 4000, 4000 }, false, false, true, true);
    EXPECT_EQ (bounds, juce::Rectangle<int> (1, 2, 3, 4)) << "no editor limits: unchanged";
}

TEST_F (PluginWindowTest, DebugLogNamesEachEventAndKeepsTheNewest)
{
    auto* node = addNode (false);
    auto& processor = processorOf (node);
    auto* log = dynamic_cast<PluginDebugWindow*> (open (node, Type::debug)->getContentComponent());
    ASSERT_NE (log, nullptr);
    EXPECT_EQ (log->getLog()[0], "Parameter debug log started");

    // From another thread, as the audio thread would.
    std::thread ([&] {
        processor.gain->beginChangeGesture();
        processor.gain->setValueNotifyingHost (0.45f);
        processor.gain->endChangeGesture();
    }).join();
    // Joining the thread guarantees that its three events have been sent. The flush then moves
    // them into the log at once, without running the message loop.
    log->flushPendingEvents();
    ASSERT_EQ (log->getLog().size(), 4);
    EXPECT_EQ (log->getLog()[1], "gesture \"Gain\" [0]: start");
    // The cast to the base class is needed because AudioParameterFloat makes its getText private.
    // The normalised 0.45 stands for -60 + 0.45 * 60 = -33, and the log shows both that text and
    // the normalised value to four places.
    EXPECT_EQ (log->getLog()[2], "parameter change \"Gain\" [0]: \"" + static_cast<juce::AudioProcessorParameter*> (processor.gain)->getText (0.45f, 1024) + "\" (0.4500)");
    EXPECT_EQ (log->getLog()[3], "gesture \"Gain\" [0]: end");

    // The four lines so far and these 397 make 401. The values alternate between 0 and 1, and the
    // last, for i = 396, is 0.
    for (int i = 0; i < 397; ++i)
        processor.gain->setValueNotifyingHost ((float) (i % 2));
    log->flushPendingEvents();
    ASSERT_EQ (log->getLog().size(), 401);
    processor.gain->setValueNotifyingHost (0.25f);
    log->flushPendingEvents();
    // One more event finds 401 lines, so the log is cut to 300 and the new line follows at index
    // 300. Index 299 then holds the loop's last value, 0.
    EXPECT_EQ (log->getLog().size(), 301) << "cut back to the newest 300, then what arrived since";
    EXPECT_TRUE (log->getLog()[300].endsWith ("(0.2500)"));
    EXPECT_TRUE (log->getLog()[299].endsWith ("(0.0000)"));
}
} // namespace
} // namespace zel
