#include "keva/processor/FileRender.h"

#include "keva/processor/HelperThreads.h"
#include "keva/processor/InterSamplePeak.h"
#include "keva/processor/LoudnessMeter.h"
#include "keva/processor/VoiceEngine.h"
#include "keva/processor/WrittenFrames.h"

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
    const auto inside = (int) std::clamp<std::int64_t> (numFrames - start, 0, count);
    for (int c = 0; c < n; ++c)
    {
        const auto* x = input[c] + start;
        for (int i = 0; i < inside; ++i)
            frames[i * n + c] = (double) x[i];
    }
    std::fill (frames + inside * n, frames + count * n, 0.0);
}

// The render publishes multiples of this many frames (then the whole
// length), so that the meter's runs fall where they would on the whole output.
constexpr std::int64_t publishStep = 16 * blockSize;

// The integrated loudness of the whole output, fed to the meter in runs of
// `blockSize` interleaved frames as they are rendered.
double measureLoudness (keva::WrittenFrames& rendered, float* const* output, int n, std::int64_t numFrames,
                        double sampleRate)
{
    LoudnessMeter meter;
    meter.prepare (sampleRate, n);
    std::vector<double> frames ((size_t) (blockSize * n));
    std::vector<double> powers ((size_t) blockSize);
    keva::follow (&rendered, numFrames, [&] (std::int64_t from, std::int64_t to) {
        for (auto s = from; s < to; s += blockSize)
        {
            const auto count = (int) std::min<std::int64_t> (blockSize, to - s);
            for (int i = 0; i < count; ++i)
                for (int c = 0; c < n; ++c)
                    frames[(size_t) (i * n + c)] = (double) output[c][s + i];
            meter.processFrames (frames.data(), count, powers.data());
        }
    });
    return meter.getIntegrated();
}

// The largest interpolated magnitude of one channel of the output, as a
// true-peak meter reads it. The largest of the channels' results is the
// true peak of the whole: no estimate depends on what was found before it.
double measureTruePeak (keva::WrittenFrames& rendered, const float* x, std::int64_t numFrames)
{
    keva::InterSamplePeak peak;
    peak.prepare (1, keva::InterSamplePeak::maxHalfLength);
    double largest = 0.0;
    if (! keva::follow (&rendered, numFrames, [&] (std::int64_t from, std::int64_t to) {
            for (auto i = from; i < to; ++i)
                largest = std::max (largest, peak.pushAbove (0, (double) x[i], largest));
        }))
        return 0.0;
    for (int i = 0; i < peak.getDelay() + 1; ++i)
        largest = std::max (largest, peak.pushAbove (0, 0.0, largest));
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
                      const std::atomic<bool>* cancelRequested, keva::WrittenFrames* finished)
{
    const ScopedFlushDenormals flush;
    const auto n = std::max (1, numChannels);
    numFrames = std::max<std::int64_t> (0, numFrames);

    VoiceEngine engine;
    engine.prepare (sampleRate, n);
    engine.setSettings (settings);
    const auto latency = (std::int64_t) engine.getLatencySamples();
    std::vector<double> frames ((size_t) (blockSize * n));

    // The final trim's measurements follow the render on other cores, each
    // reading the output where the render has finished it.
    keva::WrittenFrames rendered;
    double integrated = LoudnessMeter::floorLufs;
    std::vector<double> channelPeaks ((size_t) n, 0.0);
    keva::HelperThreads followers;
    keva::StopFollowersOnExit stopOnExit { rendered };
    followers.run ([&] { integrated = measureLoudness (rendered, output, n, numFrames, sampleRate); });
    for (int c = 0; c < n; ++c)
        followers.run ([&, c] { channelPeaks[(size_t) c] = measureTruePeak (rendered, output[c], numFrames); });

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
    std::int64_t published = 0;
    for (std::int64_t s = 0; s < total; s += blockSize)
    {
        const auto count = (int) std::min<std::int64_t> (blockSize, total - s);
        gather (input, n, numFrames, s, count, frames.data());
        engine.processFrames (frames.data(), count);
        const auto first = std::max<std::int64_t> (0, latency - s);
        const auto end = std::min<std::int64_t> (count, numFrames + latency - s);
        for (int c = 0; c < n; ++c)
        {
            auto* y = output[c] + (s - latency);
            for (auto i = first; i < end; ++i)
                y[i] = (float) frames[(size_t) (i * n + c)];
        }
        const auto written = std::max<std::int64_t> (0, s + end - latency);
        if (written - published >= publishStep)
        {
            published = written - written % publishStep;
            rendered.publish (published);
        }
        if (cancelled (cancelRequested))
            return false;
        report (progress, 0.15 + 0.8 * (double) s / totalDivisor);
    }
    stopOnExit.finished = true;
    rendered.publish (numFrames);
    followers.join();

    // Final trim toward the target, measured on the whole output.
    const auto truePeak = *std::max_element (channelPeaks.begin(), channelPeaks.end());
    const auto trim = finalTrimDb (integrated, truePeak, settings.targetLufs, settings.ceilingDb);
    if (std::abs (trim) > 0.0001)
    {
        const auto gain = (float) std::pow (10.0, trim / 20.0);
        for (std::int64_t s = 0; s < numFrames; s += publishStep)
        {
            const auto end = std::min (numFrames, s + publishStep);
            for (int c = 0; c < n; ++c)
                for (auto i = s; i < end; ++i)
                    output[c][i] *= gain;
            if (finished != nullptr)
                finished->publish (end);
        }
    }
    if (finished != nullptr)
        finished->publish (numFrames);

    report (progress, 1.0);
    return true;
}
