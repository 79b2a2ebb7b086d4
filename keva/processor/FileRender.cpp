#include "keva/processor/FileRender.h"

#include "keva/processor/HandoffRing.h"
#include "keva/processor/HelperThreads.h"
#include "keva/processor/InterSamplePeak.h"
#include "keva/processor/LoudnessMeter.h"
#include "keva/processor/VoiceEngine.h"
#include "keva/processor/WrittenFrames.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <system_error>
#include <thread>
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

// The blocks of one render, in the order the engine takes them: the
// warm-up's (the first minute), silent ones that flush what the warm-up
// left in the delay lines, then the main pass over the recording and the
// engine's latency; and what becomes of each block once processed.
// Threading: size, at and fill read only what construction set and may be
// called from any thread; deliver belongs to one thread (it writes the
// output and publishes it).
class RenderBlocks
{
public:
    enum class Phase
    {
        warmUp,
        flush,
        main
    };
    struct Block
    {
        Phase phase;
        std::int64_t start; // the first frame of the recording it holds (of the main pass, delayed)
        int count;
    };

    RenderBlocks (const float* const* input, float* const* output, int n, std::int64_t numFrames, double sampleRate,
                  std::int64_t latency, std::atomic<float>* progress, const std::atomic<bool>* cancelRequested,
                  keva::WrittenFrames& rendered)
        : input (input), output (output), n (n), numFrames (numFrames), latency (latency),
          warmUp (std::min (numFrames, (std::int64_t) (sampleRate * 60.0))), total (numFrames + latency),
          progress (progress), cancelRequested (cancelRequested), rendered (rendered)
    {
    }

    std::int64_t size() const noexcept { return warmUpBlocks() + flushBlocks() + blocksOf (total); }

    Block at (std::int64_t i) const noexcept
    {
        if (i < warmUpBlocks())
            return { Phase::warmUp, i * blockSize, (int) std::min<std::int64_t> (blockSize, warmUp - i * blockSize) };
        i -= warmUpBlocks();
        if (i < flushBlocks())
            return { Phase::flush, 0, blockSize };
        i -= flushBlocks();
        return { Phase::main, i * blockSize, (int) std::min<std::int64_t> (blockSize, total - i * blockSize) };
    }

    // The engine's input for `block` (blockSize frames of room).
    void fill (const Block& block, double* frames) const noexcept
    {
        if (block.phase == Phase::flush)
            std::fill (frames, frames + blockSize * n, 0.0);
        else
            gather (input, n, numFrames, block.start, block.count, frames);
    }

    // Takes the engine's output for `block`: the main pass writes it to the
    // output (less the latency) and publishes it to the followers. False
    // when cancelled: checked after every block but the flush's.
    bool deliver (const Block& block, const double* frames)
    {
        if (block.phase == Phase::flush)
            return true;
        const auto s = block.start;
        if (block.phase == Phase::warmUp)
        {
            if (cancelled (cancelRequested))
                return false;
            report (progress, 0.15 * (double) s / (warmUp < 2 ? 1.0 : (double) warmUp));
            return true;
        }
        const auto first = std::max<std::int64_t> (0, latency - s);
        const auto end = std::min<std::int64_t> (block.count, numFrames + latency - s);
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
        report (progress, 0.15 + 0.8 * (double) s / (total < 2 ? 1.0 : (double) total));
        return true;
    }

private:
    static std::int64_t blocksOf (std::int64_t frames) noexcept { return (frames + blockSize - 1) / blockSize; }
    std::int64_t warmUpBlocks() const noexcept { return blocksOf (warmUp); }
    std::int64_t flushBlocks() const noexcept { return latency / blockSize + 2; }

    const float* const* input;
    float* const* output;
    const int n;
    const std::int64_t numFrames, latency, warmUp, total;
    std::atomic<float>* progress;
    const std::atomic<bool>* cancelRequested;
    keva::WrittenFrames& rendered;
    std::int64_t published = 0;
};

// The whole chain on this thread, block after block.
bool renderOnOneThread (RenderBlocks& blocks, VoiceEngine& engine, int n)
{
    std::vector<double> frames ((size_t) (blockSize * n));
    for (std::int64_t i = 0; i < blocks.size(); ++i)
    {
        const auto block = blocks.at (i);
        blocks.fill (block, frames.data());
        engine.processFrames (frames.data(), block.count);
        if (! blocks.deliver (block, frames.data()))
            return false;
    }
    return true;
}

// The chain's two halves on two threads: a thread of its own fills each
// block and runs the front half on it, this thread runs the back half on
// the blocks it hands over (through a ring of a few) and delivers them.
// Every value takes the operations of the one-thread render in the same
// order, so the output is the same bit for bit. Empty when no thread could
// be had (nothing was rendered then). `front` comes prepared and set up;
// the back half's engine is set up the same way.
std::optional<bool> renderOnTwoThreads (RenderBlocks& blocks, VoiceEngine& front, int n)
{
    VoiceEngine back;
    back.prepare (front.getSampleRate(), n);
    back.setSettings (front.getSettings());
    struct Slot
    {
        std::vector<double> frames;
        std::vector<VoiceEngine::RunFrame> handoff;
    };
    constexpr int ringSlots = 8;
    std::vector<Slot> slots ((size_t) ringSlots);
    for (auto& slot : slots)
    {
        slot.frames.assign ((size_t) (blockSize * n), 0.0);
        slot.handoff.assign ((size_t) blockSize, VoiceEngine::RunFrame {});
    }
    keva::HandoffRing ring (ringSlots);

    std::thread frontThread;
    try
    {
        frontThread = std::thread ([&] {
            const ScopedFlushDenormals flush;
            for (std::int64_t i = 0; i < blocks.size(); ++i)
            {
                const auto k = ring.acquireFree();
                if (k == keva::HandoffRing::none)
                    return;
                auto& slot = slots[(size_t) k];
                const auto block = blocks.at (i);
                blocks.fill (block, slot.frames.data());
                front.processFront (slot.frames.data(), block.count, slot.handoff.data());
                ring.publish();
            }
        });
    }
    catch (const std::system_error&)
    {
        return std::nullopt;
    }
    // However this thread leaves (finished, cancelled, or by an exception),
    // the front thread stops after its block and is joined first.
    struct StopAndJoin
    {
        keva::HandoffRing& ring;
        std::thread& thread;
        ~StopAndJoin()
        {
            ring.stop();
            thread.join();
        }
    } stopAndJoin { ring, frontThread };

    for (std::int64_t i = 0; i < blocks.size(); ++i)
    {
        const auto k = ring.acquireFilled();
        if (k == keva::HandoffRing::none)
            return false;
        auto& slot = slots[(size_t) k];
        const auto block = blocks.at (i);
        back.processBack (slot.frames.data(), block.count, slot.handoff.data());
        const auto delivered = blocks.deliver (block, slot.frames.data());
        ring.release();
        if (! delivered)
            return false;
    }
    return true;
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

    // The render proper: warmed up on the first minute, so that the real
    // pass starts settled; on two cores where the machine has them.
    RenderBlocks blocks (input, output, n, numFrames, sampleRate, latency, progress, cancelRequested, rendered);
    std::optional<bool> done;
    if (std::thread::hardware_concurrency() >= 2)
        done = renderOnTwoThreads (blocks, engine, n);
    if (! done.has_value())
        done = renderOnOneThread (blocks, engine, n);
    if (! *done)
        return false;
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
