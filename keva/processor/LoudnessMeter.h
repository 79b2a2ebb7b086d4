#pragma once

#include "keva/processor/KWeighting.h"

#include <array>
#include <cstdint>
#include <vector>

// Loudness after ITU-R BS.1770, frame by frame: momentary (400 ms),
// short-term (3 s) and gated integrated loudness in LUFS, -70 when nothing
// has been measured. All channels are weighted equally.
//
// Threading: not thread-safe. One thread prepares and feeds a meter (the
// audio thread inside the engine, or a file-mode worker); others see its
// values only through what that owner copies out. Only prepare allocates.
class LoudnessMeter
{
public:
    static constexpr double floorLufs = -70.0;
    static constexpr int ringSize = 30;
    static constexpr int histogramBins = 800;

    LoudnessMeter();

    void prepare (double sampleRate, int channels);
    void reset();
    // Restarts only the gated measurement; momentary and short-term go on.
    void resetIntegrated();

    void process (const double* frame) noexcept;
    // Processes `count` interleaved frames exactly as that many process calls
    // would, only faster; the K-weighted power of each frame (summed over the
    // channels) goes to `powers` (the caller's, `count` entries).
    void processFrames (const double* frames, int count, double* powers) noexcept;
    // For a caller that weighs the frames itself, beside filters of its own:
    // the weighting of a channel (its state goes on from frame to frame),
    // and the K-weighted powers of `count` frames so weighted (summed over
    // the channels, the caller's, in frame order), taken exactly as
    // processFrames takes its own.
    keva::KWeighting& channelWeighting (int channel) noexcept { return weighting[(size_t) channel]; }
    void addFramePowers (const double* powers, int count) noexcept;
    // Adds one 400 ms block power (mean K-weighted power summed over channels).
    void addToIntegrated (double blockPower) noexcept;
    // Mean of the most recent min(n, filled) 100 ms sub-block powers; 0 when none.
    double averagePower (int n) const noexcept;

    // K-weighted power of the last frame, summed over channels.
    double getLastFramePower() const noexcept { return lastFramePower; }

    double getMomentary() const noexcept { return momentary; }
    double getShortTerm() const noexcept { return shortTerm; }
    double getIntegrated() const noexcept { return integrated; }
    int getNumChannels() const noexcept { return channels; }
    int getSubBlockLength() const noexcept { return subBlockLength; }

private:
    // Weights a run that ends at or before the current sub-block's end.
    void weighRun (const double* frames, int count, double* powers) noexcept;
    // Adds the powers of a run that ends at or before the current sub-block's end.
    void sumRun (const double* powers, int count) noexcept;
    void closeSubBlock() noexcept;

    int channels = 2;
    int subBlockLength = 4800;
    std::vector<keva::KWeighting> weighting;

    double lastFramePower = 0.0;
    double subBlockSum = 0.0;
    int subBlockCount = 0;

    std::array<double, ringSize> ring {};
    int ringPosition = 0;
    int ringFill = 0;

    std::array<std::uint64_t, histogramBins> binCounts {};
    std::array<double, histogramBins> binPowers {};
    std::uint64_t totalCount = 0;
    double totalPower = 0.0;

    double momentary = floorLufs;
    double shortTerm = floorLufs;
    double integrated = floorLufs;
};
