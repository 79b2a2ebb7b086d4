#pragma once

#include "keva/processor/Biquad.h"
#include "keva/processor/EngineSettings.h"
#include "keva/processor/InterSamplePeak.h"
#include "keva/processor/KWeighting.h"
#include "keva/processor/LoudnessMeter.h"
#include "keva/processor/SpectralNoiseCleanup.h"
#include "keva/processor/TruePeakLimiter.h"

#include <array>
#include <cstdint>
#include <vector>

// Meter values of a VoiceEngine, refreshed by every processSample call and
// at the end of every processFrames call.
struct VoiceEngineMeters
{
    double inMomentary = LoudnessMeter::floorLufs;
    double inShortTerm = LoudnessMeter::floorLufs;
    double outMomentary = LoudnessMeter::floorLufs;
    double outShortTerm = LoudnessMeter::floorLufs;
    double outIntegrated = LoudnessMeter::floorLufs;
    double outPeakDb = -120.0; // true peak of the output since the last clear, dBTP
    double levelerGainDb = 0.0;
    double pauseAttenuationDb = 0.0;
    double compressorReductionDb = 0.0;
    double deEsserReductionDb = 0.0;
    double limiterReductionDb = 0.0;
    double cleanupReductionDb = 0.0;
    bool voiceActive = false;
};

// The voice chain, one multichannel frame at a time in double precision:
// input meter, low cut, spectral noise cleanup, voice detector, leveler,
// pause attenuation, low-burst cut, low-mid cut, compressor, brightness
// tilt, three-band de-esser, loudness follower with slow gated correction,
// true-peak limiter, output meter.
//
// Usage: prepare (rate, channels), setSettings, then for every frame fill
// getFrame() (getNumChannels() samples), call processSample (getFrame()) and
// read the frame back; or hand runs of interleaved frames to processFrames,
// which gives the same result at a lower cost per frame. The output is the
// input delayed by getLatencySamples().
//
// Threading: not thread-safe. One thread prepares, configures and runs an
// engine (the processor's audio thread, or a file-mode render thread); a
// render may run the chain's two halves on two engines, one thread each
// (processFront / processBack below). Construction (which prepares for
// 48 kHz stereo) and prepare allocate; setSettings, processSample,
// processFrames, processFront, processBack and reset never allocate, lock
// or block. Denormals are the caller's to flush (as the processor does for
// each block); a render thread should do the same.
class VoiceEngine
{
public:
    VoiceEngine();

    void prepare (double sampleRate, int channels);
    // Ignores a record equal to the one applied last.
    void setSettings (const EngineSettings& settings) noexcept;
    // Processes one frame in place; returns the limiter's gain reduction in dB.
    double processSample (double* frame) noexcept;
    // Processes `count` interleaved frames in place, exactly as that many
    // processSample calls would, only faster; returns the limiter's gain
    // reduction after the last frame. The meters are refreshed at the end.
    // A non-finite input sample is processed as silence (and counted).
    double processFrames (double* frames, int count) noexcept;
    void reset() noexcept;

    // What the front half of the chain (through the leveler, pause and band
    // cuts) hands to the back half, per frame.
    struct RunFrame
    {
        double levelerPeak = 0.0;
        double pauseAttenuationDb = 0.0;
        double pauseGain = 1.0;
        bool voiceActive = false;
    };
    // The chain split in two halves, so that a render can run them on two
    // threads: two engines prepared and configured alike (the same calls
    // with the same arguments at the same frames), one only ever called
    // with processFront, the other with processBack on the same runs of
    // frames in the same order, give what one engine's processFrames gives,
    // bit for bit. processFront runs the input meter, low cut, noise
    // cleanup, voice detector, leveler, pause attenuation, low-burst and
    // low-mid cuts (and the non-finite check), and writes one RunFrame per
    // frame into `handoff` (the caller's, `count` entries); processBack
    // runs the compressor, brightness tilt, de-esser, loudness follower and
    // slow correction, limiter and output peak, reading those entries. The
    // glides and run limits take their course in both engines alike. The
    // halves share no member, so the two engines may run on two threads
    // at once, each engine on one thread, with the frames and entries of a
    // run handed from the one to the other (the caller orders that). Neither
    // half refreshes the meters, and only the half that runs a stage keeps
    // its state: read no meter or stage object of a split engine. Never
    // allocate, lock or block.
    void processFront (double* frames, int count, RunFrame* handoff) noexcept;
    void processBack (double* frames, int count, const RunFrame* handoff) noexcept;

    // Noise-cleanup frame size plus limiter look-ahead (1024 + 144 at 48 kHz).
    int getLatencySamples() const noexcept;

    double* getFrame() noexcept { return frame.data(); }
    int getNumChannels() const noexcept { return channels; }
    double getSampleRate() const noexcept { return sampleRate; }
    const EngineSettings& getSettings() const noexcept { return currentSettings; }

    const VoiceEngineMeters& getMeters() const noexcept { return meters; }
    LoudnessMeter& getInputMeter() noexcept { return inputMeter; }
    LoudnessMeter& getOutputMeter() noexcept { return outputMeter; }
    // The held output peak, linear (true peak of the output since the last clear).
    double getOutputPeakHold() const noexcept { return outPeakHold; }
    void clearOutputPeak() noexcept { outPeakHold = 0.0; }
    // Input samples replaced by silence because they were NaN or infinite,
    // since construction. Read on the engine's own thread.
    std::uint64_t getNonFiniteInputSamples() const noexcept { return nonFiniteInputSamples; }

    // Stage objects, for inspection.
    const SpectralNoiseCleanup& getNoiseCleanup() const noexcept { return noiseCleanup; }
    const TruePeakLimiter& getLimiter() const noexcept { return limiter; }
    double getSlowCorrectionDb() const noexcept { return slowCorrectionDb; }
    double getFollowerGainDb() const noexcept { return followerGainDb; }
    double getLowCutCurrentHz() const noexcept { return lowCutCurrentHz; }
    bool isLowCutEnabled() const noexcept { return lowCutEnabled; }
    double getDeEsserFrequency (int band) const noexcept { return deEsserFrequencies[(size_t) band]; }

private:
    void updateBrightnessFilters() noexcept;
    void updateLowCutFilters() noexcept;
    void glideParameters() noexcept;
    // Whether glideParameters would change nothing, now and at every tick until new settings.
    bool glidesSettled() const noexcept;
    // A slow-correction sub-block is full (its sum and count taken): its
    // mean joins the gated blocks and the correction moves.
    void closeSlowSubBlock() noexcept;
    // Which stages a run goes through: the whole chain, or one half of it.
    enum class Stages
    {
        all,
        front,
        back
    };
    // The run loop of processFrames, processFront and processBack.
    // `runFrames` holds an entry per frame of the call for a half (the
    // caller's hand-off), per frame of a run for the whole chain (runState).
    template <Stages stages>
    void processCall (double* frames, int count, RunFrame* runFrames) noexcept;
    template <int fixedChannels, int lanes, Stages stages>
    void processRun (double* frames, int count, RunFrame* runFrames) noexcept;
    // processRun for this engine's channel count as built for four lanes
    // (VoiceEngineWide.cpp); called only where keva::hasWideLanes().
    void processRunWide (double* frames, int count, Stages stages, RunFrame* runFrames) noexcept;
    // The stages of processRun, in its order, each over a run of frames in
    // place (VoiceEngineStages.h). fixedChannels is the channel count (mono
    // and stereo get code of their own), or 0 for any; lanes is the widest
    // vector the build may use: 2 at the baseline, 4 in the wide unit.
    void meterInput (double* frames, int count) noexcept;
    template <int fixedChannels, int lanes>
    void meterInputAndCutLow (double* frames, int count) noexcept;
    template <int fixedChannels, int lanes>
    void cutLow (double* frames, int count) noexcept;
    void cleanNoise (double* frames, int count) noexcept;
    template <int fixedChannels, int lanes>
    void levelVoice (double* frames, int count, RunFrame* runFrames) noexcept;
    template <int fixedChannels, int lanes>
    void cutLowBursts (double* frames, int count) noexcept;
    template <int fixedChannels, int lanes>
    void cutLowMids (double* frames, int count, const RunFrame* runFrames) noexcept;
    template <int fixedChannels, int lanes>
    void compress (double* frames, int count, const RunFrame* runFrames) noexcept;
    template <int fixedChannels, int lanes>
    void tiltBrightness (double* frames, int count) noexcept;
    template <int fixedChannels, int lanes>
    void deEss (double* frames, int count) noexcept;
    template <int fixedChannels, int lanes>
    void followLoudness (double* frames, int count, const RunFrame* runFrames) noexcept;
    void limitPeaks (double* frames, int count) noexcept;
    template <int fixedChannels, int lanes>
    void meterOutput (double* frames, int count) noexcept;
    void publishMeters() noexcept;   // the meters after a run
    double smoothing (double timeSeconds) const noexcept;

    double sampleRate = 48000.0;
    int channels = 2;
    std::uint64_t nonFiniteInputSamples = 0;
    std::vector<double> frame;

    EngineSettings currentSettings;
    EngineSettings appliedSettings;

    // Stage parameters.
    double pauseDepthDb = 4.5;
    double levelerStrength = 0.75;
    double levelerRangeDb = 12.0;
    double lowBurstMaxDb = 8.0;
    double lowMidMaxDb = 3.0;
    double compressorThresholdDb = -13.5;
    double compressorSlope = 1.0 - 1.0 / 3.9;
    double deEsserOffsetDb = -7.5;
    double deEsserMaxDb = 7.5;
    double targetLufs = -16.0;
    double midGainDb = 0.0, midTargetDb = 0.0;
    double trebleGainDb = 0.0, trebleTargetDb = 0.0;
    double lowCutCurrentHz = 80.0, lowCutTargetHz = 80.0;
    bool lowCutEnabled = true;
    bool lowCutTurningOff = false;
    bool pauseEnabled = true;

    // One-pole coefficients.
    double c0_7ms = 0, c0_8ms = 0, c2ms = 0, c4ms = 0, c10ms = 0, c30ms = 0, c40ms = 0, c50ms = 0,
           c60ms = 0, c70ms = 0, c80ms = 0, c150ms = 0, c250ms = 0, c300ms = 0, c600ms = 0,
           c900ms = 0, c1_5s = 0, c2s = 0;

    int voiceHoldSamples = 12000;
    int peakHoldSamples = 720;
    int updateInterval = 32;
    // Runs pass glide ticks while the glides are settled, up to this many frames
    // (a run's frames and rows stay in the first-level cache).
    static constexpr int settledRunFrames = 256;
    int longestRun = settledRunFrames;
    int slowSubBlockLength = 4800;
    std::array<double, 3> deEsserFrequencies { 5000.0, 7000.0, 9500.0 };

    // Per-channel filters.
    struct ChannelFilters
    {
        keva::Biquad lowCut1, lowCut2;
        keva::KWeighting detectorWeighting, followerWeighting;
        keva::Biquad lowBurstDetector, lowBurstReference, lowBurstCut;
        keva::Biquad lowMidDetector, upperMidDetector, lowMidCut;
        keva::Biquad brightnessMid, brightnessTreble;
        std::array<keva::Biquad, 3> deEsserDetectors, deEsserCuts;
    };
    std::vector<ChannelFilters> filters;

    // Filter passes over a run of interleaved frames, channel by channel.
    // Sum over the channels of the squared weighted samples, handed per frame
    // to follower (t, power) in frame order (`row` is scratch for more than two channels).
    template <int fixedChannels, int lanes, typename Follower>
    void weightedPowers (keva::KWeighting ChannelFilters::* weighting, const double* frames, int count, double* row,
                         Follower&& follower) noexcept;
    // Largest squared output over the channels of two sections fed the same
    // samples, handed per frame to envelopes (t, firstPeak, secondPeak) in
    // frame order; beside them the cut section `band` takes the same samples
    // and leaves its raw outputs (a frame of channels per frame) in `cutOut`.
    // The two rows are scratch for more than two channels.
    template <int fixedChannels, int lanes, typename Envelopes>
    void bandPeaks (keva::Biquad ChannelFilters::* first, keva::Biquad ChannelFilters::* second, keva::Biquad ChannelFilters::* band,
                    const double* frames, int count, double* firstRow, double* secondRow, double* cutOut, Envelopes&& envelopes) noexcept;
    // Subtracts the cut section's outputs scaled by each frame's depth.
    template <int fixedChannels, int lanes>
    void applyCut (double* frames, int count, const double* cutOut, const double* depth) noexcept;

    SpectralNoiseCleanup noiseCleanup;
    TruePeakLimiter limiter;
    LoudnessMeter inputMeter, outputMeter;
    keva::InterSamplePeak outputPeak;

    // Stage state.
    // Level thresholds of the current settings as linear ratios.
    double deEsserRatio = 1.0;
    double kneeStartGain = 1.0;

    double fastPower = 0.0, noiseFloorDb = -70.0, voicedPower = 0.0;
    double voicedDb = -200.0; // voicedPower in dB as of the end of the last run
    double pauseGain = 1.0;
    double shownLimiterGain = 1.0;
    int holdCounter = 0;
    bool voiceActive = false;
    double levelerGainDb = 0.0;
    double pauseAttenuationDb = 0.0;
    double lowEnv = 1e-12, lowAverage = 1e-12, midEnv = 1e-12, lowBurstCutDb = 0.0;
    double lowMidEnv = 1e-12, upperMidEnv = 1e-12, lowMidCutDb = 0.0;
    double peakEnv = 0.0;
    int peakHoldCounter = 0;
    double fastReductionDb = 0.0, slowReductionDb = 0.0;
    double fullEnv = 1e-12;
    std::array<double, 3> bandEnv { 1e-12, 1e-12, 1e-12 };
    std::array<double, 3> bandReductionDb {};
    double followerPower = 0.0, followerGainDb = 0.0;
    double slowCorrectionDb = 0.0;
    double slowSubBlockSum = 0.0;
    int slowSubBlockCount = 0;
    std::array<double, 4> slowSubBlocks {};
    int slowSubBlockPosition = 0, slowSubBlockFill = 0;
    std::vector<double> slowBlocks; // 600 x 400 ms = 60 s
    int slowBlockPosition = 0, slowBlockFill = 0;
    double outPeakHold = 0.0;

    // What the leveler and pause stages hand to the later stages of a run,
    // per frame of the whole chain's longest run.
    std::vector<RunFrame> runState;
    // Working values of the stages, rows of one entry per frame of the longest run.
    static constexpr int scratchRows = 7;
    std::vector<double> runScratch;
    double* scratchRow (int row) noexcept { return runScratch.data() + (size_t) row * (size_t) longestRun; }
    // Raw outputs of the cut sections, rows of one frame of channels per frame of the longest run.
    static constexpr int filterRows = 3;
    std::vector<double> filterScratch;
    double* filterRow (int row) noexcept { return filterScratch.data() + (size_t) row * (size_t) (longestRun * channels); }
    double shownPeakHold = 0.0; // outPeakHold as last converted to dB
    int updateCounter = 0;

    VoiceEngineMeters meters;
};
