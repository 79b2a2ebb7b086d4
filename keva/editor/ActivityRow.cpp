/*
 * Draws one meter row: a name on the left, a horizontal bar, and a dB figure on the right.
 * Readings enter through setValue, which smooths them into one stored value and repaints only the
 * strips that moved. The bar geometry and the figure are both worked out from that value, so a
 * paint at any time shows the latest smoothed state. The column widths are repeated in setValue,
 * barArea and paint and must agree, or partial repaints miss what was drawn.
 */
#include "keva/editor/ActivityRow.h"

#include "keva/editor/KevaStyle.h"

#include <cmath>

namespace kevaui
{
ActivityRow::ActivityRow (const juce::String& nameToShow, juce::Colour barColour, float fullRange, bool isBipolar)
    : name (nameToShow), colour (barColour), range (fullRange), bipolar (isBipolar)
{
}

void ActivityRow::setValue (float db)
{
    // A reading that is not a number would stick in the smoother forever.
    if (! std::isfinite (db))
        return;
    // Fast attack, slow release, judged by distance from zero: from 0, a reading of 10 gives 6 and
    // then 8.4; a following 0 gives 7.14.
    const auto rate = std::abs (db) > std::abs (value) ? 0.6f : 0.15f;
    const auto next = value + (db - value) * rate;
    // Smaller steps are dropped, so a steady input ends the repaints with the value resting
    // slightly short of it.
    if (std::abs (next - value) > 0.01f)
    {
        // The stretch of the bar between its old and new end, and the
        // reading only when its text changed.
        const auto shownBefore = reading();
        // Must be taken before value is assigned, since barArea and reading both depend on it.
        const auto before = barArea();
        value = next;
        const auto after = barArea();
        const auto changed = before.isEmpty() ? after : after.isEmpty() ? before : before.getUnion (after);
        const auto unchanged = before.getIntersection (after);
        // Bars growing rightwards share their left edge, negative bipolar ones their right, so
        // only the moving end is redrawn. A sign change matches neither and redraws the whole
        // union.
        if (unchanged.getX() == changed.getX())
            repaint (changed.withLeft (unchanged.getRight()).getSmallestIntegerContainer().expanded (1, 0));
        else if (unchanged.getRight() == changed.getRight())
            repaint (changed.withRight (unchanged.getX()).getSmallestIntegerContainer().expanded (1, 0));
        else
            repaint (changed.getSmallestIntegerContainer().expanded (1, 0));
        if (reading() != shownBefore)
        {
            const auto readingWidth = std::min (getWidth() - std::min (getWidth(), 84), 54);
            repaint (getWidth() - readingWidth, 0, readingWidth, getHeight());
        }
    }
}

juce::Rectangle<float> ActivityRow::barArea() const
{
    const auto w = getWidth();
    const auto nameWidth = std::min (w, 84);
    const auto readingWidth = std::min (w - nameWidth, 54);
    const auto barWidth = (float) (w - nameWidth - readingWidth - 12);
    const auto y = (float) (getHeight() - 4) / 2.0f;
    // Full scale is reached at range and clamped beyond it. A bipolar bar has half the track per
    // side: range 12, value 6 and a 150 pixel track give 37.5 pixels from the centre.
    const auto length = juce::jlimit (0.0f, 1.0f, std::abs (value) / range) * barWidth;
    const auto x = (float) nameWidth + 6.0f;
    if (! bipolar)
        return { x, y, std::max (length, 0.0f), 4.0f };
    const auto centre = x + barWidth / 2.0f;
    return value >= 0.0f ? juce::Rectangle<float> (centre, y, length / 2.0f, 4.0f)
                         : juce::Rectangle<float> (centre - length / 2.0f, y, length / 2.0f, 4.0f);
}

ActivityRow::Reading ActivityRow::reading() const
{
    // Hides the small remainder that smoothing leaves near zero, which would otherwise show as
    // 0.1.
    const auto shown = std::abs (value) < 0.15f ? 0.0f : value;
    juce::String sign;
    // Unipolar rows show positive values as reductions: 3.2 reads +3.2 dB when bipolar, but with a
    // minus sign here.
    if (bipolar)
        sign = shown > 0.0f ? "+" : (shown < 0.0f ? minusSign() : juce::String());
    else if (shown > 0.0f)
        sign = minusSign();
    return { sign + juce::String (std::abs (shown), 1) + " dB", std::abs (shown) > 0.3f ? Palette::text : Palette::faint };
}

void ActivityRow::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();

    const auto nameWidth = std::min (w, 84);
    g.setColour (Palette::textDim);
    g.setFont (makeFont (11.5f));
    g.drawText (name, 0, 0, nameWidth, h, juce::Justification::centredLeft, false);

    const auto readingWidth = std::min (w - nameWidth, 54);
    const auto shown = reading();
    g.setColour (shown.colour);
    g.setFont (makeFont (11.5f));
    g.drawText (shown.text, w - readingWidth, 0, readingWidth, h, juce::Justification::centredRight, false);

    const auto barWidth = (float) (w - nameWidth - readingWidth - 12);
    const juce::Rectangle<float> track ((float) nameWidth + 6.0f, (float) (h - 4) / 2.0f, barWidth, 4.0f);
    g.setColour (juce::Colour (0xff0f0e12));
    g.fillRect (track);

    const auto fraction = juce::jlimit (0.0f, 1.0f, std::abs (value) / range);
    const auto length = fraction * barWidth;
    g.setColour (colour);
    if (bipolar)
    {
        const auto centre = track.getX() + barWidth / 2.0f;
        if (value >= 0.0f)
            g.fillRect (centre, track.getY(), length / 2.0f, 4.0f);
        else
            g.fillRect (centre - length / 2.0f, track.getY(), length / 2.0f, 4.0f);
        // Drawn last so the zero mark stays visible over the bar.
        g.setColour (Palette::outline);
        g.fillRect (centre - 0.5f, track.getY() - 2.0f, 1.0f, 8.0f);
    }
    else
    {
        g.fillRect (track.getX(), track.getY(), std::max (length, 0.0f), 4.0f);
    }
}
} // namespace kevaui
