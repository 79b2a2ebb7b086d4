// Time to scan one plug-in file out of process (the sandboxed scanner
// starting the scanner program, which loads the file) against JUCE's
// in-process VST3 scan of the same file, in one run. The ratio per file is
// printed at the end; the goal is at most 2.
//
// Each file is scanned twice over: with no X server answering (the display
// pointed at one that no server holds) and with the run's own X server
// (DISPLAY; with none set, the program runs itself under a private one). A JUCE
// plug-in's message thread connects to the display while it is loaded, and
// that connection costs both sides the same tens of milliseconds, so the
// scanner program's own start-up shows most plainly without a server.

#include "module/pluginhost/SandboxedScanner.h"
#include "tests/support/TestPlugins.h"

#include "BenchRow.h"
#include "PrivateDisplay.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>

namespace
{
juce::File bundle (int which)
{
    return which == 0 ? zel::test::kevaBundle() : zel::test::gainBundle();
}

const char* nameOf (int which)
{
    return which == 0 ? "KEVA.vst3" : "StagelinkTestGain.vst3";
}

const char* displayName (int display)
{
    return display == 0 ? "with no X server" : "with an X server";
}

// A display that no X server holds: the first number from 1000 up without
// a socket (servers take the lowest free numbers).
std::string unheldDisplay()
{
    for (int number = 1000;; ++number)
        if (! juce::File ("/tmp/.X11-unix/X" + juce::String (number)).exists())
            return ":" + std::to_string (number);
}

// Points DISPLAY where the case says for its length (the scanner program
// inherits it); false when the case needs the run's X server and there is none.
struct DisplayForCase
{
    explicit DisplayForCase (int display)
        : environment ("DISPLAY", display == 0 ? unheldDisplay().c_str() : nullptr)
    {
        const auto* current = std::getenv ("DISPLAY");
        usable = display == 0 || (current != nullptr && *current != 0);
    }

    zel::test::ScopedEnvironment environment;
    bool usable = false;
};

// Mean seconds per scan, by (file, display, way).
std::map<std::tuple<int, int, std::string>, double>& means()
{
    static std::map<std::tuple<int, int, std::string>, double> m;
    return m;
}

juce::VST3PluginFormat& format()
{
    static juce::VST3PluginFormat f;
    return f;
}

void record (benchmark::State& state, const char* way, double seconds)
{
    means()[{ (int) state.range (0), (int) state.range (1), way }] = seconds / (double) state.iterations();
    state.SetLabel (std::string (nameOf ((int) state.range (0))) + ", " + displayName ((int) state.range (1)));
}

void outOfProcess (benchmark::State& state)
{
    const DisplayForCase display ((int) state.range (1));
    if (! display.usable)
    {
        state.SkipWithError ("no DISPLAY: run under an X server (tests/harness/with-display.sh)");
        return;
    }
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
    const DisplayForCase display ((int) state.range (1));
    if (! display.usable)
    {
        state.SkipWithError ("no DISPLAY: run under an X server (tests/harness/with-display.sh)");
        return;
    }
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

void cases (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "file", "display" });
    for (int display = 0; display < 2; ++display)
        for (int which = 0; which < 2; ++which)
            b->Args ({ which, display });
    b->Iterations (20)->UseRealTime()->Unit (benchmark::kMillisecond);
}

BENCHMARK (inProcess)->Apply (cases);
BENCHMARK (outOfProcess)->Apply (cases);

void printSummary()
{
    std::printf ("\nOut-of-process scan time / in-process findAllTypesForFile time (goal: at most 2):\n");
    for (int display = 0; display < 2; ++display)
        for (int which = 0; which < 2; ++which)
        {
            const auto out = means().find ({ which, display, "out of process" });
            const auto in = means().find ({ which, display, "in process" });
            const auto measure = std::string ("scan of ") + nameOf (which) + " " + displayName (display)
                                 + ", out of process / in process";
            if (out != means().end() && in != means().end() && in->second > 0.0)
            {
                std::printf ("  %-24s %-17s %7.1f ms / %7.1f ms = %.2f\n", nameOf (which), displayName (display),
                             out->second * 1000.0, in->second * 1000.0, out->second / in->second);
                zel::bench::printRow (measure, zel::bench::format ("%.1f ms", out->second * 1000.0),
                                      zel::bench::format ("in process %.1f ms", in->second * 1000.0),
                                      out->second / in->second, "<= 2");
            }
            else
                zel::bench::printRow (measure, "-", "in process", "-", "<= 2");
        }
}
} // namespace

int main (int argc, char** argv)
{
    // The scans with an X server need the run's own: without a DISPLAY,
    // run again under a private one.
    if (! zel::bench::haveDisplayOrRunUnderOne (argc, argv))
        return 1;
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
