/*
 * Renders blocks through the graph and checks the samples against formulas worked out from the
 * test signal, against JUCE's own graph, or against the same graph rendered on a pool worker,
 * where no work is fanned out. The thread that runs a test also plays the message thread:
 * preparing or editing there builds the new render sequence, and the next processed block takes it
 * up. Some tests give the audio side to a std::thread instead; a prepare made there has to wait
 * until the test runs the message loop. The thread pool is one instance shared by the tests.
 */
#include "module/core/Log.h"
#include "module/core/RealtimeThreadPool.h"
#include "module/graph/AudioProcessorGraphMT.h"
#include "tests/support/JuceMessageLoop.h"
#include "tests/module/graph/GraphTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <future>
#include <mutex>
#include <thread>

namespace zel
{
namespace
{
    using Graph = AudioProcessorGraphMT;
    using NodeID = Graph::NodeID;
    using test::BuiltGraph;
    using test::testSignal;
    using Signal = std::vector<std::vector<float>>;
    constexpr int midi = Graph::midiChannelIndex;
    constexpr int blockSize = 64;

    // Runs f on one of the pool's workers and waits for it (bounded).
    void runOnWorker (const std::function<void()>& f)
    {
        auto* pool = RealtimeThreadPool::getInstance();
        if (! pool->isRunning())
            pool->initialize (0);
        struct Job
        {
            // The job is reached through a bare pointer because the pool takes a plain function
            // and a void pointer, so a lambda with captures will not fit. A failed assertion
            // leaves only this helper; the calling test goes on with whatever result it has.
            const std::function<void()>* f;
            std::promise<void> done;
        } job { &f, {} };
        auto finished = job.done.get_future();
        ASSERT_TRUE (pool->tryPost ([] (void* p) { auto* j = static_cast<Job*> (p); (*j->f)(); j->done.set_value(); }, &job));
        ASSERT_EQ (finished.wait_for (std::chrono::seconds (60)), std::future_status::ready);
    }

    // Before the first sample there is silence, so a path delayed by 64 can be written as in (ch,
    // i - 64), which is 0 up to sample 63.
    float in (int ch, int i) { return i < 0 ? 0.0f : testSignal (ch, i); }

    void expectClose (const Signal& actual, const Signal& expected, float tolerance, const char* what)
    {
        ASSERT_EQ (actual.size(), expected.size());
        for (size_t ch = 0; ch < actual.size(); ++ch)
        {
            ASSERT_EQ (actual[ch].size(), expected[ch].size());
            // The tolerance is absolute up to a magnitude of 1 and relative above it: with 1e-6,
            // an expected 4.0 may be off by 4e-6.
            for (size_t i = 0; i < actual[ch].size(); ++i)
                ASSERT_NEAR (actual[ch][i], expected[ch][i], tolerance * std::max (1.0f, std::abs (expected[ch][i])))
                    << what << ": channel " << ch << " sample " << i;
        }
    }

    bool isSilent (const juce::AudioBuffer<float>& b)
    {
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            if (b.findMinMax (ch, 0, b.getNumSamples()) != juce::Range<float>())
                return false;
        return true;
    }

    // The input is a ramp from 1 to 64 on both channels, with no zero in it, so a silent result
    // must come from the graph. The graph works in place: the returned buffer is the one it was
    // given, and a MIDI buffer passed in holds the graph's MIDI output afterwards.
    juce::AudioBuffer<float> oneBlock (Graph& graph, juce::MidiBuffer* midiBuffer = nullptr)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, 1.0f + (float) i);
        juce::MidiBuffer local;
        graph.processBlock (buffer, midiBuffer != nullptr ? *midiBuffer : local);
        return buffer;
    }

    // Output channel k = (k + 1) * input 0.
    class ChannelScaler : public test::TestProcessor
    {
    public:
        explicit ChannelScaler (int outs) : TestProcessor (1, outs, "Scaler") {}

    protected:
        void render (juce::AudioBuffer<float>& audio, juce::MidiBuffer&) override
        {
            // Channel 0 is the source and already has its factor of 1, so the loop stops before it
            // and leaves it intact for the other copies. Channel 257 becomes 258 times the input.
            for (int k = audio.getNumChannels() - 1; k > 0; --k)
                audio.copyFrom (k, 0, audio.getReadPointer (0), audio.getNumSamples(), (float) (k + 1));
        }
    };

    // Collects log lines while it lives. The writer gets no context argument, so the lines sit in
    // function statics shared by each instance, and only one capture can be active at a time; the
    // constructor drops what an earlier one left behind.
    struct LogCapture
    {
        LogCapture() { logging::setWriter (&LogCapture::write); lines().clear(); }
        ~LogCapture() { logging::setWriter (nullptr); }
        static void write (int, const char* line)
        {
            const std::lock_guard<std::mutex> lock (mutex());
            lines().push_back (line);
        }
        static std::vector<std::string>& lines() { static std::vector<std::string> l; return l; }
        static std::mutex& mutex() { static std::mutex m; return m; }
        int count (const std::string& text)
        {
            const std::lock_guard<std::mutex> lock (mutex());
            return (int) std::count_if (lines().begin(), lines().end(), [&] (const auto& l) { return l.find (text) != std::string::npos; });
        }
    };
} // namespace

//==============================================================================
// Random graphs of gain, delay and mixing nodes: rendered in parallel, rendered
// serially (on a worker, which never fans out) and through JUCE's own graph,
// the three agree; the parallel and serial results sample for sample.
class RandomGraphs : public testing::TestWithParam<unsigned> {};

TEST_P (RandomGraphs, ParallelSerialAndJuceRenderTheSame)
{
    const test::ScopedAlwaysParallel parallelPath;
    const auto recipe = test::makeRandomGraph (GetParam());
    BuiltGraph<Graph> parallel (false), serial (false);
    BuiltGraph<juce::AudioProcessorGraph> peer (false);
    parallel.build (recipe);
    serial.build (recipe);
    peer.build (recipe);
    parallel.graph.prepareToPlay (48000, blockSize);
    serial.graph.prepareToPlay (48000, blockSize);
    peer.graph.prepareToPlay (48000, blockSize);

    ASSERT_EQ (parallel.graph.getLatencySamples(), peer.graph.getLatencySamples());

    // 40 blocks are 2560 samples. A recipe has at most 14 nodes with at most 51 samples of delay
    // each, 714 in a row, so delayed signal has long arrived at the output.
    constexpr int blocks = 40;
    const auto ours = test::renderBlocks (parallel.graph, blocks, blockSize);
    const auto theirs = test::renderBlocks (peer.graph, blocks, blockSize);
    Signal serialOut;
    runOnWorker ([&] { serialOut = test::renderBlocks (serial.graph, blocks, blockSize); });

    // Compared exactly, because floats summed in another order can differ in their last bits, and
    // the order must not depend on the threads.
    EXPECT_EQ (ours, serialOut) << "parallel and serial rendering differ";
    expectClose (ours, theirs, 1.0e-6f, "against juce::AudioProcessorGraph");
}

// The upper end of the range is excluded, giving seeds 1 to 24. A seed yields the same recipe on
// each run with one standard library, so a failing one can be run again.
INSTANTIATE_TEST_SUITE_P (Seeds, RandomGraphs, testing::Range (1u, 25u));

// Nodes note the threads that ran them, and take long enough (200 us) for
// sleeping workers to wake and take their share.
class ThreadNotingGain : public test::GainProcessor
{
public:
    ThreadNotingGain() : GainProcessor (2, 2, 0.5f) {}
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override
    {
        if (RealtimeThreadPool::getInstance()->isWorkerThread())
            ++onWorkers;
        // The counter is in milliseconds, so 0.2 is the 200 us. The node spins instead of
        // sleeping, which keeps its thread occupied as real work would.
        const auto until = juce::Time::getMillisecondCounterHiRes() + 0.2;
        while (juce::Time::getMillisecondCounterHiRes() < until) {}
        GainProcessor::processBlock (audio, midi);
    }
    static inline std::atomic<int> onWorkers { 0 };
};

TEST (GraphRendering, EveryChainRunsOncePerBlockOnThePool)
{
    const test::ScopedAlwaysParallel parallelPath;
    ThreadNotingGain::onWorkers = 0;
    BuiltGraph<Graph> g;
    std::vector<test::TestProcessor*> probes;
    for (int i = 0; i < 8; ++i)
    {
        auto p = std::make_unique<ThreadNotingGain>();
        probes.push_back (p.get());
        const auto id = g.add (std::move (p));
        g.connect (g.input, 0, id, 0);
        // The eight nodes add up on output channel 0, each with a gain of 0.5, which makes the
        // factor 4 checked at the end.
        g.connect (id, 0, g.output, 0);
    }
    g.graph.prepareToPlay (48000, blockSize);
    ASSERT_TRUE (RealtimeThreadPool::getInstance()->isRunning());

    const auto out = test::renderBlocks (g.graph, 20, blockSize);
    // 20 blocks must give 20 calls: fewer means a chain was skipped, more that two threads took
    // the same one.
    for (auto* p : probes)
        EXPECT_EQ (p->processCount.load(), 20);
    EXPECT_GT (ThreadNotingGain::onWorkers.load(), 0) << "no chain ever ran on a worker";
    EXPECT_NEAR (out[0][100], 4.0f * testSignal (0, 100), 1e-5f);
}

// A node of 40 channels has more than a buffer's view keeps inside itself
// (its table is allocated once and re-pointed in place), beside a stereo
// node. Both graphs render the same samples.
TEST (GraphRendering, WideAndNarrowNodesRenderAsJuceDoes)
{
    const auto build = [] (auto& g) {
        const auto wide = g.add (std::make_unique<test::GainProcessor> (40, 40, 0.5f));
        const auto narrow = g.add (std::make_unique<test::GainProcessor> (2, 2, 0.25f));
        g.connect (g.input, 0, wide, 0);
        // Input 1 runs through channel 37 of the wide node and then the narrow one, giving 0.5 *
        // 0.25 = 0.125, while input 0 passes the wide node alone and keeps 0.5.
        g.connect (g.input, 1, wide, 37);
        g.connect (wide, 37, narrow, 0);
        g.connect (narrow, 0, g.output, 0);
        g.connect (wide, 0, g.output, 1);
        g.graph.prepareToPlay (48000, blockSize);
    };
    BuiltGraph<Graph> ours;
    BuiltGraph<juce::AudioProcessorGraph> peer;
    build (ours);
    build (peer);

    const auto out = test::renderBlocks (ours.graph, 4, blockSize);
    EXPECT_EQ (out, test::renderBlocks (peer.graph, 4, blockSize));
    for (int i = 0; i < 4 * blockSize; ++i)
    {
        ASSERT_FLOAT_EQ (out[0][(size_t) i], 0.125f * in (1, i)) << i;
        ASSERT_FLOAT_EQ (out[1][(size_t) i], 0.5f * in (0, i)) << i;
    }
}

//==============================================================================
// X (latency 64) and Y (latency 0) both read the input and feed the output,
// and the input also goes straight to the output: everything arrives 64 late.
TEST (GraphRendering, ParallelPathsAreAlignedToTheGraphLatency)
{
    BuiltGraph<Graph> g;
    const auto x = g.add (std::make_unique<test::DelayProcessor> (2, 64));
    const auto y = g.add (std::make_unique<test::GainProcessor> (2, 2, 0.5f));
    g.connect (g.input, 0, x, 0);
    g.connect (x, 0, g.output, 0);
    g.connect (g.input, 1, y, 0);
    g.connect (y, 0, g.output, 1);
    g.connect (g.input, 0, g.output, 1);
    g.graph.prepareToPlay (48000, blockSize);
    EXPECT_EQ (g.graph.getLatencySamples(), 64);

    const auto out = test::renderBlocks (g.graph, 6, blockSize);
    for (int i = 0; i < 6 * blockSize; ++i)
    {
        ASSERT_NEAR (out[0][(size_t) i], in (0, i - 64), 1e-6f) << i;
        // Two signals meet here, y's output and the direct input, and both have to be held back by
        // 64. At i = 70 the sum is 0.5 * in (1, 6) + in (0, 6).
        ASSERT_NEAR (out[1][(size_t) i], 0.5f * in (1, i - 64) + in (0, i - 64), 1e-6f) << i;
    }
}

// A mixer fed by chains of latency 10 and 30 and by the graph input: the
// first is delayed by 20, the second not at all, the graph input by 30. The
// identifiers of the first two nodes range up to the top of the 32-bit
// space, where they must still not be taken for the graph input or output
// stage when their delay lines are keyed.
class MergingChains : public testing::TestWithParam<std::array<juce::uint32, 3>> {};

TEST_P (MergingChains, AreAlignedToTheLatestInput)
{
    const auto ids = GetParam();
    BuiltGraph<Graph> g;
    // Added to the graph directly, because the helper's add gives no say in the identifier. The
    // fixture has already taken 1 to 4 for its input and output nodes.
    const auto p = g.graph.addNode (std::make_unique<test::DelayProcessor> (2, 10), NodeID (ids[0]))->nodeID;
    const auto q = g.graph.addNode (std::make_unique<test::DelayProcessor> (2, 30), NodeID (ids[1]))->nodeID;
    const auto m = g.graph.addNode (std::make_unique<test::MixProcessor>(), NodeID (ids[2]))->nodeID;
    g.connect (g.input, 0, p, 0);
    g.connect (g.input, 0, q, 0);
    g.connect (p, 0, m, 0);
    g.connect (q, 0, m, 1);
    // This shares the mixer's channel 0 with p, so two sources with different delays are summed at
    // one input: p's needs 20 more samples, this one 30.
    g.connect (g.input, 1, m, 0);
    g.connect (m, 0, g.output, 0);
    g.connect (m, 1, g.output, 1);
    g.graph.prepareToPlay (48000, blockSize);
    EXPECT_EQ (g.graph.getLatencySamples(), 30);
    EXPECT_GT (g.graph.getDelayLineMemory(), 0u);

    const auto out = test::renderBlocks (g.graph, 4, blockSize);
    for (int i = 0; i < 4 * blockSize; ++i)
    {
        const auto a = in (0, i - 30) + in (1, i - 30);
        const auto b = in (0, i - 30);
        ASSERT_NEAR (out[0][(size_t) i], a + b, 1e-5f) << i;
        ASSERT_NEAR (out[1][(size_t) i], a - b, 1e-5f) << i;
    }
}

INSTANTIATE_TEST_SUITE_P (Ids, MergingChains, testing::Values (
    std::array<juce::uint32, 3> { 10, 11, 12 },
    std::array<juce::uint32, 3> { 0xfffffffeu, 0xffffffffu, 12 }));

// Outputs 1 and 257 of one node are two different sources and must stay so.
TEST (GraphRendering, OutputChannelsThatAgreeInTheirLowBitsKeepTheirOwnRoutes)
{
    BuiltGraph<Graph> g;
    // Channel 257 is 256 + 1, so its low eight bits equal those of channel 1. If routes were told
    // apart by those bits alone, both outputs would carry the same signal instead of 2 and 258
    // times the input.
    const auto s = g.add (std::make_unique<ChannelScaler> (258));
    g.connect (g.input, 0, s, 0);
    ASSERT_TRUE (g.connect (s, 1, g.output, 0));
    ASSERT_TRUE (g.connect (s, 257, g.output, 1));
    g.graph.prepareToPlay (48000, blockSize);

    const auto out = test::renderBlocks (g.graph, 2, blockSize);
    for (int i = 0; i < 2 * blockSize; ++i)
    {
        ASSERT_NEAR (out[0][(size_t) i], 2.0f * in (0, i), 1e-4f) << i;
        ASSERT_NEAR (out[1][(size_t) i], 258.0f * in (0, i), 1e-3f) << i;
    }
}

TEST (GraphRendering, ObsOutputNodeIsFedOutsideTheChainsAndFeedsNothing)
{
    BuiltGraph<Graph> g;
    const auto a = g.add (std::make_unique<test::GainProcessor> (2, 2, 2.0f));
    auto probe = std::make_unique<test::ObsOutputProbe> (2);
    // The node reports a latency of 100, which must not count towards the graph's, as it would
    // delay the audible paths for a branch that feeds nothing back.
    probe->setLatencySamples (100);
    auto* sink = probe.get();
    const auto s = g.add (std::move (probe));
    g.connect (g.input, 0, a, 0);
    g.connect (a, 0, s, 0);
    g.connect (g.input, 1, s, 1);
    g.connect (s, 0, g.output, 0);
    g.connect (a, 0, g.output, 1);
    g.graph.prepareToPlay (48000, blockSize);
    EXPECT_EQ (g.graph.getLatencySamples(), 0);

    const auto out = test::renderBlocks (g.graph, 1, blockSize);
    ASSERT_EQ (sink->received.size(), 2u);
    for (int i = 0; i < blockSize; ++i)
    {
        ASSERT_NEAR (sink->received[0][(size_t) i], 2.0f * in (0, i), 1e-6f);
        ASSERT_NEAR (sink->received[1][(size_t) i], in (1, i), 1e-6f);
        ASSERT_EQ (out[0][(size_t) i], 0.0f) << "a sink's outgoing connections carry nothing";
        ASSERT_NEAR (out[1][(size_t) i], 2.0f * in (0, i), 1e-6f);
    }
}

TEST (GraphRendering, GraphWithoutChainsPassesInputStraightThroughAndDropsMidi)
{
    BuiltGraph<Graph> g;
    // Input 1 goes to output 0 and output 1 gets nothing, so leftovers of the input in the shared
    // buffer would show up: channel 1 must come back cleared.
    g.connect (g.input, 1, g.output, 0);
    g.connect (g.midiInput, midi, g.midiOutput, midi);
    g.graph.prepareToPlay (48000, blockSize);

    juce::MidiBuffer m;
    m.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 3);
    const auto out = oneBlock (g.graph, &m);
    // Even a direct connection from MIDI input to MIDI output delivers nothing without a chain,
    // and the caller's own event must not stay in the buffer either.
    EXPECT_TRUE (m.isEmpty());
    for (int i = 0; i < blockSize; ++i)
    {
        ASSERT_EQ (out.getSample (0, i), 1.0f + (float) i);
        ASSERT_EQ (out.getSample (1, i), 0.0f);
    }
}

TEST (GraphRendering, MidiFlowsThroughChainsToTheMidiOutput)
{
    BuiltGraph<Graph> g;
    const auto a = g.add (std::make_unique<test::MidiTagProcessor> (61));
    const auto b = g.add (std::make_unique<test::MidiTagProcessor> (62));
    const auto c = g.add (std::make_unique<test::MidiTagProcessor> (63));
    g.connect (g.midiInput, midi, a, midi);
    g.connect (a, midi, b, midi);
    // a feeds both b and c, but c leads nowhere. Its note 63 must therefore be missing from the
    // output, and must not leak into the events that b receives.
    g.connect (a, midi, c, midi);
    g.connect (b, midi, g.midiOutput, midi);
    g.graph.prepareToPlay (48000, blockSize);

    juce::MidiBuffer m;
    m.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 5);
    oneBlock (g.graph, &m);
    std::vector<int> notes;
    for (const auto e : m)
        notes.push_back (e.getMessage().getNoteNumber());
    std::sort (notes.begin(), notes.end());
    EXPECT_EQ (notes, (std::vector<int> { 60, 61, 62 }));
}

//==============================================================================
TEST (GraphPreparation, UnpreparedOrReleasedGraphRendersSilence)
{
    BuiltGraph<Graph> g;
    const auto a = g.add (std::make_unique<test::GainProcessor> (2, 2, 1.0f));
    g.connect (g.input, 0, a, 0);
    g.connect (a, 0, g.output, 0);
    juce::MidiBuffer m;
    m.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);

    // The input ramp and the note would pass through if the graph left the buffers untouched, so
    // both have to be cleared actively.
    EXPECT_TRUE (isSilent (oneBlock (g.graph, &m)));
    EXPECT_TRUE (m.isEmpty());

    g.graph.prepareToPlay (48000, blockSize);
    EXPECT_FALSE (isSilent (oneBlock (g.graph)));

    g.graph.releaseResources();
    EXPECT_TRUE (isSilent (oneBlock (g.graph)));
}

struct TimingCase
{
    double sampleRate;
    int blockSize;
};

class InvalidTiming : public testing::TestWithParam<TimingCase> {};

TEST_P (InvalidTiming, PreparesNothingSaysSoAndRendersSilence)
{
    const auto c = GetParam();
    LogCapture log;
    BuiltGraph<Graph> g;
    auto p = std::make_unique<test::GainProcessor> (2, 2, 1.0f);
    auto* probe = p.get();
    const auto a = g.add (std::move (p));
    g.connect (g.input, 0, a, 0);
    g.connect (a, 0, g.output, 0);

    g.graph.prepareToPlay (c.sampleRate, c.blockSize);
    EXPECT_EQ (log.count ("[AudioProcessorGraphMT::prepareToPlay] invalid audio timing"), 1);
    EXPECT_EQ (probe->prepareCount.load(), 0);
    EXPECT_TRUE (isSilent (oneBlock (g.graph)));

    // A valid prepare afterwards works as usual.
    g.graph.prepareToPlay (48000, blockSize);
    EXPECT_EQ (probe->prepareCount.load(), 1);
    EXPECT_FALSE (isSilent (oneBlock (g.graph)));
}

// NaN fails each ordering comparison, so a check such as rate <= 0 would let it through, and
// infinity is above 0 as well; both need a test for finite values. The last case pairs a good rate
// with an empty block.
INSTANTIATE_TEST_SUITE_P (Cases, InvalidTiming, testing::Values (
    TimingCase { std::numeric_limits<double>::quiet_NaN(), 512 },
    TimingCase { std::numeric_limits<double>::infinity(), 512 },
    TimingCase { 0.0, 512 },
    TimingCase { -48000.0, 512 },
    TimingCase { 48000.0, 0 }));

// prepareToPlay from the audio side: until the message thread has built the
// sequence for the new settings, blocks come out silent, never rendered with
// a sequence built for the old settings.
TEST (GraphPreparation, NewSettingsRenderSilenceUntilTheirSequenceArrives)
{
    BuiltGraph<Graph> g;
    const auto a = g.add (std::make_unique<test::GainProcessor> (2, 2, 1.0f));
    g.connect (g.input, 0, a, 0);
    g.connect (a, 0, g.output, 0);
    g.graph.prepareToPlay (48000, blockSize);
    ASSERT_FALSE (isSilent (oneBlock (g.graph)));

    bool silentBeforeRebuild = false;
    // While this thread waits in join, it cannot run messages, so the rebuild cannot slip in
    // before the block and the result does not depend on timing. Joining also makes the plain bool
    // readable here.
    std::thread audio ([&] {
        g.graph.prepareToPlay (44100, blockSize);
        silentBeforeRebuild = isSilent (oneBlock (g.graph));
    });
    audio.join();
    EXPECT_TRUE (silentBeforeRebuild);

    bool rendered = false;
    ASSERT_TRUE (test::runMessagesUntil ([&] {
        std::thread t ([&] { rendered = ! isSilent (oneBlock (g.graph)); });
        t.join();
        return rendered;
    }, 5000));
}

// Offline rendering waits for its sequence, but gives up when none can come.
TEST (GraphPreparation, NonRealtimeRenderingWaitsOnlyABoundedTime)
{
    BuiltGraph<Graph> g;
    const auto a = g.add (std::make_unique<test::GainProcessor> (2, 2, 1.0f));
    g.connect (g.input, 0, a, 0);
    g.connect (a, 0, g.output, 0);
    g.graph.setNonRealtime (true);

    bool releasedSilent = false;
    // Nothing has been prepared yet, so no sequence is on its way. There is no timeout around
    // join: a block that waited without end would hang the test here.
    std::thread released ([&] { releasedSilent = isSilent (oneBlock (g.graph)); });
    released.join();
    EXPECT_TRUE (releasedSilent);

    // Prepared from a non-message thread while the message thread does not
    // run: the rebuild never happens, and the block still returns.
    bool pendingSilent = false;
    std::thread pending ([&] {
        g.graph.prepareToPlay (48000, blockSize);
        pendingSilent = isSilent (oneBlock (g.graph));
    });
    pending.join();
    EXPECT_TRUE (pendingSilent);

    // Once the message thread runs, offline blocks wait for the sequence.
    ASSERT_TRUE (test::runMessagesPostedSoFar (5000));
    bool rendered = false;
    std::thread later ([&] { rendered = ! isSilent (oneBlock (g.graph)); });
    later.join();
    EXPECT_TRUE (rendered);
}

//==============================================================================
TEST (GraphHandOver, ChangedNodeLatencyTriggersARebuildThatCompensatesIt)
{
    BuiltGraph<Graph> g;
    auto d = std::make_unique<test::DelayProcessor> (2, 0);
    auto* delay = d.get();
    const auto x = g.add (std::move (d));
    const auto y = g.add (std::make_unique<test::GainProcessor> (2, 2, 1.0f));
    g.connect (g.input, 0, x, 0);
    g.connect (x, 0, g.output, 0);
    g.connect (g.input, 0, y, 0);
    g.connect (y, 0, g.output, 1);
    g.graph.prepareToPlay (48000, blockSize);
    EXPECT_EQ (g.graph.getLatencySamples(), 0);

    delay->setDelay (16);
    oneBlock (g.graph);
    EXPECT_EQ (g.graph.getLatencySamples(), 0) << "the block that sees the change still uses the old sequence";
    ASSERT_TRUE (test::runMessagesUntil ([&] { return g.graph.getLatencySamples() == 16; }, 5000));

    const auto out = test::renderBlocks (g.graph, 3, blockSize);
    // The first block is left out to give the new 16-sample compensation on y's path time to fill;
    // 64 samples are more than enough.
    for (int i = blockSize; i < 3 * blockSize; ++i)
        ASSERT_NEAR (out[0][(size_t) i], out[1][(size_t) i], 1e-6f) << "both paths aligned, sample " << i;
}

// Among a hundred parallel nodes, the one whose latency changes is seen in
// the very block that renders it: with no later block, the rebuild still comes.
TEST (GraphHandOver, ChangedLatencyOfAnyOfManyNodesIsSeenInTheNextBlock)
{
    BuiltGraph<Graph> g;
    for (int i = 0; i < 99; ++i)
    {
        const auto id = g.add (std::make_unique<test::GainProcessor> (2, 2, 1.0f));
        g.connect (g.input, 0, id, 0);
        g.connect (id, 0, g.output, 0);
    }
    auto d = std::make_unique<test::DelayProcessor> (2, 0);
    auto* delay = d.get();
    const auto last = g.add (std::move (d));
    g.connect (g.input, 0, last, 0);
    g.connect (last, 0, g.output, 1);
    g.graph.prepareToPlay (48000, blockSize);
    ASSERT_EQ (g.graph.getLatencySamples(), 0);

    delay->setDelay (16);
    // Just one block is rendered, so a check that looked at a few nodes per block in turn could
    // miss the delay node, which was added last.
    oneBlock (g.graph);
    ASSERT_TRUE (test::runMessagesUntil ([&] { return g.graph.getLatencySamples() == 16; }, 5000));
}

// The message thread is held inside a rebuild (a node's prepareToPlay) until
// the audio thread has rendered further blocks: the audio thread never waits
// for the edit, and every block is rendered entirely by the old or entirely
// by the new topology.
TEST (GraphHandOver, EditingNeverBlocksTheAudioThreadAndSwitchesOnABlockBoundary)
{
    BuiltGraph<Graph> g;
    const auto a = g.add (std::make_unique<test::GainProcessor> (2, 2, 1.0f));
    g.connect (g.input, 0, a, 0);
    g.connect (a, 0, g.output, 0);
    g.graph.prepareToPlay (48000, blockSize);

    // Of the test's own variables only these two are shared while the audio thread runs, so they
    // are atomic; the vectors belong to that thread until it is joined.
    std::atomic<int> blocks { 0 };
    std::atomic<bool> stop { false };
    std::vector<float> firstSamples;
    std::vector<bool> blockConsistent;
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer m;
        while (! stop.load())
        {
            // The buffer is processed in place, so the input is written afresh each time. It is a
            // constant 1, which makes a block constant under either topology: 1.0 before the edit,
            // 2.0 after it, when a's output and the direct input add up.
            buffer.clear();
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (0, i, 1.0f);
            g.graph.processBlock (buffer, m);
            const auto first = buffer.getSample (0, 0);
            bool same = true;
            for (int i = 1; i < blockSize; ++i)
                same = same && buffer.getSample (0, i) == first;
            firstSamples.push_back (first);
            blockConsistent.push_back (same);
            blocks.fetch_add (1);
        }
    });

    bool audioKeptRunning = false;
    // Called from the new node's prepareToPlay, so it holds the message thread in the middle of a
    // rebuild. If that blocked the audio thread, the block count would stand still; the deadline
    // of 10 s then ends the wait and leaves the flag false.
    auto hook = [&] {
        const auto start = blocks.load();
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 10000;
        while (blocks.load() < start + 20 && juce::Time::getMillisecondCounterHiRes() < deadline)
            std::this_thread::yield();
        audioKeptRunning = blocks.load() >= start + 20;
    };
    // Adding the node prepares it inside the rebuild; the wiring below is
    // then switched in one step.
    const auto none = Graph::UpdateKind::none;
    const auto h = g.add (std::make_unique<test::HookProcessor> (2, hook));
    // With the kind none, an edit changes the model without starting a rebuild, and the last call,
    // which uses the default kind, brings in the lot. Were each step rebuilt by itself, the audio
    // thread could render a block after this removal with nothing on output 0, giving a 0.0 that
    // the check below refuses.
    g.graph.removeConnection ({ { a, 0 }, { g.output, 0 } }, none);
    g.graph.addConnection ({ { a, 0 }, { h, 0 } }, none);
    g.graph.addConnection ({ { h, 0 }, { g.output, 1 } }, none);
    g.graph.addConnection ({ { g.input, 0 }, { g.output, 0 } }, none);
    g.graph.addConnection ({ { a, 0 }, { g.output, 0 } });

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 10000;
    const auto after = blocks.load();
    while (blocks.load() < after + 20 && juce::Time::getMillisecondCounterHiRes() < deadline)
        std::this_thread::yield();
    // Stopped and joined before the first assertion, since one that returned early would destroy a
    // thread object still running and end the process.
    stop = true;
    audio.join();

    EXPECT_TRUE (audioKeptRunning);
    ASSERT_FALSE (firstSamples.empty());
    for (size_t b = 0; b < firstSamples.size(); ++b)
    {
        ASSERT_TRUE (blockConsistent[b]) << "block " << b << " mixes two topologies";
        ASSERT_TRUE (firstSamples[b] == 1.0f || firstSamples[b] == 2.0f) << "block " << b << ": " << firstSamples[b];
    }
    EXPECT_EQ (firstSamples.front(), 1.0f);
    EXPECT_EQ (firstSamples.back(), 2.0f);
}

TEST (GraphHandOver, RemovedNodeLivesUntilNoSequenceUsesIt)
{
    bool deleted = false;
    struct Probe : test::GainProcessor
    {
        explicit Probe (bool& f) : GainProcessor (2, 2, 1.0f), flag (f) {}
        ~Probe() override { flag = true; }
        bool& flag;
    };

    BuiltGraph<Graph> g;
    const auto a = g.add (std::make_unique<Probe> (deleted));
    g.connect (g.input, 0, a, 0);
    g.connect (a, 0, g.output, 0);
    g.graph.prepareToPlay (48000, blockSize);
    oneBlock (g.graph);

    // The returned pointer is dropped at once, so it does not keep the node alive; what still
    // holds it is the render sequence.
    g.graph.removeNode (a);
    EXPECT_FALSE (deleted) << "the audio thread's sequence still renders it";
    // This block moves on to the sequence without the node. The old one is only handed over for
    // disposal, as freeing memory has no place on the audio thread.
    oneBlock (g.graph);
    EXPECT_FALSE (deleted) << "the retired sequence is freed on the message thread";
    EXPECT_TRUE (test::runMessagesUntil ([&] { return deleted; }, 3000));
}

//==============================================================================
// A feedback loop between chains cannot be one job batch; it renders on the
// audio thread, stage by stage, with the same result as on a worker.
TEST (GraphRendering, CyclicGraphRendersSeriallyWithoutHanging)
{
    const auto build = [] (BuiltGraph<Graph>& g) {
        const auto a = g.add (std::make_unique<test::MixProcessor>());
        const auto b = g.add (std::make_unique<test::GainProcessor> (2, 2, 0.25f));
        const auto c = g.add (std::make_unique<test::GainProcessor> (2, 2, 0.5f));
        g.connect (g.input, 0, a, 0);
        g.connect (a, 0, b, 0);
        // Closes the loop a to b to a. With each chain waiting for the other, a batch that starts
        // chains once their inputs are done could start neither.
        g.connect (b, 0, a, 1);
        g.connect (b, 0, g.output, 0);
        g.connect (g.input, 1, c, 0);
        g.connect (c, 0, g.output, 1);
    };
    BuiltGraph<Graph> onAudio, onWorker;
    build (onAudio);
    build (onWorker);
    onAudio.graph.prepareToPlay (48000, blockSize);
    onWorker.graph.prepareToPlay (48000, blockSize);

    const auto ours = test::renderBlocks (onAudio.graph, 8, blockSize);
    Signal reference;
    runOnWorker ([&] { reference = test::renderBlocks (onWorker.graph, 8, blockSize); });
    EXPECT_EQ (ours, reference);
    // The loop's own output has no simple formula, so it is only compared between threads; c lies
    // outside the loop and must give half of input 1.
    EXPECT_NEAR (ours[1][10], 0.5f * testSignal (1, 10), 1e-6f);
}

// More chains than one job batch can hold render serially, completely.
TEST (GraphRendering, MoreChainsThanABatchHoldsRenderSerially)
{
    BuiltGraph<Graph> g;
    constexpr int count = 1100;
    for (int i = 0; i < count; ++i)
    {
        // 1/1024 is a power of two, so scaling by it loses nothing, and the sum is 1100 / 1024,
        // about 1.074 times the input. One missing chain takes off nearly 0.001 times the signal,
        // more than the tolerance wherever the signal exceeds about 0.1.
        const auto id = g.add (std::make_unique<test::GainProcessor> (1, 1, 1.0f / 1024.0f));
        g.connect (g.input, 0, id, 0);
        g.connect (id, 0, g.output, 0);
    }
    g.graph.prepareToPlay (48000, blockSize);
    const auto out = test::renderBlocks (g.graph, 1, blockSize);
    for (int i = 0; i < blockSize; ++i)
        ASSERT_NEAR (out[0][(size_t) i], (float) count / 1024.0f * testSignal (0, i), 1e-4f);
}
} // namespace zel
