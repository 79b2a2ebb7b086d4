#pragma once

// The X side of bench/ChurnMemoryBench.cpp, kept apart from Qt's headers
// (Xlib's macros clash with them): what an editor's opening and closing can
// be waited for by. Main thread only; the display is the one of DISPLAY.
#include <string>
#include <vector>

namespace zel::bench
{
// Windows in the tree under `window` (itself not counted), mapped or not.
int countWindowsUnder (unsigned long window);
// Mapped windows anywhere on the display whose name is `name`.
int countMappedWindowsNamed (const std::string& name);
// Every window's name on the display, for finding what to wait for.
std::vector<std::string> windowNames();
} // namespace zel::bench
