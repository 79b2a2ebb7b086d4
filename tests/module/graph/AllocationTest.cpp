// Once the graph renders in the steady state, neither the audio thread nor
// any worker that ran a chain allocates or frees.

#include "module/core/RealtimeThreadPool.h"
#include "tests/module/graph/GraphTestSupport.h"
#include "tests/support/RealtimeAllocations.h"
#include "tests/support/RealtimeBlockingLocks.h"

#include <gtest/gtest.h>

namespace zel
{
namespace
{
    using Graph = AudioProcessorGraphMT;

    // Marks every thread that renders a node as watched.
    class MarkingGain : public test::GainProcessor
    {
    public:
        // The gain g applies to as many outputs as inputs, so one class serves both the stereo
        // heads and the wide merge node.
        MarkingGain (int channels, float g) : GainProcessor (channels, channels, g) {}
        void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override
        {
            // Which thread renders a node can change from block to block, so the mark is set on
            // each call. It comes before the gain runs, so whatever that does already happens on a
            // watched thread.
            test::watchThisThread (true);
            GainProcessor::processBlock (audio, midi);
        }
    };

    void buildBusyGraph (test::BuiltGraph<Graph>& g)
    {
        // Parallel chains of mixed latency merging into one, a 40-channel
        // node (past JUCE's preallocated channel table), MIDI through a chain.
        std::vector<Graph::NodeID> heads;
        for (int i = 0; i < 6; ++i)
        {
            const auto a = g.add (std::make_unique<MarkingGain> (2, 0.5f));
            // Latencies are 0, 7, 14, 21, 28 and 35 samples, so the heads reach the merge up to 35
            // samples apart.
            const auto d = g.add (std::make_unique<test::DelayProcessor> (2, 7 * i));
            g.connect (g.input, i % 2, a, 0);
            g.connect (a, 0, d, 0);
            g.connect (a, 1, d, 1);
            heads.push_back (d);
        }
        const auto wide = g.add (std::make_unique<MarkingGain> (40, 1.0f));
        for (size_t i = 0; i < heads.size(); ++i)
            g.connect (heads[i], 0, wide, (int) i);
        // The six heads fill inputs 0 to 5; this feeds the last of the 40 channels and leaves 6 to
        // 38 unconnected.
        g.connect (g.input, 1, wide, 39);
        g.connect (wide, 0, g.output, 0);
        g.connect (wide, 39, g.output, 1);
        // Output channel 1 now has two sources, the wide node and the undelayed input, so they
        // must be summed.
        g.connect (g.input, 0, g.output, 1);
        const auto tag = g.add (std::make_unique<test::MidiTagProcessor> (64));
        g.connect (g.midiInput, Graph::midiChannelIndex, tag, Graph::midiChannelIndex);
        g.connect (tag, Graph::midiChannelIndex, g.midiOutput, Graph::midiChannelIndex);
    }

    // Returns the heap uses for the caller to check, while blocking locks are checked here.
    int countSteadyStateAllocations (Graph& graph)
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        // Reserves room up front so that adding the note in a counted block does not grow the
        // buffer.
        midi.ensureSize (4096);
        const auto render = [&] {
            // processBlock writes its output into the same buffer, so the input is filled in again
            // before each block.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (ch, i, test::testSignal (ch, i));
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 10);
            graph.processBlock (buffer, midi);
        };

        const test::ScopedWatch watch;
        // These blocks are not counted: one-off allocations may happen here, and rendering threads
        // get marked.
        for (int b = 0; b < 20; ++b)
            render();

        test::startCountingAllocations();
        test::startCountingBlockingLocks();
        for (int b = 0; b < 200; ++b)
            render();
        // Both counters stop before the expectation, because a failing one allocates for its
        // message.
        const int locks = test::stopCountingBlockingLocks();
        const int heapUses = test::stopCountingAllocations();
        EXPECT_EQ (locks, 0) << "blocking lock calls on the rendering threads";
        return heapUses;
    }
} // namespace

TEST (GraphAllocation, ParallelSteadyStateAllocatesNothing)
{
    const test::ScopedAlwaysParallel parallelPath;
    test::BuiltGraph<Graph> g;
    buildBusyGraph (g);
    RealtimeThreadPool::getInstance()->initialize (0);
    g.graph.prepareToPlay (48000, 256);
    // Without running workers the graph could render serially, and the test would pass without
    // covering them.
    ASSERT_TRUE (RealtimeThreadPool::getInstance()->isRunning());
    EXPECT_EQ (countSteadyStateAllocations (g.graph), 0);
}

TEST (GraphAllocation, SerialSteadyStateAllocatesNothing)
{
    RealtimeThreadPool::getInstance()->stop();
    test::BuiltGraph<Graph> g;
    buildBusyGraph (g);
    g.graph.prepareToPlay (48000, 256);
    // Stopped again after prepareToPlay, so the pool is down when rendering starts whatever
    // preparation did.
    RealtimeThreadPool::getInstance()->stop();
    EXPECT_EQ (countSteadyStateAllocations (g.graph), 0);
}
} // namespace zel
