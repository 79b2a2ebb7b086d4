#pragma once

#include <juce_core/juce_core.h>

namespace zel
{
// The views a graph node can be opened in. The numbers are stored with the
// graph, and the names are the suffixes of the node properties "uiLastX_",
// "uiLastY_" and "uiopen_", so neither may change.
enum class PluginWindowType
{
    normal = 0,
    generic = 1,
    programs = 2,
    io = 3,
    debug = 4,
    araHost = 5
};

// "Normal", "Generic", "Programs", "IO", "Debug", "ARAHost"; empty for any other value.
inline juce::String pluginWindowTypeName (int type)
{
    static const char* const names[] = { "Normal", "Generic", "Programs", "IO", "Debug", "ARAHost" };
    return type >= 0 && type < (int) std::size (names) ? juce::String (names[type]) : juce::String();
}

inline juce::String pluginWindowTypeName (PluginWindowType type) { return pluginWindowTypeName ((int) type); }
} // namespace zel
