#pragma once

#include "module/core/ProcessorDefaults.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace zel
{
// The sample rate and block size a graph was prepared with. A NaN rate never
// equals anything, so a graph prepared with one never counts as unchanged.
struct PrepareSettings
{
    double sampleRate = 0.0;
    int blockSize = 0;

    bool operator== (const PrepareSettings& other) const noexcept
    {
        return sampleRate == other.sampleRate && blockSize == other.blockSize;
    }
    bool operator!= (const PrepareSettings& other) const noexcept { return ! operator== (other); }
};

// A processor that contains other processors (nodes) wired channel to
// channel, with the editing interface of juce::AudioProcessorGraph. Every
// change of topology or play settings compiles the graph into a render
// sequence of chains, which the worker pool renders in parallel while the
// audio thread helps, with latency compensation between chains.
//
// Threading contract:
// - Editing (addNode, removeNode, connections, clear, rebuild) and
//   destruction: message thread. Rebuilds run only there; a request from
//   another thread is carried there by an asynchronous update.
// - prepareToPlay and releaseResources: any thread; they record the settings
//   and request a rebuild. Neither creates nor starts the worker pool (its
//   owner starts it on the message thread: the module at start-up); the graph
//   renders its chains on the pool while it runs and serially when it does not.
// - processBlock: one audio thread at a time. It never waits for the message
//   thread: a new render sequence is taken with one try-lock per block, and
//   in the steady state nothing is allocated. Only when a node reports a new
//   latency does it post one message asking for a rebuild. Offline
//   (non-real-time) rendering waits up to a second for a sequence that is
//   being built.
// - reset and setNonRealtime call every node's processor on the calling thread.
class AudioProcessorGraphMT : public ProcessorDefaults<>,
                              public juce::ChangeBroadcaster
{
public:
    AudioProcessorGraphMT();
    ~AudioProcessorGraphMT() override;

    struct NodeID
    {
        constexpr NodeID() = default;
        explicit constexpr NodeID (juce::uint32 i) : uid (i) {}

        juce::uint32 uid = 0;

        constexpr bool operator== (const NodeID& other) const noexcept { return uid == other.uid; }
        constexpr bool operator!= (const NodeID& other) const noexcept { return uid != other.uid; }
        constexpr bool operator<  (const NodeID& other) const noexcept { return uid < other.uid; }
    };

    enum { midiChannelIndex = 0x1000 };

    struct NodeAndChannel
    {
        NodeID nodeID;
        int channelIndex = 0;

        constexpr bool isMIDI() const noexcept { return channelIndex == midiChannelIndex; }

        constexpr bool operator== (const NodeAndChannel& other) const noexcept
        {
            return nodeID == other.nodeID && channelIndex == other.channelIndex;
        }
        constexpr bool operator!= (const NodeAndChannel& other) const noexcept { return ! operator== (other); }
        constexpr bool operator< (const NodeAndChannel& other) const noexcept
        {
            if (nodeID != other.nodeID)
                return nodeID < other.nodeID;
            return channelIndex < other.channelIndex;
        }
    };

    struct Connection
    {
        Connection() noexcept = default;
        Connection (NodeAndChannel sourceIn, NodeAndChannel destinationIn) noexcept
            : source (sourceIn), destination (destinationIn) {}

        NodeAndChannel source;
        NodeAndChannel destination;

        bool operator== (const Connection& other) const noexcept
        {
            return source == other.source && destination == other.destination;
        }
        bool operator!= (const Connection& other) const noexcept { return ! operator== (other); }
        bool operator< (const Connection& other) const noexcept;
    };

    class Node : public juce::ReferenceCountedObject
    {
    public:
        using Ptr = juce::ReferenceCountedObjectPtr<Node>;

        const NodeID nodeID;
        juce::NamedValueSet properties;

        juce::AudioProcessor* getProcessor() const noexcept { return processor.get(); }

        // With a bypass parameter, that parameter decides; otherwise the flag.
        bool isBypassed() const noexcept;
        void setBypassed (bool shouldBeBypassed) noexcept;
        // The flag alone, which decides only for a processor without a bypass parameter.
        bool isBypassFlagSet() const noexcept { return bypassed.load (std::memory_order_acquire); }

    private:
        friend class AudioProcessorGraphMT;
        Node (NodeID id, std::unique_ptr<juce::AudioProcessor> p) noexcept;

        std::unique_ptr<juce::AudioProcessor> processor;
        std::atomic<bool> bypassed { false };

        JUCE_DECLARE_NON_COPYABLE (Node)
    };

    using NodeList = juce::ReferenceCountedArray<Node>;
    using ConnectionMap = std::map<NodeAndChannel, std::set<NodeAndChannel>>;

    enum class UpdateKind
    {
        sync,
        async,
        none
    };

    // The graph's inputs and outputs. Their own processing does nothing: the
    // render sequence reads the input nodes and writes the output nodes.
    class AudioGraphIOProcessor final : public ProcessorDefaults<juce::AudioPluginInstance>
    {
    public:
        enum IODeviceType
        {
            audioInputNode,
            audioOutputNode,
            midiInputNode,
            midiOutputNode
        };

        explicit AudioGraphIOProcessor (IODeviceType type);
        ~AudioGraphIOProcessor() override;

        IODeviceType getType() const noexcept { return type; }
        AudioProcessorGraphMT* getParentGraph() const noexcept { return graph; }
        bool isInput() const noexcept { return type == audioInputNode || type == midiInputNode; }
        bool isOutput() const noexcept { return type == audioOutputNode || type == midiOutputNode; }
        void setParentGraph (AudioProcessorGraphMT* graph);

        const juce::String getName() const override;
        void fillInPluginDescription (juce::PluginDescription& description) const override;
        bool supportsDoublePrecisionProcessing() const override { return false; }
        bool acceptsMidi() const override { return type == midiOutputNode; }
        bool producesMidi() const override { return type == midiInputNode; }
        int getNumPrograms() override { return 0; }

    private:
        const IODeviceType type;
        AudioProcessorGraphMT* graph = nullptr;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioGraphIOProcessor)
    };

    //==============================================================================
    // Deletes every node (and so every processor the graph owns) and every
    // connection.
    void clear (UpdateKind = UpdateKind::sync);

    // The nodes, owned by the graph; valid until the next edit.
    const NodeList& getNodes() const noexcept;
    // The node with that ID, or null. The graph owns it: hold a Node::Ptr to
    // keep it past its removal.
    Node* getNodeForId (NodeID) const;

    // Adds a node for the processor; the graph owns the processor from here
    // on, and deletes it with its node. Returns the new node (shared with
    // the graph), or null: then a processor whose ID is taken is deleted,
    // while one that is already a node of this graph, or the graph itself, is
    // left to whoever owns it.
    Node::Ptr addNode (std::unique_ptr<juce::AudioProcessor> newProcessor,
                       std::optional<NodeID> nodeId = std::nullopt,
                       UpdateKind = UpdateKind::sync);

    // Removes the node and its connections. The returned pointer is then the
    // node's last owner (with its processor): drop it to delete both, or keep
    // it to reuse the processor. Null when no such node exists.
    Node::Ptr removeNode (NodeID, UpdateKind = UpdateKind::sync);
    Node::Ptr removeNode (Node*, UpdateKind = UpdateKind::sync);

    // Connections are plain values: the graph keeps its own copies.

    std::vector<Connection> getConnections() const;
    bool isConnected (const Connection&) const noexcept;
    bool isConnected (NodeID possibleSourceNodeId, NodeID possibleDestNodeId) const noexcept;
    bool isAnInputTo (const Node& source, const Node& destination) const noexcept;
    bool isAnInputTo (NodeID source, NodeID destination) const noexcept;
    bool isConnectionLegal (const Connection&) const;
    bool canConnect (const Connection&) const;
    bool addConnection (const Connection&, UpdateKind = UpdateKind::sync);
    bool removeConnection (const Connection&, UpdateKind = UpdateKind::sync);
    bool disconnectNode (NodeID, UpdateKind = UpdateKind::sync);
    bool removeIllegalConnections (UpdateKind = UpdateKind::sync);

    // Rebuilds now on the message thread, else asks the message thread to.
    void rebuild();

    // Bytes of sample storage held by the graph's latency delay lines.
    std::size_t getDelayLineMemory() const;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int estimatedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    bool supportsDoublePrecisionProcessing() const override { return false; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    void reset() override;
    void setNonRealtime (bool isNonRealtime) noexcept override;
    int getNumPrograms() override { return 0; }

    class Pimpl;

private:
    std::unique_ptr<Pimpl> pimpl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioProcessorGraphMT)
};
} // namespace zel
