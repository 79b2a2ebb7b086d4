#pragma once

#include "keva/processor/RadixTwoFft.h"

#include <cstdint>
#include <vector>

// Removes steady background noise on overlapping short-time spectra. The
// noise of every bin is the minimum of its smoothed power over about 1.6 s;
// a Wiener-type gain with a decision-directed speech-to-noise estimate,
// floored at `floorTarget` (smoothed) and smoothed across neighbouring bins,
// is applied and the frames are overlap-added. The output is the input
// delayed by exactly `getFrameSize` samples, also while the floor is at
// unity and frames pass through untransformed.
//
// Threading: not thread-safe; it belongs to one engine and runs on that
// engine's thread. Only prepare allocates.
class SpectralNoiseCleanup
{
public:
    SpectralNoiseCleanup();

    void prepare (double sampleRate, int channels);
    void reset() noexcept;

    // Processes one frame of `getNumChannels` samples in place.
    void process (double* frame) noexcept;
    // Processes `count` interleaved frames in place, exactly as that many
    // process calls would, only faster.
    void processFrames (double* frames, int count) noexcept;

    // Lowest gain any bin may get (linear; 1 turns cleanup off).
    void setFloorTarget (double linearGain) noexcept { floorTarget = linearGain; }
    double getFloorTarget() const noexcept { return floorTarget; }
    double getFloorGain() const noexcept { return floorGain; }

    // Mean attenuation of the last frame in dB; 0 for frames passed through.
    double getReductionDb() const noexcept { return reductionDb; }

    int getFrameSize() const noexcept { return frameSize; }
    int getHopSize() const noexcept { return hopSize; }
    int getNumBins() const noexcept { return bins; }
    int getNumChannels() const noexcept { return channels; }
    int getProtectedBins() const noexcept { return protectedBins; }
    int getFramesPerSubWindow() const noexcept { return framesPerSubWindow; }

    // Smoothed gains applied by the last transformed frame (one per bin).
    const std::vector<double>& getLastGains() const noexcept { return smoothedGains; }

    static int frameSizeForRate (double sampleRate) noexcept;

private:
    void processFrame() noexcept;

    static constexpr int storedMinima = 8;

    int frameSize = 1024;
    int hopSize = 256;
    int bins = 513;
    int channels = 2;
    int framesPerSubWindow = 10;
    int protectedBins = 1;

    // Real frames go through a complex transform of half the frame size,
    // split into the real spectrum with these twiddles (k = 0..N/2).
    keva::RadixTwoFft fft;
    std::vector<double> splitCos, splitSin;
    std::vector<double> window;
    std::vector<double> passWeights; // the squared window halved, for frames passed through

    // Per channel, laid out channel after channel.
    std::vector<double> inputRing;     // channels x N
    std::vector<double> outputRing;    // channels x 2N
    std::vector<double> smoothedPower; // channels x B
    std::vector<double> previousClean; // channels x B
    std::vector<double> currentMinimum; // channels x B
    std::vector<double> minima;        // channels x 8 x B
    std::vector<double> storedMinimum; // channels x B: the smallest of the eight

    std::vector<double> frameRe, frameIm; // half-size transform inputs (windowed frame, joined spectrum)
    std::vector<double> re, im;           // half-size transform outputs
    std::vector<double> binRe, binIm;   // the B bins of the current channel
    std::vector<double> rawGains, smoothedGains;

    std::uint64_t sampleCounter = 0;
    std::uint64_t frameCounter = 0;
    int subWindowFrame = 0;
    int subWindowSlot = 0;

    double floorTarget = 1.0;
    double floorGain = 1.0;
    double reductionDb = 0.0;
};
