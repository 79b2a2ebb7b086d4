// Time to scan one plug-in file out of process (the sandboxed scanner
// starting the scanner program, which loads the file) against JUCE's
// in-process VST3 scan of the same file, in one run. The ratio per file is
// printed at the end; the goal is at most 2.

#include "module/pluginhost/SandboxedScanner.h"

#include "BenchRow.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace
{
juce::File bundle (int which)
{
    if (which == 0)
        return juce::File (KEVA_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
    return juce::File (STAGELINK_TEST_PLUGINS_DIR).getChildFile ("StagelinkTestGain.vst3");
}

const char* nameOf (int which)
{
    return which == 0 ? "KEVA.vst3" : "StagelinkTestGain.vst3";
}

// Mean seconds per scan, by (file, way).
std::map<std::pair<std::string, std::string>, double>& means()
{
    static std::map<std::pair<std::string, std::string>, double> m;
    return m;
}

juce::VST3PluginFormat& format()
{
    static juce::VST3PluginFormat f;
    return f;
}

void record (benchmark::State& state, const char* way, double seconds)
{
    means()[{ nameOf ((int) state.range (0)), way }] = seconds / (double) state.iterations();
    state.SetLabel (nameOf ((int) state.range (0)));
}

void outOfProcess (benchmark::State& state)
{
    const auto file = bundle ((int) state.range (0)).getFullPathName();
    zel::SandboxedScanner scanner ((juce::File (STAGELINK_SCANNER)));
    double total = 0.0;
    for (auto _ : state)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        scanner.findPluginTypesFor (format(), found, file);
        total += (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        if (found.size() != 1)
            state.SkipWithError ("the scanner found no plug-in");
    }
    record (state, "out of process", total);
}

void inProcess (benchmark::State& state)
{
    const auto file = bundle ((int) state.range (0)).getFullPathName();
    double total = 0.0;
    for (auto _ : state)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        format().findAllTypesForFile (found, file);
        total += (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        if (found.size() != 1)
            state.SkipWithError ("no plug-in found");
    }
    record (state, "in process", total);
}

BENCHMARK (inProcess)->Arg (0)->Arg (1)->ArgName ("file")->Iterations (20)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (outOfProcess)->Arg (0)->Arg (1)->ArgName ("file")->Iterations (20)->UseRealTime()->Unit (benchmark::kMillisecond);

void printSummary()
{
    std::printf ("\nOut-of-process scan time / in-process findAllTypesForFile time (goal: at most 2):\n");
    for (int which = 0; which < 2; ++which)
    {
        const auto out = means().find ({ nameOf (which), "out of process" });
        const auto in = means().find ({ nameOf (which), "in process" });
        const auto measure = std::string ("scan of ") + nameOf (which) + ", out of process / in process";
        if (out != means().end() && in != means().end() && in->second > 0.0)
        {
            std::printf ("  %-24s %7.1f ms / %7.1f ms = %.2f\n", nameOf (which), out->second * 1000.0,
                         in->second * 1000.0, out->second / in->second);
            zel::bench::printRow (measure, zel::bench::format ("%.1f ms", out->second * 1000.0),
                                  zel::bench::format ("in process %.1f ms", in->second * 1000.0), out->second / in->second, "<= 2");
        }
        else
            zel::bench::printRow (measure, "-", "in process", "-", "<= 2");
    }
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
