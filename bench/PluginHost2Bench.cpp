// The graph host's graph against juce::AudioProcessorGraph (JUCE 7.0.5) in
// the same run, 480-frame blocks at 48 kHz:
//   (a) 16 parallel chains of 2 KEVA instances (32 channels): the speed-up of
//       the graph host's graph over JUCE's, as a fraction of the ideal; goal
//       at least 0.7. Each chain is one job (a chain is the unit the graph
//       renders on one thread), so with T threads (workers + the audio
//       thread) the best any schedule can reach is 16 / ceil (16 / T): 8 with
//       T = 14, where 16 equal jobs take two rounds. That is the ideal, as in
//       the worker pool's own bench; the older min (16, T) is printed beside
//       it;
//   (b) an empty graph (a new document: audio input wired to audio output)
//       through the filter's runtime callback, against JUCE's graph with the
//       same two wires called directly; goal at most 1.15.

#include "module/core/RealtimeThreadPool.h"
#include "module/devices/MidiClient.h"
#include "module/pluginhost2/PluginGraph.h"
#include "module/pluginhost2/PluginGraphHost.h"
#include "module/pluginhost2/PluginHost2RuntimeAudioCallback.h"
#include "tests/support/JuceMessageLoop.h"

#include "BenchRow.h"
#include "PrivateDisplay.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace
{
// Each of the four benchmarks builds its graph, lets the message loop run, processes 50 untimed
// blocks and then times every block with its own clock readings. The mean time per block goes into
// bestNs under a short name, where the lowest one survives. main starts JUCE and the worker pool
// before the benchmarks run, and afterwards divides the stored times pairwise into the two table
// rows. The two chain benchmarks share wireChains and run, so both graphs get the same wiring and
// the same input.
constexpr double rate = 48000.0;
constexpr int block = 480;
constexpr int chains = 16;

// Lowest mean time per block in nanoseconds. The keys are "juce" and "mt" for the chains,
// "juce-empty" and "filter-empty" for the empty graphs; main looks them up by these names.
std::map<std::string, double> bestNs;

void keep (const std::string& name, double ns)
{
    // Looked up with find because bestNs[name] would insert a 0 for a new name, and no real time
    // could then be lower.
    auto found = bestNs.find (name);
    if (found == bestNs.end() || ns < found->second)
        bestNs[name] = ns;
}

// Scans the bundle and creates a fresh instance on each call. Returns null if no plug-in is found
// or it cannot be created; the error text is dropped, so callers see only the null.
std::unique_ptr<juce::AudioPluginInstance> loadKeva()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    // Goes from the binary up to the bundle, which is three levels in the VST3 layout:
    // Name.vst3/Contents/<architecture>/<binary> gives Name.vst3.
    const auto bundle = juce::File (KEVA_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
    format.findAllTypesForFile (found, bundle.getFullPathName());
    juce::String error;
    return found.isEmpty() ? nullptr : format.createInstanceFromDescription (*found[0], rate, block, error);
}

// Wires in -> (KEVA -> KEVA) x chains -> out on any graph with the JUCE editing interface.
template <typename Graph, typename NodeId>
bool wireChains (Graph& graph, NodeId in, NodeId out)
{
    for (int c = 0; c < chains; ++c)
    {
        // On failure the chains wired so far stay in the graph, so a caller must give up on that
        // graph, as both do here.
        auto first = loadKeva(), second = loadKeva();
        if (first == nullptr || second == nullptr)
            return false;
        auto a = graph.addNode (std::move (first));
        auto b = graph.addNode (std::move (second));
        for (int ch = 0; ch < 2; ++ch)
        {
            // Each chain has its own stereo pair of the graph's channels: chain 3 reads inputs 6
            // and 7 and writes outputs 6 and 7. The last chain uses 30 and 31, so the graph needs
            // 2 * chains channels each way.
            graph.addConnection ({ { in, 2 * c + ch }, { a->nodeID, ch } });
            graph.addConnection ({ { a->nodeID, ch }, { b->nodeID, ch } });
            graph.addConnection ({ { b->nodeID, ch }, { out, 2 * c + ch } });
        }
    }
    return true;
}

template <typename Graph>
void run (benchmark::State& state, Graph& graph, int channels, const std::string& name)
{
    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;
    // The fixed seed gives every graph the same noise, with samples between -0.05 and 0.05.
    juce::Random random (1);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < block; ++i)
            buffer.setSample (c, i, 0.1f * (random.nextFloat() - 0.5f));
    // Warm-up blocks, so that first-use costs do not enter the mean.
    for (int i = 0; i < 50; ++i)
        graph.processBlock (buffer, midi);
    double total = 0.0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        // Processing is in place and the buffer is not refilled, so each block's output is the
        // next block's input.
        graph.processBlock (buffer, midi);
        total += std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - t0).count();
    }
    // Google Benchmark also calls the function with very few iterations while it looks for a
    // suitable count; a mean over fewer than 4 blocks is too noisy to compete for the minimum.
    if (state.iterations() >= 4)
        keep (name, total / (double) state.iterations());
}

void KevaChainsJuceGraph (benchmark::State& state)
{
    juce::AudioProcessorGraph graph;
    // Comes before the I/O nodes are added, since they take their channel counts from the graph
    // and the wires need all 32 channels to exist.
    graph.setPlayConfigDetails (2 * chains, 2 * chains, rate, block);
    using IO = juce::AudioProcessorGraph::AudioGraphIOProcessor;
    auto in = graph.addNode (std::make_unique<IO> (IO::audioInputNode));
    auto out = graph.addNode (std::make_unique<IO> (IO::audioOutputNode));
    if (! wireChains (graph, in->nodeID, out->nodeID))
    {
        state.SkipWithError ("KEVA did not load");
        return;
    }
    graph.prepareToPlay (rate, block);
    // The timed loop does not run the message loop, so anything posted during set-up has to be
    // delivered here.
    zel::test::runMessagesFor (50);
    run (state, graph, 2 * chains, "juce");
    graph.releaseResources();
}

void KevaChainsGraphHost (benchmark::State& state)
{
    // Declared before the document that refers to it, so it is destroyed after it.
    zel::PluginGraphHost host;
    zel::PluginGraph document (host);
    auto& graph = document.graph;
    graph.setPlayConfigDetails (2 * chains, 2 * chains, rate, block);
    // The document's nodes are waited for on the message loop; the wiring below indexes into them.
    zel::test::runMessagesUntil ([&] { return graph.getNodes().size() == 4; }, 2000);
    zel::test::runMessagesFor (20);
    // Removes the wires the document came with, so that only the chains are measured, as in the
    // JUCE graph.
    for (const auto& c : graph.getConnections())
        graph.removeConnection (c);
    // Node 0 is used as the audio input and node 2 as the audio output, so this depends on the
    // order in which the document creates its nodes.
    if (! wireChains (graph, graph.getNodes()[0]->nodeID, graph.getNodes()[2]->nodeID))
    {
        state.SkipWithError ("KEVA did not load");
        return;
    }
    graph.prepareToPlay (rate, block);
    zel::test::runMessagesFor (50);
    run (state, graph, 2 * chains, "mt");
    graph.releaseResources();
}

// A device that only answers what the runtime callback asks at its start.
struct StubDevice : juce::AudioIODevice
{
    StubDevice() : juce::AudioIODevice ("stub", "stub") {}
    juce::StringArray getOutputChannelNames() override { return { "L", "R" }; }
    juce::StringArray getInputChannelNames() override { return { "L", "R" }; }
    juce::Array<double> getAvailableSampleRates() override { return { rate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { block }; }
    int getDefaultBufferSize() override { return block; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    // Never calls the callback: the benchmark itself calls it for each block.
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return block; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 32; }
    // A bit mask: 3 sets bits 0 and 1, so both channels are active. The input mask below is the
    // same.
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 3; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }
};

void EmptyJuceGraph (benchmark::State& state)
{
    juce::AudioProcessorGraph graph;
    graph.setPlayConfigDetails (2, 2, rate, block);
    using IO = juce::AudioProcessorGraph::AudioGraphIOProcessor;
    auto in = graph.addNode (std::make_unique<IO> (IO::audioInputNode));
    auto out = graph.addNode (std::make_unique<IO> (IO::audioOutputNode));
    for (int ch = 0; ch < 2; ++ch)
        graph.addConnection ({ { in->nodeID, ch }, { out->nodeID, ch } });
    graph.prepareToPlay (rate, block);
    zel::test::runMessagesFor (50);
    run (state, graph, 2, "juce-empty");
    graph.releaseResources();
}

void EmptyFilterGraph (benchmark::State& state)
{
    zel::PluginGraphHost host;
    zel::PluginGraph document (host);
    // Waits for the two default wires; without them there would be no audio path from input to
    // output to time.
    zel::test::runMessagesUntil ([&] { return document.graph.getConnections().size() == 2; }, 2000);
    juce::AudioDeviceManager manager;
    zel::MidiClient midi (zel::MidiClient::defaultCapacity);
    zel::PluginHost2RuntimeAudioCallback callback (document.graph, manager, midi);
    StubDevice device;
    // Hands the callback the stub's rate and block size, and has to come before the first block.
    callback.audioDeviceAboutToStart (&device);
    zel::test::runMessagesFor (50);

    // Input and output are separate buffers here, so every block reads the same noise, unlike in
    // run.
    juce::AudioBuffer<float> in (2, block), out (2, block);
    juce::Random random (1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block; ++i)
            in.setSample (c, i, 0.1f * (random.nextFloat() - 0.5f));
    const juce::AudioIODeviceCallbackContext context {};
    for (int i = 0; i < 50; ++i)
        callback.audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2, block, context);
    double total = 0.0;
    for (auto _ : state)
    {
        // Timed call by call as in run, so the cost of reading the clock is the same on both sides
        // of the ratio.
        const auto t0 = std::chrono::steady_clock::now();
        callback.audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2, block, context);
        total += std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - t0).count();
    }
    if (state.iterations() >= 4)
        keep ("filter-empty", total / (double) state.iterations());
    // Ends what audioDeviceAboutToStart began, while the device and the graph still exist.
    callback.audioDeviceStopped();
}

// Each repetition calls the function anew and so builds a new graph; keep then holds the best mean
// of them all.
BENCHMARK (KevaChainsJuceGraph)->Repetitions (3);
BENCHMARK (KevaChainsGraphHost)->Repetitions (3);
BENCHMARK (EmptyJuceGraph)->Repetitions (3);
BENCHMARK (EmptyFilterGraph)->Repetitions (3);
} // namespace

int main (int argc, char** argv)
{
    // Hosted plug-ins open the display: with none set, X would be asked for
    // ":0", whatever server happens to sit there.
    if (! zel::bench::haveDisplayOrRunUnderOne (argc, argv))
        return 1;
    // Lives until main returns, so the message loop is there for all benchmarks and JUCE outlasts
    // the pool, which is deleted at the end.
    juce::ScopedJuceInitialiser_GUI juce;
    auto* pool = zel::RealtimeThreadPool::getInstance();
    pool->initialize (0);
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // An entry is missing if its benchmark was filtered out or KEVA did not load; the row then
    // shows dashes but still appears.
    if (bestNs.count ("juce") != 0 && bestNs.count ("mt") != 0)
    {
        const int threads = pool->getNumWorkers() + 1;
        // The inner integer division rounds up to the number of rounds. With 14 threads, (16 + 13)
        // / 14 is 2, so the ideal is 8; with 6 threads it is 21 / 6 = 3 rounds and an ideal of
        // 5.33.
        const double ideal = (double) chains / (double) ((chains + threads - 1) / threads);
        const double threadBound = std::min ((double) chains, (double) threads);
        // JUCE's time over ours, so higher is better: 800 us against 125 us is 6.4, which is 0.8
        // of an ideal of 8.
        const double speedUp = bestNs["juce"] / bestNs["mt"];
        std::printf ("16 x 2 KEVA: JUCE graph / graph host %.2f, ideal %.2f (16 chains on %d threads): fraction of ideal %.2f "
                     "(goal at least 0.7); against min (16, threads) = %.0f: %.2f\n",
                     speedUp, ideal, threads, speedUp / ideal, threadBound, speedUp / threadBound);
        zel::bench::printRow ("16 chains x 2 KEVA, speed-up over JUCE's graph as a fraction of the ideal",
                              zel::bench::format ("%.2fx faster (graph host %.1f us)", speedUp, bestNs["mt"] / 1000.0),
                              zel::bench::format ("ideal %.2fx on %d threads", ideal, threads), speedUp / ideal, ">= 0.7");
    }
    else
        zel::bench::printRow ("16 chains x 2 KEVA, speed-up over JUCE's graph as a fraction of the ideal", "-", "ideal", "-", ">= 0.7");
    if (bestNs.count ("juce-empty") != 0 && bestNs.count ("filter-empty") != 0)
    {
        // This ratio is the other way round, ours over JUCE's, so lower is better: 1.1 us against
        // 1.0 us gives 1.1, within the goal.
        std::printf ("empty graph: filter callback / JUCE graph %.3f (%.2f us against %.2f us per block; goal at most 1.15)\n",
                     bestNs["filter-empty"] / bestNs["juce-empty"], bestNs["filter-empty"] / 1000.0, bestNs["juce-empty"] / 1000.0);
        zel::bench::printRow ("empty graph, filter callback / JUCE graph", zel::bench::format ("%.2f us", bestNs["filter-empty"] / 1000.0),
                              zel::bench::format ("JUCE graph %.2f us", bestNs["juce-empty"] / 1000.0),
                              bestNs["filter-empty"] / bestNs["juce-empty"], "<= 1.15");
    }
    else
        zel::bench::printRow ("empty graph, filter callback / JUCE graph", "-", "JUCE graph", "-", "<= 1.15");
    std::fflush (stdout);
    benchmark::Shutdown();
    // The graphs were locals of the benchmark functions and are gone by now, so none is left to
    // use the workers.
    zel::RealtimeThreadPool::deleteInstance();
    return 0;
}
