/*
 * Checks that a theme's window and text colours reach the JUCE look and feel, whether they are
 * given directly, taken from a Qt palette or left at the defaults, and that menus and rotary
 * sliders are placed and drawn as wanted. Shared instances are made through a holder and end when
 * the test lets go of them. Applied colours outlive the instance and colour the next one, so order
 * matters: the first test needs a process in which no theme has been applied. JUCE's GUI side must
 * be running before any test starts.
 */
#include "tests/support/NullProcessor.h"
#include "module/core/Log.h"
#include "module/core/LookAndFeel.h"
#include "module/core/ObsTheme.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <QPalette>

#include <string>
#include <vector>

namespace zel
{
namespace
{
    using UI = juce::LookAndFeel_V4::ColourScheme::UIColour;

    // The tolerance covers rounding in colour arithmetic and holds for red, green and blue only;
    // alpha must match exactly.
    void expectNear (juce::Colour actual, juce::Colour expected, int tolerance, const char* what)
    {
        EXPECT_NEAR (actual.getRed(), expected.getRed(), tolerance) << what;
        EXPECT_NEAR (actual.getGreen(), expected.getGreen(), tolerance) << what;
        EXPECT_NEAR (actual.getBlue(), expected.getBlue(), tolerance) << what;
        EXPECT_EQ (actual.getAlpha(), expected.getAlpha()) << what;
    }

    // Checks every entry the theme sets, and that the default fill is kept.
    void expectThemed (LookAndFeel& lf, juce::Colour window, juce::Colour text, juce::Colour defaultFillBefore)
    {
        // JUCE keeps the scheme and the colour ids apart: installing a scheme refills the ids, but
        // setting a single id leaves the scheme as it was. Both are read here, so a theme that
        // reached only one of them fails.
        const auto scheme = lf.getCurrentColourScheme();
        EXPECT_EQ (lf.findColour (juce::ResizableWindow::backgroundColourId), window);
        EXPECT_EQ (scheme.getUIColour (UI::windowBackground), window);
        EXPECT_EQ (scheme.getUIColour (UI::widgetBackground), window);
        EXPECT_EQ (scheme.getUIColour (UI::menuBackground), window);
        EXPECT_EQ (scheme.getUIColour (UI::outline), text);
        EXPECT_EQ (scheme.getUIColour (UI::defaultText), text);
        EXPECT_EQ (scheme.getUIColour (UI::highlightedText), text);
        EXPECT_EQ (scheme.getUIColour (UI::menuText), text);
        // The highlight is derived from the window colour, not from the text colour.
        EXPECT_EQ (scheme.getUIColour (UI::highlightedFill), window.brighter (0.3f));
        EXPECT_EQ (scheme.getUIColour (UI::defaultFill), defaultFillBefore);

        // V4's colour ids follow the installed scheme.
        EXPECT_EQ (lf.findColour (juce::PopupMenu::backgroundColourId), window);
        EXPECT_EQ (lf.findColour (juce::Label::textColourId), text);
    }

    QPalette makePalette (QColor window, QColor text)
    {
        // Setting a role without naming a group sets it for the active, inactive and disabled
        // groups alike, so it does not matter which group the reader asks for.
        QPalette palette;
        palette.setColor (QPalette::Window, window);
        palette.setColor (QPalette::WindowText, text);
        return palette;
    }

    // At namespace scope because the log writer is a plain function pointer and cannot carry a
    // capture. It is shared state, so a test clears it before capturing.
    std::vector<std::string> logged;
    void captureLine (int, const char* line) { logged.emplace_back (line); }

    struct SilentProcessor : zel::test::NullProcessor
    {
        const juce::String getName() const override { return "Silent"; }
    };

    struct PlainEditor : juce::AudioProcessorEditor
    {
        explicit PlainEditor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p) {}
    };

    // JUCE calls lookAndFeelChanged on a component when its look and feel is announced as changed;
    // counting the calls shows whether an open window was told.
    struct CountingWindow : juce::Component
    {
        void lookAndFeelChanged() override { ++changes; }
        int changes = 0;
    };
} // namespace

// Runs first: nothing has applied theme colours in this process yet.
TEST (LookAndFeel, BeforeAnyThemeANewInstanceUsesTheDefaultColours)
{
    // The remembered colours belong to the process, not to an instance, so a shuffled or repeated
    // run can arrive here with a theme already set.
    if (LookAndFeel::areThemeColoursRemembered())
        GTEST_SKIP() << "theme colours were applied earlier in this run";

    // In decimal this is (39, 42, 51), so the largest channel gives a brightness of 51/255 = 0.2.
    const auto window = juce::Colour (0xff272a33);
    // Inverse (216, 213, 204) at brightness 1 - 51/255 = 0.8.
    const auto text = juce::Colour (204, 201, 193);
    // The window colour is a constant and must be exact. The text is computed: scaling by 204/216
    // gives 213 -> 201.17 and 204 -> 192.67, so one step of rounding is allowed.
    expectNear (LookAndFeel::getDefaultWindowColour(), window, 0, "window");
    expectNear (LookAndFeel::getDefaultTextColour(), text, 1, "text");

    LookAndFeel::SharedHolder holder;
    auto lf = LookAndFeel::getSharedInstance (holder);
    EXPECT_EQ (lf->findColour (juce::ResizableWindow::backgroundColourId), window);
    expectNear (lf->getCurrentColourScheme().getUIColour (UI::defaultText), text, 1, "scheme text");
}

TEST (LookAndFeel, SharedInstanceLivesOnlyWhileSomeoneHoldsIt)
{
    LookAndFeel::SharedHolder holder;

    auto first = LookAndFeel::getSharedInstance (holder);
    auto second = LookAndFeel::getSharedInstance (holder);
    EXPECT_EQ (first, second);
    // Two callers make a count of two because the holder keeps only a weak reference; a strong one
    // would keep the instance alive after both resets below.
    EXPECT_EQ (first.use_count(), 2);
    EXPECT_EQ (LookAndFeel::getCurrentInstance(), first.get());
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), first.get());

    std::weak_ptr<LookAndFeel> watcher = first;
    first.reset();
    second.reset();
    EXPECT_TRUE (watcher.expired());
    EXPECT_EQ (LookAndFeel::getCurrentInstance(), nullptr);
    // JUCE still has to offer some default after the instance is gone; the cast proves that it is
    // no longer one of this type.
    EXPECT_EQ (dynamic_cast<LookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);

    // An expired holder can be used again: the next request makes a new instance and registers it
    // as the current one.
    auto again = LookAndFeel::getSharedInstance (holder);
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (LookAndFeel::getCurrentInstance(), again.get());
    EXPECT_EQ (holder.instance.lock(), again);

    // The module's holder is one holder for everybody.
    EXPECT_EQ (&LookAndFeel::getModuleHolder(), &LookAndFeel::getModuleHolder());
    auto module1 = getSharedLookAndFeel();
    EXPECT_EQ (module1, LookAndFeel::getSharedInstance());
}

TEST (LookAndFeel, ThemeColoursColourEveryV4Entry)
{
    LookAndFeel::SharedHolder holder;
    auto lf = LookAndFeel::getSharedInstance (holder);
    // Read before the theme is applied, since this entry must come through unchanged.
    const auto defaultFill = lf->getCurrentColourScheme().getUIColour (UI::defaultFill);

    const juce::Colour window (0x20, 0x40, 0x60), text (0xee, 0xdd, 0xcc);
    lf->applyThemeColours (window, text);
    expectThemed (*lf, window, text, defaultFill);
    // JUCE's brightening by 0.3: 255 - (255 - c) / 1.3.
    expectNear (window.brighter (0.3f), juce::Colour (83, 108, 132), 1, "highlighted fill");
}

TEST (LookAndFeel, PaletteColoursApplyNowOrToTheNextInstance)
{
    // No instance: only remembered; the next instance opens in them.
    {
        applyThemeColorsFromPalette (makePalette (QColor (10, 20, 30, 128), QColor (200, 210, 220)));
        EXPECT_TRUE (LookAndFeel::areThemeColoursRemembered());

        LookAndFeel::SharedHolder holder;
        auto lf = LookAndFeel::getSharedInstance (holder);
        // This instance is themed from the start, so there is no earlier fill to read from it;
        // V4's dark scheme supplies the expected value.
        const auto defaultFill = juce::LookAndFeel_V4::getDarkColourScheme().getUIColour (UI::defaultFill);
        expectThemed (*lf, juce::Colour (10, 20, 30), juce::Colour (200, 210, 220), defaultFill);
    }

    // With an instance: applied at once, alpha dropped.
    LookAndFeel::SharedHolder holder;
    // This instance opens in the colours remembered above, (10, 20, 30), so finding 240 below can
    // only come from the second palette.
    auto lf = LookAndFeel::getSharedInstance (holder);
    applyThemeColorsFromPalette (makePalette (QColor (240, 240, 240, 0), QColor (5, 5, 5)));
    EXPECT_EQ (lf->findColour (juce::ResizableWindow::backgroundColourId), juce::Colour (240, 240, 240));
    EXPECT_EQ (lf->getCurrentColourScheme().getUIColour (UI::defaultText), juce::Colour (5, 5, 5));
}

TEST (LookAndFeel, OpenWindowsAreToldOfTheNewColours)
{
    LookAndFeel::SharedHolder holder;
    auto lf = LookAndFeel::getSharedInstance (holder);

    CountingWindow window;
    window.setSize (50, 50);
    window.addToDesktop (0);
    // Taken after the window is on the desktop, so that calls made during its set-up do not count
    // as the theme's announcement.
    const int before = window.changes;

    lf->applyThemeColours (juce::Colours::darkgrey, juce::Colours::white);
    EXPECT_GT (window.changes, before);
    window.removeFromDesktop();
}

TEST (LookAndFeel, WithoutAnObsMainWindowNothingChangesAndAWarningIsLogged)
{
    LookAndFeel::SharedHolder holder;
    auto lf = LookAndFeel::getSharedInstance (holder);
    // A colour unlike the defaults, so that "nothing changed" can be told from a reset to them.
    lf->applyThemeColours (juce::Colours::navy, juce::Colours::white);

    logged.clear();
    logging::setWriter (&captureLine);
    logging::setEnabled (true);
    applyThemeColorsFromObsMainWindow();
    // Logging goes off before the writer is taken away, the reverse of the set-up.
    logging::setEnabled (false);
    logging::setWriter (nullptr);

    // Comparing the whole list also fails on an extra line, not just on a missing one.
    EXPECT_EQ (logged, (std::vector<std::string> {
        "[Mirovane][UI] applyThemeColorsFromObsMainWindow: obs_frontend_get_main_window returned null" }));
    EXPECT_EQ (lf->findColour (juce::ResizableWindow::backgroundColourId), juce::Colours::navy);
}

TEST (LookAndFeel, MenusInsidePluginEditorsBecomeTheirChildren)
{
    LookAndFeel lf;
    SilentProcessor processor;
    PlainEditor editor (processor);
    juce::Component panel, inside, outside;
    editor.addAndMakeVisible (panel);
    panel.addAndMakeVisible (inside);

    const auto parentFor = [&lf] (juce::Component* target)
    {
        return lf.getParentComponentForMenuOptions (juce::PopupMenu::Options().withTargetComponent (target));
    };

    // The search climbs past the plain panel, inside -> panel -> editor, until it meets a plugin
    // editor.
    EXPECT_EQ (parentFor (&inside), &editor);
    EXPECT_EQ (parentFor (&panel), &editor);
    EXPECT_EQ (parentFor (&editor), nullptr);   // the search starts above the target
    EXPECT_EQ (parentFor (&outside), nullptr);
    EXPECT_EQ (lf.getParentComponentForMenuOptions (juce::PopupMenu::Options()), nullptr);

    panel.removeAllChildren();
    editor.removeAllChildren();
}

TEST (LookAndFeel, MenuBarUsesTheWindowColourAndTheThumbIsAsWideAsTheArc)
{
    LookAndFeel lf;
    lf.applyThemeColours (juce::Colour (0x30, 0x30, 0x30), juce::Colours::white);

    juce::MenuBarComponent bar;
    // A colour set on the bar itself must not win over the theme; yellow in the image would show
    // that it did.
    bar.setColour (juce::PopupMenu::backgroundColourId, juce::Colours::yellow);
    juce::Image barImage (juce::Image::ARGB, 40, 10, true);
    {
        juce::Graphics g (barImage);
        lf.drawMenuBarBackground (g, 40, 10, false, bar);
    }
    EXPECT_EQ (barImage.getPixelAt (20, 5), juce::Colour (0x30, 0x30, 0x30));

    // 100 x 100: arc radius 36 around (50, 50), line width 8; at position 0
    // the thumb centres on (50, 14). A thumb twice the line width would also
    // cover (50, 7), which lies outside the arc.
    juce::Slider slider;
    // Three distinct opaque colours, so that a pixel tells which part painted it.
    slider.setColour (juce::Slider::thumbColourId, juce::Colours::red);
    slider.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colours::blue);
    slider.setColour (juce::Slider::rotarySliderFillColourId, juce::Colours::green);
    juce::Image knob (juce::Image::ARGB, 100, 100, true);
    {
        juce::Graphics g (knob);
        // Angles run clockwise from the top, so 0 to pi covers the right half. At position 0 the
        // thumb sits at the top, at y = 50 - 36 = 14.
        lf.drawRotarySlider (g, 0, 0, 100, 100, 0.0f, 0.0f, juce::MathConstants<float>::pi, slider);
    }
    EXPECT_EQ (knob.getPixelAt (50, 14), juce::Colours::red);
    // With a width of 8 the thumb spans y from 10 to 18; with 16 it would span 6 to 22 and colour
    // this pixel.
    EXPECT_EQ (knob.getPixelAt (50, 7).getAlpha(), 0);
    EXPECT_EQ (knob.getPixelAt (86, 50), juce::Colours::blue);   // the outline arc at 90 degrees
}
} // namespace zel
