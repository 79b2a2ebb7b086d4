/*
 * Draws the level, hold, reduction and target readings as bars and repaints only the rows that a
 * new reading changes. setLevels compares the new readings with the stored ones, invalidates the
 * difference and then stores them; paint draws purely from the stored values. Both use the same
 * geometry helpers, so a shape moved or enlarged in paint needs the same change in the areas
 * setLevels repaints, or stale pixels remain.
 */
#include "keva/editor/MeterStrip.h"

#include "keva/editor/KevaStyle.h"
#include "keva/editor/MeterScale.h"

namespace kevaui
{
namespace
{
// Leaves 12 pixels at the sides, 10 above and below, and 16 more below for the labels: a strip of
// 84 x 216 gives bars in a 60 x 180 area.
juce::Rectangle<float> barAreaOf (float w, float h)
{
    return { 12.0f, 10.0f, std::max (w - 24.0f, 0.0f), std::max (std::max (h - 20.0f, 0.0f) - 16.0f, 0.0f) };
}

// Shares what three 12-pixel bars leave over between two gaps: (60 - 36) / 2 = 12.
float gapOf (juce::Rectangle<float> area)
{
    return (area.getWidth() - 36.0f) / 2.0f;
}

// 18 dB fills the height, so 6 dB reaches a third of the way down; values outside 0 to 18 are
// clamped.
float reductionBottom (float reduction, juce::Rectangle<float> area)
{
    return area.getY() + std::max (area.getHeight() * juce::jlimit (0.0f, 1.0f, reduction / 18.0f), 0.0f);
}
} // namespace

void MeterStrip::setLevels (float newIn, float newOut, float newReduction, float newTarget)
{
    // The hold falls per call, so its speed follows how often the caller feeds readings, and it
    // stops at the level itself.
    const auto newInHold = std::max (inHold - 0.25f, newIn);
    const auto newOutHold = std::max (outHold - 0.25f, newOut);
    const auto area = barAreaOf ((float) getWidth(), (float) getHeight());
    const auto gap = gapOf (area);

    // Only the rows of a bar between its old and new fill top and hold
    // line change (its gradient runs with the height, not with the level).
    const auto levelSpan = [&] (float x, float oldLevel, float newLevel, float oldHold, float newHold) {
        if (oldLevel == newLevel && oldHold == newHold)
            return;
        const auto a = levelToY (oldLevel, area), b = levelToY (newLevel, area);
        const auto c = levelToY (oldHold, area) - 1.0f, d = levelToY (newHold, area) - 1.0f;
        // Covers both fills and both hold lines, which paint draws from 1 above to 0.5 below their
        // level. At 180 high, a level going from -22 to -20 (y 90 to 80) with its hold falling
        // from -16 to -16.25 (y 60 to 61.25) gives rows 59 to 90.
        const auto top = std::min ({ a, b, c, d }), bottom = std::max ({ a, b, c + 1.5f, d + 1.5f });
        repaint (juce::Rectangle<float> (x, top, 12.0f, bottom - top).getSmallestIntegerContainer().expanded (0, 1));
    };

    if (newTarget != target)
    {
        repaint();
    }
    else
    {
        // The members must still hold the old readings here; they are overwritten only after the
        // areas are worked out.
        levelSpan (area.getX(), in, newIn, inHold, newInHold);
        levelSpan (area.getX() + 12.0f + gap, out, newOut, outHold, newOutHold);
        if (newReduction != reduction)
        {
            const auto a = reductionBottom (reduction, area), b = reductionBottom (newReduction, area);
            repaint (juce::Rectangle<float> (area.getX() + 2.0f * (gap + 12.0f), std::min (a, b), 12.0f, std::abs (a - b))
                         .getSmallestIntegerContainer().expanded (0, 1));
        }
    }
    in = newIn;
    out = newOut;
    reduction = newReduction;
    target = newTarget;
    inHold = newInHold;
    outHold = newOutHold;
}

void MeterStrip::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    // The strip is declared opaque, so paint has to cover all of it.
    g.fillAll (juce::Colour (0xff18161b));
    g.setColour (Palette::line);
    g.fillRect (0.0f, 0.0f, 1.0f, h);

    const auto area = barAreaOf (w, h);
    const auto gap = gapOf (area);

    const auto label = [&] (float x, const char* text) {
        g.setColour (Palette::textDim);
        g.setFont (makeFont (9.5f));
        // The 28-wide box is centred on the 12-wide bar and ends 15 below it, within the 16 kept
        // for labels.
        g.drawText (text, juce::Rectangle<float> (x - 8.0f, area.getBottom() + 3.0f, 28.0f, 12.0f),
                    juce::Justification::centred, false);
    };
    const auto trackAt = [&] (float x) {
        g.setColour (juce::Colour (0xff0f0e12));
        g.fillRect (x, area.getY(), 12.0f, area.getHeight());
    };
    const auto levelBar = [&] (float x, float level, float hold, juce::Colour colour, const char* text) {
        trackAt (x);
        const auto y = levelToY (level, area);
        // Were the gradient tied to the fill top, every level change would recolour the whole bar
        // and the partial repaint would leave old shades behind.
        g.setGradientFill (juce::ColourGradient (colour, 0.0f, area.getY(), colour.withAlpha ((juce::uint8) 0x8c),
                                                 0.0f, area.getBottom(), false));
        g.fillRect (x, y, 12.0f, std::max (area.getBottom() - y, 0.0f));
        g.setColour (colour);
        g.fillRect (x, levelToY (hold, area) - 1.0f, 12.0f, 1.5f);
        label (x, text);
    };

    levelBar (area.getX(), in, inHold, Palette::input, "IN");
    levelBar (area.getX() + 12.0f + gap, out, outHold, Palette::accent, "OUT");

    const auto gx = area.getX() + 2.0f * (gap + 12.0f);
    trackAt (gx);
    g.setColour (Palette::reduction);
    g.fillRect (gx, area.getY(), 12.0f, reductionBottom (reduction, area) - area.getY());
    label (gx, "GR");

    g.setColour (Palette::good);
    // Runs from 3 left of the IN bar to 3 right of the OUT bar, since the target applies to
    // loudness and not to reduction.
    g.fillRect (area.getX() - 3.0f, levelToY (target, area) - 0.5f, gap + 30.0f, 1.0f);
}
} // namespace kevaui
