#pragma once

namespace zel
{
// What a DeviceIo2 filter needs to know about its surroundings for one block:
// filled by the OBS glue (from the filter's settings and the scene queries)
// and by the graph host's DeviceIo2 processor. Plain values, copied whole.
struct DeviceIo2Settings
{
    bool followSourceVolume = false;
    bool followScene = false;
    float inputGainDb = 0.0f;
    float outputGainDb = 0.0f;
    float sourceVolume = 1.0f;
    bool sourceMuted = false;
    double fadeSeconds = 0.5;
    bool sceneStateKnown = false;
    bool sceneHidden = true;
};
} // namespace zel
