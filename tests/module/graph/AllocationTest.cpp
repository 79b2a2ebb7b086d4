// Counts heap allocations per thread with a replaced global operator new:
// once the graph renders in the steady state, neither the audio thread nor
// any worker that ran a chain allocates.

#include "module/core/RealtimeThreadPool.h"
#include "tests/module/graph/GraphTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<bool> counting { false };
std::atomic<int> allocationsOnRenderThreads { 0 };
thread_local bool isRenderThread = false;

void noteAllocation() noexcept
{
    if (isRenderThread && counting.load (std::memory_order_relaxed))
        allocationsOnRenderThreads.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

void* operator new (std::size_t size)
{
    noteAllocation();
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size) { return operator new (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t& t) noexcept { return operator new (size, t); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

namespace zel
{
namespace
{
    using Graph = AudioProcessorGraphMT;

    // Marks every thread that renders a node as watched.
    class MarkingGain : public test::GainProcessor
    {
    public:
        MarkingGain (int channels, float g) : GainProcessor (channels, channels, g) {}
        void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override
        {
            isRenderThread = true;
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
            const auto d = g.add (std::make_unique<test::DelayProcessor> (2, 7 * i));
            g.connect (g.input, i % 2, a, 0);
            g.connect (a, 0, d, 0);
            g.connect (a, 1, d, 1);
            heads.push_back (d);
        }
        const auto wide = g.add (std::make_unique<MarkingGain> (40, 1.0f));
        for (size_t i = 0; i < heads.size(); ++i)
            g.connect (heads[i], 0, wide, (int) i);
        g.connect (g.input, 1, wide, 39);
        g.connect (wide, 0, g.output, 0);
        g.connect (wide, 39, g.output, 1);
        g.connect (g.input, 0, g.output, 1);
        const auto tag = g.add (std::make_unique<test::MidiTagProcessor> (64));
        g.connect (g.midiInput, Graph::midiChannelIndex, tag, Graph::midiChannelIndex);
        g.connect (tag, Graph::midiChannelIndex, g.midiOutput, Graph::midiChannelIndex);
    }

    int countSteadyStateAllocations (Graph& graph)
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        const auto render = [&] {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (ch, i, test::testSignal (ch, i));
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 10);
            graph.processBlock (buffer, midi);
        };

        isRenderThread = true;
        for (int b = 0; b < 20; ++b)
            render();

        allocationsOnRenderThreads = 0;
        counting = true;
        for (int b = 0; b < 200; ++b)
            render();
        counting = false;
        isRenderThread = false;
        return allocationsOnRenderThreads.load();
    }
} // namespace

TEST (GraphAllocation, ParallelSteadyStateAllocatesNothing)
{
    const test::ScopedAlwaysParallel parallelPath;
    test::BuiltGraph<Graph> g;
    buildBusyGraph (g);
    g.graph.prepareToPlay (48000, 256);
    ASSERT_TRUE (RealtimeThreadPool::getInstance()->isRunning());
    EXPECT_EQ (countSteadyStateAllocations (g.graph), 0);
}

TEST (GraphAllocation, SerialSteadyStateAllocatesNothing)
{
    RealtimeThreadPool::getInstance()->stop();
    test::BuiltGraph<Graph> g;
    buildBusyGraph (g);
    g.graph.prepareToPlay (48000, 256);
    RealtimeThreadPool::getInstance()->stop();
    EXPECT_EQ (countSteadyStateAllocations (g.graph), 0);
}
} // namespace zel
