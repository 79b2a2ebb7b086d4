/*
 * Pins down the numbers behind the drawing of the plugin graph: box sizes, free places, pin
 * positions, hit areas, wire bounds and the status text, plus the names used for plugin formats
 * and window types. The geometry functions take plain values, so no component or window is
 * created. Most tests hold a table of inputs and expected results and walk it, printing the
 * description or the point on failure. The expected pixels are exact, so a change to a margin, a
 * rounding or a minimum in the geometry code shows up here.
 */
#include "module/core/ProcessorDefaults.h"
#include "module/graph/AudioProcessorGraphMT.h"
#include "module/pluginhost2/FormatSuffix.h"
#include "module/pluginhost2/GraphCanvasGeometry.h"
#include "module/pluginhost2/PluginWindowType.h"

#include <gtest/gtest.h>

#include <limits>

namespace zel
{
namespace
{
TEST (CanvasGeometry, NodeSizeFollowsPinsAndName)
{
    struct Case { int inputs, outputs, labelWidth; juce::Point<int> size; const char* what; };
    // The widths follow two rules and the larger wins: 20 px for each pin of the busier side plus
    // one more, (8 + 1) x 20 = 180, or the name plus 16 px, 200 + 16 = 216. Never below 100.
    // Beyond 300 px of name the box grows in height instead.
    const Case cases[] = {
        { 2, 2, 40, { 100, 60 }, "stereo, short name: the minimum" },
        { 8, 8, 40, { 180, 60 }, "eight pins a side widen by 20 px a pin" },
        { 9, 3, 40, { 200, 60 }, "the larger side counts (8 channels + MIDI)" },
        { 2, 2, 200, { 216, 60 }, "a wide name widens the box" },
        { 2, 2, 300, { 316, 60 }, "up to 300 px of name in one line" },
        { 2, 2, 320, { 316, 100 }, "a longer name wraps: taller, no wider" },
        { 0, 0, 0, { 100, 60 }, "no pins at all" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (canvas::nodeSize (c.inputs, c.outputs, c.labelWidth), c.size) << c.what;
}

TEST (CanvasGeometry, ANodeWithoutAPlaceGoesWhereItsBoxIsClearOfTheOthers)
{
    using Boxes = std::vector<juce::Rectangle<int>>;
    const juce::Rectangle<int> area (0, 0, 400, 300);
    const juce::Point<int> size (100, 60);
    struct Case
    {
        const char* what;
        Boxes taken;
        juce::Point<int> centre;
    };
    // The expected points are centres, not corners. Beside a 100 px box the next one starts at 100
    // + 20 = 120, so its centre is at 170; below a 60 px row it starts at 80, so its centre is at
    // 110.
    const Case cases[] = {
        { "an empty canvas: its top-left corner", {}, { 50, 30 } },
        { "the corner taken: beside it, the gap kept", { { 0, 0, 100, 60 } }, { 170, 30 } },
        { "a full first row: the next row", { { 0, 0, 400, 60 } }, { 50, 110 } },
    };
    for (const auto& c : cases)
    {
        const auto centre = canvas::freeNodeCentre (area, c.taken, size, 20);
        EXPECT_EQ (centre, c.centre) << c.what;
        const auto box = juce::Rectangle<int> (size.x, size.y).withCentre (centre);
        EXPECT_TRUE (area.contains (box)) << c.what;
        // A box exactly 20 px away passes, because rectangles that merely touch do not intersect.
        for (const auto& other : c.taken)
            EXPECT_FALSE (box.expanded (20).intersects (other)) << c.what;
    }

    // No free place: the least overlap, still on the canvas; a box larger
    // than the canvas goes to its middle.
    const Boxes covered { { 0, 0, 400, 150 }, { 0, 150, 200, 150 } };
    const auto least = juce::Rectangle<int> (size.x, size.y).withCentre (canvas::freeNodeCentre (area, covered, size, 20));
    EXPECT_TRUE (area.contains (least));
    EXPECT_GE (least.getX(), 200 - 20) << "in the part covered once, not twice";
    EXPECT_EQ (canvas::freeNodeCentre ({ 0, 0, 80, 50 }, {}, size, 20), juce::Point<int> (40, 25));
}

TEST (CanvasGeometry, PinSlotsLeaveHalfASlotBetweenBusesAndPutMidiLast)
{
    // Main bus 2 channels + side-chain 2 channels + MIDI: 5 counted inputs, 2 buses.
    const int width = 120, height = 60, total = 5, buses = 2;
    struct Pin { int index, bus; };
    // The MIDI pin takes the slot after the last bus (in the last bus's gap),
    // so it never overlaps the side-chain's last pin.
    const Pin pins[] = { { 0, 0 }, { 1, 0 }, { 2, 1 }, { 3, 1 }, { total - 1, buses - 1 } };
    std::vector<int> xs;
    for (auto p : pins)
    {
        // The true selects the input row along the top edge. The last pin's index counts over all
        // inputs, while the bus number adds the half slots in front of it.
        const auto r = canvas::pinBounds (width, height, true, p.index, total, p.bus, buses);
        EXPECT_EQ (r.getY(), 0);
        EXPECT_EQ (r.getWidth(), 16);
        EXPECT_EQ (r.getHeight(), 16);
        // A pin's position is its index plus half a slot for each bus before its own. Pin 2 on bus
        // 1 sits at 2.5: 120 x 3.5 / 6.5 is 64.6, rounded to 65, less 8 for half the pin's width
        // gives 57.
        xs.push_back (r.getX());
    }
    // slots = 5.5: x = round (120 * (1 + position) / 6.5) - 8
    EXPECT_EQ (xs, (std::vector<int> { 10, 29, 57, 75, 94 }));
    // Pins of one bus are 19 px apart here, while the step from the main bus to the side-chain is
    // 28 px.
    const int step = xs[1] - xs[0];
    EXPECT_GT (xs[2] - xs[1], step + 5) << "half a slot more between the main and the side-chain bus";
    EXPECT_EQ (canvas::pinBounds (width, height, false, 0, 2, 0, 1).getY(), height - 16) << "outputs along the bottom";
}

TEST (CanvasGeometry, NodeBodyTakesClicksButThePinRowsLetThemThrough)
{
    struct Case { juce::Point<int> p; bool hit; };
    // For this 100 x 60 box the body reaches from x 3 up to but not including 94, and from y 16 up
    // to but not including 44. The 16 px rows above and below belong to the pins.
    const Case cases[] = { { { 50, 30 }, true },  { { 3, 16 }, true },   { { 2, 30 }, false }, { { 94, 30 }, false },
                           { { 93, 43 }, true },  { { 50, 15 }, false }, { { 50, 44 }, false } };
    for (const auto& c : cases)
        EXPECT_EQ (canvas::hitsNodeBody (c.p, 100, 60), c.hit) << c.p.toString();
}

TEST (CanvasGeometry, AWireIsNotGrabbedNearItsEnds)
{
    // A vertical wire 100 px long, so horizontal offsets test the hit width and vertical ones test
    // the distance from the ends.
    const juce::Point<float> source { 10.0f, 10.0f }, destination { 10.0f, 110.0f };
    const auto shape = canvas::wireShape (source, destination);
    struct Case { juce::Point<float> p; bool hit; const char* what; };
    // A width of 8 px means 4 px to each side, so 2.5 px off is a hit and 6 px off is not. Points
    // close to an end miss even when they lie exactly on the wire.
    const Case cases[] = {
        { { 10.0f, 60.0f }, true, "the middle of the wire" },
        { { 12.5f, 40.0f }, true, "within the 8 px hit width" },
        { { 16.0f, 40.0f }, false, "beside the wire" },
        { { 10.0f, 16.5f }, false, "6.5 px from the source end: the pin's" },
        { { 10.0f, 103.5f }, false, "6.5 px from the destination end: the pin's" },
        { { 10.0f, 18.0f }, true, "8 px from the source end" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (canvas::hitsWire (shape.hit, c.p, source, destination), c.hit) << c.what;

    EXPECT_TRUE (shape.drawn.contains (10.0f, 60.0f)) << "the arrow sits at the midpoint";
    // The bounds leave 4 px around both ends and grow to whole pixels: the right edge 30.5 + 4 =
    // 34.5 becomes 35, which makes the width 35 - 6 = 29.
    EXPECT_EQ (canvas::wireBounds (source, { 30.5f, 110.0f }), juce::Rectangle<int> (6, 6, 29, 108));
}

TEST (CanvasGeometry, StatusReadOut)
{
    struct Case { double latency, rate, load; const char* text; };
    // 512 / 48000 is 10.67 ms, shown as 11. A rate of 0 must not be divided by, a negative latency
    // reads as 0 ms and a load that is not a number reads as .00. The zero before the point is
    // dropped below 1 but kept off no larger value.
    const Case cases[] = {
        { 512, 48000, 0.25, "dly: 11ms, cpu: .25" },
        { 0, 48000, 0.0, "dly: 0ms, cpu: .00" },
        { 512, 0, 1.0, "dly: 0ms, cpu: 1.00" },
        { 24, 48000, 0.05, "dly: 1ms, cpu: .05" }, // 0.5 ms rounds away from zero
        { -5, 48000, 1.5, "dly: 0ms, cpu: 1.50" },
        { 480, 48000, 10.5, "dly: 10ms, cpu: 10.50" },
        { 480, 48000, std::numeric_limits<double>::quiet_NaN(), "dly: 10ms, cpu: .00" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (canvas::statusText (c.latency, c.rate, c.load), juce::String (c.text));
}

// A plugin instance reduced to a fixed name and a selectable format name. The other functions an
// instance must have come from ProcessorDefaults.
class NamedInstance : public ProcessorDefaults<juce::AudioPluginInstance>
{
public:
    explicit NamedInstance (juce::String f) : format (std::move (f)) {}
    void fillInPluginDescription (juce::PluginDescription& d) const override { d.name = "Vox"; d.pluginFormatName = format; }
    const juce::String getName() const override { return "Vox"; }

private:
    juce::String format;
};

TEST (CanvasGeometry, FormatSuffixNamesOnlyOutsideFormats)
{
    NamedInstance vst3 ("VST3"), internal ("Internal"), lowerCase ("internal");
    AudioProcessorGraphMT::AudioGraphIOProcessor io (AudioProcessorGraphMT::AudioGraphIOProcessor::audioInputNode);
    EXPECT_EQ (formatSuffixFor (&vst3), "VST3");
    EXPECT_EQ (formatSuffixFor (&internal), "");
    EXPECT_EQ (formatSuffixFor (&lowerCase), "internal") << "only the exact name is the built-in format";
    EXPECT_EQ (formatSuffixFor (&io), "") << "the graph's I/O nodes show bare names";
    // A null processor has to be accepted and gives an empty suffix.
    EXPECT_EQ (formatSuffixFor (nullptr), "");
}

TEST (CanvasGeometry, WindowTypeNamesAreTheStoredPropertySuffixes)
{
    // The array index is the window type number, so the order matters as much as the spelling.
    const char* names[] = { "Normal", "Generic", "Programs", "IO", "Debug", "ARAHost" };
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ (getPluginWindowTypeName (i), names[i]);
    // Numbers outside 0 to 5 on either side give an empty string, not a null pointer, which
    // EXPECT_STREQ would tell apart.
    EXPECT_STREQ (getPluginWindowTypeName (6), "");
    EXPECT_STREQ (getPluginWindowTypeName (-1), "");
}
} // namespace
} // namespace zel
