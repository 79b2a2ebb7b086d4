/*
 * Gathers power into fixed-length windows and, as each one fills, either adds it to the running
 * totals or drops it as silent. RMS and noise floor therefore ignore a window still in progress,
 * while the peak does not wait for one.
 */
#include "keva/processor/AcxStatistics.h"

#include <algorithm>
#include <cmath>

void AcxStatistics::clear() noexcept
{
    windowMeans.fill (0.0);
    totalPower = 0.0;
    peak = 0.0;
    noiseFloorPower = -1.0;
    windowSum = 0.0;
    measuredSamples = 0;
    windowCount = 0;
    windowsFilled = 0;
    windowIndex = 0;
    windowSilent = true;
}

void AcxStatistics::addPower (double meanSquare) noexcept
{
    windowSum += meanSquare;
    if (meanSquare > silenceThreshold)
        windowSilent = false;

    if (++windowCount < windowLength)
        return;

    if (windowSilent)
    {
        // Digital silence breaks the run, so the floor is never measured
        // across an edit gap.
        windowsFilled = 0;
    }
    else
    {
        totalPower += windowSum;
        measuredSamples += windowCount;
        windowMeans[(size_t) windowIndex] = windowSum / windowCount;
        // The index is not reset by silence: ten new windows overwrite every old mean before
        // windowsFilled reaches ten again.
        windowIndex = (windowIndex + 1) % windowsPerFloor;
        windowsFilled = std::min (windowsFilled + 1, windowsPerFloor);

        if (windowsFilled == windowsPerFloor)
        {
            double sum = 0.0;
            for (auto m : windowMeans)
                sum += m;
            const auto mean = sum / windowsPerFloor;
            // A negative floor means none yet, so the first full run is always taken.
            if (noiseFloorPower < 0.0 || mean < noiseFloorPower)
                noiseFloorPower = mean;
        }
    }

    windowSum = 0.0;
    windowCount = 0;
    windowSilent = true;
}

double AcxStatistics::rmsDb() const noexcept
{
    if (measuredSamples < 1)
        return -120.0;
    // The lower bound keeps log10 away from zero.
    return 10.0 * std::log10 (std::max (1e-20, totalPower / (double) measuredSamples));
}

double AcxStatistics::peakDb() const noexcept
{
    // Peak is an amplitude, not a power, hence 20; with no signal this gives -240.
    return 20.0 * std::log10 (std::max (1e-12, peak));
}

double AcxStatistics::noiseFloorDb() const noexcept
{
    return hasNoiseFloor() ? 10.0 * std::log10 (std::max (1e-20, noiseFloorPower)) : -120.0;
}
