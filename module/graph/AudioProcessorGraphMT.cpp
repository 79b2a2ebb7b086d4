/*
 * Holds an editable graph of audio processors and renders it through prebuilt sequences, so that
 * processing a block never walks the graph. Edits change the sorted node list and the connection
 * map, then topologyChanged leads, at once or later, to handleAsyncUpdate, which prepares nodes,
 * compares signatures and hands a new RenderSequence to the exchange. processBlock adopts what the
 * exchange holds and plays it only while its settings equal the latest published ones; otherwise
 * it outputs silence. The nodes and connections have no lock here, so an edit must not overlap an
 * update or another edit.
 */
#include "module/graph/AudioProcessorGraphMT.h"

#include "module/core/Log.h"
#include "module/core/RealtimeThreadPool.h"
#include "module/graph/GraphPimpl.h"

#include <cfloat>
#include <cmath>
#include <thread>

namespace zel
{
namespace
{
    using NodeID = AudioProcessorGraphMT::NodeID;
    using Node = AudioProcessorGraphMT::Node;
    using IO = AudioProcessorGraphMT::AudioGraphIOProcessor;

    // A non-real-time render without a sequence waits for the rebuild, but
    // not for ever: a graph that was released never delivers one.
    constexpr int nonRealtimeWaitMs = 1000;

    // The isfinite test refuses infinity, which would pass the comparison with zero. 44100 with a
    // block size of 0 is refused, 44100 with 1 is accepted.
    bool isValidTiming (double sampleRate, int blockSize) noexcept
    {
        return std::isfinite (sampleRate) && sampleRate > 0.0 && blockSize >= 1;
    }

    // False also when no MessageManager exists; asking this way does not create one.
    bool isOnMessageThread() noexcept
    {
        return juce::MessageManager::existsAndIsCurrentThread();
    }

    // Compares a node with a bare ID, so lower_bound can search the node list without a Node to
    // compare against. It is valid only while the list is sorted by nodeID, which addNode
    // maintains.
    struct ByNodeID
    {
        bool operator() (const Node* a, NodeID b) const noexcept { return a->nodeID < b; }
    };
} // namespace

//==============================================================================
bool AudioProcessorGraphMT::Connection::operator< (const Connection& other) const noexcept
{
    // Both node IDs are compared before either channel, so the links between one pair of nodes
    // sort next to each other. For example, 1:1 to 2:0 comes before 1:0 to 3:0, because
    // destination 2 < 3 decides before the source channels are looked at.
    if (source.nodeID != other.source.nodeID)
        return source.nodeID < other.source.nodeID;
    if (destination.nodeID != other.destination.nodeID)
        return destination.nodeID < other.destination.nodeID;
    if (source.channelIndex != other.source.channelIndex)
        return source.channelIndex < other.source.channelIndex;
    return destination.channelIndex < other.destination.channelIndex;
}

AudioProcessorGraphMT::Node::Node (NodeID id, std::unique_ptr<juce::AudioProcessor> p) noexcept
    : nodeID (id), processor (std::move (p))
{
}

bool AudioProcessorGraphMT::Node::isBypassed() const noexcept
{
    // A processor's own bypass parameter takes precedence; the stored flag is read only when there
    // is none.
    if (processor != nullptr)
        if (auto* parameter = processor->getBypassParameter())
        {
            const auto value = std::abs (parameter->getValue());
            // True for anything above FLT_MIN, not just for 1: at 0.25 the threshold is 0.25 *
            // FLT_EPSILON, so the node counts as bypassed. At 0 the threshold is FLT_MIN and the
            // result is false.
            return value > std::max (FLT_MIN, FLT_EPSILON * value);
        }
    return bypassed.load (std::memory_order_acquire);
}

void AudioProcessorGraphMT::Node::setBypassed (bool shouldBeBypassed) noexcept
{
    bypassed.store (shouldBeBypassed, std::memory_order_release);
}

//==============================================================================
void NodeStates::setNext (std::optional<PrepareSettings> settings) noexcept
{
    // The plain copy is for code that holds the mutex; the atomics below carry the same settings
    // to readNext, which takes no lock. Callers must hold the mutex, as two writers at once would
    // break the sequence count.
    next = settings;
    // A sequence lock built from release stores and acquire loads alone (no
    // fences), which ThreadSanitizer can follow; on x86 they are plain moves.
    const auto s = sequence.load (std::memory_order_relaxed);
    // An odd count marks a write in progress. Going from 4, readers see 5 while the fields change
    // and 6 once they belong together.
    sequence.store (s + 1, std::memory_order_relaxed);
    nextPresent.store (settings.has_value(), std::memory_order_release);
    nextRate.store (settings ? settings->sampleRate : 0.0, std::memory_order_release);
    nextBlock.store (settings ? settings->blockSize : 0, std::memory_order_release);
    sequence.store (s + 2, std::memory_order_release);
}

// Lets the audio thread read the settings without waiting for a writer. After eight attempts that
// met a write it returns nullopt, just as for an unprepared graph, so the caller must treat both
// alike; processBlock then renders that block silent.
std::optional<PrepareSettings> NodeStates::readNext() const noexcept
{
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        const auto before = sequence.load (std::memory_order_acquire);
        if ((before & 1u) != 0)
            continue;
        const auto present = nextPresent.load (std::memory_order_acquire);
        const PrepareSettings settings { nextRate.load (std::memory_order_acquire), nextBlock.load (std::memory_order_acquire) };
        // An unchanged count proves that no write touched the fields between the two loads.
        // Without this check the rate of one prepare could be paired with the block size of
        // another.
        if (sequence.load (std::memory_order_relaxed) == before)
            return present ? std::optional<PrepareSettings> (settings) : std::nullopt;
    }
    return std::nullopt;
}

//==============================================================================
AudioProcessorGraphMT::Pimpl::Pimpl (AudioProcessorGraphMT& o)
    : owner (&o),
      exchange ([this] { pool.releaseUnused(); delayLines.prune(); }),
      updater ([this] { handleAsyncUpdate(); })
{
}

AudioProcessorGraphMT::Pimpl::~Pimpl() = default;

// Listeners get a change message even for UpdateKind::none, which skips just the update. A sync
// request made off the message thread becomes an asynchronous one, so such a caller can't count on
// the new sequence being there on return.
void AudioProcessorGraphMT::Pimpl::topologyChanged (UpdateKind kind)
{
    owner->sendChangeMessage();

    if (kind == UpdateKind::none)
        return;

    if (kind == UpdateKind::sync && isOnMessageThread())
        handleAsyncUpdate();
    else
        updater.triggerAsyncUpdate();
}

// Makes the requested settings current and brings the nodes in line with them. The mutex covers
// only the settings, so the possibly slow release and prepare calls run without blocking a thread
// that publishes new ones.
std::optional<PrepareSettings> AudioProcessorGraphMT::Pimpl::applySettings()
{
    bool changed = false;
    std::optional<PrepareSettings> settings;
    {
        const std::lock_guard<std::mutex> lock (nodeStates.mutex);
        if (nodeStates.current && nodeStates.next)
            changed = *nodeStates.current != *nodeStates.next;
        else
            changed = nodeStates.current.has_value() != nodeStates.next.has_value();
        nodeStates.current = nodeStates.next;
        settings = nodeStates.current;
    }

    // Going from 48000/512 to 48000/256, or to or from no settings at all, releases each node and
    // forgets that it was prepared, so the loop below prepares it afresh.
    if (changed)
    {
        for (auto* node : nodes)
            node->getProcessor()->releaseResources();
        nodeStates.preparedNodes.clear();
    }

    if (settings)
    {
        for (auto* node : nodes)
        {
            // The insert fails for a node already prepared with these settings. Adding one node to
            // a running graph therefore prepares that node alone and leaves the state of the
            // others undisturbed.
            if (! nodeStates.preparedNodes.insert (node->nodeID).second)
                continue;
            auto* processor = node->getProcessor();
            // Precision, rate and block size are set first, so the processor can already query
            // them inside prepareToPlay.
            processor->setProcessingPrecision (juce::AudioProcessor::singlePrecision);
            processor->setRateAndBufferSizeDetails (settings->sampleRate, settings->blockSize);
            processor->prepareToPlay (settings->sampleRate, settings->blockSize);
        }
    }

    return settings;
}

// Collects what decides whether a built sequence still fits: timing, connections, and each node's
// bus layout and latency. A change to anything else in a node does not cause a rebuild.
RenderSequenceSignature AudioProcessorGraphMT::Pimpl::buildSignature (const PrepareSettings& settings) const
{
    RenderSequenceSignature signature { settings, connections, {} };
    for (auto* node : nodes)
        signature.nodes[node->nodeID] = { node->getProcessor()->getBusesLayout(), node->getProcessor()->getLatencySamples() };
    return signature;
}

void AudioProcessorGraphMT::Pimpl::handleAsyncUpdate()
{
    pool.releaseUnused();
    delayLines.prune();

    const auto settings = applySettings();
    if (! settings)
    {
        // Forgetting the signature matters: if the graph were prepared again with the same
        // settings, an old one would match, no sequence would be built and the output would stay
        // silent.
        lastBuiltSequence.reset();
        exchange.set (nullptr);
        return;
    }

    // Must come before the signature is taken, since this refreshes the channel counts of the I/O
    // nodes from the graph and their bus layouts are part of the signature.
    for (auto* node : nodes)
        if (auto* io = dynamic_cast<IO*> (node->getProcessor()))
            io->setParentGraph (owner);

    auto signature = buildSignature (*settings);
    const auto needed = ! lastBuiltSequence || *lastBuiltSequence != signature;
    lastBuiltSequence = std::move (signature);
    if (! needed)
        return;

    auto sequence = std::make_unique<RenderSequence> (*settings, *owner, nodes, connections, pool, delayLines);
    owner->setLatencySamples (sequence->getLatencySamples());
    exchange.set (std::move (sequence));
}

// Picks up the newest sequence, renders with it, and asks for an update if a latency changed
// during the render. The buffers are overwritten with silence whenever no fitting sequence is at
// hand, so input never leaks through to the output.
void AudioProcessorGraphMT::Pimpl::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi, juce::AudioPlayHead* playHead) noexcept
{
    exchange.tryAdopt();

    // On the message thread a pending asynchronous update could not run until this call returns,
    // so it is done here directly.
    if (exchange.getCurrent() == nullptr && isOnMessageThread())
        handleAsyncUpdate();

    if (exchange.getCurrent() == nullptr && owner->isNonRealtime() && ! isOnMessageThread())
    {
        for (int waited = 0; waited < nonRealtimeWaitMs && exchange.getCurrent() == nullptr; ++waited)
        {
            // Without published settings no sequence is coming, so an unprepared graph falls
            // silent at once instead of sleeping through the full wait.
            if (! nodeStates.readNext())
                break;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
            exchange.tryAdopt();
        }
    }

    auto* sequence = exchange.getCurrent();
    const auto next = sequence != nullptr ? nodeStates.readNext() : std::nullopt;
    // A sequence built for 48000/512 may still be current just after a prepare for 48000/256.
    // Comparing settings mutes it until its replacement is adopted, as its nodes may be in the
    // middle of being prepared again.
    if (sequence == nullptr || ! next || *next != sequence->settings)
    {
        if (! audio.hasBeenCleared())
            audio.clear();
        midi.clear();
        return;
    }

    sequence->perform (audio, midi, playHead);

    // The update sees a different latency in the signature, so it builds a new sequence and
    // reports the graph's new total.
    if (sequence->hasLatencyChanged())
        updater.triggerAsyncUpdate();
}

//==============================================================================
AudioProcessorGraphMT::AudioGraphIOProcessor::AudioGraphIOProcessor (IODeviceType t)
    : type (t)
{
}

AudioProcessorGraphMT::AudioGraphIOProcessor::~AudioGraphIOProcessor() = default;

const juce::String AudioProcessorGraphMT::AudioGraphIOProcessor::getName() const
{
    switch (type)
    {
        case audioInputNode:  return "Audio Input";
        case audioOutputNode: return "Audio Output";
        case midiInputNode:   return "MIDI Input";
        case midiOutputNode:  return "MIDI Output";
    }
    return {};
}

void AudioProcessorGraphMT::AudioGraphIOProcessor::fillInPluginDescription (juce::PluginDescription& d) const
{
    d.name = getName();
    d.category = "I/O devices";
    d.pluginFormatName = "Internal";
    d.manufacturerName = "JUCE";
    d.version = "1.0";
    d.isInstrument = false;
    // Derived from the name, so each I/O type keeps the same ID as long as getName returns the
    // same text for it.
    d.uniqueId = d.deprecatedUid = d.name.hashCode();

    d.numInputChannels = getTotalNumInputChannels();
    if (type == audioOutputNode && graph != nullptr)
        d.numInputChannels = graph->getTotalNumInputChannels();

    d.numOutputChannels = getTotalNumOutputChannels();
    if (type == audioInputNode && graph != nullptr)
        d.numOutputChannels = graph->getTotalNumOutputChannels();
}

void AudioProcessorGraphMT::AudioGraphIOProcessor::setParentGraph (AudioProcessorGraphMT* newGraph)
{
    graph = newGraph;
    if (graph == nullptr)
        return;

    // Directions are swapped, seen from inside the graph: what enters the graph leaves the input
    // node. With 2 graph inputs and 4 outputs, the input node gets 0 in and 2 out, the output node
    // 4 in and 0 out, and the MIDI nodes no audio channels.
    setPlayConfigDetails (type == audioOutputNode ? graph->getTotalNumOutputChannels() : 0,
                          type == audioInputNode ? graph->getTotalNumInputChannels() : 0,
                          getSampleRate(),
                          getBlockSize());
    updateHostDisplay();
}

//==============================================================================
AudioProcessorGraphMT::AudioProcessorGraphMT()
    : pimpl (std::make_unique<Pimpl> (*this))
{
}

AudioProcessorGraphMT::~AudioProcessorGraphMT()
{
    // Pimpl holds a pointer to this graph, so it is torn down first, while the graph's other
    // members and bases still exist.
    pimpl.reset();
}

const juce::String AudioProcessorGraphMT::getName() const
{
    return "Audio Graph";
}

const AudioProcessorGraphMT::NodeList& AudioProcessorGraphMT::getNodes() const noexcept
{
    return pimpl->nodes;
}

AudioProcessorGraphMT::Node* AudioProcessorGraphMT::getNodeForId (NodeID id) const
{
    const auto& nodes = pimpl->nodes;
    const auto it = std::lower_bound (nodes.begin(), nodes.end(), id, ByNodeID{});
    // lower_bound gives the first node whose ID is not below the wanted one, which may be a
    // different node, hence the equality test.
    return it != nodes.end() && (*it)->nodeID == id ? *it : nullptr;
}

void AudioProcessorGraphMT::clear (UpdateKind kind)
{
    // An empty graph has nothing to drop, so neither a change message nor an update is sent.
    if (pimpl->nodes.isEmpty())
        return;

    // lastNodeID is left as it is, so automatic IDs continue upwards after a clear and don't
    // repeat earlier ones.
    pimpl->nodes.clear();
    pimpl->connections.clear();
    pimpl->nodeStates.preparedNodes.clear();
    pimpl->topologyChanged (kind);
}

// Takes ownership of the processor and returns its node, or null on refusal. If the ID is already
// taken, the processor is deleted on return; the two refusals that call release leave it alive
// because it has another owner.
AudioProcessorGraphMT::Node::Ptr AudioProcessorGraphMT::addNode (std::unique_ptr<juce::AudioProcessor> processor,
                                                                 std::optional<NodeID> nodeId,
                                                                 UpdateKind kind)
{
    if (processor.get() == this)
    {
        // Never delete the graph itself: the caller still owns it.
        processor.release();
        return nullptr;
    }

    if (processor == nullptr)
        return nullptr;

    for (auto* node : pimpl->nodes)
        if (node->getProcessor() == processor.get())
        {
            processor.release();
            return nullptr;
        }

    const auto id = nodeId.value_or (NodeID (pimpl->lastNodeID + 1));
    if (getNodeForId (id) != nullptr)
        return nullptr;

    auto* processorPtr = processor.get();
    const auto& nodes = pimpl->nodes;
    // Inserting at the lower bound keeps the list sorted, which the binary searches by ID depend
    // on.
    const auto position = (int) std::distance (nodes.begin(), std::lower_bound (nodes.begin(), nodes.end(), id, ByNodeID{}));
    Node::Ptr node (new Node (id, std::move (processor)));
    pimpl->nodes.insert (position, node.get());

    // Keeps automatic IDs clear of explicit ones: after an explicit 10 the next automatic ID is
    // 11, while an explicit 2 added later leaves the counter at 10.
    if (id.uid > pimpl->lastNodeID)
        pimpl->lastNodeID = id.uid;

    // Done now rather than left to the next update, so the node has its channels when connections
    // to it are checked right after this call.
    if (auto* io = dynamic_cast<AudioGraphIOProcessor*> (processorPtr))
        io->setParentGraph (this);

    pimpl->topologyChanged (kind);
    return node;
}

// Removes the node's links in both directions, then the node. The returned pointer keeps it alive
// for the caller and is null for an unknown ID; listeners are notified in either case.
AudioProcessorGraphMT::Node::Ptr AudioProcessorGraphMT::removeNode (NodeID id, UpdateKind kind)
{
    auto& connections = pimpl->connections;
    for (auto it = connections.begin(); it != connections.end();)
    {
        if (it->first.nodeID == id)
        {
            it = connections.erase (it);
            continue;
        }
        for (auto s = it->second.begin(); s != it->second.end();)
            s = s->nodeID == id ? it->second.erase (s) : std::next (s);
        ++it;
    }

    Node::Ptr removed;
    auto& nodes = pimpl->nodes;
    const auto it = std::lower_bound (nodes.begin(), nodes.end(), id, ByNodeID{});
    if (it != nodes.end() && (*it)->nodeID == id)
        removed = nodes.removeAndReturn ((int) std::distance (nodes.begin(), it));

    // Otherwise a later node added under the same ID would pass for prepared and never get its
    // prepareToPlay call.
    pimpl->nodeStates.preparedNodes.erase (id);
    pimpl->topologyChanged (kind);
    return removed;
}

AudioProcessorGraphMT::Node::Ptr AudioProcessorGraphMT::removeNode (Node* node, UpdateKind kind)
{
    if (node == nullptr)
        return nullptr;
    return removeNode (node->nodeID, kind);
}

std::vector<AudioProcessorGraphMT::Connection> AudioProcessorGraphMT::getConnections() const
{
    std::vector<Connection> result;
    for (const auto& [destination, sources] : pimpl->connections)
        for (const auto& source : sources)
            result.emplace_back (source, destination);
    // The map is grouped by destination; sorting puts the list in Connection order, by source node
    // first.
    std::sort (result.begin(), result.end());
    result.erase (std::unique (result.begin(), result.end()), result.end());
    return result;
}

bool AudioProcessorGraphMT::isConnected (const Connection& c) const noexcept
{
    const auto it = pimpl->connections.find (c.destination);
    return it != pimpl->connections.end() && it->second.count (c.source) != 0;
}

bool AudioProcessorGraphMT::isConnected (NodeID source, NodeID destination) const noexcept
{
    const auto& connections = pimpl->connections;
    // The smallest int as channel makes the search start at the destination's first entry,
    // whichever channel that is. MIDI links count as well as audio ones.
    for (auto it = connections.lower_bound ({ destination, std::numeric_limits<int>::min() });
         it != connections.end() && it->first.nodeID == destination; ++it)
        for (const auto& s : it->second)
            if (s.nodeID == source)
                return true;
    return false;
}

bool AudioProcessorGraphMT::isAnInputTo (const Node& source, const Node& destination) const noexcept
{
    return isAnInputTo (source.nodeID, destination.nodeID);
}

// Finds indirect inputs too. With 1 feeding 2 and 2 feeding 3, asking whether 1 is an input to 3
// visits 3, queues 2, and finds 1 among the sources of 2. A node is its own input only if a loop
// leads back to it.
bool AudioProcessorGraphMT::isAnInputTo (NodeID source, NodeID destination) const noexcept
{
    // Walks back from the destination over the sources of each node reached.
    std::set<NodeID> visited;
    std::vector<NodeID> open { destination };
    const auto& connections = pimpl->connections;

    while (! open.empty())
    {
        const auto current = open.back();
        open.pop_back();
        // A node can be queued more than once when several paths meet in it; skipping repeats also
        // ends the walk if the connections form a loop.
        if (! visited.insert (current).second)
            continue;

        for (auto it = connections.lower_bound ({ current, std::numeric_limits<int>::min() });
             it != connections.end() && it->first.nodeID == current; ++it)
            for (const auto& s : it->second)
            {
                if (s.nodeID == source)
                    return true;
                if (visited.count (s.nodeID) == 0)
                    open.push_back (s.nodeID);
            }
    }
    return false;
}

bool AudioProcessorGraphMT::isConnectionLegal (const Connection& c) const
{
    const auto sourceChannel = c.source.channelIndex;
    const auto destinationChannel = c.destination.channelIndex;
    // Only a direct link from a node to itself is refused; a loop through other nodes is not
    // looked for here.
    if (sourceChannel < 0 || destinationChannel < 0 || c.source.nodeID == c.destination.nodeID)
        return false;

    const auto sourceIsMidi = sourceChannel == midiChannelIndex;
    // Both ends must be MIDI or neither, so audio can't be wired to a MIDI input. This also keeps
    // the MIDI index out of the audio channel comparison at the end.
    if (sourceIsMidi != (destinationChannel == midiChannelIndex))
        return false;

    auto* source = getNodeForId (c.source.nodeID);
    auto* destination = getNodeForId (c.destination.nodeID);
    if (source == nullptr || destination == nullptr)
        return false;

    auto* sp = source->getProcessor();
    auto* dp = destination->getProcessor();
    if (sourceIsMidi)
        return sp->producesMidi() && dp->acceptsMidi();
    return sourceChannel < sp->getTotalNumOutputChannels() && destinationChannel < dp->getTotalNumInputChannels();
}

bool AudioProcessorGraphMT::canConnect (const Connection& c) const
{
    return isConnectionLegal (c) && ! isConnected (c);
}

bool AudioProcessorGraphMT::addConnection (const Connection& c, UpdateKind kind)
{
    if (! canConnect (c))
        return false;

    pimpl->connections[c.destination].insert (c.source);
    pimpl->topologyChanged (kind);
    return true;
}

bool AudioProcessorGraphMT::removeConnection (const Connection& c, UpdateKind kind)
{
    const auto it = pimpl->connections.find (c.destination);
    // The erase count is 0 when the destination has sources but not this one. The destination's
    // entry stays in the map even when its last source goes, so an entry alone does not prove a
    // connection.
    if (it == pimpl->connections.end() || it->second.erase (c.source) != 1)
        return false;

    pimpl->topologyChanged (kind);
    return true;
}

bool AudioProcessorGraphMT::disconnectNode (NodeID id, UpdateKind kind)
{
    bool removed = false;
    auto& connections = pimpl->connections;
    // The first pass drops entries where the node is the destination, with their sources; the
    // second removes it as a source elsewhere.
    for (auto it = connections.begin(); it != connections.end();)
    {
        if (it->first.nodeID == id)
        {
            removed = true;
            it = connections.erase (it);
            continue;
        }
        ++it;
    }
    for (auto& [destination, sources] : connections)
        for (auto s = sources.begin(); s != sources.end();)
        {
            if (s->nodeID == id)
            {
                s = sources.erase (s);
                removed = true;
            }
            else
            {
                ++s;
            }
        }

    if (removed)
        pimpl->topologyChanged (kind);
    return removed;
}

// For use after processors change their channels or MIDI support: if one shrinks from 4 outputs to
// 2, its links from channels 2 and 3 are removed. The update is requested even when nothing was,
// as the layout change may need a new sequence.
bool AudioProcessorGraphMT::removeIllegalConnections (UpdateKind kind)
{
    bool anyRemoved = false;
    for (auto& [destination, sources] : pimpl->connections)
        for (auto s = sources.begin(); s != sources.end();)
        {
            if (! isConnectionLegal ({ *s, destination }))
            {
                s = sources.erase (s);
                anyRemoved = true;
            }
            else
            {
                ++s;
            }
        }

    pimpl->topologyChanged (kind);
    return anyRemoved;
}

// Does not force a new sequence: the update still compares signatures and keeps the current one if
// nothing relevant changed.
void AudioProcessorGraphMT::rebuild()
{
    if (isOnMessageThread())
        pimpl->handleAsyncUpdate();
    else
        pimpl->updater.triggerAsyncUpdate();
}

std::size_t AudioProcessorGraphMT::getDelayLineMemory() const
{
    return pimpl->delayLines.getMemoryBytes();
}

//==============================================================================
void AudioProcessorGraphMT::prepareToPlay (double sampleRate, int blockSize)
{
    if (! isValidTiming (sampleRate, blockSize))
    {
        // Preparing nodes for an impossible rate or block size would hand
        // them nonsense; the graph stays unprepared and renders silence.
        logError ("AudioProcessorGraphMT::prepareToPlay", "invalid audio timing");
        {
            const std::lock_guard<std::mutex> lock (pimpl->nodeStates.mutex);
            pimpl->nodeStates.setNext (std::nullopt);
        }
        pimpl->topologyChanged (UpdateKind::sync);
        return;
    }

    setRateAndBufferSizeDetails (sampleRate, blockSize);
    {
        const std::lock_guard<std::mutex> lock (pimpl->nodeStates.mutex);
        pimpl->nodeStates.setNext (PrepareSettings { sampleRate, blockSize });
    }

    // The settings are published before the update is requested, because applySettings reads them.
    // Off the message thread the nodes are prepared later, and blocks rendered until then are
    // silent.
    pimpl->topologyChanged (UpdateKind::sync);
}

void AudioProcessorGraphMT::releaseResources()
{
    {
        const std::lock_guard<std::mutex> lock (pimpl->nodeStates.mutex);
        // Publishing empty settings silences processBlock from its next successful read on; the
        // nodes' own resources are released by the update that follows.
        pimpl->nodeStates.setNext (std::nullopt);
    }
    pimpl->topologyChanged (UpdateKind::sync);
}

void AudioProcessorGraphMT::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    pimpl->processBlock (audio, midi, getPlayHead());
}

void AudioProcessorGraphMT::reset()
{
    for (auto* node : pimpl->nodes)
        node->getProcessor()->reset();
}

void AudioProcessorGraphMT::setNonRealtime (bool isNonRealtime) noexcept
{
    // The graph's own flag decides whether processBlock may wait for a missing sequence; the nodes
    // get the same mode passed on.
    AudioProcessor::setNonRealtime (isNonRealtime);
    for (auto* node : pimpl->nodes)
        node->getProcessor()->setNonRealtime (isNonRealtime);
}
} // namespace zel
