// File mode's analysis and render as they stood before their work was
// spread over more threads: the render first, then each measurement of its
// output, one pass after another. The tests hold the live steps to these
// results bit for bit. Do not edit: copied unchanged but for the namespaces;
// they run the live engine, meters and final trim rule.

#include "tests/keva/filemode/sequential/SequentialSteps.h"

#include "keva/processor/FileRender.h"
#include "keva/processor/InterSamplePeak.h"
#include "keva/processor/LoudnessMeter.h"
#include "keva/processor/VoiceEngine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace sequential
{
namespace analysis
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// One second-order section of the audio-EQ cookbook (Q = 0.7071), in
// transposed direct form II from zero state.
struct Section
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    static Section make (bool highPass, double frequency, double sampleRate)
    {
        const auto w0 = 2.0 * pi * frequency / sampleRate;
        const auto alpha = std::sin (w0) / 1.4142;
        const auto cosW0 = std::cos (w0);
        const auto a0 = 1.0 + alpha;
        Section s;
        if (highPass)
        {
            s.b0 = (1.0 + cosW0) / 2.0 / a0;
            s.b1 = -(1.0 + cosW0) / a0;
            s.b2 = s.b0;
        }
        else
        {
            s.b0 = (1.0 - cosW0) / 2.0 / a0;
            s.b1 = (1.0 - cosW0) / a0;
            s.b2 = s.b0;
        }
        s.a1 = -2.0 * cosW0 / a0;
        s.a2 = (1.0 - alpha) / a0;
        return s;
    }

    double process (double x) noexcept
    {
        const auto y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

struct Band
{
    Section highPass, lowPass;

    Band (double low, double high, double sampleRate)
        : highPass (Section::make (true, std::max (low, 10.0), sampleRate)),
          lowPass (Section::make (false, std::min (high, 0.45 * sampleRate), sampleRate))
    {
    }

    double process (double x) noexcept { return lowPass.process (highPass.process (x)); }
};

double toDb (double power) { return 10.0 * std::log10 (std::max (1e-20, power)); }

} // namespace

namespace
{
// Squared band outputs summed per whole window (a trailing partial window
// is dropped), for the five bands of the three ratios: sibilance and air
// share their 1..4 kHz reference band, which is filtered once.
struct WindowBandSums
{
    enum { presence, sibilant, rumble, body, air, count };
    std::vector<std::array<double, count>> windows;
};

WindowBandSums measureBandSums (const float* const* channels, int numChannels, std::int64_t numFrames,
                                double sampleRate, int windowLength)
{
    Band bands[WindowBandSums::count] { { 1000.0, 4000.0, sampleRate }, { 5000.0, 10000.0, sampleRate },
                                        { 20.0, 80.0, sampleRate }, { 150.0, 1000.0, sampleRate },
                                        { 8000.0, 12000.0, sampleRate } };
    const auto withAir = sampleRate > 26000.0;
    const auto w = std::max (1, windowLength);
    const auto n = std::max (1, numChannels);

    WindowBandSums result;
    result.windows.reserve ((size_t) (numFrames / w));
    std::array<double, WindowBandSums::count> sums {};
    int fill = 0;
    for (std::int64_t i = 0; i < numFrames; ++i)
    {
        double mono = 0.0;
        for (int c = 0; c < numChannels; ++c)
            mono += (double) channels[c][i];
        mono /= n;

        for (int b = 0; b < WindowBandSums::air; ++b)
        {
            const auto y = bands[b].process (mono);
            sums[(size_t) b] += y * y;
        }
        if (withAir)
        {
            const auto y = bands[WindowBandSums::air].process (mono);
            sums[WindowBandSums::air] += y * y;
        }
        if (++fill == w)
        {
            result.windows.push_back (sums);
            sums = {};
            fill = 0;
        }
    }
    return result;
}

double ratioOf (const WindowBandSums& sums, const std::vector<std::uint8_t>& voice, int bandA, int bandB)
{
    double a = 1e-20, b = 1e-20;
    for (size_t i = 0; i < std::min (voice.size(), sums.windows.size()); ++i)
        if (voice[i] != 0)
        {
            a += sums.windows[i][(size_t) bandA];
            b += sums.windows[i][(size_t) bandB];
        }
    return toDb (a / b);
}
} // namespace

FileAnalysis analyseRecording (const float* const* channels, int numChannels, std::int64_t numFrames,
                               double sampleRate)
{
    FileAnalysis result;
    numChannels = std::max (1, numChannels);
    result.durationSeconds = sampleRate > 0.0 ? (double) numFrames / sampleRate : 0.0;

    const auto windowLength = std::max (1, (int) std::floor (0.5 * sampleRate));
    const auto secondLength = std::max<std::int64_t> (1, (std::int64_t) sampleRate);

    LoudnessMeter meter;
    meter.prepare (sampleRate, numChannels);

    // The band filters need no result of the loudness pass: they run beside
    // it (on this thread afterwards when no thread can be had).
    WindowBandSums bandSums;
    std::thread bandThread;
    try
    {
        bandThread = std::thread ([&] { bandSums = measureBandSums (channels, numChannels, numFrames, sampleRate, windowLength); });
    }
    catch (const std::system_error&)
    {
    }
    // Joins on every way out, an exception included.
    struct Joiner
    {
        std::thread& t;
        ~Joiner() { if (t.joinable()) t.join(); }
    } joiner { bandThread };

    std::vector<double> windows;
    windows.reserve ((size_t) (numFrames / windowLength + 1));
    std::vector<double> shortTerm;
    // The meter takes runs of interleaved frames; a run ends where a
    // short-term reading is due, so each reading sees exactly the frames up
    // to its own.
    constexpr int runLength = 1024;
    std::vector<double> run ((size_t) (runLength * numChannels));
    std::vector<double> runPowers ((size_t) runLength);
    int runFill = 0;
    const auto flushRun = [&] {
        if (runFill > 0)
            meter.processFrames (run.data(), runFill, runPowers.data());
        runFill = 0;
    };

    double largest = 0.0;
    double windowSum = 0.0;
    int windowFill = 0;

    for (std::int64_t j = 0; j < numFrames; ++j)
    {
        double squares = 0.0;
        auto* frame = run.data() + (size_t) (runFill * numChannels);
        for (int c = 0; c < numChannels; ++c)
        {
            const auto x = (double) channels[c][j];
            frame[c] = x;
            largest = std::max (largest, std::abs (x));
            squares += x * x;
        }
        windowSum += squares / numChannels;
        if (++runFill == runLength)
            flushRun();

        if (++windowFill == windowLength)
        {
            windows.push_back (windowSum / windowLength);
            windowSum = 0.0;
            windowFill = 0;
        }
        if (j > 3 * secondLength && j % secondLength == 0)
        {
            flushRun();
            shortTerm.push_back (meter.getShortTerm());
        }
    }
    flushRun();

    result.integratedLufs = meter.getIntegrated();
    result.samplePeakDb = 20.0 * std::log10 (std::max (1e-12, largest));

    std::vector<std::uint8_t> voice (windows.size(), 0);
    std::vector<double> loud;
    for (auto p : windows)
        if (p > 1e-14)
            loud.push_back (p);

    if (! loud.empty())
    {
        std::sort (loud.begin(), loud.end());
        result.noiseFloorDb = toDb (loud.front());
        const auto threshold = loud[loud.size() / 2];
        double voiceSum = 0.0;
        std::size_t voiceCount = 0;
        for (std::size_t i = 0; i < windows.size(); ++i)
            if (windows[i] >= threshold)
            {
                voice[i] = 1;
                voiceSum += windows[i];
                ++voiceCount;
            }
        result.voiceLevelDb = toDb (voiceSum / (double) voiceCount);
    }

    double largestShortTerm = -200.0;
    for (auto v : shortTerm)
        largestShortTerm = std::max (largestShortTerm, v);
    double sum = 0.0, sumSquares = 0.0;
    int counted = 0;
    for (auto v : shortTerm)
        if (v > largestShortTerm - 20.0 && v > -60.0)
        {
            sum += v;
            sumSquares += v * v;
            ++counted;
        }
    if (counted >= 2)
    {
        const auto mean = sum / counted;
        result.loudnessSpreadLu = std::sqrt (std::max (0.0, sumSquares / counted - mean * mean));
    }

    if (bandThread.joinable())
        bandThread.join();
    else
        bandSums = measureBandSums (channels, numChannels, numFrames, sampleRate, windowLength);
    using S = WindowBandSums;
    result.sibilanceRatioDb = ratioOf (bandSums, voice, S::sibilant, S::presence);
    result.rumbleRatioDb = ratioOf (bandSums, voice, S::rumble, S::body);
    result.airRatioDb = sampleRate > 26000.0 ? ratioOf (bandSums, voice, S::air, S::presence) : -40.0;
    return result;
}

} // namespace analysis

namespace render
{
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
} // namespace render

FileAnalysis analyseRecording (const float* const* channels, int numChannels, std::int64_t numFrames, double sampleRate)
{
    return analysis::analyseRecording (channels, numChannels, numFrames, sampleRate);
}

bool renderRecording (const float* const* input, float* const* output, int numChannels, std::int64_t numFrames,
                      double sampleRate, const EngineSettings& settings)
{
    return render::renderRecording (input, output, numChannels, numFrames, sampleRate, settings, nullptr, nullptr);
}
} // namespace sequential
