#pragma once

// The X side of a plug-in host in tests, kept apart from JUCE's headers
// (Xlib's macros clash with them).
namespace keva::test
{
// Prepares the test's display as a desktop session has it (the window
// manager's atoms exist; JUCE names some of them unchecked on every window
// it creates) and counts, from then on, every X error in this process, as a
// host's own error handler would instead of ending the process.
void prepareDisplayLikeADesktop();
int xErrorCount();
} // namespace keva::test

#include <cstdint>
#include <string>
#include <vector>

namespace keva::test
{
// The pixels (0xAARRGGBB, opaque) of the first mapped window whose name is
// `title`, read from the server; empty when there is none.
struct WindowPicture
{
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
};
WindowPicture captureWindowNamed (const std::string& title);
// The pixels of a window by its X id, as the server has them.
WindowPicture captureWindow (unsigned long window);
// The pixels on screen in an area of the root window (what the user sees there).
WindowPicture captureScreenArea (int x, int y, int width, int height);
} // namespace keva::test
