// Block processing of KevaProcessor: the engine in chunks, the delayed dry
// path, the bypass and "Before" crossfades, the audiobook statistics, the
// published meters and file mode's preview playback. Everything here runs
// on the host's audio thread (prepareToPlay possibly on its preparation
// thread) and never allocates outside prepareToPlay.

#include "keva/processor/KevaProcessor.h"

#include "saferead/NonFiniteSamples.h"

#include <algorithm>
#include <cmath>

namespace
{
// The dry buffer holds one chunk beyond the delay, so any host block size
// is worked in pieces of at most this many samples.
constexpr int chunkSize = 512;

constexpr double levelMatchFloorLufs = -60.0;
constexpr double levelMatchRangeDb = 24.0;
constexpr double levelMatchTimeSeconds = 4.0;

// "Before" plays the dry signal level-matched upwards; a gentle knee keeps
// the louder copy from clipping.
constexpr double softClipKnee = 0.89;
// Knee plus width is 1.0, the limit softClip approaches, so the two must be changed together.
constexpr double softClipWidth = 0.11;

// Lands exactly on the target instead of stepping over it, so a finished fade is exactly 0 or 1
// and processChunk can take its early return.
double moveToward (double value, double target, double step) noexcept
{
    if (value < target)
        return std::min (target, value + step);
    if (value > target)
        return std::max (target, value - step);
    return value;
}

// Samples up to the knee pass unchanged, and the tanh part joins there with the same slope, so the
// curve has no corner. An input of 1.0 gives 0.89 + 0.11 * tanh(1), about 0.974.
double softClip (double r) noexcept
{
    const auto magnitude = std::abs (r);
    if (magnitude <= softClipKnee)
        return r;
    const auto shaped = softClipKnee + softClipWidth * std::tanh ((magnitude - softClipKnee) / softClipWidth);
    return r < 0.0 ? -shaped : shaped;
}
} // namespace

// The order matters: the engine must be prepared before its latency and channel count are read,
// because these size the buffers below.
void KevaProcessor::prepareToPlay (double sampleRate, int)
{
    const auto n = std::max (1, getTotalNumOutputChannels());
    engine.prepare (sampleRate, n);
    engine.setSettings (getEngineSettings());

    dryDelaySamples = engine.getLatencySamples();
    if (dryDelaySamples != getLatencySamples())
        setLatencySamples (dryDelaySamples);

    engineFrames.assign ((size_t) (chunkSize * engine.getNumChannels()), 0.0);
    dryBuffer.setSize (2 * n, dryDelaySamples + chunkSize);
    dryBuffer.clear();
    dryWritePos = 0;

    // The mixes start at their targets, so processing does not open with a fade.
    bypassMix = isBypassOn() ? 1.0 : 0.0;
    beforeMix = beforeEnabled.load() ? 1.0 : 0.0;

    currentSampleRate = sampleRate;
    // A full fade lasts 20 ms: at 48 kHz, 960 steps of 1/960. The statistics window is 50 ms, 2400
    // samples at that rate.
    fadeStep = 1.0 / (0.02 * sampleRate);
    acx.windowLength = std::max (1, (int) (0.05 * sampleRate));
    acx.clear();
}

void KevaProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    processSamples (buffer);
}

void KevaProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processSamples (buffer);
}

template <typename Sample>
void KevaProcessor::processSamples (juce::AudioBuffer<Sample>& buffer) noexcept
{
    juce::ScopedNoDenormals noDenormals;

    const auto totalChannels = buffer.getNumChannels();
    // Before the first prepareToPlay the dry buffer has no channels, so n is 0 and the block
    // returns without reaching the engine.
    const auto n = std::min (totalChannels, dryBuffer.getNumChannels() / 2);
    const auto s = buffer.getNumSamples();

    for (auto channel = getTotalNumInputChannels(); channel < totalChannels; ++channel)
        buffer.clear (channel, 0, s);

    if (n == 0 || s == 0)
        return;

    if (fileModeActive.load())
    {
        playFilePreview (buffer);
        return;
    }

    // The exchange reads and clears the flag in one step, so a request arriving at the same moment
    // is served now or in a later block, not lost.
    if (resetRequested.exchange (false))
        clearOutputStatistics();

    engine.setSettings (getEngineSettings());

    const auto bypassTarget = isBypassOn() ? 1.0 : 0.0;
    const auto beforeTarget = beforeEnabled.load() ? 1.0 : 0.0;

    auto* const* channels = buffer.getArrayOfWritePointers();
    // Settings and targets were read once above, so the chunks of a block agree on them. A block
    // of 1100 samples runs as 512, 512 and 76.
    for (int start = 0; start < s; start += chunkSize)
        processChunk (channels, n, start, std::min (chunkSize, s - start), bypassTarget, beforeTarget);

    publishMeters();
}

template <typename Sample>
void KevaProcessor::processChunk (Sample* const* channels, int n, int start, int m, double bypassTarget, double beforeTarget) noexcept
{
    // A NaN or infinite input sample would stay in the dry ring and in every
    // engine state it reaches: it is silence from here on.
    int replaced = 0;
    for (int c = 0; c < n; ++c)
        replaced += zel::saferead::replaceNonFinite (channels[c] + start, m);
    if (replaced > 0)
        nonFiniteInputSamples.fetch_add ((std::uint64_t) replaced, std::memory_order_relaxed);

    // Dry path: exchange every input sample with the delay ring.
    const auto ringLength = std::max (1, dryDelaySamples);
    auto position = dryWritePos;
    for (int c = 0; c < n; ++c)
    {
        // Each channel starts from the same index because the rings share one; it is stored back
        // once, after the last channel.
        position = dryWritePos;
        auto* ring = dryBuffer.getWritePointer (c);
        auto* dry = dryBuffer.getWritePointer (n + c);
        const auto* input = channels[c] + start;
        for (int i = 0; i < m; ++i)
        {
            const auto x = static_cast<double> (input[i]);
            if (dryDelaySamples < 1)
            {
                dry[i] = x;
                continue;
            }
            // Reading before writing returns the sample stored one full lap earlier, which matches
            // the engine's latency. With a delay of 3, sample 0 goes into position 0 of an empty
            // ring and comes out as the dry partner of sample 3.
            dry[i] = ring[position];
            ring[position] = x;
            position = position + 1 == ringLength ? 0 : position + 1;
        }
    }
    dryWritePos = position;

    // Engine: the chunk's frames interleaved and run in one go (the same
    // result as frame by frame, at a lower cost), then the statistics of
    // what it produced.
    const auto engineChannels = engine.getNumChannels();
    const auto writeBack = std::min (engineChannels, n);
    auto* frames = engineFrames.data();
    // An engine channel beyond the buffer's channels is fed the buffer's last one, so two engine
    // channels would both get a mono signal.
    for (int i = 0; i < m; ++i)
        for (int e = 0; e < engineChannels; ++e)
            frames[i * engineChannels + e] = static_cast<double> (channels[std::min (e, n - 1)][start + i]);
    engine.processFrames (frames, m);
    for (int i = 0; i < m; ++i)
    {
        for (int e = 0; e < writeBack; ++e)
            channels[e][start + i] = static_cast<Sample> (frames[i * engineChannels + e]);
        // Counted before the crossfade below, so the statistics do not change when bypass or
        // "Before" is switched on.
        acx.addFrame (channels, n, start + i);
    }

    updateLevelMatch (m);

    // Listening modes: crossfade to the delayed dry signal.
    if (bypassMix <= 0.0 && bypassTarget <= 0.0 && beforeMix <= 0.0 && beforeTarget <= 0.0)
        return;

    const auto g = std::pow (10.0, levelMatchDb / 20.0);
    for (int i = 0; i < m; ++i)
    {
        // Advanced once per frame, outside the channel loop, so the channels fade together and the
        // fade's length does not depend on their number.
        bypassMix = moveToward (bypassMix, bypassTarget, fadeStep);
        beforeMix = moveToward (beforeMix, beforeTarget, fadeStep);
        for (int c = 0; c < n; ++c)
        {
            auto& sample = channels[c][start + i];
            const auto p = static_cast<double> (sample);
            const auto d = dryBuffer.getReadPointer (n + c)[i];
            auto y = p * (1.0 - bypassMix) + d * bypassMix;
            // "Before" is laid over the bypass mix: with both at 1, only the level-matched dry
            // signal is heard.
            if (beforeMix > 0.0)
                y = y * (1.0 - beforeMix) + softClip (g * d) * beforeMix;
            sample = static_cast<Sample> (y);
        }
    }
}

// Tracks how much louder the engine's output is than its input, in dB. Without voice, or with
// either loudness at the floor, the last gain holds. The first usable reading is taken at once and
// later ones are smoothed: at 48 kHz a chunk of 512 closes 512 / 192000, about 0.27 %, of the
// remaining difference.
void KevaProcessor::updateLevelMatch (int chunkLength) noexcept
{
    const auto& meters = engine.getMeters();
    if (! meters.voiceActive || meters.inShortTerm <= levelMatchFloorLufs || meters.outShortTerm <= levelMatchFloorLufs)
        return;

    const auto difference = std::clamp (meters.outShortTerm - meters.inShortTerm, -levelMatchRangeDb, levelMatchRangeDb);
    if (! levelMatchValid)
    {
        levelMatchDb = difference;
        levelMatchValid = true;
        return;
    }
    const auto fraction = std::min (1.0, chunkLength / (levelMatchTimeSeconds * currentSampleRate));
    levelMatchDb += (difference - levelMatchDb) * fraction;
}

void KevaProcessor::clearOutputStatistics() noexcept
{
    engine.getOutputMeter().resetIntegrated();
    engine.clearOutputPeak();
    acx.clear();
}

void KevaProcessor::publishMeters() noexcept
{
    const auto& meters = engine.getMeters();
    meterInMomentary.exchange ((float) meters.inMomentary);
    meterOutMomentary.exchange ((float) meters.outMomentary);
    meterOutShortTerm.exchange ((float) meters.outShortTerm);
    meterOutIntegrated.exchange ((float) meters.outIntegrated);
    meterOutPeak.exchange ((float) meters.outPeakDb);
    meterLevelerGain.exchange ((float) meters.levelerGainDb);
    meterCompressorReduction.exchange ((float) meters.compressorReductionDb);
    meterDeEsserReduction.exchange ((float) meters.deEsserReductionDb);
    meterLimiterReduction.exchange ((float) meters.limiterReductionDb);
    // Two reductions share this meter; the larger value is shown, not their sum.
    meterCleanupReduction.exchange ((float) std::max (meters.cleanupReductionDb, meters.pauseAttenuationDb));
    meterVoiceActive.exchange (meters.voiceActive);

    meterRms.exchange ((float) acx.rmsDb());
    meterPeak.exchange ((float) acx.peakDb());
    meterNoiseFloor.exchange ((float) acx.noiseFloorDb());
    meterNoiseFloorValid.exchange (acx.hasNoiseFloor());
    meterSeconds.exchange ((float) ((double) acx.measuredSamples / std::max (1.0, currentSampleRate)));
    meterBeforeGain.exchange ((float) levelMatchDb);
}

// Resamples the chosen buffer to the host's rate by linear interpolation. If the lock is taken,
// the block is silent and the position stays where it was, since the audio thread must not wait.
template <typename Sample>
void KevaProcessor::playFilePreview (juce::AudioBuffer<Sample>& buffer) noexcept
{
    const juce::SpinLock::ScopedTryLockType lock (previewLock);
    if (! lock.isLocked())
    {
        buffer.clear();
        return;
    }

    const auto* source = previewUseProcessed.load() && previewProcessed != nullptr ? previewProcessed : previewOriginal;
    const auto length = source != nullptr ? source->getNumSamples() : 0;
    const auto sourceChannels = source != nullptr ? source->getNumChannels() : 0;

    if (source == nullptr || sourceChannels < 1 || ! previewPlaying.load() || length <= 1)
    {
        buffer.clear();
        previewLevel.store (-120.0f);
        return;
    }

    // Source samples per output sample: 44.1 kHz material played at 48 kHz advances by 0.91875.
    const auto step = previewSourceRate / currentSampleRate;
    const auto start = previewPosition.load();
    const auto numSamples = buffer.getNumSamples();
    double largest = 0.0;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const auto* in = source->getReadPointer (std::min (c, sourceChannels - 1));
        auto* out = buffer.getWritePointer (c);
        auto position = start;
        for (int i = 0; i < numSamples; ++i, position += step)
        {
            // Position 10.25 gives three quarters of sample 10 and one quarter of sample 11. The
            // last index is excluded because it has no right neighbour; from there on the output
            // is 0.
            const auto index = (int) position;
            double value = 0.0;
            if (index >= 0 && index < length - 1)
                value = in[index] + (in[index + 1] - in[index]) * (position - index);
            largest = std::max (largest, std::abs (value));
            out[i] = static_cast<Sample> (value);
        }
    }

    // Reaching the last sample stops playback and rewinds, so the next start plays from the
    // beginning.
    const auto next = start + step * numSamples;
    if (next >= length - 1)
    {
        previewPlaying.store (false);
        previewPosition.store (0.0);
    }
    else
    {
        previewPosition.store (next);
    }

    // The block's peak across its channels: 0.5 gives about -6 dB. Silence is handled apart
    // because the logarithm of 0 is not finite.
    previewLevel.store (largest > 0.0 ? (float) std::max (-120.0, 20.0 * std::log10 (largest)) : -120.0f);
}
