#pragma once

#include <array>
#include <optional>
#include <string>

namespace zel
{
// The PluginHost filter's saved text: the module's switch and dock lines
// ("MULTICORE:", "DOCKVISIBLE:", "DOCKFLOATING:", an old "DOCKTAB:",
// "DOCKAREA:", "DOCKGEOM:"), each ended by a line feed, then the hosting
// processor's state document to the end of the text. The one reader of these
// texts, as OBS's scene collections hand them in.
//
// Threading: stateless functions on plain values; any thread.
namespace PluginHostStateText
{
    struct Parsed
    {
        std::optional<bool> multiCore;
        bool show = false;
        std::optional<bool> floating;
        std::optional<int> area;                   // the value read; a restore is pending when above 0
        std::optional<std::array<int, 4>> geometry; // x, y, width, height
        std::string processorPart;                 // the rest of the text, maybe empty
    };

    struct Lines
    {
        bool multiCore = false;
        bool dockVisible = false;
        bool dockFloating = true;
        int dockArea = 0;
        std::array<int, 4> dockGeometry {};
    };

    Parsed parse (const std::string& text);
    std::string write (const Lines& lines, const std::string& processorPart);

    // A decimal integer at the front of text (leading blanks and a sign
    // allowed, stopping at the first other character; none gives 0), clamped
    // to the 32-bit range. Sets consumed to the characters read.
    int readInt (const std::string& text, size_t& consumed, bool& any);
} // namespace PluginHostStateText
} // namespace zel
