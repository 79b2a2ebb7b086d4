// The display, the meter strip and the activity rows, drawn at known values.

#include "EditorFixture.h"

#include "keva/editor/ActivityRow.h"
#include "keva/editor/Display.h"
#include "keva/editor/MeterScale.h"
#include "keva/editor/MeterStrip.h"

#include <cmath>
#include <cstdio>

using namespace kevaui;
using keva::test::countPixels;

namespace
{
const juce::Colour trackColourValue (0xff0f0e12);

class MeterWidgetsTest : public ::testing::Test
{
protected:
    void SetUp() override { keva::test::pinFont(); }

    static juce::Image draw (juce::Component& c)
    {
        return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
};

// The meter's bar area at the editor's 84 x 352: bars at x 12, 36, 60.
const juce::Rectangle<float> meterArea (12.0f, 10.0f, 60.0f, 316.0f);

juce::Colour levelBarColourAt (juce::Colour colour, float y)
{
    const auto t = (y - meterArea.getY()) / meterArea.getHeight();
    const auto alpha = 1.0f + ((float) 0x8c / 255.0f - 1.0f) * t;
    return trackColourValue.overlaidWith (colour.withAlpha (alpha));
}
} // namespace

TEST_F (MeterWidgetsTest, MeterBarsShowLevelsReductionAndTheTarget)
{
    MeterStrip meter;
    meter.setSize (84, 352);
    meter.setLevels (-24.0f, -3.0f, 9.0f, -16.0f);
    const auto image = draw (meter);
    keva::test::keepArtefact (image, "meter-strip");

    // IN at -24: half full.
    const auto half = levelToY (-24.0f, meterArea);
    EXPECT_PIXEL_NEAR (image, 18, (int) half + 20, levelBarColourAt (Palette::input, half + 20.5f), 4);
    EXPECT_PIXEL_NEAR (image, 18, (int) half - 20, trackColourValue, 2);
    // OUT at -3 is above the top of the scale: full.
    EXPECT_PIXEL_NEAR (image, 42, 20, levelBarColourAt (Palette::accent, 20.5f), 4);
    // GR 9 of 18 dB hangs half way down.
    EXPECT_PIXEL_NEAR (image, 66, 100, Palette::reduction, 2);
    EXPECT_PIXEL_NEAR (image, 66, 250, trackColourValue, 2);
    // The target mark (1 unit at y 97.3) crosses IN and OUT with 3 units to spare, not GR.
    const auto targetRow = (int) levelToY (-16.0f, meterArea);
    ASSERT_EQ (targetRow, 97);
    for (const auto x : { 10, 18, 42, 50 })
        EXPECT_GT (image.getPixelAt (x, targetRow).getGreen(), 0x80) << x;
    EXPECT_LT (image.getPixelAt (52, targetRow).getGreen(), 0x30);
    EXPECT_PIXEL_NEAR (image, 66, targetRow, Palette::reduction, 2);
}

TEST_F (MeterWidgetsTest, HoldsFallAQuarterDbPerCallAndNeverBelowTheLevel)
{
    MeterStrip meter;
    meter.setLevels (-20.0f, -10.0f, 0.0f, -16.0f);
    EXPECT_FLOAT_EQ (meter.getOutHold(), -10.0f);
    for (int i = 0; i < 39; ++i)
        meter.setLevels (-30.0f, -20.0f, 0.0f, -16.0f);
    EXPECT_FLOAT_EQ (meter.getOutHold(), -19.75f);
    EXPECT_FLOAT_EQ (meter.getInHold(), -29.75f);
    meter.setLevels (-30.0f, -20.0f, 0.0f, -16.0f);
    EXPECT_FLOAT_EQ (meter.getOutHold(), -20.0f);
    meter.setLevels (-30.0f, -20.0f, 0.0f, -16.0f);
    EXPECT_FLOAT_EQ (meter.getOutHold(), -20.0f);
    // and jump up at once
    meter.setLevels (-5.0f, -20.0f, 0.0f, -16.0f);
    EXPECT_FLOAT_EQ (meter.getInHold(), -5.0f);
}

TEST_F (MeterWidgetsTest, NewDisplayIsFlatWithTheTargetAndAnUnmeasuredReadout)
{
    Display display;
    display.setSize (856, 352);
    const auto image = draw (display);
    keva::test::keepArtefact (image, "display-new");

    const juce::Rectangle<int> plot (0, 10, 822, 336);
    // Flat output trace along the bottom edge, no reduction bars above it.
    EXPECT_GT (countPixels (image, { 300, plot.getBottom() - 2, 400, 3 }, Palette::accent, 30), 300);
    EXPECT_EQ (countPixels (image, { 200, plot.getBottom() - 60, 600, 50 }, Palette::reduction, 30), 0);
    // The target line at -16.
    const auto y = juce::roundToInt (levelToY (-16.0f, plot.toFloat()));
    EXPECT_PIXEL_NEAR (image, 500, y, juce::Colour (0xff1c1b1f).overlaidWith (Palette::good.withAlpha ((juce::uint8) 0xbf)), 12);
    // "––" in faint inside the read-out box; nothing in the main text colour.
    const juce::Rectangle<int> readout (12, plot.getBottom() - 62, 150, 32);
    EXPECT_GT (countPixels (image, readout, Palette::faint, 6), 10);
    EXPECT_EQ (countPixels (image, readout, Palette::text, 30), 0);
}

TEST_F (MeterWidgetsTest, ReductionBarsFromTwoTenthsOfADbUpTo18)
{
    // Column 100 (an even one) lies at x 100 x 822 / 329 = 249.8, 1.2 wide.
    constexpr int x = 250;
    constexpr float plotBottom = 346.0f, plotHeight = 336.0f;
    struct Case { float reduction; float barHeight; };
    const Case cases[] { { 0.1f, 0.0f }, { 0.19f, 0.0f }, { 6.0f, 6.0f / 18.0f * plotHeight * 0.22f },
                         { 18.0f, plotHeight * 0.22f }, { 30.0f, plotHeight * 0.22f } };
    for (const auto& c : cases)
    {
        Display display;
        display.setSize (856, 352);
        for (int i = 0; i < Display::historyLength; ++i)
            display.push (-70.0f, -70.0f, c.reduction, -70.0f);
        const auto image = draw (display);

        // The bar is the only warm colour above the output trace's glow.
        int top = -1;
        for (int y = 200; y <= (int) plotBottom - 3 && top < 0; ++y)
            if (const auto p = image.getPixelAt (x, y); p.getRed() - p.getBlue() > 30)
                top = y;
        if (c.barHeight == 0.0f)
            EXPECT_EQ (top, -1) << c.reduction;
        else
            EXPECT_NEAR (top, plotBottom - c.barHeight, 1.5) << c.reduction;
    }
}

TEST_F (MeterWidgetsTest, TracesScrolledTickByTickMatchTracesDrawnWhole)
{
    // One display is drawn after every tick or every few (it scrolls its
    // traces and draws only the new columns), the other only at the end; both
    // saw the same moving readings. Across 700 ticks the scrolled one has been
    // drawn whole twice and scrolled from there. The input stays below the
    // scale: its dashes travel with the trace when scrolled, while a whole
    // drawing starts them at the oldest column, so only the flat line at the
    // bottom edge (left out here) tells the two apart.
    struct Case { int ticks; int ticksPerPaint; };
    for (const auto c : { Case { 700, 1 }, Case { 500, 3 }, Case { 345, 7 } })
    {
        Display scrolled, whole;
        scrolled.setSize (856, 352);
        whole.setSize (856, 352);
        for (int t = 0; t < c.ticks; ++t)
        {
            const auto syllable = (float) std::sin (0.6 * t) * (float) std::sin (0.05 * t);
            const auto in = -70.0f, out = -17.0f + 5.0f * syllable;
            const auto reduction = 4.0f + 3.0f * syllable;
            scrolled.push (in, out, reduction, out);
            whole.push (in, out, reduction, out);
            if (t % c.ticksPerPaint == 0)
                draw (scrolled);
        }
        const auto a = draw (scrolled), b = draw (whole);
        if (c.ticksPerPaint == 1)
        {
            keva::test::keepArtefact (a, "display-scrolled");
            keva::test::keepArtefact (b, "display-whole");
        }

        // Scrolling moves by whole pixels, so parts of the traces may sit up
        // to half a pixel off: every pixel matches the whole drawing at its
        // own place, a neighbour in the row, or half way to one.
        int off = 0, far = 0;
        double light = 0.0, lightWhole = 0.0;
        for (int y = 0; y < 336; ++y)
            for (int x = 1; x < 855; ++x)
            {
                const auto p = a.getPixelAt (x, y);
                auto d = 255;
                for (const auto dx : { -1, 1 })
                {
                    const auto q = b.getPixelAt (x + dx, y);
                    d = std::min ({ d, keva::test::channelDistance (p, q),
                                    keva::test::channelDistance (p, q.interpolatedWith (b.getPixelAt (x, y), 0.5f)) });
                }
                d = std::min (d, keva::test::channelDistance (p, b.getPixelAt (x, y)));
                off += d > 24 ? 1 : 0;
                far += d > 96 ? 1 : 0;
                light += (double) p.getRed() + p.getGreen() + p.getBlue();
                lightWhole += (double) b.getPixelAt (x, y).getRed() + b.getPixelAt (x, y).getGreen() + b.getPixelAt (x, y).getBlue();
            }
        std::printf ("%d ticks, %d per paint: %d pixels off, %d far off, light %.5f\n", c.ticks, c.ticksPerPaint, off, far, light / lightWhole);
        EXPECT_EQ (far, 0) << c.ticks << " " << c.ticksPerPaint;
        // Above the traces only the still background shows: the time lines
        // stay where they belong while the traces scroll past them.
        int stillOff = 0;
        for (int x = 0; x < 856; ++x)
            stillOff += keva::test::channelDistance (a.getPixelAt (x, 30), b.getPixelAt (x, 30)) > 2 ? 1 : 0;
        EXPECT_EQ (stillOff, 0) << c.ticks << " " << c.ticksPerPaint;
        // A glow stroked twice over (a strip not cleared) brightens the plot.
        EXPECT_NEAR (light / lightWhole, 1.0, 0.002) << c.ticks << " " << c.ticksPerPaint;
        EXPECT_LT (off, 822 * 336 / 100) << c.ticks << " " << c.ticksPerPaint;
    }
}

TEST_F (MeterWidgetsTest, ActivityRowsFillTheirBarsAndRoundSmallReadingsToZero)
{
    // The row at 476 x 22: name 84, reading 54, bar 326 from x 90.
    struct Case
    {
        const char* what;
        float range;
        bool bipolar;
        float reading;
        float filledFrom, filledTo; // fractions of the bar's length
    };
    const Case cases[] {
        { "range 6 at 9 dB fills", 6.0f, false, 9.0f, 0.0f, 1.0f },
        { "half", 12.0f, false, 6.0f, 0.0f, 0.5f },
        { "bipolar at -9 of 18 fills half the left half", 18.0f, true, -9.0f, 0.25f, 0.5f },
        { "bipolar at +18 fills the right half", 18.0f, true, 18.0f, 0.5f, 1.0f },
    };
    for (const auto& c : cases)
    {
        ActivityRow row ("Row", Palette::deEsser, c.range, c.bipolar);
        row.setSize (476, 22);
        for (int i = 0; i < 200; ++i)
            row.setValue (c.reading);
        EXPECT_NEAR (row.getValue(), c.reading, 0.1f) << c.what;
        const auto image = draw (row);
        const auto y = 10;
        for (const auto f : { 0.02f, 0.2f, 0.3f, 0.45f, 0.55f, 0.7f, 0.98f })
        {
            const auto x = juce::roundToInt (90.0f + f * 326.0f);
            if (c.bipolar && std::abs (f - 0.5f) < 0.01f)
                continue;
            const auto filled = f > c.filledFrom && f < c.filledTo;
            EXPECT_PIXEL_NEAR (image, x, y, filled ? Palette::deEsser : trackColourValue, 3) << c.what << " at " << f;
        }
    }
}

TEST_F (MeterWidgetsTest, ActivityRowReadings)
{
    const auto minus = juce::String::fromUTF8 ("\xe2\x88\x92");
    // The smoother: 0.6 of the way when rising, 0.15 when falling; tiny moves are ignored.
    ActivityRow row ("Row", Palette::accent, 12.0f, false);
    row.setValue (10.0f);
    EXPECT_FLOAT_EQ (row.getValue(), 6.0f);
    row.setValue (0.0f);
    EXPECT_FLOAT_EQ (row.getValue(), 5.1f);
    ActivityRow still ("Row", Palette::accent, 12.0f, false);
    still.setValue (0.015f);
    EXPECT_FLOAT_EQ (still.getValue(), 0.0f);
    still.setValue (std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ (still.getValue(), 0.0f);

    // A reading of 3.04 on a reduction row reads "−3.0 dB" in the text colour;
    // one of 0.1 reads 0.0 dB, faint, while the bar still shows it.
    for (const auto& [reading, bright] : { std::pair { 3.04f, true }, std::pair { 0.1f, false } })
    {
        ActivityRow r ("Row", Palette::accent, 0.2f, false);
        r.setSize (476, 22);
        for (int i = 0; i < 200; ++i)
            r.setValue (reading);
        const auto image = draw (r);
        const juce::Rectangle<int> readingArea (422, 0, 54, 22);
        EXPECT_EQ (countPixels (image, readingArea, Palette::text, 40) > 0, bright) << reading;
        EXPECT_EQ (countPixels (image, readingArea, Palette::faint, 20) > 0, ! bright) << reading;
        EXPECT_PIXEL_NEAR (image, 100, 10, Palette::accent, 3) << reading;
    }
}
