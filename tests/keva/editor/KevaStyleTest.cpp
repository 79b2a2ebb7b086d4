// The number format and the look and feel's variants.

#include "EditorFixture.h"

#include "keva/editor/KevaLookAndFeel.h"

using namespace kevaui;

namespace
{
// The bytes go through fromUTF8 because a juce::String built from a plain char literal expects
// ASCII.
const juce::String minus = juce::String::fromUTF8 ("\xe2\x88\x92");
const juce::String dashes = juce::String::fromUTF8 ("\xe2\x80\x93\xe2\x80\x93");

// SetUp runs after the members are constructed and before each test body, so the font is pinned
// before anything is drawn or measured.
class LookAndFeelTest : public ::testing::Test
{
protected:
    void SetUp() override { keva::test::pinFont(); }

    // Declared before the look and feel, so JUCE is initialised before it is constructed and shut
    // down only after it is destroyed.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    KevaLookAndFeel lookAndFeel;
};
} // namespace

TEST (FormatDb, WritesMagnitudesAfterARealMinusAndDashesAtTheFloor)
{
    struct Case { float value; int decimals; juce::String expected; };
    // The floor is tested on the raw value, not on the rounded text: -69.9 gives dashes, while
    // -69.89 still prints although it rounds to 69.9. NaN counts as the floor. The sign follows
    // the rounded result, so -0.00005 reads 0.0 without a minus.
    const Case cases[] {
        { -69.9f, 1, dashes },
        { -120.0f, 1, dashes },
        { std::numeric_limits<float>::quiet_NaN(), 1, dashes },
        { -69.89f, 1, minus + "69.9" },
        { 0.0f, 1, "0.0" },
        { -0.3f, 1, minus + "0.3" },
        { -0.00005f, 1, "0.0" },
        { 3.0f, 1, "3.0" },
        { -16.0f, 1, minus + "16.0" },
        { -16.0f, 0, minus + "16" },
        { 16.0f, 0, "16" },
        { -23.0f, 0, minus + "23" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (formatDb (c.value, c.decimals), c.expected) << c.value << " with " << c.decimals;
}

TEST_F (LookAndFeelTest, FramedButtonsAreFilledAndOthersOnlyWhenHovered)
{
    juce::TextButton framed ("x"), plain ("y");
    framed.getProperties().set ("framed", true);
    framed.setSize (40, 20);
    plain.setSize (40, 20);

    struct Case { juce::TextButton* button; bool hover, down; juce::Colour centre; };
    // A translucent fill shows as its blend with the black underneath. White at alpha 10 of 255
    // comes out as a grey of about 10, which the tolerance of 1 still tells from black.
    const auto onBlack = [] (juce::Colour c) { return juce::Colours::black.overlaidWith (c); };
    const Case cases[] {
        { &framed, false, false, panelColour },
        { &framed, true, false, panelColour.brighter (0.06f) },
        { &framed, true, true, panelColour.brighter (0.06f).darker (0.1f) },
        { &plain, false, false, juce::Colours::black },
        { &plain, true, false, onBlack (juce::Colours::white.withAlpha ((juce::uint8) 10)) },
    };
    for (const auto& c : cases)
    {
        // A fresh image per case, so no fill carries over into the next one.
        juce::Image image (juce::Image::ARGB, 40, 20, true);
        {
            // The inner scope ends the Graphics before the pixels are read, so its drawing is
            // complete by then.
            juce::Graphics g (image);
            g.fillAll (juce::Colours::black);
            // Red is in none of the expected colours, so a fill that used the passed background
            // colour would fail.
            lookAndFeel.drawButtonBackground (g, *c.button, juce::Colours::red, c.hover, c.down);
        }
        EXPECT_PIXEL_NEAR (image, 20, 10, c.centre, 1);
        if (c.button == &framed)
        {
            // The middle of the top edge, where the frame's line runs.
            EXPECT_PIXEL_NEAR (image, 20, 0, Palette::line, 3);
        }
    }
}

TEST_F (LookAndFeelTest, ComboTextIsCentredOnlyWhenAsked)
{
    juce::ComboBox box;
    box.setSize (156, 18);
    juce::Label label;

    lookAndFeel.positionComboBoxText (box, label);
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (4, 0, 138, 18));
    EXPECT_EQ (label.getJustificationType(), juce::Justification::centredLeft);

    // The same box and label are used again, so this call must replace the bounds and
    // justification left by the first.
    box.getProperties().set ("centred", true);
    lookAndFeel.positionComboBoxText (box, label);
    // Both layouts end at x 142, 14 short of the box's right edge. Centred text also starts at 14,
    // which puts its middle at 14 + 64 = 78, half of 156.
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (14, 0, 128, 18));
    EXPECT_EQ (label.getJustificationType(), juce::Justification::centred);
}

TEST_F (LookAndFeelTest, TooltipsAvoidTheCornerTheMouseIsIn)
{
    const juce::Rectangle<int> area (0, 0, 1000, 800);
    // The mouse is past the middle both ways, so the box goes up and to the left of it.
    const auto nearLowerRight = lookAndFeel.getTooltipBounds ("Previous preset", { 900, 700 }, area);
    EXPECT_LT (nearLowerRight.getRight(), 900);
    EXPECT_LT (nearLowerRight.getBottom(), 700);
    EXPECT_EQ (nearLowerRight.getRight(), 900 - 12);
    EXPECT_EQ (nearLowerRight.getBottom(), 700 - 8);

    const auto nearUpperLeft = lookAndFeel.getTooltipBounds ("Previous preset", { 100, 100 }, area);
    // Below and to the right, the gaps are 12 across and 16 down, against 12 and 8 on the other
    // side.
    EXPECT_EQ (nearUpperLeft.getPosition(), juce::Point<int> (112, 116));

    // A long text wraps at 280 and the box stays inside the area.
    const auto wrapped = lookAndFeel.getTooltipBounds (juce::String::repeatedString ("loudness ", 40), { 995, 5 }, area);
    EXPECT_LE (wrapped.getWidth(), 280 + 18);
    EXPECT_GT (wrapped.getHeight(), 40);
    // The mouse is 5 from the right edge and 5 from the top, so a box placed without regard to the
    // area would stick out.
    EXPECT_TRUE (area.contains (wrapped));
}

// A knob drawn at 80 x 80: the arc runs at radius 37.2 around (40, 40).
TEST_F (LookAndFeelTest, KnobArcsFollowBipolarAccentAndEnabledState)
{
    constexpr float pi = juce::MathConstants<float>::pi;
    // Angles run clockwise from the top, and the sweep is 1.5 pi. Position 0.5 falls on 2 pi, the
    // top again, so a probe is simply an offset in radians from there.
    const auto start = 1.25f * pi, end = 2.75f * pi;
    const auto arcPixel = [] (float angleFromTop) {
        // Minus on the cosine because y grows downwards: a probe of -0.3 lands on pixel (29, 4).
        return juce::Point<int> (juce::roundToInt (40.0f + 37.2f * std::sin (angleFromTop)),
                                 juce::roundToInt (40.0f - 37.2f * std::cos (angleFromTop)));
    };

    struct Case { const char* what; bool bipolar; bool withAccent; bool enabled; float position; float probe; juce::Colour expected; };
    const juce::Colour track (0xff0f0e12);
    const auto custom = Palette::good;
    // Position 0.56 lies 0.06 x 1.5 pi = 0.28 radians right of the top, so a bipolar arc covers
    // the probe at 0.2 and leaves the one at -0.2 as track. At 0.5 a unipolar arc would cover
    // -0.05, a bipolar one must not. Disabled wins over a custom accent.
    const Case cases[] {
        { "unipolar half way, left of top", false, true, true, 0.5f, -0.3f, custom },
        { "unipolar half way, right of top", false, true, true, 0.5f, 0.3f, track },
        { "no accent property", false, false, true, 0.5f, -0.3f, Palette::accent },
        { "bipolar at its centre draws no arc", true, true, true, 0.5f, -0.05f, track },
        { "bipolar one step right", true, true, true, 0.56f, 0.2f, custom },
        { "bipolar one step right leaves the left", true, true, true, 0.56f, -0.2f, track },
        { "disabled", false, true, false, 0.5f, -0.3f, Palette::faint },
    };
    for (const auto& c : cases)
    {
        juce::Component parent;
        juce::Slider knob;
        parent.addAndMakeVisible (knob);
        knob.getProperties().set ("bipolar", c.bipolar);
        // Left unset otherwise, so that case tests the fallback colour. The cast is there because
        // a juce::var holds signed integers.
        if (c.withAccent)
            knob.getProperties().set ("accent", (int) custom.getARGB());
        parent.setEnabled (c.enabled); // a disabled parent disables the knob
        juce::Image image (juce::Image::ARGB, 80, 80, true);
        {
            juce::Graphics g (image);
            g.fillAll (juce::Colours::black);
            lookAndFeel.drawRotarySlider (g, 0, 0, 80, 80, c.position, start, end, knob);
        }
        const auto p = arcPixel (c.probe);
        EXPECT_PIXEL_NEAR (image, p.x, p.y, c.expected, 8) << c.what;
    }
}
