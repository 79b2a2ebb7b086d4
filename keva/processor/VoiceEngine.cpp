/*
 * Drives a voice-processing chain over interleaved frames, cutting each call into runs and sending
 * them to the stage code built for the CPU's lanes and the channel count. prepare sizes buffers
 * and derives coefficients from the sample rate, then applies the settings and resets. setSettings
 * turns user settings into stage parameters; the brightness gains and low-cut corner are targets
 * that glideParameters approaches at run boundaries. Filters, envelopes and counters are members
 * that carry over between runs and calls, so calls must come in stream order.
 */
#include "keva/processor/VoiceEngine.h"

#include "saferead/NonFiniteSamples.h"

#include "keva/processor/CpuLanes.h"
#include "keva/processor/VoiceEngineStages.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <numbers>

namespace
{
constexpr double limiterLookaheadMs = 3.0;
constexpr double limiterReleaseMs = 60.0;
// One block is added per 0.1 s sub-block, so 600 of them cover about the last minute.
constexpr int slowBlockCount = 600;
// The -70 LUFS absolute gate as a block power.
const double absoluteGate = std::pow (10.0, (-70.0 + 0.691) / 10.0);
} // namespace

// Leaves the engine ready to process at once; a host with another rate or channel count calls
// prepare again.
VoiceEngine::VoiceEngine()
{
    prepare (48000.0, 2);
}

// Coefficient of a one-pole smoother that keeps 1/e of its old value after the given time. At 48
// kHz, 10 ms gives exp(-1/480), about 0.9979. It reads sampleRate, so prepare must set that first.
double VoiceEngine::smoothing (double timeSeconds) const noexcept
{
    return std::exp (-1.0 / (timeSeconds * sampleRate));
}

void VoiceEngine::prepare (double newSampleRate, int numChannels)
{
    sampleRate = newSampleRate;
    channels = std::max (1, numChannels);

    filters.assign ((size_t) channels, ChannelFilters {});
    // The cap keeps the band centres below half the sample rate. At 16 kHz it is 6720 Hz, so the
    // 7000 and 9500 Hz bands both land there while the 5000 Hz band keeps its place.
    for (int i = 0; i < 3; ++i)
        deEsserFrequencies[(size_t) i] = std::min (0.42 * sampleRate, std::array { 5000.0, 7000.0, 9500.0 }[(size_t) i]);

    for (auto& f : filters)
    {
        f.detectorWeighting.setSampleRate (sampleRate);
        f.followerWeighting.setSampleRate (sampleRate);
        f.lowBurstDetector.setLowPass (sampleRate, 120.0, 0.7071);
        f.lowBurstReference.setBandPass (sampleRate, 1200.0, 0.7);
        f.lowBurstCut.setLowPass (sampleRate, 160.0, 0.7071);
        f.lowMidDetector.setBandPass (sampleRate, 260.0, 1.4);
        f.upperMidDetector.setBandPass (sampleRate, 2200.0, 0.8);
        f.lowMidCut.setBandPass (sampleRate, 260.0, 1.1);
        for (size_t b = 0; b < 3; ++b)
        {
            f.deEsserDetectors[b].setBandPass (sampleRate, deEsserFrequencies[b], 2.2);
            f.deEsserCuts[b].setBandPass (sampleRate, deEsserFrequencies[b], 1.4);
        }
    }

    noiseCleanup.prepare (sampleRate, channels);
    limiter.prepare (sampleRate, channels, limiterLookaheadMs, limiterReleaseMs);
    inputMeter.prepare (sampleRate, channels);
    outputMeter.prepare (sampleRate, channels);
    outputPeak.prepare (channels, keva::InterSamplePeak::maxHalfLength);
    frame.assign ((size_t) channels, 0.0);

    c0_7ms = smoothing (0.0007);
    c0_8ms = smoothing (0.0008);
    c2ms = smoothing (0.002);
    c4ms = smoothing (0.004);
    c10ms = smoothing (0.010);
    c30ms = smoothing (0.030);
    c40ms = smoothing (0.040);
    c50ms = smoothing (0.050);
    c60ms = smoothing (0.060);
    c70ms = smoothing (0.070);
    c80ms = smoothing (0.080);
    c150ms = smoothing (0.150);
    c250ms = smoothing (0.250);
    c300ms = smoothing (0.300);
    c600ms = smoothing (0.600);
    c900ms = smoothing (0.900);
    c1_5s = smoothing (1.5);
    c2s = smoothing (2.0);

    voiceHoldSamples = static_cast<int> (0.25 * sampleRate);
    peakHoldSamples = std::max (1, static_cast<int> (0.015 * sampleRate));
    // Frames between glide ticks: 32 at 48 kHz, and no fewer than 8 at low rates.
    updateInterval = std::max (8, static_cast<int> (sampleRate / 1500.0));
    slowSubBlockLength = std::max (1, static_cast<int> (std::lround (0.1 * sampleRate)));
    slowBlocks.assign ((size_t) slowBlockCount, 0.0);
    // Upper bound of a run in processCall, whether the glides are moving or settled; the run and
    // scratch buffers are sized by it, so a longer run would overrun them.
    longestRun = std::max (updateInterval, settledRunFrames);
    runState.assign ((size_t) longestRun, RunFrame {});
    runScratch.assign ((size_t) (scratchRows * longestRun), 0.0);
    filterScratch.assign ((size_t) (filterRows * longestRun * channels), 0.0);

    // A record no real setting matches, so that everything is applied and
    // the low cut starts at its corner without a glide.
    appliedSettings = EngineSettings { -1.0, 99.0, 99.0, -1.0, 99.0, currentSettings.noiseCleanup };
    const auto settings = currentSettings;
    // Has to come before reset, which snaps the brightness gains and the low-cut corner onto the
    // targets set here.
    setSettings (settings);
    reset();
}

void VoiceEngine::setSettings (const EngineSettings& s) noexcept
{
    // Repeating the same settings costs one comparison and leaves any glide in progress alone.
    if (s == appliedSettings)
        return;

    currentSettings = s;

    if (s.lowCutHz != appliedSettings.lowCutHz)
    {
        if (s.lowCutHz >= 20.0)
        {
            lowCutTargetHz = std::clamp (s.lowCutHz, 20.0, 400.0);
            lowCutEnabled = true;
            lowCutTurningOff = false;
        }
        else
        {
            // Switching off moves the corner down to 20 Hz with the filters still running;
            // glideParameters disables them once it gets there. Cutting them out at once would
            // make the signal jump.
            lowCutTargetHz = 20.0;
            lowCutTurningOff = true;
        }

        // A negative recorded corner is the mark left by prepare: there is no earlier sound to
        // glide from, so the corner jumps to its target.
        if (appliedSettings.lowCutHz < 0.0)
        {
            lowCutCurrentHz = lowCutTargetHz;
            lowCutEnabled = s.lowCutHz >= 20.0;
            updateLowCutFilters();
        }
    }

    const double a = std::clamp (s.amount, 0.0, 1.0);
    const double b = std::clamp (s.brightness, -1.0, 1.0);

    pauseDepthDb = 9.0 * a;
    levelerStrength = 0.5 * a + 0.5;
    levelerRangeDb = 12.0 * a + 6.0;
    // The floor runs from -10 dB at amount 0 to -26 dB at amount 1. With cleanup off the target is
    // unity gain.
    noiseCleanup.setFloorTarget (s.noiseCleanup ? dbToGain (-(16.0 * a + 10.0)) : 1.0);
    lowBurstMaxDb = 8.0 * a + 4.0;
    lowMidMaxDb = 3.0 * a + 1.5;
    compressorThresholdDb = -8.5 - 10.0 * a;
    // Lower edge of the soft knee, half a knee width below the threshold, as a linear amplitude.
    kneeStartGain = std::pow (10.0, (compressorThresholdDb - compressorKneeDb / 2.0) / 20.0);
    // Slope is 1 - 1/ratio, with the ratio going from 1.8 at amount 0 to 6 at amount 1, so the
    // slope goes from about 0.44 to 0.83.
    compressorSlope = 1.0 - 1.0 / (4.2 * a + 1.8);
    deEsserOffsetDb = 3.0 * (1.0 - a) - 9.0;
    // Division by 10 makes this a ratio of powers, not amplitudes. At amount 1 the offset is -9
    // dB, so the ratio is 10^(-0.65), about 0.22.
    deEsserRatio = std::pow (10.0, (deEsserOffsetDb + 2.5) / 10.0);
    // Negative brightness leaves the limit alone; positive brightness allows up to 3 dB more
    // de-essing, for at most 15 dB in all.
    deEsserMaxDb = 3.0 * std::max (b, 0.0) + 9.0 * a + 3.0;
    midTargetDb = 3.0 * b;
    trebleTargetDb = 4.0 * b;
    targetLufs = std::clamp (s.targetLufs, -30.0, -6.0);
    const double ceilingDb = std::clamp (s.ceilingDb, -12.0, 0.0);
    // Limiting starts half a decibel under the ceiling, which leaves the final hard clip some
    // room. A ceiling of -1 dB gives gains of about 0.891 and 0.841.
    limiter.setCeiling (dbToGain (ceilingDb), dbToGain (ceilingDb - 0.5));
    pauseEnabled = s.noiseCleanup;

    // Recorded last, because the low-cut branch above compares against the previous record.
    appliedSettings = s;
}

// The limiter's look-ahead already contains its peak estimator's delay, so that is not added
// again.
int VoiceEngine::getLatencySamples() const noexcept
{
    return noiseCleanup.getFrameSize() + limiter.getLookahead();
}

// Rebuilds a peaking filter at 4 kHz and a high shelf at 10 kHz from the current gains.
// Coefficients are worked out once, then given to each channel along with that channel's own old
// state, so the sound carries on without a click.
void VoiceEngine::updateBrightnessFilters() noexcept
{
    {
        const double w = 2.0 * std::numbers::pi * 4000.0 / sampleRate;
        // Division by 40 gives the square root of the linear gain, which these filter formulas
        // expect. At 0 dB it is 1, numerator and denominator become equal, and the filter passes
        // the signal unchanged.
        const double gainA = std::pow (10.0, midGainDb / 40.0);
        // Equals sin(w) / (2Q) with a Q of 0.8.
        const double alpha = std::sin (w) / 1.6;
        const double a0 = 1.0 + alpha / gainA;
        keva::Biquad q;
        q.b0 = (1.0 + alpha * gainA) / a0;
        q.b1 = q.a1 = -2.0 * std::cos (w) / a0;
        q.b2 = (1.0 - alpha * gainA) / a0;
        q.a2 = (1.0 - alpha / gainA) / a0;
        for (auto& f : filters)
        {
            q.s1 = f.brightnessMid.s1;
            q.s2 = f.brightnessMid.s2;
            f.brightnessMid = q;
        }
    }
    {
        const double w = 2.0 * std::numbers::pi * 10000.0 / sampleRate;
        const double gainA = std::pow (10.0, trebleGainDb / 40.0);
        const double cw = std::cos (w);
        // The factor 0.25 is 1/S - 1 for a shelf slope S of 0.8.
        const double beta = 2.0 * std::sqrt (gainA) * (std::sin (w) / 2.0) * std::sqrt ((gainA + 1.0 / gainA) * 0.25 + 2.0);
        const double a0 = (gainA + 1.0) - (gainA - 1.0) * cw + beta;
        keva::Biquad q;
        q.b0 = gainA * ((gainA + 1.0) + (gainA - 1.0) * cw + beta) / a0;
        q.b1 = -2.0 * gainA * ((gainA - 1.0) + (gainA + 1.0) * cw) / a0;
        q.b2 = gainA * ((gainA + 1.0) + (gainA - 1.0) * cw - beta) / a0;
        q.a1 = 2.0 * ((gainA - 1.0) - (gainA + 1.0) * cw) / a0;
        q.a2 = ((gainA + 1.0) - (gainA - 1.0) * cw - beta) / a0;
        for (auto& f : filters)
        {
            q.s1 = f.brightnessTreble.s1;
            q.s2 = f.brightnessTreble.s2;
            f.brightnessTreble = q;
        }
    }
}

// The two Q values make the cascade a fourth-order Butterworth high-pass. Their product is about
// 0.7071, so the level at the corner is 3 dB down.
void VoiceEngine::updateLowCutFilters() noexcept
{
    keva::Biquad first, second;
    first.setHighPass (sampleRate, lowCutCurrentHz, 0.5412);
    second.setHighPass (sampleRate, lowCutCurrentHz, 1.3066);
    for (auto& f : filters)
    {
        first.s1 = f.lowCut1.s1;
        first.s2 = f.lowCut1.s2;
        second.s1 = f.lowCut2.s1;
        second.s2 = f.lowCut2.s2;
        f.lowCut1 = first;
        f.lowCut2 = second;
    }
}

// One tick of the parameter glides. Each tick covers 35 % of the remaining distance: a brightness
// gain going from 0 to 3 dB passes 1.05 and then 1.73 dB. Close to the target the value is set to
// it exactly, which glidesSettled depends on, since it tests for equality.
void VoiceEngine::glideParameters() noexcept
{
    const auto glide = [] (double& value, double target) {
        const double before = value;
        if (std::abs (value - target) <= 0.01)
            value = target;
        else
            value += 0.35 * (target - value);
        // Also true for the final snap, so the coefficients are rebuilt once more for the exact
        // target.
        return value != before;
    };
    // Both glides run before the test below; calling them inside the || would skip the treble
    // whenever the mid had moved.
    const bool midChanged = glide (midGainDb, midTargetDb);
    const bool trebleChanged = glide (trebleGainDb, trebleTargetDb);
    if (midChanged || trebleChanged)
        updateBrightnessFilters();

    if (lowCutCurrentHz != lowCutTargetHz)
    {
        // The corner glides in the logarithm, so steps are even in pitch rather than in hertz:
        // from 20 towards 80 Hz the first step reaches about 32.5 Hz. Both corners are at least 20
        // Hz here, so the logarithms are finite.
        const double current = std::log (lowCutCurrentHz);
        const double target = std::log (lowCutTargetHz);
        lowCutCurrentHz = std::abs (current - target) <= 0.002 ? lowCutTargetHz
                                                                : std::exp (current + 0.35 * (target - current));
        updateLowCutFilters();
    }

    if (lowCutTurningOff && lowCutCurrentHz <= 20.5)
    {
        lowCutEnabled = false;
        lowCutTurningOff = false;
    }
}

bool VoiceEngine::glidesSettled() const noexcept
{
    // glideParameters leaves all of this as it is.
    return midGainDb == midTargetDb && trebleGainDb == trebleTargetDb && lowCutCurrentHz == lowCutTargetHz && ! lowCutTurningOff;
}

// Ends a sub-block and updates the slow loudness correction. The newest sub-blocks form one
// overlapping power block, the stored blocks pass an absolute and then a relative gate, and the
// mean of the survivors is compared with the target. At least one frame must have been counted, as
// the sum is divided by the count.
void VoiceEngine::closeSlowSubBlock() noexcept
{
    slowSubBlocks[(size_t) slowSubBlockPosition] = slowSubBlockSum / slowSubBlockCount;
    slowSubBlockPosition = (slowSubBlockPosition + 1) % (int) slowSubBlocks.size();
    slowSubBlockFill = std::min (slowSubBlockFill + 1, (int) slowSubBlocks.size());
    slowSubBlockSum = 0.0;
    slowSubBlockCount = 0;
    // No block is formed until the ring of sub-blocks has filled once, so the zeros from reset do
    // not pull the mean down.
    if (slowSubBlockFill < (int) slowSubBlocks.size())
        return;

    double blockPower = 0.0;
    for (const double p : slowSubBlocks)
        blockPower += p;
    slowBlocks[(size_t) slowBlockPosition] = blockPower / (double) slowSubBlocks.size();
    slowBlockPosition = (slowBlockPosition + 1) % slowBlockCount;
    slowBlockFill = std::min (slowBlockFill + 1, slowBlockCount);

    double sum = 0.0;
    int count = 0;
    for (int i = 0; i < slowBlockFill; ++i)
        if (slowBlocks[(size_t) i] > absoluteGate)
        {
            sum += slowBlocks[(size_t) i];
            ++count;
        }
    if (count == 0)
        return;

    // A tenth of the mean power is 10 dB below it, so pauses and quiet passages do not count
    // towards the programme loudness.
    const double relativeGate = 0.1 * sum / count;
    double gatedSum = 0.0;
    int gatedCount = 0;
    for (int i = 0; i < slowBlockFill; ++i)
    {
        const double p = slowBlocks[(size_t) i];
        if (p > absoluteGate && p > relativeGate)
        {
            gatedSum += p;
            ++gatedCount;
        }
    }
    // With fewer than 20 blocks, about two seconds of material, the correction keeps its value.
    if (gatedCount < 20)
        return;

    const double gated = powerToDb (gatedSum / gatedCount) - 0.691;
    // The correction takes 1 % of the error, limited to 0.005 dB per sub-block. Errors beyond 0.5
    // dB therefore move it at the full rate, about 0.05 dB a second, so 1 dB takes some 20
    // seconds. The total stays within 6 dB either way.
    slowCorrectionDb = std::clamp (slowCorrectionDb + std::clamp (0.01 * (targetLufs - gated), -0.005, 0.005), -6.0, 6.0);
}

double VoiceEngine::processSample (double* frame) noexcept
{
    return processFrames (frame, 1);
}

// The run loop for one set of stages, on this engine's lanes and channels.
// Runs of frames are worked stage by stage, which lets the processor
// overlap consecutive frames. A run never crosses a parameter glide (it
// changes filter coefficients for the frames after it) or the end of a
// slow-correction sub-block (its new value applies from the next frame), so
// the result equals frame-by-frame processing exactly, however the frames
// of a call are split into runs. Both halves of a split engine tick the
// glides alike (they are a function of the frame count and the settings);
// the front's sub-block never fills, so only the back's bounds its runs.
template <VoiceEngine::Stages stages>
void VoiceEngine::processCall (double* frames, int count, RunFrame* runFrames) noexcept
{
    // Done before any filter sees the samples, because a NaN or infinity would stay in a recursive
    // filter's state and spoil what follows. The back half works on frames the front has already
    // treated.
    if constexpr (stages != Stages::back)
        nonFiniteInputSamples += (std::uint64_t) zel::saferead::replaceNonFinite (frames, count * channels);

#if defined(KEVA_WIDE_LANES)
    const bool wideLanes = keva::hasWideLanes();
#endif
    int done = 0;
    while (done < count)
    {
        // The increment accounts for the first frame of the coming run; the rest are added once
        // the run length is known.
        if (++updateCounter >= updateInterval)
        {
            updateCounter = 0;
            glideParameters();
        }
        // Once every glide has reached its target, the glides of the ticks
        // ahead change nothing (only setSettings, between calls, sets new
        // targets), so a run may pass them; the tick count goes on as if
        // each had been taken.
        int run = glidesSettled() ? std::min (count - done, longestRun) : std::min (count - done, updateInterval - updateCounter);
        // Needs a sub-block that is closed as soon as it fills. If the count stayed at the full
        // length, run would be 0 and this loop would not end.
        run = std::min (run, slowSubBlockLength - slowSubBlockCount);
        // With an interval of 32 and the counter at 0, a settled run of 100 frames gives 99 % 32 =
        // 3, the same phase as ticking at frames 32, 64 and 96 on the way.
        updateCounter = (updateCounter + run - 1) % updateInterval;
        double* const at = frames + (size_t) done * (size_t) channels;
        // The whole chain's entries are per run, a split call's per frame of the call.
        RunFrame* const rows = stages == Stages::all ? runFrames : runFrames + done;
#if defined(KEVA_WIDE_LANES)
        if (wideLanes)
            processRunWide (at, run, stages, rows);
        else
#endif
        if (channels == 1)
            processRun<1, 2, stages> (at, run, rows);
        else if (channels == 2)
            processRun<2, 2, stages> (at, run, rows);
        else
            processRun<0, 2, stages> (at, run, rows);
        done += run;
    }
}

// The returned reduction is the latest published one, not the largest within the call.
double VoiceEngine::processFrames (double* frames, int count) noexcept
{
    processCall<Stages::all> (frames, count, runState.data());
    return meters.limiterReductionDb;
}

// handoff needs room for `count` entries, one per frame, as the row pointer advances with the
// frames done.
void VoiceEngine::processFront (double* frames, int count, RunFrame* handoff) noexcept
{
    processCall<Stages::front> (frames, count, handoff);
}

// Expects the entries written by processFront for these same frames. They are matched by frame
// index, so the two halves may split the call into runs differently.
void VoiceEngine::processBack (double* frames, int count, const RunFrame* handoff) noexcept
{
    // The back half only reads the entries: its stages that use them
    // (compress, followLoudness) take them as const.
    processCall<Stages::back> (frames, count, const_cast<RunFrame*> (handoff));
}

// 1. Input meter.
void VoiceEngine::meterInput (double* frames, int count) noexcept
{
    inputMeter.processFrames (frames, count, scratchRow (0));
}

// 4. Noise cleanup.
void VoiceEngine::cleanNoise (double* frames, int count) noexcept
{
    noiseCleanup.processFrames (frames, count);
}

// 14. True-peak limiter.
void VoiceEngine::limitPeaks (double* frames, int count) noexcept
{
    limiter.processFrames (frames, count);
}

// Copies the state into the meters. The peak and limiter levels are converted to decibels just
// when their linear value has changed, which spares a logarithm while they stand still.
void VoiceEngine::publishMeters() noexcept
{
    if (outPeakHold != shownPeakHold)
    {
        shownPeakHold = outPeakHold;
        meters.outPeakDb = std::max (-120.0, amplitudeToDb (outPeakHold));
    }
    meters.inMomentary = inputMeter.getMomentary();
    meters.inShortTerm = inputMeter.getShortTerm();
    meters.outMomentary = outputMeter.getMomentary();
    meters.outShortTerm = outputMeter.getShortTerm();
    meters.outIntegrated = outputMeter.getIntegrated();
    meters.levelerGainDb = levelerGainDb;
    meters.pauseAttenuationDb = pauseAttenuationDb;
    meters.cleanupReductionDb = noiseCleanup.getReductionDb();
    meters.voiceActive = voiceActive;
    const double limiterGain = limiter.getSmoothedGain();
    if (limiterGain != shownLimiterGain)
    {
        shownLimiterGain = limiterGain;
        // Unity is tested exactly so that an idle limiter shows a plain 0.0.
        meters.limiterReductionDb = limiterGain == 1.0 ? 0.0 : -amplitudeToDb (limiterGain);
    }
}

// Clears the signal history but keeps the settings: glided values jump to their targets and their
// filters are rebuilt to match.
void VoiceEngine::reset() noexcept
{
    for (auto& f : filters)
    {
        for (auto* b : { &f.lowCut1, &f.lowCut2, &f.lowBurstDetector, &f.lowBurstReference, &f.lowBurstCut,
                         &f.lowMidDetector, &f.upperMidDetector, &f.lowMidCut, &f.brightnessMid, &f.brightnessTreble })
            b->clearState();
        for (size_t k = 0; k < 3; ++k)
        {
            f.deEsserDetectors[k].clearState();
            f.deEsserCuts[k].clearState();
        }
        f.detectorWeighting.clearState();
        f.followerWeighting.clearState();
    }

    limiter.reset();
    inputMeter.reset();
    outputMeter.reset();
    noiseCleanup.reset();
    outputPeak.reset();

    fastPower = 0.0;
    noiseFloorDb = -70.0;
    voicedPower = 0.0;
    voicedDb = powerToDb (0.0);
    pauseGain = 1.0;
    shownLimiterGain = 1.0;
    holdCounter = 0;
    voiceActive = false;
    levelerGainDb = 0.0;
    pauseAttenuationDb = 0.0;
    // Tiny positive starts instead of zero keep ratios and logarithms of these envelopes finite.
    lowEnv = lowAverage = midEnv = 1e-12;
    lowBurstCutDb = 0.0;
    lowMidEnv = upperMidEnv = 1e-12;
    lowMidCutDb = 0.0;
    peakEnv = 0.0;
    peakHoldCounter = 0;
    fastReductionDb = slowReductionDb = 0.0;
    fullEnv = 1e-12;
    bandEnv.fill (1e-12);
    bandReductionDb.fill (0.0);
    followerPower = 0.0;
    followerGainDb = 0.0;
    slowCorrectionDb = 0.0;
    slowSubBlockSum = 0.0;
    slowSubBlockCount = 0;
    slowSubBlocks.fill (0.0);
    slowSubBlockPosition = slowSubBlockFill = 0;
    std::fill (slowBlocks.begin(), slowBlocks.end(), 0.0);
    slowBlockPosition = slowBlockFill = 0;
    outPeakHold = 0.0;
    // Equal to outPeakHold, so publishMeters leaves the default peak reading in place until a peak
    // arrives.
    shownPeakHold = 0.0;

    midGainDb = midTargetDb;
    trebleGainDb = trebleTargetDb;
    updateBrightnessFilters();
    // If a switch-off was under way, this puts the corner at 20 Hz and the next glide tick
    // disables the filters.
    lowCutCurrentHz = lowCutTargetHz;
    updateLowCutFilters();
    updateCounter = 0;

    meters = VoiceEngineMeters {};
}
