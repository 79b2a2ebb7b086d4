/*
 * Splits a saved state text into the dock and multi-core settings at its front and the processor's
 * own part, and joins them again. parse takes the known lines in one fixed order, each optional,
 * and passes what remains on untouched. write puts its lines in that same order, so parse can read
 * them back.
 */
#include "PluginHostStateText.h"

#include <climits>

namespace zel::PluginHostStateText
{
namespace
{
    // The front line when rest starts with prefix and holds a line feed.
    bool takeLine (std::string& rest, const char* prefix, std::string& value)
    {
        const std::string p (prefix);
        if (rest.compare (0, p.size(), p) != 0)
            return false;
        const auto feed = rest.find ('\n');
        if (feed == std::string::npos)
            return false;
        value = rest.substr (p.size(), feed - p.size());
        rest.erase (0, feed + 1);
        return true;
    }

    // "1" is recognised by ":1" anywhere in the line, so "10" counts as on too.
    bool isOn (const std::string& value) { return (":" + value).find (":1") != std::string::npos; }
} // namespace

// Reads like "%d": blanks, a sign, then digits, clamped to the int range. Without digits it
// returns 0 with any false.
int readInt (const std::string& text, size_t& consumed, bool& any)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\v' || text[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long long value = 0;
    any = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
    {
        any = true;
        // Growth stops past the int range, so long digit runs cannot overflow, yet they are still
        // consumed: "99999999999" stops at 9999999999 and returns INT_MAX.
        if (value < (long long) INT_MAX + 1)
            value = value * 10 + (text[i] - '0');
        ++i;
    }
    consumed = i;
    if (negative)
        value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return (int) value;
}

Parsed parse (const std::string& text)
{
    Parsed parsed;
    std::string rest = text;
    std::string value;

    if (takeLine (rest, "MULTICORE:", value))
        parsed.multiCore = isOn (value);
    if (takeLine (rest, "DOCKVISIBLE:", value))
        parsed.show = isOn (value);
    if (takeLine (rest, "DOCKFLOATING:", value))
        parsed.floating = isOn (value);
    // The value is dropped, but the line must be taken or DOCKAREA would not be at the front.
    takeLine (rest, "DOCKTAB:", value);
    if (takeLine (rest, "DOCKAREA:", value))
    {
        size_t used = 0;
        bool any = false;
        parsed.area = readInt (value, used, any);
    }
    if (takeLine (rest, "DOCKGEOM:", value))
    {
        // The four integers of "%d,%d,%d,%d"; fewer leave the geometry alone.
        std::array<int, 4> g {};
        size_t at = 0;
        int read = 0;
        // "10,20,300,400" is accepted; "10,20,300" stops with read at 3 and sets nothing.
        for (; read < 4; ++read)
        {
            if (read > 0)
            {
                if (at >= value.size() || value[at] != ',')
                    break;
                ++at;
            }
            size_t used = 0;
            bool any = false;
            g[(size_t) read] = readInt (value.substr (at), used, any);
            if (! any)
                break;
            at += used;
        }
        if (read == 4)
            parsed.geometry = g;
    }
    parsed.processorPart = std::move (rest);
    return parsed;
}

std::string write (const Lines& lines, const std::string& processorPart)
{
    std::string out;
    out += "MULTICORE:" + std::string (lines.multiCore ? "1" : "0") + "\n";
    out += "DOCKVISIBLE:" + std::string (lines.dockVisible ? "1" : "0") + "\n";
    out += "DOCKFLOATING:" + std::string (lines.dockFloating ? "1" : "0") + "\n";
    out += "DOCKAREA:" + std::to_string (lines.dockArea) + "\n";
    out += "DOCKGEOM:" + std::to_string (lines.dockGeometry[0]) + "," + std::to_string (lines.dockGeometry[1]) + ","
         + std::to_string (lines.dockGeometry[2]) + "," + std::to_string (lines.dockGeometry[3]) + "\n";
    // Appended as it is, since parse looks for no prefix after DOCKGEOM.
    out += processorPart;
    return out;
}
} // namespace zel::PluginHostStateText
