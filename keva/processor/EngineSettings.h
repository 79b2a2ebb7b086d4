#pragma once

// The six user settings as the voice engine takes them. A plain value record:
// the processor builds one from its parameters every block and the engine
// compares it exactly against the last one it applied.
struct EngineSettings
{
    double amount = 0.5;       // overall processing amount, 0..1
    double brightness = 0.0;   // tone tilt, -1..1
    double targetLufs = -16.0; // loudness target
    double lowCutHz = 80.0;    // low-cut corner; 0 means off
    double ceilingDb = -1.0;   // output ceiling in dBTP
    bool noiseCleanup = true;  // spectral noise cleanup and pause attenuation

    bool operator== (const EngineSettings&) const = default;
};
