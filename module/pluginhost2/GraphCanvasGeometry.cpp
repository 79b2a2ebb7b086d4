/*
 * Computes sizes, positions, hit areas and the status text for the graph canvas from plain
 * numbers, without touching a component. Node sizes feed the pin layout, and pinSize sets both the
 * pin rows and the body between them that takes clicks. A wire is one curve stroked twice, wide
 * for hitting and narrow for drawing. Every result depends on the arguments alone.
 */
#include "module/pluginhost2/GraphCanvasGeometry.h"

#include <cmath>

namespace zel::canvas
{
juce::Point<int> nodeSize (int countedInputs, int countedOutputs, int labelWidth)
{
    // Three counted inputs, two outputs and a label of 120 give max(100, 80, 136) = 136 by 60; a
    // label of 400 is capped, giving 316 by 100.
    const int width = juce::jmax (100,
                                  (juce::jmax (countedInputs, countedOutputs) + 1) * 20,
                                  16 + juce::jmin (labelWidth, 300));
    return { width, labelWidth > 300 ? 100 : 60 };
}

juce::Point<int> freeNodeCentre (juce::Rectangle<int> area, const std::vector<juce::Rectangle<int>>& taken,
                                 juce::Point<int> size, int gap)
{
    constexpr int step = 10;
    const auto overlapOf = [&] (juce::Rectangle<int> box) {
        long long overlap = 0;
        // Only the candidate is grown by the gap. Boxes that merely touch it share no area, so a
        // distance of exactly the gap counts as free.
        const auto kept = box.expanded (gap);
        for (const auto& other : taken)
        {
            const auto common = kept.getIntersection (other);
            overlap += (long long) common.getWidth() * common.getHeight();
        }
        return overlap;
    };

    // No box could fit, and the scan below would not run even once.
    if (size.x > area.getWidth() || size.y > area.getHeight())
        return area.getCentre();

    juce::Point<int> best = area.getCentre();
    // The value -1 means that no candidate has been measured yet. Among equal overlaps the first
    // one scanned stays.
    long long leastOverlap = -1;
    for (int y = area.getY(); y + size.y <= area.getBottom(); y += step)
        for (int x = area.getX(); x + size.x <= area.getRight(); x += step)
        {
            // With an area at the origin, a 100 by 60 box taken there, the same size wanted and a
            // gap of 10, x = 110 is the first free column, so the centre is (160, 30).
            const juce::Rectangle<int> box (x, y, size.x, size.y);
            const auto overlap = overlapOf (box);
            if (overlap == 0)
                return box.getCentre();
            if (leastOverlap < 0 || overlap < leastOverlap)
            {
                leastOverlap = overlap;
                best = box.getCentre();
            }
        }
    return best;
}

juce::Rectangle<int> pinBounds (int nodeWidth, int nodeHeight, bool isInput,
                                int index, int total, int busIndex, int busCount)
{
    // Each further bus adds half a slot. Four pins in two stereo buses on a width of 110 give 4.5
    // slots and x = 12, 32, 62 and 82: 20 apart within a bus, 30 between buses.
    const double slots = total + 0.5 * juce::jmax (0, busCount - 1);
    const double position = index + 0.5 * busIndex;
    const int x = juce::roundToInt (nodeWidth * (1.0 + position) / (slots + 1.0)) - pinSize / 2;
    return { x, isInput ? 0 : nodeHeight - pinSize, pinSize, pinSize };
}

bool hitsNodeBody (juce::Point<int> local, int nodeWidth, int nodeHeight)
{
    // A node of 136 by 60 takes x from 3 to 129 and y from 16 to 43.
    return local.x >= 3 && local.x < nodeWidth - 6 && local.y >= pinSize && local.y < nodeHeight - pinSize;
}

juce::Rectangle<int> wireBounds (juce::Point<float> source, juce::Point<float> destination)
{
    // The curve stays inside the rectangle of its ends, so 4 px covers half of the 8 px hit
    // stroke, even for a vertical wire whose rectangle has no width.
    return juce::Rectangle<float> (source, destination).expanded (4.0f).getSmallestIntegerContainer();
}

WireShape wireShape (juce::Point<float> p1, juce::Point<float> p2)
{
    const float dy = p2.y - p1.y;
    juce::Path curve;
    curve.startNewSubPath (p1);
    // The control points lie straight above or below their ends, so the wire leaves and meets the
    // pins vertically.
    curve.cubicTo (p1.x, p1.y + dy * 0.33f, p2.x, p1.y + dy * 0.66f, p2.x, p2.y);

    WireShape shape;
    juce::PathStrokeType (8.0f).createStrokedPath (shape.hit, curve);
    juce::PathStrokeType (2.5f).createStrokedPath (shape.drawn, curve);

    juce::Path arrow;
    arrow.addTriangle (-4.0f, 5.0f, -4.0f, -5.0f, 4.0f, 0.0f);
    // The curve passes through this x exactly and through this y almost exactly (0.496 of dy), so
    // the arrow sits on the line.
    const auto middle = (p1 + p2) * 0.5f;
    // The triangle points right before rotation; a wire running straight down gives 90 degrees,
    // which is down on screen.
    const float angle = juce::MathConstants<float>::halfPi - std::atan2 (p2.x - p1.x, p2.y - p1.y);
    arrow.applyTransform (juce::AffineTransform::rotation (angle).translated (middle));
    shape.drawn.addPath (arrow);
    // Even-odd filling would leave a hole where the arrow overlaps the curve.
    shape.drawn.setUsingNonZeroWinding (true);
    return shape;
}

bool hitsWire (const juce::Path& hit, juce::Point<float> point,
               juce::Point<float> source, juce::Point<float> destination)
{
    return hit.contains (point)
        && point.getDistanceFrom (source) > wireEndDeadZone
        && point.getDistanceFrom (destination) > wireEndDeadZone;
}

juce::String statusText (double latencySamples, double sampleRate, double load)
{
    long latencyMs = 0;
    // Without these checks the division could yield infinity or NaN, which lround cannot convert.
    // 512 samples at 48 kHz are 10.67 ms and read as 11.
    if (latencySamples > 0.0 && sampleRate > 0.0 && std::isfinite (latencySamples) && std::isfinite (sampleRate))
        latencyMs = std::lround (latencySamples / sampleRate * 1000.0);

    if (! std::isfinite (load) || load < 0.0)
        load = 0.0;

    // Only the leading zero goes ("0.25" reads ".25"); a load of 10.5 keeps reading 10.50.
    auto loadText = juce::String (load, 2);
    if (loadText.startsWith ("0."))
        loadText = loadText.substring (1);

    return "dly: " + juce::String ((juce::int64) latencyMs) + "ms, cpu: " + loadText;
}
} // namespace zel::canvas
