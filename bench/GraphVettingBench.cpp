// A graph naming 2,000 plug-ins the known list does not hold (each file
// vetted before it may load; no scanner program beside this program, so each
// scan fails at once, as for files that are gone), against the same graph
// whose 2,000 nodes name a built-in node that no longer exists (kept without
// any vetting), in the same run: read until every answer is in.
//   (a) time per graph, vetted / kept (printed without a bound: the peer
//       vets nothing, so the ratio is what vetting adds per node);
//   (b) threads of the process while the vetted graph is read, above those
//       before it (the vetting's own are at most its two workers, and
//       none once nothing waits).

#include "module/pluginhost/PluginFileVetting.h"
#include "module/pluginhost2/PluginGraph.h"
#include "module/pluginhost2/PluginGraphHost.h"
#include "tests/support/JuceMessageLoop.h"
#include "tests/support/ProcessThreads.h"

#include "BenchRow.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace
{
using zel::test::threadsOfThisProcess;
constexpr int nodes = 2000;

std::map<std::string, double> bestNs;
int peakExtraThreads = 0;


juce::XmlElement graphOf (bool unknownFiles)
{
    juce::XmlElement root ("FILTERGRAPH");
    for (int i = 0; i < nodes; ++i)
    {
        auto* f = root.createNewChildElement ("FILTER");
        f->setAttribute ("uid", i + 1);
        juce::PluginDescription d;
        d.name = "Node " + juce::String (i);
        d.pluginFormatName = unknownFiles ? "VST3" : "Internal";
        d.fileOrIdentifier = unknownFiles ? "/nonexistent/Bench" + juce::String (i) + ".vst3" : "Retired Node " + juce::String (i);
        d.uniqueId = i;
        f->addChildElement (d.createXml().release());
    }
    return root;
}

void read (benchmark::State& state, bool unknownFiles, const std::string& name)
{
    const auto root = graphOf (unknownFiles);
    zel::PluginGraphHost host;
    const int before = threadsOfThisProcess();
    double total = 0.0;
    for (auto _ : state)
    {
        zel::PluginGraph graph (host);
        graph.graph.setPlayConfigDetails (2, 2, 48000.0, 512);
        const auto t0 = std::chrono::steady_clock::now();
        graph.restoreFromXml (root);
        zel::test::runMessagesUntil ([&]
        {
            if (unknownFiles)
                peakExtraThreads = std::max (peakExtraThreads, threadsOfThisProcess() - before);
            return host.getVetting().getNumFilesWaiting() == 0;
        }, 60000);
        total += std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - t0).count();
        if (graph.getNumKeptFilters() != nodes)
            state.SkipWithError ("not every node was kept");
    }
    if (state.iterations() > 0)
        bestNs[name] = std::min (bestNs.count (name) != 0 ? bestNs[name] : 1e30, total / (double) state.iterations());
}

void KeptWithoutVetting (benchmark::State& state) { read (state, false, "kept"); }
void Vetted (benchmark::State& state) { read (state, true, "vetted"); }

BENCHMARK (KeptWithoutVetting)->Repetitions (3)->Unit (benchmark::kMillisecond);
BENCHMARK (Vetted)->Repetitions (3)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    using zel::bench::format;
    if (bestNs.count ("kept") != 0 && bestNs.count ("vetted") != 0)
    {
        std::printf ("2000 unknown plug-ins: vetted / kept without vetting %.2f (%.1f ms against %.1f ms per graph)\n",
                     bestNs["vetted"] / bestNs["kept"], bestNs["vetted"] / 1e6, bestNs["kept"] / 1e6);
        std::printf ("threads above those before while vetting: %d (the vetting's workers: at most %d)\n", peakExtraThreads,
                     zel::PluginFileVetting::defaultMaxWorkers);
        // The peer does no vetting at all, so the ratio has no goal; the
        // threads it may start have one.
        zel::bench::printRow ("2000 unknown plug-ins read and vetted", format ("%.1f ms", bestNs["vetted"] / 1e6),
                              format ("kept without vetting %.1f ms", bestNs["kept"] / 1e6), bestNs["vetted"] / bestNs["kept"], "-");
        zel::bench::printRow ("threads the vetting adds", format ("%d threads", peakExtraThreads), "-", "-",
                              format ("<= %d", zel::PluginFileVetting::defaultMaxWorkers));
    }
    else
    {
        zel::bench::printRow ("2000 unknown plug-ins read and vetted", "-", "kept without vetting", "-", "-");
        zel::bench::printRow ("threads the vetting adds", "-", "-", "-", format ("<= %d", zel::PluginFileVetting::defaultMaxWorkers));
    }
    std::fflush (stdout);
    benchmark::Shutdown();
    return 0;
}
