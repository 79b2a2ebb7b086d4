#pragma once

namespace zel::HostCommandIds
{
// The graph host window's commands. Default keys use Ctrl.
enum : int
{
    openGraph = 0x30000,
    saveGraphAs = 0x30002,
    newGraph = 0x30003,
    showPluginList = 0x30100,
    showAudioSettings = 0x30200,
    showMidiSettings = 0x30210,
    allWindowsForward = 0x30400,
    autoScalePluginWindows = 0x30600
};
} // namespace zel::HostCommandIds
