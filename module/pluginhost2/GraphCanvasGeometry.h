#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace zel::canvas
{
// The measures of the graph editor's canvas, kept apart from the components
// so that they can be checked without a window. Stateless; any thread.

constexpr int pinSize = 16;
// A wire is not grabbed this close to either end, so a click there reaches the pin.
constexpr float wireEndDeadZone = 7.0f;

// Size of a node box: counted inputs/outputs are the channel counts plus one
// for a MIDI port; labelWidth is the processor name's width in the node font.
juce::Point<int> nodeSize (int countedInputs, int countedOutputs, int labelWidth);

// Where a node of `size` goes when the user named no place (the menu bar's
// Create Plug-in): the centre of the first box, scanning rows from the top of
// `area`, that lies wholly inside `area` and keeps `gap` pixels from every
// box in `taken`. When no box is free, the spot whose box overlaps the
// others least.
juce::Point<int> freeNodeCentre (juce::Rectangle<int> area, const std::vector<juce::Rectangle<int>>& taken,
                                 juce::Point<int> size, int gap);

// Bounds of one pin in its node: index is the channel (total - 1 for the MIDI
// pin), total the counted pins of that direction, busIndex the bus holding
// the channel and busCount that direction's bus count. Inputs sit on the top
// edge and outputs on the bottom edge, with half a slot between buses. The
// MIDI pin is placed as if in the last bus (busIndex = busCount - 1): in bus
// 0 it would sit half a slot after the last channel of a second bus, on top
// of that channel's pin.
juce::Rectangle<int> pinBounds (int nodeWidth, int nodeHeight, bool isInput,
                                int index, int total, int busIndex, int busCount);

// The node box takes clicks in its body (and its pins, tested separately);
// the rest of the pin rows lets them through to what lies below.
bool hitsNodeBody (juce::Point<int> local, int nodeWidth, int nodeHeight);

// A wire's component bounds: the ends' rectangle grown by 4 px, whole pixels.
juce::Rectangle<int> wireBounds (juce::Point<float> source, juce::Point<float> destination);

// The curve between two ends given in the wire's own coordinates: `hit` is
// the curve 8 px wide, `drawn` the curve 2.5 px wide plus the arrow at the
// midpoint pointing from the source to the destination.
struct WireShape
{
    juce::Path hit, drawn;
};
WireShape wireShape (juce::Point<float> source, juce::Point<float> destination);

// A point (wire coordinates) hits the wire inside its hit shape, except within
// the dead zone around either end.
bool hitsWire (const juce::Path& hit, juce::Point<float> point,
               juce::Point<float> source, juce::Point<float> destination);

// The graph view's read-out: "dly: 11ms, cpu: .25". Latency 0 when it or the
// sample rate is not positive; a non-finite or negative load reads as 0.
juce::String statusText (double latencySamples, double sampleRate, double load);
} // namespace zel::canvas
