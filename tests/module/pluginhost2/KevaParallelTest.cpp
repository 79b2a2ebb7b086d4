// A graph host's graph of 8 KEVA instances side by side renders the same
// samples on the worker pool as serially: first rendered with the pool
// stopped, then with it running.

#include "GraphTestHost.h"

#include "module/core/RealtimeThreadPool.h"
#include "tests/support/KevaVst3.h"
#include "tests/support/SpeechLikeSignal.h"

#include <gtest/gtest.h>

namespace
{
// Calls `render` twice with the same input and compares the two results channel by channel, with
// exact float equality. Each call builds its own host, document and plug-ins, so the runs share
// the input and the process-wide pool, which must be stopped for the first run and running for the
// second. When the wiring or a plug-in load fails, `render` returns an empty vector, and the
// test's size checks catch it.
constexpr double rate = 48000.0;
constexpr int block = 480;
constexpr int pairs = 8;
constexpr int blocks = 400;

std::unique_ptr<juce::AudioPluginInstance> loadKeva() { return zel::test::loadKevaVst3 (rate, block); }

// 16 channels in, 16 out; KEVA i on channels 2i and 2i + 1.
std::vector<std::vector<float>> render (const std::vector<std::vector<float>>& input)
{
    zel::test::GraphTestHost host;
    zel::PluginGraph document (host);
    auto& graph = document.graph;
    graph.setPlayConfigDetails (2 * pairs, 2 * pairs, rate, block);
    if (! zel::test::newDocumentIsWired (document))
    {
        ADD_FAILURE() << "the new document was not wired in time";
        return {};
    }
    const auto in = graph.getNodes()[0]->nodeID, out = graph.getNodes()[2]->nodeID;
    // The new document's own wires have to go, or the dry input would be mixed with KEVA's output
    // on the first channels.
    for (const auto& c : graph.getConnections())
        graph.removeConnection (c);
    for (int p = 0; p < pairs; ++p)
    {
        auto keva = loadKeva();
        if (keva == nullptr)
            return {};
        auto node = graph.addNode (std::move (keva));
        for (int c = 0; c < 2; ++c)
        {
            // Pair 3, for example, takes graph channels 6 and 7 to its plug-in's channels 0 and 1,
            // and back out to 6 and 7.
            EXPECT_TRUE (graph.addConnection ({ { in, 2 * p + c }, { node->nodeID, c } }));
            EXPECT_TRUE (graph.addConnection ({ { node->nodeID, c }, { out, 2 * p + c } }));
        }
    }
    graph.prepareToPlay (rate, block);
    EXPECT_TRUE (zel::test::runMessagesPostedSoFar (5000)); // what the plug-ins queued while being prepared

    std::vector<std::vector<float>> result ((size_t) (2 * pairs));
    juce::AudioBuffer<float> buffer (2 * pairs, block);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        // The graph renders in place, so every channel is refilled before each block; block 2
        // takes samples 960 to 1439.
        for (int c = 0; c < 2 * pairs; ++c)
            buffer.copyFrom (c, 0, input[(size_t) c].data() + b * block, block);
        graph.processBlock (buffer, midi);
        for (int c = 0; c < 2 * pairs; ++c)
            result[(size_t) c].insert (result[(size_t) c].end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + block);
    }
    graph.releaseResources();
    return result;
}
} // namespace

TEST (KevaGraph, EightParallelInstancesRenderTheSameOnThePoolAsSerially)
{
    std::vector<std::vector<float>> input ((size_t) (2 * pairs));
    for (int p = 0; p < pairs; ++p)
    {
        // 400 blocks of 480 samples are 4 s at 48 kHz; the extra 0.1 s keeps the copy loop below
        // inside the signal. The last two arguments differ for each pair, so a mix-up of pairs in
        // one run would show.
        const auto speech = kevatest::makeSpeechLike (rate, 2, blocks * block / rate + 0.1, (std::uint64_t) p + 1, 0.1 + 0.05 * p);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blocks * block; ++i)
                input[(size_t) (2 * p + c)].push_back ((float) speech[(size_t) i * 2 + (size_t) c]);
    }

    auto* pool = zel::RealtimeThreadPool::getInstance();
    ASSERT_FALSE (pool->isRunning());
    const auto serial = render (input);
    ASSERT_EQ (serial.size(), (size_t) (2 * pairs)) << "KEVA did not load";

    ASSERT_TRUE (pool->initialize (0));
    // Without workers the second render would be serial too, and the comparison would prove
    // nothing.
    ASSERT_GT (pool->getNumWorkers(), 0);
    const auto parallel = render (input);
    zel::RealtimeThreadPool::deleteInstance();

    ASSERT_EQ (parallel.size(), serial.size());
    for (size_t c = 0; c < serial.size(); ++c)
    {
        EXPECT_EQ (parallel[c], serial[c]) << "channel " << c;
        // Two silent renders would also be equal, so each channel must carry some signal.
        float peak = 0.0f;
        for (auto v : serial[c])
            peak = std::max (peak, std::abs (v));
        EXPECT_GT (peak, 0.001f) << "KEVA passed nothing on channel " << c;
    }
}

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    // JUCE's message manager has to exist before the first test and outlive the last one.
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
