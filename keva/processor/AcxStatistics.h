#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

// Audiobook-submission statistics of the processed output, gathered over
// 50 ms windows: RMS over the non-silent windows, the sample peak, and the
// quietest run of ten consecutive non-silent windows as the noise floor.
//
// Threading: a plain record owned by the processor's audio thread; nothing
// here allocates or blocks.
struct AcxStatistics
{
    static constexpr int windowsPerFloor = 10;
    static constexpr double silenceThreshold = 1e-14;

    std::array<double, windowsPerFloor> windowMeans {};
    double totalPower = 0.0;
    double peak = 0.0;
    double noiseFloorPower = -1.0; // -1: none found yet
    double windowSum = 0.0;
    std::int64_t measuredSamples = 0;
    int windowLength = 2400;
    int windowCount = 0;
    int windowsFilled = 0;
    int windowIndex = 0;
    bool windowSilent = true;

    // Clears everything but the window length.
    void clear() noexcept;

    // Adds one output frame of `channels` samples (channels >= 1).
    template <typename Sample>
    void addFrame (const Sample* const* channelData, int channels, int index) noexcept
    {
        double q = 0.0;
        for (int c = 0; c < channels; ++c)
        {
            const auto x = static_cast<double> (channelData[c][index]);
            q += x * x;
            peak = std::max (peak, std::abs (x));
        }
        addPower (channels > 1 ? q / channels : q);
    }

    void addPower (double meanSquare) noexcept;

    double rmsDb() const noexcept;
    double peakDb() const noexcept;
    double noiseFloorDb() const noexcept;
    bool hasNoiseFloor() const noexcept { return noiseFloorPower >= 0.0; }
};
