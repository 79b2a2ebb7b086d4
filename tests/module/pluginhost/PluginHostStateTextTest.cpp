// The PluginHost filter's saved text: its lines, read the way old and new
// scene collections hold them.

#include "module/pluginhost/PluginHostStateText.h"

#include <gtest/gtest.h>

using zel::PluginHostStateText::Lines;
using zel::PluginHostStateText::parse;
using zel::PluginHostStateText::write;

// Pins the exact text write() produces: one KEY:value line per setting in fixed order, each ended
// by a line feed, then the processor part with nothing added after it. A default Lines{} still
// writes all five lines, with DOCKFLOATING at 1.
TEST (PluginHostStateText, WritesTheFiveLinesThenTheProcessorPart)
{
    EXPECT_EQ (write (Lines {}, "<state/>"),
               "MULTICORE:0\nDOCKVISIBLE:0\nDOCKFLOATING:1\nDOCKAREA:0\nDOCKGEOM:0,0,0,0\n<state/>");

    Lines lines;
    lines.multiCore = true;
    lines.dockFloating = false;
    lines.dockArea = 2;
    lines.dockGeometry = { -1200, 80, 640, 480 };
    const auto text = write (lines, "X");
    EXPECT_EQ (text, "MULTICORE:1\nDOCKVISIBLE:0\nDOCKFLOATING:0\nDOCKAREA:2\nDOCKGEOM:-1200,80,640,480\nX");

    // Feeds the written text back to parse(), so a negative x such as -1200 has to survive the
    // round trip.
    const auto back = parse (text);
    EXPECT_EQ (back.multiCore, true);
    EXPECT_EQ (back.floating, false);
    EXPECT_EQ (back.area, 2);
    ASSERT_TRUE (back.geometry.has_value());
    EXPECT_EQ (*back.geometry, (std::array<int, 4> { -1200, 80, 640, 480 }));
    EXPECT_EQ (back.processorPart, "X");
}

TEST (PluginHostStateText, ReadsEachLineOnceInItsOrder)
{
    struct Case
    {
        const char* name;
        std::string text;
        // An empty optional means the line was not read, which differs from false: "MULTICORE:0"
        // gives false, "<state/>" gives nullopt.
        std::optional<bool> multiCore;
        // Has no such third state: a missing DOCKVISIBLE line reads as false.
        bool show;
        std::optional<int> area;
        bool geometry;
        std::string processorPart;
    };
    // Keys may be missing, but those present must follow the written order. In the out-of-order
    // row DOCKVISIBLE is taken first, so the MULTICORE line after it is no longer a setting and
    // stays in processorPart.
    const Case cases[] = {
        { "full", "MULTICORE:1\nDOCKVISIBLE:1\nDOCKFLOATING:0\nDOCKAREA:8\nDOCKGEOM:1,2,3,4\n<state/>", true, true, 8, true, "<state/>" },
        { "only xml", "<state/>", std::nullopt, false, std::nullopt, false, "<state/>" },
        { "a value of 10 is on", "MULTICORE:10\n<s/>", true, false, std::nullopt, false, "<s/>" },
        { "off", "MULTICORE:0\n", false, false, std::nullopt, false, "" },
        { "out of order: the rest goes to the processor", "DOCKVISIBLE:1\nMULTICORE:1\n<s/>", std::nullopt, true, std::nullopt, false, "MULTICORE:1\n<s/>" },
        { "no line feed stops the reading", "MULTICORE:1", std::nullopt, false, std::nullopt, false, "MULTICORE:1" },
        { "an old DOCKTAB line is skipped", "MULTICORE:0\nDOCKVISIBLE:0\nDOCKFLOATING:1\nDOCKTAB:3\nDOCKAREA:1\nDOCKGEOM:0,0,5,5\nZ", false, false, 1, true, "Z" },
        { "unknown key ends the lines", "MULTICORE:1\nCOLOR:red\nDOCKAREA:1\n", true, false, std::nullopt, false, "COLOR:red\nDOCKAREA:1\n" },
        { "area not a number reads 0", "DOCKAREA:left\n", std::nullopt, false, 0, false, "" },
        { "negative area", "DOCKAREA:-4\n", std::nullopt, false, -4, false, "" },
        { "geometry with three numbers", "DOCKGEOM:1,2,3\n", std::nullopt, false, std::nullopt, false, "" },
        { "huge numbers are clamped, not undefined", "DOCKGEOM:99999999999,-99999999999,1,1\n", std::nullopt, false, std::nullopt, true, "" },
        { "empty", "", std::nullopt, false, std::nullopt, false, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto parsed = parse (c.text);
        EXPECT_EQ (parsed.multiCore, c.multiCore);
        EXPECT_EQ (parsed.show, c.show);
        EXPECT_EQ (parsed.area, c.area);
        EXPECT_EQ (parsed.geometry.has_value(), c.geometry);
        EXPECT_EQ (parsed.processorPart, c.processorPart);
    }

    // The table only checks that a geometry was read; here the first two numbers must land on the
    // limits of int.
    const auto clamped = parse ("DOCKGEOM:99999999999,-99999999999,1,1\n");
    EXPECT_EQ ((*clamped.geometry)[0], 2147483647);
    // Written as a subtraction because 2147483648 does not fit in an int literal.
    EXPECT_EQ ((*clamped.geometry)[1], -2147483647 - 1);
}
