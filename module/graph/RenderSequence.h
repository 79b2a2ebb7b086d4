#pragma once

#include "module/core/RealtimeThreadPool.h"
#include "module/graph/AudioProcessorGraphMT.h"
#include "module/graph/ChainBufferPool.h"
#include "module/graph/DagPartitioner.h"
#include "module/graph/DelayLine.h"
#include "module/graph/GraphRenderSequence.h"

#include <memory>
#include <unordered_map>
#include <vector>

namespace zel
{
class RenderSequence;

// One chain of a render sequence: its operations, its pooled buffer and the
// delayed routes by which audio and MIDI of other chains and of the graph
// input reach its first node.
//
// Threading contract: built and destroyed on the message thread. During a
// block exactly one thread runs a chain; it writes only the chain's own
// buffer, scratch, compensator lines and ops, and reads the buffers of
// its predecessors after they have finished.
struct Chain
{
    using NodeID = AudioProcessorGraphMT::NodeID;

    struct ChannelRoute
    {
        int sourceChannel = 0;
        std::vector<int> destinations;
        // Per destination: whether this is the first audio into that slot in
        // the block, which is then copied rather than added to silence.
        std::vector<char> firstInto;
    };

    struct UpstreamRoute
    {
        Chain* source = nullptr;
        std::vector<ChannelRoute> channels;
        bool midi = false;
    };

    Chain (std::int64_t key, DelayLineMap* delayLines);

    // Readies the chain's buffer for a block: clears what no route writes,
    // then adds the audio and MIDI of the graph input and of the chains it
    // reads from, delayed as needed.
    void gatherInputs (const juce::AudioBuffer<float>& graphInput, const juce::MidiBuffer& graphMidi, int numSamples) noexcept;
    // Renders the chain's nodes over its buffer.
    void render (int numSamples, juce::AudioPlayHead* head) noexcept;

    // What every block reads comes first, so that a chain's block touches
    // few cache lines.
    // The buffer this block renders into: the chain's own, or, on the calling
    // thread alone, the sequence's shared one when nothing but the output
    // stage reads the chain (it is mixed right after rendering, while its
    // samples are still in the cache).
    ChainBufferPool::PooledBuffer* target = nullptr;
    ChainSequence* sequence = nullptr;
    int numBuffers = 0;
    bool feedsAudioOut = false;
    bool feedsMidiOut = false;
    bool readsMidiInput = false;
    bool mayShareBuffer = false;
    juce::AudioPlayHead* playHead = nullptr;
    RenderSequence* owner = nullptr;
    // How long the chain's last job took, written by the thread that ran it.
    std::int64_t lastJobTicks = 0;
    // Slots that no route writes first; only these are cleared per block.
    std::vector<int> slotsToClear;
    std::vector<ChannelRoute> graphInputRoutes;
    std::vector<UpstreamRoute> upstreamRoutes;
    // The output stage's routes from this chain, in the order they are mixed.
    std::vector<std::size_t> outputRoutes;
    LatencyCompensator compensator;
    std::shared_ptr<ChainBufferPool::PooledBuffer> buffer;

    std::unique_ptr<ChainSequence> ownedSequence;
    int latency = 0;
    int cumulativeLatency = 0;
    int stage = 0;
    std::size_t index = 0;
    std::int64_t key = 0;
    std::vector<Chain*> predecessors;
    juce::AudioBuffer<float> scratch;
};

// Routes from the chains and the graph input to the graph's audio output,
// each delayed to the graph's latency, and the "OBS Output" sinks.
//
// Threading contract: built on the message thread; mix and processSinks run
// on the audio thread after every chain of the block has finished.
class OutputStage
{
public:
    using NodeID = AudioProcessorGraphMT::NodeID;

    struct OutputRoute
    {
        std::uint8_t kind = 0; // 0 from a chain's buffer, 1 straight from the graph input
        std::size_t chainIndex = 0;
        int sourceChannel = 0;
        std::int64_t routeKey = 0;
        std::vector<int> destinations;
    };

    struct NodeSource
    {
        int destinationChannel = 0;
        int sourceChannel = 0;
        NodeID sourceNode;
    };

    struct InputPair
    {
        int graphInputChannel = 0;
        int destinationChannel = 0;
    };

    struct ObsOutputSink
    {
        AudioProcessorGraphMT::Node::Ptr node;
        std::shared_ptr<ChainBufferPool::PooledBuffer> buffer;
        juce::AudioBuffer<float> view;
        int channelCount = 0;
        std::vector<NodeSource> nodeSources;
        std::vector<InputPair> graphInputPairs;
    };

    OutputStage (DelayLineMap* delayLines, int blockSize);

    // Routes are identified by their whole origin (kind, chain, channel), so
    // that no two sources ever share a route or a delay line.
    static std::int64_t makeRouteKey (int kind, std::int64_t chainKey, int sourceChannel) noexcept;

    std::size_t addSink (AudioProcessorGraphMT::Node::Ptr node, std::shared_ptr<ChainBufferPool::PooledBuffer> buffer);
    OutputRoute& getOrAddRoute (int kind, std::size_t chainIndex, std::int64_t chainKey, int sourceChannel,
                                int chainLatency, int graphLatency, int blockSize);

    // The output is mixed in three steps, so that the calling thread alone can
    // mix each chain right after rendering it: begin clears the output and
    // adds the graph input's direct routes, mixChain adds one chain's routes
    // from the buffer it rendered into and its MIDI. Chains are mixed in
    // their render order either way, so both ways add the same samples in the
    // same order.
    void begin (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi, juce::AudioBuffer<float>& graphInput, int numSamples) noexcept;
    void mixChain (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi, const Chain& chain, int numSamples) noexcept;
    void mixRoute (juce::AudioBuffer<float>& audio, const juce::AudioBuffer<float>& source, const OutputRoute& route, int numSamples) noexcept;
    void processSinks (juce::AudioBuffer<float>& graphInput,
                       const std::unordered_map<juce::uint32, Chain*>* nodeToChain, int numSamples) noexcept;

    LatencyCompensator compensator;
    juce::AudioBuffer<float> scratch;
    std::vector<OutputRoute> routes;
    std::vector<ObsOutputSink> sinks;
    juce::MidiBuffer sinkMidi;
};

// The compiled plan of one graph state: chains with their operations and
// buffers, the routes between them, the output stage and one job per chain
// for the worker pool.
//
// Threading contract: built and destroyed on the message thread, never
// edited afterwards; the audio thread receives it through the render-sequence
// exchange and renders with it (perform), helped by the pool's workers, which
// run the chains' jobs. Only per-block state changes while rendering.
class alignas (64) RenderSequence
{
public:
    using NodeID = AudioProcessorGraphMT::NodeID;
    using Connection = AudioProcessorGraphMT::Connection;
    using Partitioner = DagPartitioner<NodeID>;

    struct DirectPair
    {
        int sourceChannel = 0;
        int destinationChannel = 0;
    };

    RenderSequence (const PrepareSettings& settings,
                    AudioProcessorGraphMT& graph,
                    const AudioProcessorGraphMT::NodeList& nodes,
                    const AudioProcessorGraphMT::ConnectionMap& connections,
                    ChainBufferPool& pool,
                    DelayLineMap& delayLines);
    ~RenderSequence();

    int getLatencySamples() const noexcept { return latencySamples; }

    // Renders one block in place: the graph input is read from audio, the
    // graph output written back into it, MIDI likewise.
    void perform (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi, juce::AudioPlayHead* playHead) noexcept;

    // Whether a node's processor has reported another latency than the one
    // the sequence was built for. Every node's op compares the two each block
    // while it has the processor in its cache, so that no block reads
    // processors only to look at their latency. Audio thread, after perform.
    bool hasLatencyChanged() const noexcept;

    static void runChainJob (void* chain) noexcept;

    // Makes every sequence hand its chains to the pool whenever it can,
    // whatever the measured costs say (tests and diagnostics of the
    // parallel path). Any thread.
    static void setAlwaysUseBatch (bool shouldAlwaysUseBatch) noexcept;

    const PrepareSettings settings;
    std::vector<std::unique_ptr<Chain>> chains;
    std::vector<std::vector<Chain*>> stages;
    int maxStage = 0;
    int latencySamples = 0;
    std::vector<Partitioner::ChainInfo> chainInfos;
    RealtimeThreadPool::JobBatch jobBatch;
    bool parallelReady = false;
    std::vector<std::size_t> jobIndexOfChain;
    int numSamples = 0;
    std::vector<DirectPair> directPairs;
    std::vector<Connection> connections;
    NodeID audioInputNode, audioOutputNode, midiInputNode, midiOutputNode;
    ChainBufferPool* pool = nullptr;
    DelayLineMap* delayLines = nullptr;
    OutputStage outputStage;
    std::shared_ptr<ChainBufferPool::PooledBuffer> graphInputScratch;
    // What the chains that may share a buffer render into on the calling thread alone.
    std::shared_ptr<ChainBufferPool::PooledBuffer> sharedChainBuffer;
    std::unordered_map<juce::uint32, Chain*> nodeToChain;
    // The MIDI the graph received with the block being rendered.
    juce::MidiBuffer midiInput;
    const juce::MidiBuffer* blockMidiInput = nullptr;
    bool anyChainReadsMidiInput = false;
    // Raised by the chains' ops, on whichever thread renders them.
    std::atomic<bool> nodeLatencyChanged { false };

private:
    void renderSerially (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi, juce::AudioPlayHead* playHead, int n) noexcept;
    bool renderInParallel (RealtimeThreadPool& pool, juce::AudioPlayHead* playHead, int n) noexcept;
    bool chainGraphIsAcyclic() const;

    // Whether this block goes to the batch, from the costs measured so far.
    bool chooseBatch (int numSamples) noexcept;
    // Whether this block's cost is measured: every block of a trial or of a
    // change of way, and otherwise one in timedBlockInterval, since reading
    // the clock twice costs a light graph as much as a few of its nodes.
    bool isTimedBlock (bool batch) noexcept;
    void recordBlockCost (bool parallel, std::int64_t ticks) noexcept;

    // Audio-thread state choosing between the batch and the calling thread:
    // handing chains to the workers costs their wake-up, and the calling
    // thread then reads every chain's output from the workers' caches, which
    // light graphs never earn back. Costs are whole blocks (preparing the
    // chains, rendering them and mixing the output), since that is what
    // either way spends. Both ways render the same samples.

    static constexpr int parallelProbeInterval = 1024;
    static constexpr double serialTrialMargin = 1.25;
    double parallelCost = -1.0;
    double serialCost = -1.0;
    double serialEstimate = -1.0;
    static constexpr int warmUpBlocks = 4;
    int parallelBlocksMeasured = 0;
    int serialBlocksMeasured = 0;
    std::int64_t batchTicksSaved = 0;
    int blocksSinceProbe = 0;
    static constexpr int timedBlockInterval = 4;
    int untimedBlocks = 0;
    bool previousBlockWasBatch = false;
};
} // namespace zel
