// The editor window and what its content does with the processor.

#include "EditorFixture.h"

#include "keva/processor/KevaParameters.h"

using keva::test::EditorFixture;

namespace
{
// The expected texts carry this sign rather than the ASCII hyphen. Strings are compared exactly,
// so a plain "-" would not match.
const juce::String minus = juce::String::fromUTF8 ("\xe2\x88\x92");

// Gives the preset's index, which doubles as its program number. A missing name is recorded as a
// failure but does not stop the test, so callers can go on with -1.
int programNamed (const juce::String& name)
{
    const auto& presets = getFactoryPresets();
    for (size_t i = 0; i < presets.size(); ++i)
        if (presets[i].name == name)
            return (int) i;
    ADD_FAILURE() << "no preset " << name;
    return -1;
}

// Reads the state tree, not the button, so it shows what a later editor would find. A property
// that was never written counts as off.
bool acxViewStored (KevaProcessor& p)
{
    return (bool) p.parameters.state.getProperty ("acxView", false);
}

// Hands the component a made-up event at its centre with a click count of 2. Only mouseDoubleClick
// runs: no press or release comes before it.
void doubleClick (juce::Component& c)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Point<float> centre (c.getWidth() / 2.0f, c.getHeight() / 2.0f);
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent e (source, centre, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, centre, now, 2, false);
    c.mouseDoubleClick (e);
}
} // namespace

TEST_F (EditorFixture, WindowWidthIsRestoredClampedAndStored)
{
    struct Case { juce::var stored; int width, height; };
    // Heights follow 560/940: 1200 * 560 / 940 = 714.9, so 715. Nothing stored gives the default
    // 940, while "junk" converts to 0 and is raised to the minimum of 705.
    const Case cases[] { { {}, 940, 560 }, { 2000, 1880, 1120 }, { 600, 705, 420 }, { 1200, 1200, 715 }, { "junk", 705, 420 } };
    for (const auto& c : cases)
    {
        // The open editor goes before the property changes, so the stored value is met by a newly
        // built editor.
        editor.reset();
        if (c.stored.isVoid())
            processor.parameters.state.removeProperty ("uiWidth", nullptr);
        else
            processor.parameters.state.setProperty ("uiWidth", c.stored, nullptr);
        editor.reset (static_cast<KevaEditor*> (processor.createEditor()));
        EXPECT_EQ (editor->getWidth(), c.width) << c.stored.toString();
        EXPECT_EQ (editor->getHeight(), c.height) << c.stored.toString();
        // The corrected width is written back as well: 2000 in the tree becomes 1880, and a
        // missing property is filled in with 940.
        EXPECT_EQ ((int) processor.parameters.state.getProperty ("uiWidth"), c.width);
    }

    // A drag through the window's constrainer keeps the aspect ratio; the
    // content scales and the width is stored without an undo step.
    processor.undoManager.clearUndoHistory();
    auto bounds = juce::Rectangle<int> (0, 0, 1400, 500);
    // The flags stand for top, left, bottom and right, so this is a drag of the bottom right
    // corner. 1400 x 500 is too flat, so the height gives way: 1400 * 560 / 940 = 834. setBounds
    // alone would not consult the constrainer.
    editor->getConstrainer()->checkBounds (bounds, editor->getBounds(), { 0, 0, 4000, 4000 }, false, false, true, true);
    editor->setBounds (bounds);
    EXPECT_EQ (editor->getWidth(), 1400);
    EXPECT_NEAR (editor->getHeight(), 834, 1);
    EXPECT_EQ ((int) processor.parameters.state.getProperty ("uiWidth"), 1400);
    EXPECT_FALSE (processor.undoManager.canUndo());
    // The content keeps its 940 x 560 coordinates at any window size and is enlarged by its
    // transform alone, so positions inside it need no scaling.
    EXPECT_EQ (content().getBounds(), juce::Rectangle<int> (0, 0, 940, 560));
    EXPECT_FLOAT_EQ (content().getTransform().mat00, 1400.0f / 940.0f);
    EXPECT_FLOAT_EQ (content().getTransform().mat11, 1400.0f / 940.0f);
    EXPECT_NEAR (editor->getLocalArea (&button ("Before"), button ("Before").getLocalBounds()).getX(),
                 874 * 1400.0 / 940.0, 1.0);
}

TEST_F (EditorFixture, PresetStepsWrapAndTheAudiobookPresetTurnsTheAcxViewOn)
{
    auto& prev = button (juce::String::fromUTF8 ("\xe2\x80\xb9"));
    auto& next = button (juce::String::fromUTF8 ("\xe2\x80\xba"));

    processor.setCurrentProgram (0);
    runTicks();
    click (prev);
    runTicks (1);
    EXPECT_EQ (processor.getCurrentProgram(), 8);
    // Box ids are the program number plus one, because JUCE keeps id 0 for "nothing selected".
    // Program 8 is the last of nine, hence id 9.
    EXPECT_EQ (presetBox().getSelectedId(), 9);
    click (next);
    runTicks (1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);

    // Stepping from "Live Stream" onto the audiobook preset switches the view on.
    const auto liveStream = programNamed ("Live Stream");
    const auto audiobook = programNamed ("Audiobook (ACX-style)");
    // The click on next below relies on these two being neighbours. It also stops the test if both
    // names are missing, as -1 is not -1 + 1.
    ASSERT_EQ (audiobook, liveStream + 1);
    processor.setCurrentProgram (liveStream);
    runTicks();
    EXPECT_FALSE (button ("ACX").getToggleState());
    click (next);
    runTicks (1);
    EXPECT_EQ (processor.getCurrentProgram(), audiobook);
    EXPECT_TRUE (button ("ACX").getToggleState());
    EXPECT_TRUE (acxViewStored (processor));

    // Nothing turns it off by itself; the button does.
    click (next);
    runTicks (1);
    EXPECT_TRUE (button ("ACX").getToggleState());
    click (button ("ACX"));
    runTicks (1);
    EXPECT_FALSE (acxViewStored (processor));

    // Choosing the preset from the box leaves the view as it was.
    presetBox().setSelectedId (audiobook + 1, juce::sendNotificationSync);
    // The timer gets a few ticks here, so a view that switched on late would be caught. A choice
    // from the box must stay distinct from one made by the host.
    runTicks();
    EXPECT_EQ (processor.getCurrentProgram(), audiobook);
    EXPECT_FALSE (button ("ACX").getToggleState());

    // The host selecting it turns it on at the next tick.
    processor.setCurrentProgram (0);
    // Lets the timer see program 0 first. Without this pause it could find the audiobook preset
    // before and after, and notice no change.
    runTicks();
    processor.setCurrentProgram (audiobook);
    EXPECT_TRUE (waitFor ([&] { return button ("ACX").getToggleState(); }));
    EXPECT_EQ (presetBox().getSelectedId(), audiobook + 1);
}

TEST_F (EditorFixture, PlatformBoxFollowsAndSetsTheTarget)
{
    struct Case { float target; int id; juce::String text; };
    // A target that matches no platform, such as -17.5, falls to id 10, "Custom".
    const Case cases[] {
        { -16.0f, 1, "Apple Podcasts  (" + minus + "16)" },
        { -14.0f, 2, "YouTube / Spotify  (" + minus + "14)" },
        { -18.0f, 3, "Speech (AES)  (" + minus + "18)" },
        { -23.0f, 4, "Broadcast (EBU)  (" + minus + "23)" },
        { -17.5f, 10, "Custom" },
    };
    for (const auto& c : cases)
    {
        set (KevaParameters::target, c.target);
        runTicks (1);
        EXPECT_EQ (platformBox().getSelectedId(), c.id) << c.target;
        EXPECT_EQ (platformBox().getText(), c.text) << c.target;
    }
    // "Custom" can be shown but not picked, since it stands for no particular target.
    EXPECT_FALSE (platformBox().isItemEnabled (10));

    // Choosing a platform is one undo step named "Target".
    set (KevaParameters::target, -18.0f);
    // The -18 must reach the tree before the history is cleared. Arriving later, it would make
    // canUndo true too early and add a step of its own.
    EXPECT_TRUE (waitFor ([&] { return treeValue (KevaParameters::target) == -18.0f; }));
    processor.undoManager.clearUndoHistory();
    platformBox().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_TRUE (waitFor ([&] { return processor.undoManager.canUndo(); }));
    EXPECT_FLOAT_EQ (valueOf (KevaParameters::target), -14.0f);
    EXPECT_EQ (platformBox().getSelectedId(), 2);
    EXPECT_EQ (processor.undoManager.getUndoDescription(), "Target");
    processor.undoManager.undo();
    runTicks();
    EXPECT_FLOAT_EQ (valueOf (KevaParameters::target), -18.0f);
    EXPECT_EQ (platformBox().getSelectedId(), 3);

    // Double-clicking the Target knob returns it to -16 (Apple Podcasts).
    doubleClick (knob ("Target loudness"));
    runTicks();
    EXPECT_FLOAT_EQ (valueOf (KevaParameters::target), -16.0f);
    EXPECT_EQ (platformBox().getSelectedId(), 1);
}

TEST_F (EditorFixture, KnobValueTexts)
{
    struct Case { const char* id; const char* tooltip; float value; juce::String text; };
    // 12.5 shows as 12, so a half is not simply rounded up, and -0.4 shows as "0" without a sign.
    // Positive Brightness gets a plus, and Target keeps one decimal.
    const Case cases[] {
        { KevaParameters::amount, "Amount:", 49.6f, "50%" },
        { KevaParameters::amount, "Amount:", 12.5f, "12%" },
        { KevaParameters::brightness, "Brightness:", -0.4f, "0" },
        { KevaParameters::brightness, "Brightness:", 24.6f, "+25" },
        { KevaParameters::brightness, "Brightness:", -25.0f, minus + "25" },
        { KevaParameters::target, "Target loudness", -16.0f, minus + "16.0" },
        { KevaParameters::target, "Target loudness", -20.5f, minus + "20.5" },
    };
    for (const auto& c : cases)
    {
        set (c.id, c.value);
        runTicks (1);
        EXPECT_EQ (knob (c.tooltip).getProperties()["display"].toString(), c.text) << c.id << " " << c.value;
    }
}

TEST_F (EditorFixture, MirrorsProcessorFlagsUndoHistoryAndSlots)
{
    // Before set behind the editor's back lights the button without toggling again.
    processor.beforeEnabled = true;
    EXPECT_TRUE (waitFor ([&] { return button ("Before").getToggleState(); }));
    // Had lighting the button counted as a click, the flag would have flipped back to false.
    EXPECT_TRUE (processor.beforeEnabled.load());
    click (button ("Before"));
    EXPECT_FALSE (processor.beforeEnabled.load());

    processor.undoManager.clearUndoHistory();
    EXPECT_TRUE (waitFor ([&] { return ! button ("Undo").isEnabled() && ! button ("Redo").isEnabled(); }));
    // Starts a fresh step, so the one Undo below takes back just the change to 80 and lands on the
    // default of 50.
    processor.undoManager.beginNewTransaction();
    set (KevaParameters::amount, 80.0f);
    EXPECT_TRUE (waitFor ([&] { return button ("Undo").isEnabled(); }));
    EXPECT_FALSE (button ("Redo").isEnabled());
    click (button ("Undo"));
    EXPECT_TRUE (waitFor ([&] { return button ("Redo").isEnabled(); }));
    EXPECT_FLOAT_EQ (valueOf (KevaParameters::amount), 50.0f);

    EXPECT_TRUE (button ("A").getToggleState());
    click (button ("B"));
    EXPECT_EQ (processor.getCurrentSlot(), 1);
    EXPECT_FALSE (button ("A").getToggleState());
    EXPECT_TRUE (button ("B").getToggleState());

    click (button ("Reset"));
    // The click only raises a flag. No audio block runs in this test, so the flag is still up when
    // read.
    EXPECT_TRUE (processor.resetRequested.load());

    click (button ("Bypass"));
    runTicks (1);
    EXPECT_FLOAT_EQ (valueOf (KevaParameters::bypass), 1.0f);
}

TEST_F (EditorFixture, PluginBuildsHaveNoFileButton)
{
    for (auto* child : content().getChildren())
        if (auto* b = dynamic_cast<juce::Button*> (child))
        {
            EXPECT_NE (b->getButtonText(), "File");
        }
    const auto image = snapshot();
    // With tolerance 0, all 42 * 22 = 924 pixels must be plain background, which also catches
    // anything painted there without being a button.
    EXPECT_EQ (keva::test::countPixels (image, { 238, 7, 42, 22 }, kevaui::Palette::background, 0), 42 * 22);
}

TEST_F (EditorFixture, NewEditorShowsTheSameWidthAcxViewSlotAndPreset)
{
    editor->setSize (1100, KevaEditor::heightForWidth (1100));
    click (button ("ACX"));
    click (button ("B"));
    processor.setCurrentProgram (3);
    runTicks();

    // createEditor runs before reset deletes the old editor, so both exist for a moment. No ticks
    // follow, so the new editor must show everything as soon as it is built.
    editor.reset (static_cast<KevaEditor*> (processor.createEditor()));
    EXPECT_EQ (editor->getWidth(), 1100);
    EXPECT_TRUE (button ("ACX").getToggleState());
    EXPECT_TRUE (button ("B").getToggleState());
    EXPECT_EQ (presetBox().getSelectedId(), 4);
}
