#pragma once

#include "keva/processor/InterSamplePeak.h"

#include <cstdint>
#include <vector>

// The engine's last gain stage: a look-ahead limiter that keeps the output,
// including the peaks between samples, under the ceiling. The peak of every
// sample and of the interval around it is estimated by four-times
// oversampling; the smallest gain needed in the look-ahead window is held,
// reached by a straight-line ramp, released exponentially, and the output
// is hard-clipped at the ceiling as a last guard. The output is the input
// delayed by exactly `getLookahead` frames.
//
// Threading: not thread-safe; it belongs to one engine and runs on that
// engine's thread. Only prepare allocates.
class TruePeakLimiter
{
public:
    TruePeakLimiter();

    void prepare (double sampleRate, int channels, double lookaheadMs, double releaseMs);
    void reset() noexcept;

    // Both linear gains; the threshold is where limiting starts (below the ceiling).
    void setCeiling (double ceilingGain, double thresholdGain) noexcept;

    // Limits one frame of `getNumChannels` samples in place.
    void process (double* frame) noexcept;
    // Limits `count` interleaved frames in place, exactly as that many
    // process calls would, only faster.
    void processFrames (double* frames, int count) noexcept;

    double getSmoothedGain() const noexcept { return smoothedGain; }
    int getLookahead() const noexcept { return lookahead; }
    int getNumChannels() const noexcept { return channels; }
    double getCeiling() const noexcept { return ceiling; }
    double getThreshold() const noexcept { return threshold; }

private:
    // The loop over a run of frames (TruePeakLimiterRun.h); fixedChannels is
    // the channel count or 0 for any, lanes the widest vector the build may
    // use (2 at the baseline, 4 in TruePeakLimiterWide.cpp).
    template <int fixedChannels, int lanes>
    void run (double* frames, int count) noexcept;
    // run for this limiter's channel count as built for four lanes; called
    // only where keva::hasWideLanes().
    void runWide (double* frames, int count) noexcept;

    int lookahead = 2;
    // Length of the gain window and delay rings: the look-ahead less the
    // frames the peak estimator itself needs.
    int window = 2;
    int channels = 0;
    double releaseCoefficient = 0.0;
    double ceiling;
    double threshold;

    keva::InterSamplePeak peakEstimator;
    double previousIntervalPeak = 0.0;

    std::vector<double> delayRings; // channels x window
    std::vector<double> gainRing;
    double gainSum = 0.0;
    int position = 0;

    // The smallest target of the last `window` frames, exact at a few steps
    // a frame: targets are kept in blocks of `window` frames, and the window
    // spans a tail of the last block and the head of the current one.
    std::vector<double> targetBlock;     // the current block's targets so far
    std::vector<double> lastBlockTails;  // smallest of every tail of the last block, `window` + 1 entries
    double blockHead = 0.0;              // smallest target of the current block so far
    int blockPosition = 0;

    std::int64_t sampleIndex = 0;
    double gain = 1.0;
    double smoothedGain = 1.0;
};
