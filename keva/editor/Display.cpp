#include "keva/editor/Display.h"

#include "keva/editor/KevaStyle.h"
#include "keva/editor/MeterScale.h"
#include "keva/editor/WindowRenderer.h"

#include <cmath>
#include <cstring>

namespace kevaui
{
Display::Display()
{
    inputHistory.fill (-70.0f);
    outputHistory.fill (-70.0f);
    reductionHistory.fill (0.0f);
    inputArc.fill (0.0f);
    setInterceptsMouseClicks (false, false);
    setOpaque (true);
}

void Display::resized()
{
    background = {};
    traces = {};
    composed = {};
}

void Display::push (float in, float out, float reduction, float shortTermLoudness)
{
    inputHistory[(size_t) writeIndex] = in;
    outputHistory[(size_t) writeIndex] = out;
    reductionHistory[(size_t) writeIndex] = reduction;
    shortTerm = shortTermLoudness;
    writeIndex = (writeIndex + 1) % historyLength;
    pendingColumns = std::min (pendingColumns + 1, historyLength);

    // Drawing the traces whole again moves them by the sub-pixel remainder
    // of the scrolling: everything changes.
    if (traces.isNull() || columnsSinceWhole + pendingColumns >= historyLength)
    {
        repaint();
    }
    else
    {
        const auto width = traceReach();
        const auto changed = [&] (Rows& shown, Rows now) {
            repaint (Rows { std::min (shown.top, now.top), std::max (shown.bottom, now.bottom) }.across (width));
            shown = now;
        };
        changed (shownOutputRows, outputRows());
        changed (shownInputRows, inputRows());
        changed (shownReductionRows, reductionRows());
    }

    // The read-out's colour changes with its text (at the loudness floor).
    const auto readout = formatDb (shortTerm, 1);
    if (readout != shownReadout)
    {
        repaint (readoutArea());
        shownReadout = readout;
    }
}

juce::Rectangle<int> Display::Rows::across (float width) const
{
    if (bottom <= top)
        return {};
    return juce::Rectangle<float> (0.0f, top, width, bottom - top).getSmallestIntegerContainer();
}

namespace
{
// How far a trace's pixels reach beyond its points: half the widest stroke
// and a pixel of antialiasing.
constexpr float outputReach = 4.5f + 1.5f;
constexpr float inputReach = 0.5f + 1.5f;

juce::Rectangle<float> plotOf (float w, float h)
{
    return { 0.0f, 10.0f, std::max (w - 34.0f, 0.0f), std::max (std::max (h - 10.0f, 0.0f) - 6.0f, 0.0f) };
}

template <typename History>
std::pair<float, float> levelRange (const History& history)
{
    auto low = history[0], high = history[0];
    for (const auto level : history)
    {
        low = std::min (low, level);
        high = std::max (high, level);
    }
    return { low, high };
}

float reductionBarHeight (float r, juce::Rectangle<float> plot)
{
    if (! (r >= 0.0f))
        return 0.0f;
    const auto e = std::min (r, 18.0f);
    return e < 0.2f ? 0.0f : e / 18.0f * plot.getHeight() * 0.22f;
}
} // namespace

Display::Rows Display::outputRows() const
{
    const auto plot = plotOf ((float) getWidth(), (float) getHeight());
    const auto [low, high] = levelRange (outputHistory);
    return { levelToY (high, plot) - outputReach, levelToY (low, plot) + outputReach };
}

Display::Rows Display::inputRows() const
{
    const auto plot = plotOf ((float) getWidth(), (float) getHeight());
    const auto [low, high] = levelRange (inputHistory);
    return { levelToY (high, plot) - inputReach, levelToY (low, plot) + inputReach };
}

Display::Rows Display::traceRows() const
{
    const auto output = outputRows(), input = inputRows();
    return { std::min (output.top, input.top), std::max (output.bottom, input.bottom) };
}

Display::Rows Display::reductionRows() const
{
    const auto plot = plotOf ((float) getWidth(), (float) getHeight());
    auto highest = 0.0f;
    for (const auto r : reductionHistory)
        highest = std::max (highest, reductionBarHeight (r, plot));
    if (highest <= 0.0f)
        return {};
    return { plot.getBottom() - highest - 1.0f, plot.getBottom() + 1.0f };
}

float Display::traceReach() const
{
    // The output's round cap and glow, drawn up to half a pixel further by
    // the scrolling's remainder, and a pixel of antialiasing.
    const auto plot = plotOf ((float) getWidth(), (float) getHeight());
    return std::min ((float) getWidth(), plot.getRight() + outputReach + 2.0f);
}

juce::Rectangle<int> Display::readoutArea() const
{
    const auto plot = plotOf ((float) getWidth(), (float) getHeight());
    const auto m = plot.getX() + 12.0f;
    const auto n = plot.getBottom() - 62.0f;
    return juce::Rectangle<float> (m - 6.0f, n - 2.0f, 162.0f, 56.0f).getSmallestIntegerContainer().expanded (1);
}

void Display::paintBackground (juce::Graphics& g) const
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.setGradientFill (juce::ColourGradient (Palette::displayTop, 0.0f, 0.0f, Palette::displayBottom, 0.0f, h, false));
    g.fillAll();

    const auto plot = plotOf (w, h);

    g.setFont (makeFont (10.5f));
    for (int level = -36; level <= -6; level += 6)
    {
        const auto y = levelToY ((float) level, plot);
        if (plot.getWidth() > 0.0f)
        {
            g.setColour (Palette::line);
            g.fillRect (plot.getX(), (float) juce::roundToInt (y), plot.getWidth(), 1.0f);
        }
        g.setColour (Palette::faint);
        g.drawText (juce::String (level), juce::Rectangle<float> (plot.getRight() + 4.0f, y - 7.0f, 28.0f, 14.0f),
                    juce::Justification::centredLeft, false);
    }

    const auto step = plot.getWidth() / (float) (historyLength - 1);
    g.setColour (Palette::line.withAlpha ((juce::uint8) 0x73));
    for (int k = 30; k <= 300; k += 30)
        g.fillRect ((float) juce::roundToInt (plot.getRight() - (float) k * step), plot.getY(), 1.0f, plot.getHeight());
}

namespace
{
constexpr float dashOn = 2.0f;
constexpr float dashOff = 3.0f;


// The 2-on 3-off dashes along a polyline, `phase` units into the pattern at
// its first point; a trace drawn in pieces keeps one continuous pattern.
void addDashes (juce::Path& dashes, const juce::Point<float>* points, int count, float phase)
{
    const auto t = std::fmod (std::max (phase, 0.0f), dashOn + dashOff);
    auto on = t < dashOn;
    auto left = on ? dashOn - t : dashOn + dashOff - t;
    if (on)
        dashes.startNewSubPath (points[0]);
    for (int k = 1; k < count; ++k)
    {
        const auto a = points[k - 1], b = points[k];
        const auto length = a.getDistanceFrom (b);
        auto used = 0.0f;
        while (length - used > left)
        {
            used += left;
            const auto q = a + (b - a) * (used / length);
            if (on)
                dashes.lineTo (q);
            else
                dashes.startNewSubPath (q);
            on = ! on;
            left = on ? dashOn : dashOff;
        }
        left -= length - used;
        if (on)
            dashes.lineTo (b);
    }
}
} // namespace

void Display::drawTraces (juce::Graphics& g, int firstColumn, float inputDashPhase) const
{
    const auto plot = plotOf ((float) getWidth(), (float) getHeight());
    const auto step = plot.getWidth() / (float) (historyLength - 1);
    const auto entry = [&] (int i) { return (size_t) ((writeIndex + i) % historyLength); };

    // A run of columns at one height (silence, a level pinned at the scale's
    // end) is one straight segment: the same line, far fewer joints to stroke.
    std::array<juce::Point<float>, historyLength> points;
    const auto trace = [&] (const std::array<float, historyLength>& history) {
        int count = 0;
        auto previousY = levelToY (history[entry (firstColumn)], plot);
        points[(size_t) count++] = { plot.getX() + (float) firstColumn * step, previousY };
        for (int i = firstColumn + 1; i < historyLength; ++i)
        {
            const auto y = levelToY (history[entry (i)], plot);
            const auto runContinues = i + 1 < historyLength && y == previousY
                                   && levelToY (history[entry (i + 1)], plot) == y;
            if (! runContinues)
                points[(size_t) count++] = { plot.getX() + (float) i * step, y };
            previousY = y;
        }
        return count;
    };

    {
        const auto count = trace (inputHistory);
        juce::Path dashes;
        dashes.preallocateSpace (3 * historyLength);
        addDashes (dashes, points.data(), count, inputDashPhase);
        juce::Path dashed;
        juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt).createStrokedPath (dashed, dashes);
        g.setColour (Palette::input.withAlpha ((juce::uint8) 0xcc));
        g.fillPath (dashed);
    }
    {
        const auto count = trace (outputHistory);
        juce::Path output;
        output.preallocateSpace (3 * count + 3);
        output.startNewSubPath (points[0]);
        for (int k = 1; k < count; ++k)
            output.lineTo (points[(size_t) k]);
        const auto stroke = [&] (float thickness, juce::uint8 alpha) {
            g.setColour (Palette::accent.withAlpha (alpha));
            g.strokePath (output, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        };
        stroke (9.0f, 0x1a);
        stroke (4.0f, 0x38);
        stroke (1.8f, 0xff);
    }
}

namespace
{
// As drawing the two images would: a row's columns of the background (RGB)
// with the traces (ARGB) blended over it, into the composed row (RGB). The
// scroll composes a few columns at each time line in every row, so the row
// pointers are looked up once per row by the caller.
inline void composeColumns (juce::uint8* outRow, const juce::uint8* underRow, const juce::uint8* overRow,
                            juce::Range<int> columns)
{
    auto* d = reinterpret_cast<juce::PixelRGB*> (outRow) + columns.getStart();
    const auto* u = reinterpret_cast<const juce::PixelRGB*> (underRow) + columns.getStart();
    const auto* o = reinterpret_cast<const juce::PixelARGB*> (overRow) + columns.getStart();
    for (int x = columns.getLength(); --x >= 0; ++d, ++u, ++o)
    {
        // Most of the traces' pixels are clear or solid, where blending
        // gives the background or the trace exactly.
        const auto alpha = o->getAlpha();
        if (alpha == 0)
        {
            d->set (*u);
        }
        else if (alpha == 0xff)
        {
            d->set (*o);
        }
        else
        {
            d->set (*u);
            d->blend (*o);
        }
    }
}
} // namespace

void Display::updateTraces (float scale)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto plot = plotOf (w, h);
    const auto step = plot.getWidth() / (float) (historyLength - 1);
    const auto entry = [&] (int i) { return (size_t) ((writeIndex + i) % historyLength); };
    const auto columnLength = [&] (int i) {
        return std::hypot (step, levelToY (inputHistory[entry (i)], plot) - levelToY (inputHistory[entry (i - 1)], plot));
    };

    const auto width = std::max (1, juce::roundToInt (w * scale));
    const auto height = std::max (1, juce::roundToInt (h * scale));
    const auto sx = (float) width / std::max (w, 1.0f);
    const auto sy = (float) height / std::max (h, 1.0f);

    if (traces.isNull() || scale != tracesScale || traces.getWidth() != width || traces.getHeight() != height
        || step <= 0.0f || columnsSinceWhole + pendingColumns >= historyLength)
    {
        tracesScale = scale;
        if (traces.isNull() || traces.getWidth() != width || traces.getHeight() != height)
            traces = juce::Image (juce::Image::ARGB, width, height, true);
        else
            traces.clear (traces.getBounds());
        inputArc[entry (0)] = 0.0f;
        for (int i = 1; i < historyLength; ++i)
            inputArc[entry (i)] = inputArc[entry (i - 1)] + columnLength (i);
        {
            juce::Graphics tg (traces);
            tg.addTransform (juce::AffineTransform::scale (sx, sy));
            drawTraces (tg, 0, 0.0f);
        }
        if (composed.isNull() || composed.getBounds() != traces.getBounds())
            composed = juce::Image (juce::Image::RGB, width, height, false);
        recompose (composed.getBounds());
        paintedRows = traceRows();
        pendingColumns = columnsSinceWhole = scrolledPixels = 0;
        subPixelOffset = 0.0f;
        return;
    }
    if (pendingColumns == 0)
        return;

    // Scroll by whole pixels; the new tail is drawn offset by the same
    // remainder as the scrolled part, so the two meet without a seam.
    columnsSinceWhole += pendingColumns;
    const auto exact = (double) columnsSinceWhole * (double) step * (double) sx;
    const auto scrolled = (int) std::lround (exact);
    const auto by = scrolled - scrolledPixels;
    scrolledPixels = scrolled;
    subPixelOffset = (float) ((double) scrolled - exact);
    // Outside the rows the traces cover now or covered when last painted,
    // the traces are clear and the composed image is the background, which
    // is the same along a row: only those rows scroll.
    const auto now = traceRows();
    const auto band = juce::Rectangle<float> (0.0f, std::min (paintedRows.top, now.top), traceReach(),
                                              std::max (paintedRows.bottom, now.bottom) - std::min (paintedRows.top, now.top))
                          .transformedBy (juce::AffineTransform::scale (sx, sy))
                          .getSmallestIntegerContainer().expanded (0, 1)
                          .getIntersection (traces.getBounds());
    paintedRows = now;

    // Row by row, while a row is in the cache: scroll it in both images,
    // then compose again where the time lines (which stay put) were
    // scrolled to and where they belong.
    std::array<juce::Range<int>, 20> timeLines;
    for (int k = 30, n = 0; k <= 300; k += 30, n += 2)
    {
        const auto x = (float) juce::roundToInt (plot.getRight() - (float) k * step) * sx;
        const juce::Range<int> line ((int) std::floor (x), (int) std::ceil (x + sx));
        timeLines[(size_t) n] = (line - by).getIntersectionWith ({ 0, width });
        timeLines[(size_t) n + 1] = line.getIntersectionWith ({ 0, width });
    }
    {
        const juce::Image::BitmapData t (traces, juce::Image::BitmapData::readWrite);
        const juce::Image::BitmapData c (composed, juce::Image::BitmapData::readWrite);
        const juce::Image::BitmapData b (background, juce::Image::BitmapData::readOnly);
        // Right of the traces' reach both images hold what they always do
        // (nothing, the background): only the columns up to it move.
        const auto reach = band.getRight();
        const auto scrolls = by > 0 && by < reach;
        for (int y = band.getY(); y < band.getBottom(); ++y)
        {
            if (scrolls)
            {
                std::memmove (t.getLinePointer (y), t.getPixelPointer (by, y), (size_t) ((reach - by) * t.pixelStride));
                std::memmove (c.getLinePointer (y), c.getPixelPointer (by, y), (size_t) ((reach - by) * c.pixelStride));
            }
            auto* composedRow = c.getLinePointer (y);
            const auto* backgroundRow = b.getLinePointer (y);
            const auto* tracesRow = t.getLinePointer (y);
            for (const auto& line : timeLines)
                composeColumns (composedRow, backgroundRow, tracesRow, line);
        }
    }

    // Everything right of the previously newest column is redrawn (its round
    // end cap becomes a joint); the tail starts far enough left that every
    // stroke reaching into that strip is part of it.
    const auto previousNewest = historyLength - 1 - pendingColumns;
    const auto stripX = juce::jlimit (0, band.getRight(), (int) std::floor ((plot.getX() + (float) previousNewest * step - 1.0f) * sx - subPixelOffset));
    const juce::Rectangle<int> strip (stripX, band.getY(), band.getRight() - stripX, band.getHeight());
    traces.clear (strip);
    for (int i = previousNewest + 1; i < historyLength; ++i)
        inputArc[entry (i)] = inputArc[entry (i - 1)] + columnLength (i);
    const auto firstColumn = std::max (0, previousNewest - (int) std::ceil (8.0f / step) - 2);

    {
        juce::Graphics tg (traces);
        tg.reduceClipRegion (strip);
        tg.addTransform (juce::AffineTransform::scale (sx, sy).translated (-subPixelOffset, 0.0f));
        drawTraces (tg, firstColumn, inputArc[entry (firstColumn)]);
    }
    pendingColumns = 0;

    recompose (strip);
}

void Display::recompose (juce::Rectangle<int> area)
{
    area = area.getIntersection (composed.getBounds());
    if (area.isEmpty())
        return;
    const juce::Image::BitmapData out (composed, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData under (background, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData over (traces, juce::Image::BitmapData::readOnly);
    for (int y = area.getY(); y < area.getBottom(); ++y)
        composeColumns (out.getLinePointer (y), under.getLinePointer (y), over.getLinePointer (y), area.getHorizontalRange());
}

void Display::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    // The still part is drawn once at the physical resolution it lands on
    // and then copied pixel for pixel; a change of scale draws it again.
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (background.isNull() || scale != backgroundScale)
    {
        backgroundScale = scale;
        background = juce::Image (juce::Image::RGB, std::max (1, juce::roundToInt (w * scale)),
                                  std::max (1, juce::roundToInt (h * scale)), false);
        juce::Graphics bg (background);
        bg.addTransform (juce::AffineTransform::scale ((float) background.getWidth() / std::max (w, 1.0f),
                                                       (float) background.getHeight() / std::max (h, 1.0f)));
        paintBackground (bg);
    }
    updateTraces (scale);
    // In a KEVA window the composed rows go straight into the window's
    // pixels; elsewhere (snapshots, a resampling scale) JUCE draws them.
    const auto placement = juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit)
                               .getTransformToFit (composed.getBounds().toFloat(), getLocalBounds().toFloat());
    if (! WindowRenderer::copyOpaqueImage (g, composed, placement))
        g.drawImageTransformed (composed, placement);

    const auto plot = plotOf (w, h);
    const auto step = plot.getWidth() / (float) (historyLength - 1);
    const auto columnX = [&] (int i) { return plot.getX() + (float) i * step; };
    const auto entry = [&] (int i) { return (size_t) ((writeIndex + i) % historyLength); };

    // The pieces below lie in rows a tick often leaves alone: each is
    // skipped where the clip misses it.
    if (g.clipRegionIntersects (reductionRows().across (traceReach())))
    {
        for (int i = 0; i < historyLength - 1; i += 2)
        {
            const auto r = reductionHistory[entry (i)];
            const auto b = reductionBarHeight (r, plot);
            if (b <= 0.0f)
                continue;
            const auto alpha = juce::jlimit (0.0f, 1.0f, std::min (r, 18.0f) * 0.4f / 18.0f + 0.35f) * 255.0f;
            g.setColour (Palette::reduction.withAlpha ((juce::uint8) juce::roundToInt (alpha)));
            g.fillRect (columnX (i), plot.getBottom() - b, 1.2f, b);
        }
    }

    {
        const auto y = levelToY (target, plot);
        g.setColour (Palette::good.withAlpha ((juce::uint8) 0xbf));
        g.fillRect (plot.getX(), (float) juce::roundToInt (y), plot.getWidth(), 1.0f);
        // On a plate of its own, like the read-out: a trace passing by goes
        // under the label instead of through its letters.
        if (target != labelTarget)
        {
            labelTarget = target;
            labelText = "Target " + formatDb (target, 1) + " LUFS";
            labelWidth = std::ceil (makeFont (11.0f).getStringWidthFloat (labelText));
        }
        const juce::Rectangle<float> label (plot.getRight() - 150.0f, y - 16.0f, 146.0f, 14.0f);
        if (g.clipRegionIntersects (label.expanded (1.0f, 2.0f).getSmallestIntegerContainer()))
        {
            g.setColour (Palette::displayBottom.withAlpha ((juce::uint8) 0xbf));
            g.fillRoundedRectangle (label.withLeft (label.getRight() - labelWidth - 8.0f).expanded (0.0f, 1.0f), 3.0f);
            g.setColour (Palette::good.withAlpha ((juce::uint8) 0xbf));
            g.setFont (makeFont (11.0f));
            g.drawText (labelText, label.withTrimmedRight (2.0f), juce::Justification::centredRight, false);
        }
    }

    if (g.clipRegionIntersects (readoutArea()))
    {
        const auto m = plot.getX() + 12.0f;
        const auto n = plot.getBottom() - 62.0f;
        g.setColour (Palette::displayBottom.withAlpha ((juce::uint8) 0xbf));
        g.fillRoundedRectangle (m - 6.0f, n - 2.0f, 162.0f, 56.0f, 3.0f);
        g.setFont (makeFont (30.0f));
        g.setColour (shortTerm > -69.9f ? Palette::text : Palette::faint);
        g.drawText (formatDb (shortTerm, 1), juce::Rectangle<float> (m, n, 150.0f, 32.0f), juce::Justification::centredLeft, false);
        g.setFont (makeFont (10.5f));
        g.setColour (Palette::textDim);
        g.drawText ("SHORT-TERM LUFS", juce::Rectangle<float> (m, n + 32.0f, 150.0f, 20.0f), juce::Justification::topLeft, false);
    }
}
} // namespace kevaui
