/*
 * Checks the view that wraps a hosted plug-in's editor and puts a footer band below it. Sizes flow
 * both ways: an editor that resizes itself makes the view follow, and an owner that resizes the
 * view makes the editor fill what the footer leaves. The other tests cover the device windows,
 * which are hidden and reused, and the unload button, whose callback waits for a confirmation box.
 * Clicks and answers arrive through the message queue, so that test has to run messages between
 * its steps.
 */
#include "tests/support/NullProcessor.h"
#include "module/pluginhost/PluginEditorComponent.h"
#include "tests/support/JuceMessageLoop.h"
#include "tests/support/QuietXErrors.h"

#include <gtest/gtest.h>

namespace zel
{
namespace
{
// A plug-in editor stand-in that can resize itself, as hosted editors do.
class SizedEditor : public juce::AudioProcessorEditor
{
public:
    // This setSize already reaches resized(), so the counter is not 0 once the editor is built.
    // The test therefore compares differences.
    SizedEditor (juce::AudioProcessor& p, int w, int h) : juce::AudioProcessorEditor (p) { setSize (w, h); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xFF2B6CB0)); }
    void resized() override { ++resizes; }
    int resizes = 0;
};

// Exists because an AudioProcessorEditor needs a processor to refer to. The tests build the
// editors themselves and hand them to the view.
class NoEditorProcessor : public zel::test::NullProcessor
{
public:
    const juce::String getName() const override { return "none"; }
};

class PluginEditorViewTest : public ::testing::Test
{
protected:
    void SetUp() override { test::ignoreXErrors(); }
    juce::ScopedJuceInitialiser_GUI juce;
    NoEditorProcessor plugin;
};

TEST_F (PluginEditorViewTest, BoundsFollowTheEditorAndTheFooter)
{
    auto owned = std::make_unique<SizedEditor> (plugin, 400, 300);
    // Ownership moves into the view on the next line. This pointer stays usable as long as the
    // view lives.
    auto* editor = owned.get();
    PluginEditorComponent view (std::move (owned), nullptr, {});

    // The steps build on each other: each one starts from the bounds the previous one left. An
    // empty footer rectangle means the footer is hidden and its bounds are not checked.
    struct Step { const char* what; std::function<void()> action; juce::Rectangle<int> view, editor, footer; };
    // The footer band is 64 high with a margin of 10 on each side. An editor of 400 x 300 gives a
    // view height of 300 + 64 = 364 and a footer at y 310, 400 - 20 = 380 wide and 64 - 20 = 44
    // high. In the last step the view leads, and the editor gets 500 - 64 = 436.
    const std::vector<Step> steps {
        { "built", [] {}, { 0, 0, 400, 364 }, { 0, 0, 400, 300 }, { 10, 310, 380, 44 } },
        { "footer hidden", [&] { view.setFooterVisible (false); }, { 0, 0, 400, 300 }, { 0, 0, 400, 300 }, {} },
        { "footer shown", [&] { view.setFooterVisible (true); }, { 0, 0, 400, 364 }, { 0, 0, 400, 300 }, { 10, 310, 380, 44 } },
        { "editor grows itself", [&] { editor->setSize (500, 300); }, { 0, 0, 500, 364 }, { 0, 0, 500, 300 }, { 10, 310, 480, 44 } },
        { "editor grows in height", [&] { editor->setSize (500, 420); }, { 0, 0, 500, 484 }, { 0, 0, 500, 420 }, { 10, 430, 480, 44 } },
        { "owner resizes the view", [&] { view.setSize (600, 500); }, { 0, 0, 600, 500 }, { 0, 0, 600, 436 }, { 10, 446, 580, 44 } },
    };
    for (const auto& step : steps)
    {
        const int before = editor->resizes;
        step.action();
        EXPECT_EQ (view.getBounds(), step.view) << step.what;
        EXPECT_EQ (editor->getBounds(), step.editor) << step.what;
        if (! step.footer.isEmpty())
        {
            EXPECT_EQ (view.getFooter().getBounds(), step.footer) << step.what;
        }
        // One resized() call is the change itself. A second one would mean that the view answered
        // the editor's new size by setting it again.
        EXPECT_LE (editor->resizes - before, 1) << step.what << ": a resize was echoed back to the editor";
    }
}

TEST_F (PluginEditorViewTest, APluginWithoutAnEditorGivesOnlyTheFooterBand)
{
    PluginEditorComponent view (nullptr, nullptr, {});
    EXPECT_EQ (view.getWidth(), 0);
    EXPECT_EQ (view.getHeight(), 64);
}

TEST_F (PluginEditorViewTest, DeviceWindowsAreMadeOnceAndHiddenOnClose)
{
    PluginEditorComponent view (std::make_unique<SizedEditor> (plugin, 400, 300), nullptr, {});
    view.showAudioWindow();
    auto* audio = view.getAudioWindow();
    ASSERT_NE (audio, nullptr);
    view.showAudioWindow();
    EXPECT_EQ (view.getAudioWindow(), audio);
    EXPECT_EQ (audio->getName(), "Audio");
    EXPECT_EQ (audio->getWidth(), 900);
    // Closing only hides the window, so the pointer taken above stays valid and the next show
    // brings back the same object.
    audio->closeButtonPressed();
    EXPECT_FALSE (audio->isVisible());
    view.showAudioWindow();
    EXPECT_EQ (view.getAudioWindow(), audio);
    EXPECT_TRUE (audio->isVisible());
    view.showMidiWindow();
    ASSERT_NE (view.getMidiWindow(), nullptr);
    EXPECT_EQ (view.getMidiWindow()->getName(), "MIDI");
}

// Alert boxes are separate desktop windows, not children of the view, so they are looked up among
// the desktop's components by title. Returns null when none is open.
juce::AlertWindow* findAlert (const juce::String& title)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
            if (alert->getName() == title)
                return alert;
    return nullptr;
}

TEST_F (PluginEditorViewTest, UnloadOnlyAfterYesAndOnlyWhileTheOwnerExists)
{
    // The third answer does double duty: its ending selects the teardown branch, and its text
    // before the first space, Yes, names the button to press. The one-word answers pass through
    // that cut unchanged.
    for (const juce::String answer : { "No", "Yes", "Yes after the view is gone" })
    {
        int unloads = 0;
        auto owner = std::make_unique<juce::Component>();
        juce::Component::SafePointer<juce::Component> weakOwner (owner.get());
        // The SafePointer turns null when the owner is deleted, so a late answer cannot count as
        // an unload.
        auto view = std::make_unique<PluginEditorComponent> (std::make_unique<SizedEditor> (plugin, 100, 100), nullptr,
                                                             [weakOwner, &unloads] { if (weakOwner != nullptr) ++unloads; });
        // triggerClick only posts the click, so the box appears once messages run.
        view->getFooter().actionButton.triggerClick();
        juce::AlertWindow* box = nullptr;
        ASSERT_TRUE (test::runMessagesUntil ([&] { return (box = findAlert ("Unload Plugin")) != nullptr; }, 3000));
        if (answer.endsWith ("gone"))
        {
            view.reset();
            owner.reset();
        }
        box->triggerButtonClick (answer.upToFirstOccurrenceOf (" ", false, false));
        // The old box has to be gone before the next round, or findAlert could return it in place
        // of the new one.
        test::runMessagesUntil ([] { return findAlert ("Unload Plugin") == nullptr; }, 3000);
        EXPECT_TRUE (test::runMessagesPostedSoFar (5000)); // the answer is delivered in a queued call
        EXPECT_EQ (unloads, answer == "Yes" ? 1 : 0) << answer;
    }
}
} // namespace
} // namespace zel
