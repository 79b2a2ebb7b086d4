#pragma once

#include "module/graph/AudioProcessorGraphMT.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace zel
{
// The render operations of one chain: clears, copies and additions between
// the slots of the chain's buffer, and one in-place process operation per
// node. The ops are plain records in one array, performed in a switch, and
// the nodes' views of the buffer lie in one array beside them, re-pointed in
// place, so that a block reads few cache lines per node: the audio thread
// alternates with other work, and what a block touches is what it reloads.
// Built once on the message thread; performed by one thread at a time (the
// audio thread or one worker), because each pass caches pointers in the ops.
// Performing allocates nothing and waits for no lock: a node's processor
// callback lock is only tried, and a node whose lock another thread holds
// plays this block as silence (counted as a skipped lock). It may raise the
// latency flag it was given, which other chains' sequences share, from
// whichever thread performs it.
class GraphRenderSequence
{
public:
    struct Context
    {
        juce::AudioPlayHead* playHead = nullptr;
        int numSamples = 0;
    };

    // What tests and diagnostics may read of an op without knowing its type.
    struct OpDescription
    {
        enum class Kind { clear, copy, add, process } kind;
        int source = -1;
        int destination = -1;
        AudioProcessorGraphMT::NodeID node {};
    };

    GraphRenderSequence();

    void addClearChannelOp (int channel);
    void addCopyChannelOp (int source, int destination);
    void addAddChannelOp (int source, int destination);
    // latencySamples is the node's latency that the sequence was built for.
    void addProcessOp (AudioProcessorGraphMT::Node::Ptr node, std::vector<int> slots, int totalChannels, int latencySamples);

    // Each node's op compares its processor's latency with the built one
    // while the processor is in the cache anyway, and raises the flag on a
    // difference. Set before the sequence is first performed.
    void reportLatencyChangesTo (std::atomic<bool>* flag) noexcept { latencyChanged = flag; }

    void perform (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, juce::AudioPlayHead* playHead) noexcept
    {
        perform (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples(), midi, playHead);
    }
    // The same over a channel table, so that a chain needs no buffer view of its own.
    void perform (float* const* channels, int numChannels, int numSamples, juce::MidiBuffer& midi, juce::AudioPlayHead* playHead) noexcept;

    int numBuffersNeeded = 0;
    int blockSize = 0;

    const std::vector<OpDescription>& describe() const noexcept { return descriptions; }

private:
    struct Op
    {
        OpDescription::Kind kind = OpDescription::Kind::clear;
        int source = -1;
        int destination = -1;
        // Process ops: how many channels the node's view has (0 for a node
        // without channels), where they start in nodeSlots / nodeChannels,
        // the latency built for, and the node's view in views.
        int viewChannels = 0;
        std::uint32_t firstChannel = 0;
        int latency = 0;
        float* from = nullptr;
        float* to = nullptr;
        juce::AudioProcessor* processor = nullptr;
        AudioProcessorGraphMT::Node* node = nullptr;
        std::size_t viewIndex = 0;
    };

    void performBlock (float* const* channels, int numChannels, int numSamples, juce::MidiBuffer& midi, juce::AudioPlayHead* playHead) noexcept;
    void prepare (float* const* channels, juce::MidiBuffer* midi) noexcept;
    void processNode (const Op& op, const Context& context) noexcept;
    bool isPreparedFor (float* const* channels, int numChannels, juce::MidiBuffer* midi) const noexcept;
    void rememberPrepared (float* const* channels, int numChannels, juce::MidiBuffer* midi) noexcept;

    std::vector<Op> ops;
    // Per process op, its channels' slots and the channel pointers they were
    // last prepared to.
    std::vector<int> nodeSlots;
    std::vector<float*> nodeChannels;
    juce::MidiBuffer* midiBuffer = nullptr;
    std::atomic<bool>* latencyChanged = nullptr;
    std::vector<OpDescription> descriptions;
    std::vector<AudioProcessorGraphMT::Node::Ptr> heldNodes;
    std::vector<juce::AudioBuffer<float>> views;
    juce::MidiBuffer midiChunk;
    std::vector<float*> chunkChannels;
    // The channel table and MIDI buffer the ops were last prepared for.
    std::array<float*, 16> preparedChannels {};
    int preparedChannelCount = -1;
    juce::MidiBuffer* preparedMidi = nullptr;
};

// Which node feeds which over the whole graph, with nodes numbered densely
// so that the many reachability walks of one build stay cheap. Built and used
// on the message thread during one render-sequence build.
class GraphAncestry
{
public:
    using NodeID = AudioProcessorGraphMT::NodeID;

    explicit GraphAncestry (const std::vector<AudioProcessorGraphMT::Connection>& connections);

    // Every node with a connection into id (audio or MIDI), each once, in
    // connection order.
    const std::vector<NodeID>& sourcesOf (NodeID id) const;

    // Marks (by dense index) every node from which a path leads to id.
    void markAncestors (NodeID id, std::vector<char>& marks) const;

    int indexOf (NodeID id) const;
    std::size_t size() const noexcept { return ids.size(); }

private:
    std::vector<NodeID> ids;                    // sorted
    std::vector<std::vector<NodeID>> sources;   // by dense index
    std::vector<std::vector<int>> sourceIndices;
};

// A chain's operations with the settings they were built for and the
// chain's latency: the largest sum of node latencies along the chain.
//
// Threading contract: built and destroyed on the message thread; its
// GraphRenderSequence is performed on one rendering thread at a time.
class ChainSequence
{
public:
    using NodeID = AudioProcessorGraphMT::NodeID;

    ChainSequence (const PrepareSettings& settings,
                   const AudioProcessorGraphMT::NodeList& nodes,
                   const AudioProcessorGraphMT::ConnectionMap& connections,
                   const GraphAncestry& ancestry,
                   const std::vector<NodeID>& chainNodes);

    PrepareSettings settings;
    GraphRenderSequence sequence;
    int latencySamples = 0;
};
} // namespace zel
