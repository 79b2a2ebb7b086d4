// How many times faster than real time the voice engine runs at 48 kHz, mono
// and stereo, with noise cleanup on and off; and, as peers on the same
// material in the same run, ffmpeg's loudnorm filter (a child process) and
// libebur128's true-peak meter. The ratios are printed at the end.

#include "keva/processor/VoiceEngine.h"
#include "tests/support/RealTimeSpeed.h"
#include "tests/support/SpeechLikeSignal.h"

#include "BenchRow.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace
{
// The loudnorm command below spells this rate out as 48000, so a change here has to be made there
// as well.
constexpr double rate = 48000.0;
constexpr double materialSeconds = 180.0;

// The processor flushes denormals for the whole block; do the same here.
void flushDenormals()
{
#if defined(__x86_64__) || defined(__i386__)
    // Only the two flush bits are added and the rest of the control register is kept. The register
    // belongs to the thread and is not put back, so later benchmarks on this thread run with the
    // setting too. On other processors the function does nothing.
    _mm_setcsr (_mm_getcsr() | 0x8040);
#endif
}

// Interleaved samples, made on the first request for a channel count and kept until the program
// ends. Callers may hold the reference while another channel count is added, because a std::map
// does not move its elements.
const std::vector<double>& material (int channels)
{
    static std::map<int, std::vector<double>> cache;
    auto& m = cache[channels];
    if (m.empty())
        m = kevatest::makeSpeechLike (rate, channels, materialSeconds, 42, 0.6);
    return m;
}

template <typename Work>
void measure (benchmark::State& state, const std::string& name, Work&& work)
{
    kevatest::measureRealTime (state, name, materialSeconds, work);
}

// One engine serves the whole benchmark call. It is built and configured outside the measured
// work, so a repeated pass carries on from the state the last one left instead of paying for
// prepare again.
void engineBench (benchmark::State& state)
{
    const int channels = (int) state.range (0);
    const bool cleanup = state.range (1) != 0;
    flushDenormals();
    const auto& input = material (channels);
    std::vector<double> output (input.size());

    VoiceEngine engine;
    engine.prepare (rate, channels);
    EngineSettings settings;
    settings.noiseCleanup = cleanup;
    engine.setSettings (settings);

    // Channels 2 with cleanup 0 gives "engine stereo cleanup off". printSummary puts the same
    // pieces together to look it up, so both places must change together.
    const std::string name = std::string ("engine ") + (channels == 1 ? "mono" : "stereo") + (cleanup ? " cleanup on" : " cleanup off");
    // The processor hands the engine chunks of up to 512 frames.
    constexpr size_t chunk = 512;
    std::vector<double> scratch (chunk * (size_t) channels);
    measure (state, name, [&] {
        const size_t frames = input.size() / (size_t) channels;
        for (size_t start = 0; start < frames; start += chunk)
        {
            // 180 s at 48 kHz is 8,640,000 frames, or 16,875 full chunks. The minimum matters once
            // the length is no longer a multiple of 512, when the last chunk is shorter.
            const size_t count = std::min (chunk, frames - start);
            const size_t first = start * (size_t) channels;
            // The engine works in place, and the input is cached for other benchmarks, so it gets
            // a copy. The copies in and out count towards the measured time.
            std::copy (input.begin() + (long) first, input.begin() + (long) (first + count * (size_t) channels), scratch.begin());
            engine.processFrames (scratch.data(), (int) count);
            std::copy (scratch.begin(), scratch.begin() + (long) (count * (size_t) channels), output.begin() + (long) first);
        }
        // Makes the output count as used, so the compiler cannot drop the work that fills it.
        benchmark::DoNotOptimize (output.data());
        return true;
    });
}

// The same, one processSample call per frame (how a caller that interleaves
// its own per-frame work drives the engine).
void engineFrameByFrameBench (benchmark::State& state)
{
    const int channels = (int) state.range (0);
    flushDenormals();
    const auto& input = material (channels);
    std::vector<double> output (input.size());
    VoiceEngine engine;
    engine.prepare (rate, channels);
    // Default settings are used here while the name below says "cleanup on", so the label holds
    // only as long as noise cleanup is on by default.
    engine.setSettings (EngineSettings {});
    measure (state, std::string ("engine ") + (channels == 1 ? "mono" : "stereo") + " cleanup on, per frame", [&] {
        const size_t frames = input.size() / (size_t) channels;
        // The engine's own frame serves as input and output: the loop fills it, processSample
        // changes it, and the result is read back before the next frame overwrites it.
        double* frame = engine.getFrame();
        for (size_t i = 0; i < frames; ++i)
        {
            for (int c = 0; c < channels; ++c)
                frame[c] = input[i * (size_t) channels + (size_t) c];
            engine.processSample (frame);
            for (int c = 0; c < channels; ++c)
                output[i * (size_t) channels + (size_t) c] = frame[c];
        }
        benchmark::DoNotOptimize (output.data());
        return true;
    });
}

// Writes the material as headerless 32-bit floats for ffmpeg to read, and returns an empty path if
// the file cannot be opened. A file from an earlier run is used again when its size fits:
// 8,640,000 mono samples take 34,560,000 bytes.
std::string materialFile (int channels)
{
    const std::string path = "/tmp/keva_bench_speech_" + std::to_string (channels) + ".f32";
    if (FILE* existing = std::fopen (path.c_str(), "rb"))
    {
        std::fseek (existing, 0, SEEK_END);
        const long size = std::ftell (existing);
        std::fclose (existing);
        if (size == (long) (material (channels).size() * sizeof (float)))
            return path;
    }
    std::vector<float> samples (material (channels).begin(), material (channels).end());
    FILE* f = std::fopen (path.c_str(), "wb");
    if (f == nullptr)
        return {};
    std::fwrite (samples.data(), sizeof (float), samples.size(), f);
    std::fclose (f);
    return path;
}

void loudnormBench (benchmark::State& state)
{
    const int channels = (int) state.range (0);
    // Asked before materialFile, so that without ffmpeg no material is made or written. Skipping
    // also leaves loudnorm out of the speeds, and printSummary then prints no ratios for that
    // layout.
    if (std::system ("ffmpeg -hide_banner -version >/dev/null 2>&1") != 0)
    {
        state.SkipWithError ("ffmpeg is not installed");
        return;
    }
    const std::string file = materialFile (channels);
    // Raw samples carry no header, so format, rate and channel count must be given ahead of the
    // input. The null output throws the result away, which leaves reading and filtering to be
    // timed, plus the start of the child process.
    const std::string command = "ffmpeg -hide_banner -nostats -loglevel error -f f32le -ar 48000 -ac " + std::to_string (channels)
                                + " -i " + file + " -af loudnorm -f null - >/dev/null 2>&1";
    measure (state, std::string ("loudnorm ") + (channels == 1 ? "mono" : "stereo"),
             [&] { return ! file.empty() && std::system (command.c_str()) == 0; });
}

void truePeakBench (benchmark::State& state)
{
    const int channels = (int) state.range (0);
    const auto& input = material (channels);
    measure (state, std::string ("ebur128 true peak ") + (channels == 1 ? "mono" : "stereo"), [&] {
        ebur128_state* meter = ebur128_init ((unsigned) channels, (unsigned long) rate, EBUR128_MODE_TRUE_PEAK);
        // The meter counts frames, not samples, hence the division. The true peaks of all channels
        // are worked out during this call; reading channel 0 afterwards merely gives the compiler
        // a result to keep.
        ebur128_add_frames_double (meter, input.data(), input.size() / (size_t) channels);
        double peak = 0.0;
        ebur128_true_peak (meter, 0, &peak);
        benchmark::DoNotOptimize (peak);
        ebur128_destroy (&meter);
        return true;
    });
}

BENCHMARK (engineBench)->ArgsProduct ({ { 1, 2 }, { 0, 1 } })->ArgNames ({ "channels", "cleanup" })->Iterations (2)->UseRealTime()->Unit (benchmark::kSecond);
BENCHMARK (engineFrameByFrameBench)->Arg (1)->Arg (2)->ArgName ("channels")->Iterations (1)->UseRealTime()->Unit (benchmark::kSecond);
// Wall-clock time is needed here, because the work happens in a child process whose CPU time is
// not this thread's.
BENCHMARK (loudnormBench)->Arg (1)->Arg (2)->ArgName ("channels")->Iterations (1)->UseRealTime()->Unit (benchmark::kSecond);
BENCHMARK (truePeakBench)->Arg (1)->Arg (2)->ArgName ("channels")->Iterations (2)->UseRealTime()->Unit (benchmark::kSecond);

// Prints all recorded speeds, then the engine's speed over loudnorm's for the same layout. An
// engine at 60x against loudnorm at 20x prints 3.00, so above 1 the engine is faster. The
// true-peak meter appears in the list alone.
void printSummary()
{
    auto& s = kevatest::realTimeSpeeds();
    std::printf ("\nSpeed as a multiple of real time (%.0f s of speech-like audio at 48 kHz):\n", materialSeconds);
    for (const auto& [name, speed] : s)
        std::printf ("  %-40s %8.1fx\n", name.c_str(), speed);
    for (const char* layout : { "mono", "stereo" })
    {
        const auto peer = s.find (std::string ("loudnorm ") + layout);
        if (peer == s.end())
            continue;
        for (const char* cleanup : { " cleanup on", " cleanup off", " cleanup on, per frame" })
        {
            const auto engine = s.find (std::string ("engine ") + layout + cleanup);
            if (engine != s.end())
            {
                std::printf ("  engine %s%s / loudnorm %s: %.2f\n", layout, cleanup, layout, engine->second / peer->second);
                zel::bench::printRow (std::string ("engine ") + layout + cleanup + ", speed / ffmpeg loudnorm's",
                                      zel::bench::format ("%.1fx real time", engine->second),
                                      zel::bench::format ("loudnorm %.1fx real time", peer->second), engine->second / peer->second, "-");
            }
        }
    }
}
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    // Initialize has already taken out the flags it knows, so whatever is left is a mistyped
    // option and ends the program before the long runs.
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
