#include "keva/processor/FileRender.h"

#include "keva/processor/InterSamplePeak.h"
#include "keva/processor/LoudnessMeter.h"
#include "keva/processor/VoiceEngine.h"

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace
{
constexpr int blockSize = 1024;

// The engine's recursive filters decay into denormals on silence; the render
// thread flushes them as the audio thread does, and puts the mode back.
struct ScopedFlushDenormals
{
#if defined(__SSE__)
    unsigned int saved = _mm_getcsr();
    ScopedFlushDenormals() { _mm_setcsr (saved | 0x8040); }
    ~ScopedFlushDenormals() { _mm_setcsr (saved); }
#endif
};

bool cancelled (const std::atomic<bool>* flag) { return flag != nullptr && flag->load(); }

void report (std::atomic<float>* progress, double value)
{
    if (progress != nullptr)
        progress->store ((float) value);
}

// Interleaves frames [start, start + count) of the recording into `frames`,
// silence past its end.
void gather (const float* const* input, int n, std::int64_t numFrames, std::int64_t start, int count, double* frames)
{
    for (int i = 0; i < count; ++i)
    {
        const auto k = start + i;
        for (int c = 0; c < n; ++c)
            frames[i * n + c] = k < numFrames ? (double) input[c][k] : 0.0;
    }
}

// The largest interpolated magnitude of the whole output, as a true-peak
// meter reads it.
double measureTruePeak (float* const* output, int n, std::int64_t numFrames)
{
    keva::InterSamplePeak peak;
    peak.prepare (n, keva::InterSamplePeak::maxHalfLength);
    double largest = 0.0;
    for (int c = 0; c < n; ++c)
    {
        const auto* x = output[c];
        for (std::int64_t i = 0; i < numFrames; ++i)
            largest = std::max (largest, peak.pushAbove (c, (double) x[i], largest));
        for (int i = 0; i < peak.getDelay() + 1; ++i)
            largest = std::max (largest, peak.pushAbove (c, 0.0, largest));
    }
    return largest;
}
} // namespace

double finalTrimDb (double integratedLufs, double truePeak, double targetLufs, double ceilingDb) noexcept
{
    auto trim = integratedLufs > -69.0 ? std::clamp (targetLufs - integratedLufs, -3.0, 3.0) : 0.0;
    const auto ceiling = std::clamp (ceilingDb, -12.0, 0.0);
    // A little below the ceiling: another true-peak meter (other
    // interpolation) and the export's rounding and dither must read at or
    // under it too.
    const auto limit = std::pow (10.0, (ceiling - 0.05) / 20.0);
    if (truePeak > 0.0 && limit < std::pow (10.0, trim / 20.0) * truePeak)
        trim = 20.0 * std::log10 (std::max (1e-12, limit / truePeak));
    return trim;
}

bool renderRecording (const float* const* input, float* const* output, int numChannels, std::int64_t numFrames,
                      double sampleRate, const EngineSettings& settings, std::atomic<float>* progress,
                      const std::atomic<bool>* cancelRequested)
{
    const ScopedFlushDenormals flush;
    const auto n = std::max (1, numChannels);
    numFrames = std::max<std::int64_t> (0, numFrames);

    VoiceEngine engine;
    engine.prepare (sampleRate, n);
    engine.setSettings (settings);
    const auto latency = (std::int64_t) engine.getLatencySamples();
    std::vector<double> frames ((size_t) (blockSize * n));

    // Warm-up on the first minute, so that the real pass starts settled.
    const auto warmUp = std::min (numFrames, (std::int64_t) (sampleRate * 60.0));
    const auto warmUpDivisor = warmUp < 2 ? 1.0 : (double) warmUp;
    for (std::int64_t s = 0; s < warmUp; s += blockSize)
    {
        const auto count = (int) std::min<std::int64_t> (blockSize, warmUp - s);
        gather (input, n, numFrames, s, count, frames.data());
        engine.processFrames (frames.data(), count);
        if (cancelled (cancelRequested))
            return false;
        report (progress, 0.15 * (double) s / warmUpDivisor);
    }

    // Flush what the warm-up left in the delay lines.
    for (std::int64_t b = 0; b < latency / blockSize + 2; ++b)
    {
        std::fill (frames.begin(), frames.end(), 0.0);
        engine.processFrames (frames.data(), blockSize);
    }

    const auto total = numFrames + latency;
    const auto totalDivisor = total < 2 ? 1.0 : (double) total;
    for (std::int64_t s = 0; s < total; s += blockSize)
    {
        const auto count = (int) std::min<std::int64_t> (blockSize, total - s);
        gather (input, n, numFrames, s, count, frames.data());
        engine.processFrames (frames.data(), count);
        for (int i = 0; i < count; ++i)
        {
            const auto k = s + i - latency;
            if (k >= 0 && k < numFrames)
                for (int c = 0; c < n; ++c)
                    output[c][k] = (float) frames[(size_t) (i * n + c)];
        }
        if (cancelled (cancelRequested))
            return false;
        report (progress, 0.15 + 0.8 * (double) s / totalDivisor);
    }

    // Final trim toward the target, measured on the whole output.
    LoudnessMeter meter;
    meter.prepare (sampleRate, n);
    std::vector<double> powers ((size_t) blockSize);
    for (std::int64_t s = 0; s < numFrames; s += blockSize)
    {
        const auto count = (int) std::min<std::int64_t> (blockSize, numFrames - s);
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < n; ++c)
                frames[(size_t) (i * n + c)] = (double) output[c][s + i];
        meter.processFrames (frames.data(), count, powers.data());
    }
    const auto trim = finalTrimDb (meter.getIntegrated(), measureTruePeak (output, n, numFrames), settings.targetLufs,
                                   settings.ceilingDb);
    if (std::abs (trim) > 0.0001)
    {
        const auto gain = (float) std::pow (10.0, trim / 20.0);
        for (int c = 0; c < n; ++c)
            for (std::int64_t i = 0; i < numFrames; ++i)
                output[c][i] *= gain;
    }

    report (progress, 1.0);
    return true;
}
