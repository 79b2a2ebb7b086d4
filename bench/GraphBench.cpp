// The parallel graph against juce::AudioProcessorGraph (JUCE 7.0.5), in the
// same run: 480-frame blocks at 48 kHz through
//   (a) 16 parallel chains of 4 nodes with fixed work between input and output,
//   (b) one serial chain of 32 such nodes,
//   (c) 4 to 1024 nodes without work in chains of 4 (the graph's own cost per
//       node, and how it grows with the node count: each size and the next
//       rendered in turns),
// and the time from an edit (addConnection / removeConnection) to the new
// topology being rendered, for graphs of 16 to 256 nodes. The table rows
// (bench/BenchRow.h) come last.

#include "module/core/ProcessorDefaults.h"
#include "module/core/RealtimeThreadPool.h"
#include "module/graph/AudioProcessorGraphMT.h"

#include "BenchRow.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <string>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 480;
// Work per node and block; GRAPH_BENCH_WORK_US picks another value (the
// benchmarks are meant for 20 to 50 us).
double workMicroseconds = 30.0;

// The best of all runs of a benchmark (repetitions, and the runs Google
// Benchmark makes to size them): on a shared machine the slower runs measure
// the other load, not the code.
// Runs of fewer than four iterations only stand in until a longer run comes.
std::map<std::string, double> secondsPerIteration;
std::map<std::string, double> audioSideSeconds;
std::map<std::string, std::int64_t> iterationsBehind;

void keepBest (std::map<std::string, double>& results, const std::string& name, double seconds, std::int64_t iterations)
{
    const auto key = name + (&results == &audioSideSeconds ? "#audio" : "");
    const auto found = results.find (name);
    const auto shortBefore = iterationsBehind[key] < 4;
    if (found == results.end() || (iterations >= 4 && (shortBefore || seconds < found->second)))
    {
        results[name] = seconds;
        iterationsBehind[key] = iterations;
    }
}

// Iterations of a dependent multiply-add per sample that take about
// workMicroseconds for one 480-sample channel on this machine.
int workIterations = 1;

float doWork (float* samples, int n, int iterations) noexcept
{
    float acc = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        float x = samples[i];
        for (int k = 0; k < iterations; ++k)
            x = x * 0.999f + 0.0001f;
        samples[i] = x;
        acc += x;
    }
    return acc;
}

class WorkNode : public zel::ProcessorDefaults<>
{
public:
    explicit WorkNode (bool work)
        : ProcessorDefaults (BusesProperties().withInput ("In", juce::AudioChannelSet::mono(), true)
                                              .withOutput ("Out", juce::AudioChannelSet::mono(), true)),
          doesWork (work) {}

    const juce::String getName() const override { return "Work"; }
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer&) override
    {
        if (doesWork)
            benchmark::DoNotOptimize (doWork (audio.getWritePointer (0), audio.getNumSamples(), workIterations));
        else
            audio.applyGain (0.999f);
    }
    using AudioProcessor::processBlock;

private:
    bool doesWork;
};

// Sizes the work through the very call the graphs make, so that inlining or
// vectorisation cannot make the calibration differ from the rendering.
void calibrateWork()
{
    WorkNode node (true);
    juce::AudioBuffer<float> buffer (1, blockSize);
    juce::MidiBuffer midi;
    workIterations = 16;
    for (int round = 0; round < 8; ++round)
    {
        buffer.clear();
        const auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < 50; ++r)
            node.processBlock (buffer, midi);
        const auto us = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count() / 50.0;
        if (std::abs (us - workMicroseconds) < 0.1 * workMicroseconds)
            return;
        workIterations = std::max (1, (int) std::lround (workIterations * workMicroseconds / std::max (0.01, us)));
    }
}

// The empty-node case at growing sizes, in chains of 4 nodes.
constexpr int emptySizes[] = { 4, 16, 64, 256, 1024 };

std::string emptyName (int nodes)
{
    return "c_empty_" + std::to_string (nodes);
}

// `chains` parallel chains of `length` nodes from input channel 0 to output
// channel 0. The last node of every chain is returned for edits.
template <typename Graph>
struct Layout
{
    using NodeID = typename Graph::NodeID;

    Layout (int chains, int length, bool work)
    {
        using IO = typename Graph::AudioGraphIOProcessor;
        graph.setPlayConfigDetails (2, 2, sampleRate, blockSize);
        const auto none = Graph::UpdateKind::async;
        input = graph.addNode (std::make_unique<IO> (IO::audioInputNode), {}, none)->nodeID;
        output = graph.addNode (std::make_unique<IO> (IO::audioOutputNode), {}, none)->nodeID;
        for (int c = 0; c < chains; ++c)
        {
            auto previous = input;
            for (int k = 0; k < length; ++k)
            {
                const auto id = graph.addNode (std::make_unique<WorkNode> (work), {}, none)->nodeID;
                graph.addConnection ({ { previous, 0 }, { id, 0 } }, none);
                previous = id;
            }
            graph.addConnection ({ { previous, 0 }, { output, 0 } }, none);
            lastNodes.push_back (previous);
        }
        graph.prepareToPlay (sampleRate, blockSize);
        buffer.clear();
        render();
    }

    void render()
    {
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (0, i, 0.25f);
        midi.clear();
        graph.processBlock (buffer, midi);
    }

    Graph graph;
    NodeID input, output;
    std::vector<NodeID> lastNodes;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::MidiBuffer midi;
};

// Both graphs render in turns (bench/BenchRow.h), so that whatever else the
// machine does weighs on both alike; their median blocks count.
void renderPair (benchmark::State& state, const std::string& name, int chains, int length, bool work)
{
    Layout<zel::AudioProcessorGraphMT> ours (chains, length, work);
    Layout<juce::AudioProcessorGraph> peer (chains, length, work);
    for (int i = 0; i < 5; ++i)
    {
        ours.render();
        peer.render();
    }

    zel::bench::Turns turns;
    for (auto _ : state)
        turns.take ([&] { ours.render(); }, [&] { peer.render(); });
    const auto iterations = (std::int64_t) turns.count();
    const auto oursSeconds = turns.oursMedian();
    const auto peerSeconds = turns.peerMedian();
    state.counters["ours_us"] = oursSeconds * 1e6;
    state.counters["juce_us"] = peerSeconds * 1e6;
    state.counters["juce/ours"] = oursSeconds > 0.0 ? peerSeconds / oursSeconds : 0.0;
    if (iterations >= 4)
    {
        secondsPerIteration[name + "/zel"] = oursSeconds;
        secondsPerIteration[name + "/juce"] = peerSeconds;
    }
}

// How time grows from one size of the empty-node case to the next: both
// sizes of each graph rendered in turns, so that a change in what the machine
// gives the process between two benchmarks (their times alone swing by half
// from run to run here) does not read as growth.
struct Growth
{
    double ours = 0.0, peer = 0.0;
};
std::map<std::string, Growth> growthOf;

std::string growthName (int from, int to)
{
    return "c_growth_" + std::to_string (from) + "_" + std::to_string (to);
}

void growthPair (benchmark::State& state, int from, int to)
{
    Layout<zel::AudioProcessorGraphMT> oursSmall (from / 4, 4, false), oursLarge (to / 4, 4, false);
    Layout<juce::AudioProcessorGraph> peerSmall (from / 4, 4, false), peerLarge (to / 4, 4, false);
    for (int i = 0; i < 5; ++i)
    {
        oursSmall.render();
        oursLarge.render();
        peerSmall.render();
        peerLarge.render();
    }

    zel::bench::Turns ours, peer;
    for (auto _ : state)
    {
        ours.take ([&] { oursLarge.render(); }, [&] { oursSmall.render(); });
        peer.take ([&] { peerLarge.render(); }, [&] { peerSmall.render(); });
    }
    if (ours.count() < 4)
        return;
    Growth g;
    g.ours = ours.oursMedian() / std::max (1e-12, ours.peerMedian());
    g.peer = peer.oursMedian() / std::max (1e-12, peer.peerMedian());
    state.counters["ours"] = g.ours;
    state.counters["juce"] = g.peer;
    growthOf[growthName (from, to)] = g;
}

template <typename Graph>
void editBench (benchmark::State& state, const std::string& name, int nodes, int chainLength = 4)
{
    Layout<Graph> layout (nodes / chainLength, chainLength, false);
    const typename Graph::Connection edit { { layout.lastNodes.front(), 0 }, { layout.output, 1 } };

    double total = 0.0, audioSide = 0.0;
    std::int64_t iterations = 0;
    bool connected = false;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        if (connected)
            layout.graph.removeConnection (edit);
        else
            layout.graph.addConnection (edit);
        connected = ! connected;
        const auto edited = std::chrono::steady_clock::now();
        layout.render();
        const auto end = std::chrono::steady_clock::now();
        total += std::chrono::duration<double> (end - start).count();
        audioSide += std::chrono::duration<double> (end - edited).count();
        ++iterations;

        // The new topology is what the block rendered.
        const bool reachesSecondOutput = layout.buffer.getSample (1, blockSize - 1) != 0.0f;
        if (reachesSecondOutput != connected)
            state.SkipWithError ("the block did not render the edited topology");
    }
    keepBest (secondsPerIteration, name, total / (double) std::max<std::int64_t> (1, iterations), iterations);
    keepBest (audioSideSeconds, name, audioSide / (double) std::max<std::int64_t> (1, iterations), iterations);
}

void registerAll()
{
    const auto add = [] (const std::string& name, auto fn) {
        benchmark::RegisterBenchmark (name.c_str(), fn)->Unit (benchmark::kMicrosecond)->MinTime (0.5);
    };

    struct Case { const char* name; int chains, length; bool work; };
    for (const auto& c : { Case { "a_16x4_work", 16, 4, true }, Case { "b_1x32_work", 1, 32, true } })
    {
        const std::string name = c.name;
        add (name, [=] (benchmark::State& s) { renderPair (s, name, c.chains, c.length, c.work); });
    }
    for (int nodes : emptySizes)
    {
        const auto name = emptyName (nodes);
        add (name, [=] (benchmark::State& s) { renderPair (s, name, nodes / 4, 4, false); });
    }

    for (std::size_t i = 1; i < std::size (emptySizes); ++i)
    {
        const auto from = emptySizes[i - 1], to = emptySizes[i];
        add (growthName (from, to), [=] (benchmark::State& s) { growthPair (s, from, to); });
    }

    for (int nodes : { 16, 64, 128, 256 })
    {
        const std::string ours = "edit_" + std::to_string (nodes) + "/zel";
        const std::string juce7 = "edit_" + std::to_string (nodes) + "/juce";
        benchmark::RegisterBenchmark (ours.c_str(), [=] (benchmark::State& s) { editBench<zel::AudioProcessorGraphMT> (s, ours, nodes); })
            ->Unit (benchmark::kMillisecond)->MinTime (0.3);
        auto* peer = benchmark::RegisterBenchmark (juce7.c_str(), [=] (benchmark::State& s) { editBench<juce::AudioProcessorGraph> (s, juce7, nodes); })
            ->Unit (benchmark::kMillisecond);
        if (nodes >= 128)
            peer->Iterations (4);
        else
            peer->MinTime (0.3);
    }
}

void registerSerialEdit()
{
    benchmark::RegisterBenchmark ("edit_256_serial/zel", [] (benchmark::State& s) { editBench<zel::AudioProcessorGraphMT> (s, "edit_256_serial/zel", 256, 256); })
        ->Unit (benchmark::kMillisecond)->MinTime (0.3);
    benchmark::RegisterBenchmark ("edit_256_serial/juce", [] (benchmark::State& s) { editBench<juce::AudioProcessorGraph> (s, "edit_256_serial/juce", 256, 256); })
        ->Unit (benchmark::kMillisecond)->Iterations (4);
}

void printSummary()
{
    using zel::bench::format;
    using zel::bench::printRow;

    const auto workers = zel::RealtimeThreadPool::getInstance()->getNumWorkers();
    const auto threads = workers + 1;
    const auto ideal = 16.0 / std::ceil (16.0 / threads);
    const auto us = [] (const std::string& key) { return secondsPerIteration[key] * 1e6; };
    const auto ratio = [] (const std::string& name) {
        const auto ours = secondsPerIteration[name + "/zel"];
        return ours > 0.0 ? secondsPerIteration[name + "/juce"] / ours : 0.0;
    };
    // A case the run left out (--benchmark_filter) shows as not measured.
    const auto measured = [] (const std::string& key) {
        const auto found = secondsPerIteration.find (key);
        return found != secondsPerIteration.end() && found->second > 0.0;
    };
    const auto renderRow = [&] (const std::string& measure, const std::string& name, const std::string& goal) {
        if (! measured (name + "/zel") || ! measured (name + "/juce"))
            return printRow (measure, "-", "JUCE", "-", goal);
        printRow (measure, format ("%.2f us", us (name + "/zel")), format ("JUCE %.2f us", us (name + "/juce")), ratio (name), goal);
    };

    // What one node cost inside a serial render (JUCE's run of case (a)).
    const auto nodeUs = secondsPerIteration["a_16x4_work/juce"] / 64.0 * 1e6;
    std::printf ("\nnode work: %.1f us per node and block in JUCE's serial render (%d iterations), pool workers: %d\n",
                 nodeUs, workIterations, workers);
    std::printf ("(a) 16 chains x 4 nodes:  JUCE / ours = %.2f  (ideal %.2f, goal >= %.2f)\n", ratio ("a_16x4_work"), ideal, 0.7 * ideal);
    std::printf ("(b) 1 chain x 32 nodes:   JUCE / ours = %.2f  (goal >= %.2f)\n", ratio ("b_1x32_work"), 1.0 / 1.15);
    std::printf ("(c) empty nodes, median block (us):  nodes   ours      JUCE   JUCE/ours   growth ours / JUCE\n");
    for (std::size_t i = 0; i < std::size (emptySizes); ++i)
    {
        const auto name = emptyName (emptySizes[i]);
        std::printf ("                                     %5d  %8.2f  %8.2f   %5.2f", emptySizes[i], us (name + "/zel"), us (name + "/juce"), ratio (name));
        if (i > 0)
        {
            const auto& g = growthOf[growthName (emptySizes[i - 1], emptySizes[i])];
            std::printf ("       %5.2f / %5.2f", g.ours, g.peer);
        }
        std::printf ("\n");
    }
    std::printf ("edit to rendered block (ms):  nodes   ours (audio side)   JUCE\n");
    for (int nodes : { 16, 64, 128, 256 })
    {
        const auto key = "edit_" + std::to_string (nodes);
        std::printf ("                              %5d   %7.3f (%.3f)     %8.3f\n", nodes,
                     secondsPerIteration[key + "/zel"] * 1e3, audioSideSeconds[key + "/zel"] * 1e3,
                     secondsPerIteration[key + "/juce"] * 1e3);
    }
    std::printf ("  one serial chain of 256:     %7.3f (%.3f)     %8.3f\n\n",
                 secondsPerIteration["edit_256_serial/zel"] * 1e3, audioSideSeconds["edit_256_serial/zel"] * 1e3,
                 secondsPerIteration["edit_256_serial/juce"] * 1e3);

    renderRow ("(a) 16 chains x 4 working nodes, JUCE / ours", "a_16x4_work", format (">= %.2f", 0.7 * ideal));
    renderRow ("(b) 1 chain x 32 working nodes, JUCE / ours", "b_1x32_work", format (">= %.2f", 1.0 / 1.15));
    for (int nodes : emptySizes)
        renderRow (format ("(c) %d empty nodes, JUCE / ours", nodes), emptyName (nodes), nodes >= 64 ? ">= 1" : "-");
    for (std::size_t i = 1; i < std::size (emptySizes); ++i)
    {
        const auto measure = format ("(c) empty nodes, time at %d / time at %d", emptySizes[i], emptySizes[i - 1]);
        const auto goal = emptySizes[i] == 1024 ? "<= 4.4" : "-";
        const auto found = growthOf.find (growthName (emptySizes[i - 1], emptySizes[i]));
        if (found == growthOf.end())
        {
            printRow (measure, "-", "JUCE", "-", goal);
            continue;
        }
        printRow (measure, format ("%.2fx", found->second.ours), format ("JUCE %.2fx", found->second.peer), found->second.ours, goal);
    }
    for (int nodes : { 16, 64, 128, 256 })
    {
        const auto key = "edit_" + std::to_string (nodes);
        const auto ours = secondsPerIteration[key + "/zel"];
        if (! measured (key + "/zel") || ! measured (key + "/juce"))
        {
            printRow (format ("edit to rendered block, %d nodes, JUCE / ours", nodes), "-", "JUCE", "-", "-");
            continue;
        }
        printRow (format ("edit to rendered block, %d nodes, JUCE / ours", nodes), format ("%.3f ms", ours * 1e3),
                  format ("JUCE %.3f ms", secondsPerIteration[key + "/juce"] * 1e3),
                  ours > 0.0 ? secondsPerIteration[key + "/juce"] / ours : 0.0, "-");
    }
    // Linear growth: 16 times the nodes may take at most 16 times as long.
    const auto editGrowth = secondsPerIteration["edit_256/zel"] / std::max (1e-12, secondsPerIteration["edit_16/zel"]);
    if (measured ("edit_256/zel") && measured ("edit_16/zel") && measured ("edit_256/juce") && measured ("edit_16/juce"))
        printRow ("edit to rendered block, time at 256 / time at 16 nodes", format ("%.2fx", editGrowth),
                  format ("JUCE %.2fx", secondsPerIteration["edit_256/juce"] / std::max (1e-12, secondsPerIteration["edit_16/juce"])),
                  editGrowth, "<= 16");
    else
        printRow ("edit to rendered block, time at 256 / time at 16 nodes", "-", "JUCE", "-", "<= 16");
    const auto serial = secondsPerIteration["edit_256_serial/zel"];
    if (measured ("edit_256_serial/zel") && measured ("edit_256_serial/juce"))
        printRow ("edit to rendered block, one chain of 256, JUCE / ours", format ("%.3f ms", serial * 1e3),
                  format ("JUCE %.3f ms", secondsPerIteration["edit_256_serial/juce"] * 1e3),
                  secondsPerIteration["edit_256_serial/juce"] / serial, "-");
    else
        printRow ("edit to rendered block, one chain of 256, JUCE / ours", "-", "JUCE", "-", "-");
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    if (const char* work = std::getenv ("GRAPH_BENCH_WORK_US"))
        workMicroseconds = std::clamp (std::atof (work), 1.0, 1000.0);
    zel::RealtimeThreadPool::getInstance()->initialize (0);
    calibrateWork();
    registerAll();
    registerSerialEdit();
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    printSummary();
    benchmark::Shutdown();
    zel::RealtimeThreadPool::deleteInstance();
    return 0;
}
