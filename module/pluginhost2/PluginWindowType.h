#pragma once

namespace zel
{
// The views a graph node can be opened in. The numbers are stored with the
// graph, and the names are the suffixes of the node properties "uiLastX_",
// "uiLastY_" and "uiopen_", so neither may change.
enum class PluginWindowType { normal = 0, generic, programs, audioIO, debug, araHost, numTypes };

// "Normal", "Generic", "Programs", "IO", "Debug", "ARAHost"; empty for any other value.
inline const char* getPluginWindowTypeName (int type)
{
    static const char* const names[] = { "Normal", "Generic", "Programs", "IO", "Debug", "ARAHost" };
    return type >= 0 && type < (int) PluginWindowType::numTypes ? names[type] : "";
}

inline const char* getPluginWindowTypeName (PluginWindowType type) { return getPluginWindowTypeName ((int) type); }
} // namespace zel
