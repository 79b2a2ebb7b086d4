// How long file mode makes a user wait: 10 minutes of mono speech at 48 kHz
// loaded (decoded and measured), processed (rendered and measured again) and
// exported as 24-bit WAV, as a multiple of real time; and, as the peer on the
// same file in the same run, ffmpeg decoding it through its loudnorm filter
// into a WAV file (a child process).

#include "keva/processor/FileJobs.h"
#include "tests/support/RealTimeSpeed.h"
#include "tests/support/SpeechLikeSignal.h"

#include <juce_events/juce_events.h>

#include "BenchRow.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace
{
constexpr double rate = 48000.0;
// 600 s at 48 kHz is 28,800,000 mono frames, about 57.6 MB as the 16-bit WAV written below.
constexpr double materialSeconds = 600.0;

// The name is fixed at the first call, so the material and both outputs share one folder, which
// main deletes at the end. The time in milliseconds keeps it apart from folders of earlier runs.
juce::File workFolder()
{
    static const auto folder = [] {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("keva-file-render-bench-" + juce::String (juce::Time::currentTimeMillis()));
        f.createDirectory();
        return f;
    }();
    return folder;
}

// Made once, on first use, so both benchmarks read the same file and writing it falls outside
// their timing.
const juce::File& material()
{
    static const auto file = [] {
        auto f = workFolder().getChildFile ("speech 10 min.wav");
        const auto samples = kevatest::makeSpeechLike (rate, 1, materialSeconds, 42, 0.6);
        juce::AudioBuffer<float> buffer (1, (int) samples.size());
        for (size_t i = 0; i < samples.size(); ++i)
            buffer.setSample (0, (int) i, (float) samples[i]);
        // The writer owns the stream and completes the WAV header when it is destroyed. That
        // happens as the lambda returns, so the file is whole before anyone opens it.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (f), rate, 1, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        return f;
    }();
    return file;
}

template <typename Work>
void measure (benchmark::State& state, const std::string& name, Work&& work)
{
    kevatest::measureRealTime (state, name, materialSeconds, work);
}

void fileModeBench (benchmark::State& state)
{
    const auto& file = material();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto target = workFolder().getChildFile ("speech 10 min (KEVA).wav");
    // Seconds summed over the passes: 0 load, 1 process, 2 analysis, 3 export. A step that fails
    // returns before its time is added.
    double stages[4] {};
    std::unique_ptr<juce::AudioBuffer<float>> last;
    const auto clock = [] { return std::chrono::steady_clock::now(); };
    const auto since = [] (auto start) { return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(); };
    measure (state, "file mode", [&] {
        auto t = clock();
        auto plan = keva::checkFileForLoading (formats, file);
        if (! plan.accepted())
            return false;
        keva::FileJobSignals signals;
        auto loaded = keva::runLoadJob (std::move (plan), file.getFileName(), -16.0, -1.0, signals);
        if (loaded.recording == nullptr)
            return false;
        stages[0] += since (t);
        t = clock();
        auto processed = keva::runProcessJob (*loaded.recording, rate, EngineSettings {}, signals);
        if (processed.processed == nullptr)
            return false;
        stages[1] += since (t);
        t = clock();
        const bool ok = keva::runExportJob (*processed.processed, rate, target, 0, 1, signals).writtenPath.isNotEmpty();
        stages[3] += since (t);
        // Moved out only after the export has read it. The buffer outlives the pass so that the
        // analysis can be timed on it below.
        last = std::move (processed.processed);
        return ok;
    });
    // The measurement the load and process jobs each make, once more on its own.
    if (last != nullptr)
    {
        const auto t = clock();
        benchmark::DoNotOptimize (analyseRecording (last->getArrayOfReadPointers(), 1, last->getNumSamples(), rate));
        // Timed once but scaled by the number of runs, since all four stages are divided by it
        // below: 0.4 s over 2 runs is stored as 0.8 and reported as 0.4. The lower limit of 1
        // keeps that division away from zero.
        stages[2] = since (t) * (double) std::max<juce::int64> (1, state.iterations());
    }
    // Seconds per run of each step (the analysis is timed again on its own, outside the total).
    const auto runs = (double) std::max<juce::int64> (1, state.iterations());
    state.counters["load_s"] = stages[0] / runs;
    state.counters["process_s"] = stages[1] / runs;
    state.counters["analysis_s"] = stages[2] / runs;
    state.counters["export_s"] = stages[3] / runs;
}

void loudnormBench (benchmark::State& state)
{
    const auto& file = material();
    const auto out = workFolder().getChildFile ("speech 10 min (loudnorm).wav");
    // The -y lets the second iteration overwrite the first one's output instead of stopping at a
    // question. Paths are quoted because the file names hold spaces. The rate is forced back to 48
    // kHz because loudnorm may upsample, and 24-bit PCM matches what file mode exports.
    const auto command = "ffmpeg -hide_banner -nostats -loglevel error -y -i " + file.getFullPathName().quoted()
                         + " -af loudnorm=I=-16:TP=-1 -ar 48000 -c:a pcm_s24le " + out.getFullPathName().quoted()
                         + " >/dev/null 2>&1";
    measure (state, "ffmpeg loudnorm", [&] { return std::system (command.toRawUTF8()) == 0; });
}

BENCHMARK (fileModeBench)->Iterations (2)->UseRealTime()->Unit (benchmark::kSecond);
BENCHMARK (loudnormBench)->Iterations (2)->UseRealTime()->Unit (benchmark::kSecond);

// Both table rows are printed in any case, with dashes where a benchmark was filtered out or has
// no recorded speed. The goal of 100 means that the 600 s must pass through all three steps in 6
// s.
void printSummary()
{
    const auto& s = kevatest::realTimeSpeeds();
    const auto mode = s.find ("file mode");
    const auto peer = s.find ("ffmpeg loudnorm");
    std::printf ("\nFile mode, %.0f s of mono speech at 48 kHz: load, process, export 24-bit WAV:\n", materialSeconds);
    if (mode != s.end())
        std::printf ("  file mode / real time: %.1f (goal >= 100)\n", mode->second);
    if (mode != s.end() && peer != s.end())
        std::printf ("  file mode / ffmpeg loudnorm (decode, filter, encode WAV): %.2f\n", mode->second / peer->second);

    using zel::bench::format;
    if (mode != s.end())
        zel::bench::printRow ("file mode, speed as a multiple of real time", format ("%.1fx real time", mode->second),
                              "real time", mode->second, ">= 100");
    else
        zel::bench::printRow ("file mode, speed as a multiple of real time", "-", "real time", "-", ">= 100");
    if (mode != s.end() && peer != s.end())
        zel::bench::printRow ("file mode / ffmpeg loudnorm (decode, filter, encode WAV)", format ("%.1fx real time", mode->second),
                              format ("ffmpeg %.1fx real time", peer->second), mode->second / peer->second, "-");
    else
        zel::bench::printRow ("file mode / ffmpeg loudnorm (decode, filter, encode WAV)", "-", "ffmpeg loudnorm", "-", "-");
}
} // namespace

int main (int argc, char** argv)
{
    // Stands first in main so that JUCE is up before any benchmark uses it and is shut down after
    // the last JUCE object here is gone.
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    // Removes the material and both rendered files, so it has to come after the benchmarks that
    // read and write them.
    workFolder().deleteRecursively();
    return 0;
}
