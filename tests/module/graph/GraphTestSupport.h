#pragma once

// Builds the same graph into our graph and into JUCE's own, renders blocks
// through either, and makes random layered graphs of gain, delay and mixing
// nodes for comparing the two.

#include "module/graph/AudioProcessorGraphMT.h"
#include "module/graph/RenderSequence.h"
#include "tests/module/graph/TestProcessors.h"

#include <random>
#include <vector>

namespace zel::test
{
struct NodeRecipe
{
    enum class Kind { gain, delay, mix } kind = Kind::gain;
    float gain = 1.0f;
    int delay = 0;
};

// Node indices: -1 is the graph input, nodes.size() the graph output.
struct ConnectionRecipe
{
    int source = -1;
    int sourceChannel = 0;
    int destination = 0;
    int destinationChannel = 0;
};

struct GraphRecipe
{
    std::vector<NodeRecipe> nodes;
    std::vector<ConnectionRecipe> connections;
};

inline std::unique_ptr<juce::AudioProcessor> makeProcessor (const NodeRecipe& recipe)
{
    switch (recipe.kind)
    {
        case NodeRecipe::Kind::gain:  return std::make_unique<GainProcessor> (2, 2, recipe.gain);
        case NodeRecipe::Kind::delay: return std::make_unique<DelayProcessor> (2, recipe.delay);
        case NodeRecipe::Kind::mix:   return std::make_unique<MixProcessor>();
    }
    return {};
}

// Layered random graph: every node reads from earlier nodes or the input, so
// it is acyclic; some nodes feed the output, some nothing.
inline GraphRecipe makeRandomGraph (unsigned seed, int minNodes = 4, int maxNodes = 14)
{
    std::mt19937 rng (seed);
    auto pick = [&rng] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); };

    GraphRecipe recipe;
    const int count = pick (minNodes, maxNodes);
    for (int i = 0; i < count; ++i)
    {
        NodeRecipe node;
        switch (pick (0, 2))
        {
            case 0: node.kind = NodeRecipe::Kind::gain; node.gain = (float) pick (1, 9) * 0.125f; break;
            case 1: node.kind = NodeRecipe::Kind::delay; node.delay = pick (0, 3) * 17; break;
            default: node.kind = NodeRecipe::Kind::mix; break;
        }
        recipe.nodes.push_back (node);

        const int inputs = pick (1, 3);
        for (int k = 0; k < inputs; ++k)
            recipe.connections.push_back ({ pick (-1, i - 1), pick (0, 1), i, pick (0, 1) });
    }

    const int outputs = pick (1, 4);
    for (int k = 0; k < outputs; ++k)
        recipe.connections.push_back ({ pick (-1, count - 1), pick (0, 1), count, pick (0, 1) });

    return recipe;
}

template <typename Graph>
struct BuiltGraph
{
    using NodeID = typename Graph::NodeID;

    Graph graph;
    NodeID input, output, midiInput, midiOutput;
    std::vector<NodeID> nodes;

    // JUCE 7.0.5's graph reports as its latency the input latency of the
    // last node without audio outputs that it renders, which may be the MIDI
    // output node; graphs compared with it leave the MIDI nodes out.
    explicit BuiltGraph (bool withMidiNodes = true)
    {
        using IO = typename Graph::AudioGraphIOProcessor;
        graph.setPlayConfigDetails (2, 2, 48000.0, 64);
        input = graph.addNode (std::make_unique<IO> (IO::audioInputNode))->nodeID;
        output = graph.addNode (std::make_unique<IO> (IO::audioOutputNode))->nodeID;
        if (withMidiNodes)
        {
            midiInput = graph.addNode (std::make_unique<IO> (IO::midiInputNode))->nodeID;
            midiOutput = graph.addNode (std::make_unique<IO> (IO::midiOutputNode))->nodeID;
        }
    }

    NodeID add (std::unique_ptr<juce::AudioProcessor> processor)
    {
        auto id = graph.addNode (std::move (processor))->nodeID;
        nodes.push_back (id);
        return id;
    }

    bool connect (NodeID source, int sourceChannel, NodeID destination, int destinationChannel)
    {
        return graph.addConnection ({ { source, sourceChannel }, { destination, destinationChannel } });
    }

    void build (const GraphRecipe& recipe)
    {
        for (const auto& node : recipe.nodes)
            add (makeProcessor (node));

        const auto idOf = [this] (int index) { return index < 0 ? input : index >= (int) nodes.size() ? output : nodes[(size_t) index]; };
        for (const auto& c : recipe.connections)
            connect (idOf (c.source), c.sourceChannel, idOf (c.destination), c.destinationChannel);
    }
};

// While it lives, graphs hand their chains to the pool whenever they can,
// instead of choosing by measured cost, so that the parallel path is the one
// under test.
struct ScopedAlwaysParallel
{
    ScopedAlwaysParallel() { RenderSequence::setAlwaysUseBatch (true); }
    ~ScopedAlwaysParallel() { RenderSequence::setAlwaysUseBatch (false); }
};

// A deterministic test signal: channel ch, sample i (counted over the whole run).
inline float testSignal (int ch, int i)
{
    return std::sin ((float) i * (0.05f + 0.031f * (float) ch)) + 0.25f * (float) ((i * 7 + ch * 3) % 11) / 11.0f;
}

// Renders `blocks` blocks of the test signal; returns the output per channel.
template <typename Processor>
std::vector<std::vector<float>> renderBlocks (Processor& processor, int blocks, int blockSize, int channels = 2)
{
    std::vector<std::vector<float>> out ((size_t) channels);
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, testSignal (ch, b * blockSize + i));
        midi.clear();
        processor.processBlock (buffer, midi);
        for (int ch = 0; ch < channels; ++ch)
            out[(size_t) ch].insert (out[(size_t) ch].end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + blockSize);
    }
    return out;
}
} // namespace zel::test
