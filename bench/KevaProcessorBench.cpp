// What KevaProcessor's block processing (dry path, crossfades, audiobook
// statistics, meter publication, sample-type conversion) costs on top of
// the voice engine it drives. The peer is the bare engine fed the same
// material in the same chunks of interleaved frames, in the same program;
// the ratios are printed last.

#include "keva/processor/KevaProcessor.h"

#include "BenchRow.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int seconds = 10;
constexpr int block = 512;
// 480,000 frames hold 937 whole blocks of 512; the last 256 frames are left over. The engine and
// processor loops both stop there, so the ratio compares equal work.
constexpr int length = (int) rate * seconds;

// A voiced-sounding stereo signal: harmonics under a syllable-rate envelope.
const std::vector<std::vector<float>>& material()
{
    // Six harmonics of 140 Hz, up to 840 Hz, each weaker by its number, under an envelope that
    // swings between 0 and 1 three times a second. The right channel is the left at 0.8 of its
    // level, so the two differ.
    static const auto signal = [] {
        std::vector<std::vector<float>> s (2, std::vector<float> ((size_t) length));
        for (int i = 0; i < length; ++i)
        {
            const auto t = i / rate;
            const auto envelope = 0.5 + 0.5 * std::sin (2.0 * M_PI * 3.0 * t);
            double x = 0.0;
            for (int h = 1; h <= 6; ++h)
                x += std::sin (2.0 * M_PI * 140.0 * h * t) / h;
            s[0][(size_t) i] = (float) (0.1 * envelope * x);
            s[1][(size_t) i] = (float) (0.08 * envelope * x);
        }
        return s;
    }();
    return signal;
}

std::map<std::string, double>& secondsPerRun()
{
    static std::map<std::string, double> s;
    return s;
}

// CPU time of this thread: steadier than the wall clock on a busy machine.
double threadSeconds()
{
    // Counts this thread alone: work handed to another thread would not show up in the figures.
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

template <typename Work>
void measure (benchmark::State& state, const char* name, Work&& work)
{
    double cpu = 0.0;
    long runs = 0;
    for (auto _ : state)
    {
        const auto start = threadSeconds();
        work();
        cpu += threadSeconds() - start;
        ++runs;
    }
    // The library may call a benchmark several times with growing iteration counts to reach its
    // minimum time. Each call overwrites the entry, so the last one is what main reports.
    secondsPerRun()[name] = cpu / (double) runs;
    // A run of 0.05 s for the 10 s of signal gives 200.
    state.counters["x_realtime"] = seconds / (cpu / (double) runs);
}

void bareEngine (benchmark::State& state)
{
    // Holds for the whole function. The processor flushes denormals in its blocks, so without this
    // the bare engine could be slowed by them and make the ratios look better than they are.
    juce::ScopedNoDenormals noDenormals;
    VoiceEngine engine;
    engine.prepare (rate, 2);
    engine.setSettings (EngineSettings {});
    const auto& in = material();
    std::vector<double> frames ((size_t) block * 2);
    measure (state, "engine", [&] {
        double sum = 0.0;
        for (int start = 0; start + block <= length; start += block)
        {
            for (int i = 0; i < block; ++i)
            {
                frames[(size_t) (2 * i)] = in[0][(size_t) (start + i)];
                frames[(size_t) (2 * i + 1)] = in[1][(size_t) (start + i)];
            }
            engine.processFrames (frames.data(), block);
            // One output sample per block is enough to keep the result in use, at next to no cost.
            sum += frames[0];
        }
        benchmark::DoNotOptimize (sum);
    });
}

template <typename Sample>
void processor (benchmark::State& state, const char* name, bool before)
{
    // Declared before the processor so that it is destroyed after it.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    KevaProcessor p;
    // Set ahead of prepareToPlay and left alone, so the switch does not change while blocks are
    // being timed.
    p.beforeEnabled = before;
    p.prepareToPlay (rate, block);
    juce::AudioBuffer<Sample> buffer (2, block);
    juce::MidiBuffer midi;
    const auto& in = material();
    measure (state, name, [&] {
        for (int start = 0; start + block <= length; start += block)
        {
            // Refilled for every block, because processBlock writes its result over the input;
            // otherwise the next block would process the output of the last.
            for (int c = 0; c < 2; ++c)
            {
                auto* out = buffer.getWritePointer (c);
                for (int i = 0; i < block; ++i)
                    out[i] = (Sample) in[(size_t) c][(size_t) (start + i)];
            }
            p.processBlock (buffer, midi);
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
    });
}

void processorFloat (benchmark::State& state) { processor<float> (state, "processor float", false); }
void processorDouble (benchmark::State& state) { processor<double> (state, "processor double", false); }
void processorBefore (benchmark::State& state) { processor<float> (state, "processor float, Before on", true); }
} // namespace

BENCHMARK (bareEngine)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (processorFloat)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (processorDouble)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (processorBefore)->Unit (benchmark::kMillisecond)->MinTime (2.0);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const auto& s = secondsPerRun();
    // Without the bare engine, for instance when a filter left it out, there is nothing to divide
    // by and no ratios are printed. A ratio of 1.05 means the processor adds 5 % to the engine's
    // time.
    if (const auto peer = s.find ("engine"); peer != s.end())
        for (const auto& [name, time] : s)
            if (name != "engine")
            {
                std::printf ("%s / bare engine: %.3f\n", name.c_str(), time / peer->second);
                zel::bench::printRow (name + " / bare engine", zel::bench::format ("%.2f ms", time * 1e3),
                                      zel::bench::format ("bare engine %.2f ms", peer->second * 1e3), time / peer->second, "-");
            }
    return 0;
}
