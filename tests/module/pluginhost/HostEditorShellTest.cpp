// The host editor shell around the hosting processor with the gain test
// plug-in (a 320 x 200 editor of one colour): the loader choosing it, the
// view in the editor or in the separate "Editor" window, unloading, sizes
// travelling up from a self-resizing editor and down from the dock.

#include "module/pluginhost/HostAudioProcessor.h"
#include "module/pluginhost/HostAudioProcessorEditor.h"
#include "module/pluginhost/HostEditorComponent.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/JuceMessageLoop.h"
#include "tests/support/NullProcessor.h"
#include "tests/support/QuietXErrors.h"
#include "tests/support/TestPlugins.h"

#include <gtest/gtest.h>

namespace zel
{
namespace
{
// Scans the bundle within this process and returns a copy of the first type found, since the array
// deletes its entries on return. Without a result the description is empty, which SetUp recognises
// by the missing name.
juce::PluginDescription describe (const juce::File& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    return types.isEmpty() ? juce::PluginDescription() : *types[0];
}

// The size at which the gain plug-in's editor opens. The sizes expected in the tests below are
// built up from it.
constexpr int gainWidth = 320, gainHeight = 200;

// Sets up the chain that the tests walk through: the root component holds the processor's editor,
// which shows either the loader or a view around the plug-in's own editor.
class HostEditorShellTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test::ignoreXErrors();
        gain = describe (test::gainBundle());
        ASSERT_TRUE (gain.name.isNotEmpty()) << "the gain fixture did not scan";
        host = std::make_unique<HostAudioProcessor>();
        host->setRateAndBufferSizeDetails (48000.0, 512);
        host->prepareToPlay (48000.0, 512);
        // Two others around it, so the loader's choice is not the only row.
        for (auto name : { "Another", "Zzz Last" })
        {
            // A copy of the gain entry with its own name, path and identifiers. The identifiers
            // become the first letter's code, 65 for "Another" and 90 for "Zzz Last", so neither
            // entry counts as a duplicate of the gain plug-in.
            auto other = gain;
            other.name = other.descriptiveName = name;
            other.fileOrIdentifier = "/nowhere/" + juce::String (name) + ".vst3";
            other.uniqueId = other.deprecatedUid = name[0];
            host->knownPlugins.addType (other);
        }
        host->knownPlugins.addType (gain);
        // Created last, because it takes the processor's editor straight away and the tests expect
        // the host to be prepared and its list filled.
        root = std::make_unique<HostEditorComponent> (host.get());
    }
    void TearDown() override
    {
        // The root goes first: it holds the processor's editor, and JUCE requires an editor to be
        // deleted before its processor.
        root.reset();
        host->unloadPlugin();
        host.reset();
    }

    HostAudioProcessorEditor* hostEditor() const
    {
        // Looked up afresh on each call, since the root can replace its content. The answer is
        // null when there is no content or the editor is of another kind.
        return dynamic_cast<HostAudioProcessorEditor*> (root->getContentEditor());
    }

    // The index in the known list as it is ordered now, so it holds only until the list is sorted
    // again. An entry that is absent gives -1.
    int rowOf (const juce::PluginDescription& d) const
    {
        const auto types = host->knownPlugins.getTypes();
        for (int i = 0; i < types.size(); ++i)
            if (types.getReference (i).isDuplicateOf (d))
                return i;
        return -1;
    }

    // Loads through the loader, as a user picking the row and pressing "Load plugin".
    bool loadThroughLoader()
    {
        auto& loader = hostEditor()->getLoader();
        EXPECT_TRUE (test::runMessagesPostedSoFar (5000)); // the list sorts itself for its table first
        // The row is worked out after the sorting messages have run; an index taken earlier could
        // point to one of the two other entries.
        loader.getPluginList().getTableListBox().selectRow (rowOf (gain));
        // A triggered click is delivered through the message queue, and the load after it is
        // asynchronous as well, so nothing has happened yet when this call returns.
        loader.getFooter().actionButton.triggerClick();
        // The host editor is fetched again on every check and tested for null, because its content
        // may change while messages run.
        return test::runMessagesUntil ([this] { return hostEditor() != nullptr && hostEditor()->getEditorView() != nullptr; },
                                       10000);
    }

    // First member, hence destroyed last, after the root and the host that need JUCE's message
    // system.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::PluginDescription gain;
    std::unique_ptr<HostAudioProcessor> host;
    std::unique_ptr<HostEditorComponent> root;
};

TEST_F (HostEditorShellTest, WithoutAPluginOnlyTheLoaderShowsAt500By500)
{
    ASSERT_NE (hostEditor(), nullptr) << "the processor's createEditor gives the host editor";
    EXPECT_TRUE (hostEditor()->getLoader().isVisible());
    EXPECT_EQ (hostEditor()->getEditorView(), nullptr);
    // The same size is checked at three levels, host editor, root and loader, so that a layout
    // that stops half way is noticed.
    EXPECT_EQ (hostEditor()->getBounds(), juce::Rectangle<int> (0, 0, 500, 500));
    EXPECT_EQ (root->getBounds(), juce::Rectangle<int> (0, 0, 500, 500));
    EXPECT_EQ (hostEditor()->getLoader().getBounds(), juce::Rectangle<int> (0, 0, 500, 500));
}

TEST_F (HostEditorShellTest, TheLoadersChoiceIsHostedAndShownInTheEditor)
{
    ASSERT_TRUE (loadThroughLoader());
    auto* plugin = host->getPlugin();
    ASSERT_NE (plugin, nullptr);
    // The two other entries share most of the gain's description, so the file path is what tells
    // them apart.
    EXPECT_EQ (plugin->getPluginDescription().fileOrIdentifier, gain.fileOrIdentifier) << "exactly the chosen row";
    EXPECT_EQ (host->getHostedEditorStyle(), EditorStyle::inHostWindow);

    auto* view = hostEditor()->getEditorView();
    ASSERT_NE (view->getEditor(), nullptr);
    EXPECT_FALSE (hostEditor()->getLoader().isVisible());
    EXPECT_EQ (view->getParentComponent(), hostEditor());
    // No dock answer: floating, so the footer band is there.
    const juce::Rectangle<int> withFooter (0, 0, gainWidth, gainHeight + PluginEditorComponent::footerBand);
    // The plug-in's editor keeps its 320 x 200; the view adds the footer band below it, and each
    // component further out takes the size of the view.
    EXPECT_EQ (view->getEditor()->getBounds(), juce::Rectangle<int> (0, 0, gainWidth, gainHeight));
    EXPECT_EQ (view->getBounds(), withFooter);
    EXPECT_EQ (hostEditor()->getBounds(), withFooter);
    EXPECT_EQ (root->getContent()->getBounds(), withFooter);
    EXPECT_EQ (root->getBounds(), withFooter);
}

TEST_F (HostEditorShellTest, DockedContentIsRebuiltWithoutFootersAndFloatingWithThem)
{
    ASSERT_TRUE (loadThroughLoader());
    bool docked = true;
    // Captures the variable by reference, so the loop changes the answer without setting the
    // callback again.
    root->isDocked = [&docked] { return docked; };

    struct Case { bool docked; int height; };
    // Goes from docked to floating and back, so both changes are covered: 200 high without the
    // footer, 200 + 64 = 264 with it.
    for (const auto& c : { Case { true, gainHeight }, Case { false, gainHeight + 64 }, Case { true, gainHeight } })
    {
        docked = c.docked;
        // A safe pointer turns null when its component is deleted. Comparing plain addresses could
        // mislead, as new content may be given the old address.
        juce::Component::SafePointer<juce::Component> before (hostEditor());
        root->createEditor();
        ASSERT_NE (hostEditor(), nullptr);
        EXPECT_EQ (before, nullptr) << "new content on every show";
        EXPECT_EQ (hostEditor()->getEditorView()->getFooter().isVisible(), ! c.docked);
        EXPECT_EQ (root->getBounds(), juce::Rectangle<int> (0, 0, gainWidth, c.height)) << "docked " << c.docked;
    }
    // The dock floating while shown: only the footer changes.
    root->setFloatingMode (true);
    // The last case left the content docked at 200 high. Showing the footer must raise the root to
    // 264 with no call to createEditor.
    EXPECT_TRUE (hostEditor()->getEditorView()->getFooter().isVisible());
    EXPECT_EQ (root->getBounds(), juce::Rectangle<int> (0, 0, gainWidth, gainHeight + 64));
}

TEST_F (HostEditorShellTest, SizesTravelUpFromTheEditorAndDownFromTheDock)
{
    ASSERT_TRUE (loadThroughLoader());
    auto* view = hostEditor()->getEditorView();
    auto* hosted = view->getEditor();

    // One size change and the bounds expected after it, for the root and for the plug-in's editor.
    // The levels between them must match the root's size.
    struct Step { const char* what; std::function<void()> action; juce::Rectangle<int> root, hosted; };
    // The steps build on each other. Growing the plug-in's editor to 420 x 200 must push the root
    // to 420 x 264; setting the root to 600 x 400 must leave the editor 400 - 64 = 336 in height.
    const std::vector<Step> steps {
        { "the plug-in's editor grows by 100 px", [&] { hosted->setSize (gainWidth + 100, gainHeight); },
          { 0, 0, gainWidth + 100, gainHeight + 64 }, { 0, 0, gainWidth + 100, gainHeight } },
        { "the dock resizes the root", [&] { root->setSize (600, 400); },
          { 0, 0, 600, 400 }, { 0, 0, 600, 400 - 64 } },
        { "the dock shrinks it again", [&] { root->setSize (gainWidth, gainHeight + 64); },
          { 0, 0, gainWidth, gainHeight + 64 }, { 0, 0, gainWidth, gainHeight } },
    };
    for (const auto& step : steps)
    {
        step.action();
        // Waits until all five levels agree, since sizes may settle over several messages. The
        // result is not checked here: after a time-out the separate checks below say which level
        // is wrong.
        test::runMessagesUntil ([&] { return root->getBounds() == step.root && root->getContent()->getBounds() == step.root.withZeroOrigin()
                                             && hostEditor()->getBounds() == step.root.withZeroOrigin()
                                             && view->getBounds() == step.root.withZeroOrigin() && hosted->getBounds() == step.hosted; },
                                5000);
        EXPECT_EQ (root->getBounds(), step.root) << step.what;
        // The components inside the root are compared at origin 0, 0, because their bounds are
        // relative to their parent.
        EXPECT_EQ (root->getContent()->getBounds(), step.root.withZeroOrigin()) << step.what;
        EXPECT_EQ (hostEditor()->getBounds(), step.root.withZeroOrigin()) << step.what;
        EXPECT_EQ (view->getBounds(), step.root.withZeroOrigin()) << step.what;
        EXPECT_EQ (hosted->getBounds(), step.hosted) << step.what;
    }
}

TEST_F (HostEditorShellTest, UnloadingReturnsToTheLoaderAt500By500)
{
    ASSERT_TRUE (loadThroughLoader());
    // No messages are run between this call and the checks, so the view must be gone and the
    // loader back by the time it returns.
    hostEditor()->unloadPlugin();
    EXPECT_FALSE (host->hasHostedPlugin());
    EXPECT_EQ (hostEditor()->getEditorView(), nullptr);
    EXPECT_EQ (hostEditor()->getShownEditor(), nullptr);
    EXPECT_TRUE (hostEditor()->getLoader().isVisible());
    EXPECT_EQ (hostEditor()->getBounds(), juce::Rectangle<int> (0, 0, 500, 500));
    EXPECT_EQ (root->getBounds(), juce::Rectangle<int> (0, 0, 500, 500));
}

TEST_F (HostEditorShellTest, ASavedSeparateStyleShowsTheViewInAnAlwaysOnTopEditorWindow)
{
    // Gives the root a known size before the load, so the later check can show that a view in its
    // own window does not resize the host editor.
    root->setSize (500, 500);
    // Asks the host directly and not through the loader, in the way a restored state brings its
    // own style along.
    host->setNewPlugin (gain, EditorStyle::separateWindow, {});
    ASSERT_TRUE (test::runMessagesUntil ([this] { return hostEditor()->getEditorView() != nullptr; }, 10000));

    auto* window = dynamic_cast<HostAudioProcessorEditor::SimpleDocumentWindow*> (hostEditor()->getShownEditor());
    ASSERT_NE (window, nullptr);
    // Follows the window through the rest of the test, as it turns null once the window is
    // deleted.
    juce::Component::SafePointer<juce::Component> watched (window);
    EXPECT_EQ (window->getName(), "Editor");
    EXPECT_TRUE (window->isAlwaysOnTop());
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (window->getContentComponent(), hostEditor()->getEditorView());
    // Only the width is compared with the plug-in's editor; the view's height also depends on its
    // footer.
    EXPECT_EQ (window->getContentComponent()->getBounds().getWidth(), gainWidth);
    EXPECT_FALSE (hostEditor()->getLoader().isVisible());
    EXPECT_EQ (hostEditor()->getBounds(), juce::Rectangle<int> (0, 0, 500, 500)) << "the host editor keeps its size";

    // Only a close button, and pressing it does nothing.
    auto* close = window->getCloseButton();
    ASSERT_NE (close, nullptr);
    EXPECT_EQ (window->getMinimiseButton(), nullptr);
    EXPECT_EQ (window->getMaximiseButton(), nullptr);
    close->triggerClick();
    EXPECT_TRUE (test::runMessagesPostedSoFar (5000)); // a click is delivered in a queued message
    EXPECT_TRUE (watched != nullptr && watched->isVisible());

    // Deleted with the host editor.
    root->closeEditor();
    // The window is a top-level component of its own, so it would stay on screen if closing the
    // content did not delete it as well.
    EXPECT_EQ (watched, nullptr);

    // And on unload, when the content comes back.
    root->createEditor();
    // The plug-in is still hosted and its style is unchanged, so the new content must open the
    // separate window again without a new load.
    ASSERT_NE (hostEditor()->getShownEditor(), nullptr);
    watched = hostEditor()->getShownEditor();
    hostEditor()->unloadPlugin();
    EXPECT_EQ (watched, nullptr);
    EXPECT_TRUE (hostEditor()->getLoader().isVisible());
}

// The view is built before it has a window, so the first check made in one
// (here a move on the desktop) rebuilds the plug-in's editor once for that
// window's factor; later checks at the same factor leave it alone.
TEST_F (HostEditorShellTest, TheFirstCheckInAWindowRebuildsThePluginEditorOnce)
{
    ASSERT_TRUE (loadThroughLoader());
    auto* view = hostEditor()->getEditorView();
    // The editor made before the view had a window, watched so that its deletion can be seen.
    juce::Component::SafePointer<juce::Component> first (view->getEditor());
    ASSERT_NE (first, nullptr);

    // Starts before the root gets its window, so that a message logged during that step is
    // captured too.
    test::CapturedLog log;
    // Gives the root a native window and with it the peer whose scale factor is read below.
    root->addToDesktop (0);
    view->setTopLeftPosition (1, 0);
    // The line is built from the peer's real factor, so the test holds on a display of any
    // scaling. The old value is 0.00 because no factor has been recorded before the first check.
    const juce::String line = juce::String::formatted ("scale factor changed %.2f -> %.2f; scheduling editor recreation",
                                                       0.0, root->getPeer()->getPlatformScaleFactor());
    EXPECT_GE (log.count (line.toStdString()), 1) << "the check logs what it schedules";
    // Both conditions are needed: the old editor is deleted before the new one is in place, and in
    // between the view has none.
    ASSERT_TRUE (test::runMessagesUntil ([&] { return first == nullptr && view->getEditor() != nullptr; }, 2000))
        << "the old editor is deleted and a new one made";
    auto* rebuilt = view->getEditor();
    EXPECT_EQ (rebuilt->getParentComponent(), view);
    // The rebuilt editor must come back at 320 x 200 and the view must still have its footer band,
    // so the exchange does not disturb the layout.
    EXPECT_EQ (rebuilt->getBounds(), juce::Rectangle<int> (0, 0, gainWidth, gainHeight));
    EXPECT_EQ (view->getHeight(), gainHeight + PluginEditorComponent::footerBand);

    // Drops the lines of the first rebuild, so that the count of zero below speaks of the later
    // changes alone.
    log.clear();
    view->setTopLeftPosition (0, 0);
    view->setFooterVisible (false);
    view->setFooterVisible (true);
    test::runMessagesFor (100); // no rebuild may follow
    // The rebuilt editor is compared by address: a further exchange would have put a different
    // object here.
    EXPECT_EQ (view->getEditor(), rebuilt) << "the same factor rebuilds nothing";
    EXPECT_EQ (log.count ("scale factor changed"), 0);
    root->removeFromDesktop();
}

TEST_F (HostEditorShellTest, AnUnknownSavedStyleShowsNoView)
{
    root->setSize (500, 500);
    // 2 is neither of the two styles used elsewhere in these tests. The plug-in must still load,
    // since an unknown style concerns only how it is shown.
    host->setNewPlugin (gain, static_cast<EditorStyle> (2), {});
    // Waits for the plug-in itself and not for a view, which must never appear here.
    ASSERT_TRUE (test::runMessagesUntil ([this] { return host->hasHostedPlugin(); }, 10000));
    EXPECT_TRUE (test::runMessagesPostedSoFar (5000)); // what the new plug-in queued for the editor
    EXPECT_EQ (hostEditor()->getEditorView(), nullptr);
    EXPECT_EQ (hostEditor()->getShownEditor(), nullptr);
    // The loader is hidden because a plug-in is hosted, even though nothing takes its place; the
    // root keeps its 500 x 500.
    EXPECT_FALSE (hostEditor()->getLoader().isVisible());
    EXPECT_EQ (root->getBounds(), juce::Rectangle<int> (0, 0, 500, 500));
}

TEST_F (HostEditorShellTest, TheConstrainerOfAnEditorWithoutMinimumIsPinnedToItsSize)
{
    EXPECT_EQ (root->getEditorConstrainer(), nullptr) << "no plug-in";
    ASSERT_TRUE (loadThroughLoader());
    auto* hosted = hostEditor()->getEditorView()->getEditor();
    // Sets a minimum of zero and a maximum of 100 x 100, which is below the 320 x 200 at which the
    // editor opens. Both ends need correcting before a dock can use them.
    hosted->setResizeLimits (0, 0, 100, 100);
    auto* constrainer = root->getEditorConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), hosted->getWidth());
    EXPECT_EQ (constrainer->getMinimumHeight(), hosted->getHeight());
    // Raising the minimum alone would leave it above the old maximum of 100, so the maximum has to
    // be at least as large.
    EXPECT_GE (constrainer->getMaximumWidth(), constrainer->getMinimumWidth());
    EXPECT_GE (constrainer->getMaximumHeight(), constrainer->getMinimumHeight());
}

TEST_F (HostEditorShellTest, AfterReleaseTheProcessorIsNotTouched)
{
    ASSERT_TRUE (loadThroughLoader());
    // Removes the content together with the processor's editor, so the root holds nothing that
    // would still reach into the processor.
    root->releaseProcessor();
    EXPECT_EQ (root->getContent(), nullptr);
    EXPECT_EQ (host->getActiveEditor(), nullptr) << "the processor's editor went with the content";
    // Asking for content after the release must do nothing, though the processor is in fact still
    // alive here; the root must not go back to it.
    root->createEditor();
    EXPECT_EQ (root->getContent(), nullptr);
    EXPECT_EQ (host->getActiveEditor(), nullptr);
}

// A processor without an editor of its own gets JUCE's generic one; a
// content of no size still gives the root 500 x 500.
TEST (HostEditorShell, AProcessorWithoutAnEditorGetsTheGenericOne)
{
    test::ignoreXErrors();
    juce::ScopedJuceInitialiser_GUI juce;
    // Declared before the root, so it is destroyed after it and outlives the generic editor made
    // for it.
    test::NullProcessor processor;
    HostEditorComponent root (&processor);
    EXPECT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (root.getContentEditor()), nullptr);
    EXPECT_GT (root.getWidth(), 0);
    EXPECT_GT (root.getHeight(), 0);

    // With no processor there is no editor to take a size from, so the fallback of 500 x 500
    // applies.
    HostEditorComponent none (nullptr);
    EXPECT_EQ (none.getBounds(), juce::Rectangle<int> (0, 0, 500, 500));
}
} // namespace
} // namespace zel
