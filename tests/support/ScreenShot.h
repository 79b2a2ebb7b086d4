#pragma once

// What the test's display shows, window manager frames included, saved as a
// PNG artefact for a reviewer to look at (ffmpeg's x11grab; needs DISPLAY).

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

namespace zel::test
{
// The screen's pixels in `area` (clipped to the screen by the caller) into
// `png`; false when no picture was written.
inline bool saveScreenArea (juce::Rectangle<int> area, const juce::File& png)
{
    const auto display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
    if (display.isEmpty() || area.isEmpty())
        return false;
    png.getParentDirectory().createDirectory();
    png.deleteFile();
    juce::ChildProcess ffmpeg;
    const juce::StringArray command { "ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-draw_mouse", "0",
                                      "-video_size", juce::String (area.getWidth()) + "x" + juce::String (area.getHeight()),
                                      "-i", display + "+" + juce::String (area.getX()) + "," + juce::String (area.getY()),
                                      "-frames:v", "1", png.getFullPathName() };
    if (! ffmpeg.start (command, 0) || ! ffmpeg.waitForProcessToFinish (20000))
        return false;
    return ffmpeg.getExitCode() == 0 && png.getSize() > 0;
}
} // namespace zel::test
