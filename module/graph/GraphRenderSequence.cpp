/*
 * Turns the nodes of one chain into a flat list of buffer operations and plays that list once per
 * block. GraphAncestry first indexes the connections; the ChainSequence constructor uses it to
 * order the nodes, assign them slots in one shared buffer, and emit the clears, copies, additions
 * and process operations through the add methods. perform then cuts long blocks into chunks and
 * hands each to performBlock, which turns slot numbers into channel pointers and runs the
 * operations in the order they were added. Add every operation before the first perform, because
 * cached pointers are renewed on a changed channel table or MIDI buffer, not on a new operation.
 */
#include "module/graph/GraphRenderSequence.h"

#include "module/graph/BufferView.h"
#include "module/core/RuntimeCounters.h"

#include <algorithm>
#include <set>

namespace zel
{
using Kind = GraphRenderSequence::OpDescription::Kind;

GraphRenderSequence::GraphRenderSequence()
{
    // Reserves event storage up front, so that filling a chunk in perform needs no allocation
    // while its events fit in these bytes.
    midiChunk.ensureSize (512);
}

void GraphRenderSequence::addClearChannelOp (int channel)
{
    Op op;
    op.kind = Kind::clear;
    op.destination = channel;
    ops.push_back (op);
    // Each add method appends to ops and descriptions together, so entry i of describe() tells
    // about operation i.
    descriptions.push_back ({ Kind::clear, -1, channel, {} });
}

void GraphRenderSequence::addCopyChannelOp (int source, int destination)
{
    Op op;
    op.kind = Kind::copy;
    op.source = source;
    op.destination = destination;
    ops.push_back (op);
    descriptions.push_back ({ Kind::copy, source, destination, {} });
}

void GraphRenderSequence::addAddChannelOp (int source, int destination)
{
    Op op;
    op.kind = Kind::add;
    op.source = source;
    op.destination = destination;
    ops.push_back (op);
    descriptions.push_back ({ Kind::add, source, destination, {} });
}

// Appends the node's slots to the shared nodeSlots array and records where they begin. The
// operation holds plain pointers to the node and its processor; the reference stored in heldNodes
// keeps them valid for the life of the sequence.
void GraphRenderSequence::addProcessOp (AudioProcessorGraphMT::Node::Ptr node, std::vector<int> slots, int totalChannels, int latencySamples)
{
    const auto total = std::max (0, totalChannels);
    // Forces exactly total entries: a longer list is cut and a shorter one is filled up with slot
    // 0.
    slots.resize ((std::size_t) total, 0);

    Op op;
    op.kind = Kind::process;
    op.node = node.get();
    op.processor = node->getProcessor();
    // An index rather than a pointer, because nodeSlots and nodeChannels may move in memory as
    // further nodes are added. The view is referred to by index for the same reason.
    op.firstChannel = (std::uint32_t) nodeSlots.size();
    op.latency = latencySamples;
    // The buses layout is part of what the sequence was built from, so the
    // channel count of the view is fixed for its lifetime.
    const auto hasChannels = op.processor->getTotalNumInputChannels() > 0 || op.processor->getTotalNumOutputChannels() > 0;
    op.viewChannels = hasChannels ? total : 0;
    op.viewIndex = views.size();
    views.emplace_back();

    nodeSlots.insert (nodeSlots.end(), slots.begin(), slots.end());
    // Keeps nodeChannels parallel to nodeSlots, so firstChannel is valid in both and prepare can
    // fill the pointers without allocating.
    nodeChannels.resize (nodeSlots.size(), nullptr);
    ops.push_back (op);
    descriptions.push_back ({ Kind::process, -1, -1, node->nodeID });
    // Must come last, since the move empties node and the lines above still read from it.
    heldNodes.push_back (std::move (node));
}

void GraphRenderSequence::perform (float* const* channels, int numChannels, int total, juce::MidiBuffer& midi, juce::AudioPlayHead* playHead) noexcept
{
    // A block size of 0 or less means that blocks are not split. A block of exactly the prepared
    // size also takes this direct path.
    if (blockSize <= 0 || total <= blockSize)
    {
        performBlock (channels, numChannels, total, midi, playHead);
        return;
    }

    // Longer than the prepared block: the nodes see chunks of the size they
    // were prepared for.
    if (chunkChannels.size() < (std::size_t) numChannels)
        chunkChannels.resize ((std::size_t) numChannels);

    // With a block size of 512 and 1200 samples, the chunks start at 0, 512 and 1024 and hold 512,
    // 512 and 176 samples. The channel pointers differ for each chunk, so performBlock prepares
    // the operations again each time.
    for (int offset = 0; offset < total; offset += blockSize)
    {
        const auto length = std::min (blockSize, total - offset);
        for (int ch = 0; ch < numChannels; ++ch)
            chunkChannels[(std::size_t) ch] = channels[ch] + offset;

        // Without the clear, the events of the previous chunk would be played again.
        midiChunk.clear();
        // Shifts event times to the start of the chunk: in the chunk at offset 512, an event at
        // sample 700 arrives at 188.
        midiChunk.addEvents (midi, offset, length, -offset);
        performBlock (chunkChannels.data(), numChannels, length, midiChunk, playHead);
    }
}

// Resolves slot numbers to pointers. The table must cover every slot the operations use, which for
// a ChainSequence means at least numBuffersNeeded channels, as nothing here checks the range.
void GraphRenderSequence::prepare (float* const* channels, juce::MidiBuffer* midi) noexcept
{
    for (auto& op : ops)
    {
        // A slot of -1 means the operation has no such end: a clear has no source, and a process
        // operation has neither.
        if (op.source >= 0)
            op.from = channels[op.source];
        if (op.destination >= 0)
            op.to = channels[op.destination];
    }
    for (std::size_t i = 0; i < nodeSlots.size(); ++i)
        nodeChannels[i] = channels[nodeSlots[i]];
    midiBuffer = midi;
}

void GraphRenderSequence::performBlock (float* const* table, int numChannels, int numSamples, juce::MidiBuffer& midi, juce::AudioPlayHead* playHead) noexcept
{
    // A chain's buffer may have no channels at all; the ops then touch none.
    static float* none[1] = { nullptr };
    auto* const* channels = numChannels > 0 ? table : none;

    // Preparing only caches pointers into the channel table, so ops prepared
    // for the same channels and MIDI buffer as the last block are prepared
    // still: a chain's buffer keeps its channels from block to block.
    if (! isPreparedFor (channels, numChannels, &midi))
    {
        prepare (channels, &midi);
        rememberPrepared (channels, numChannels, &midi);
    }

    const Context context { playHead, numSamples };
    // The order carries meaning: a slot is saved before it is overwritten, and a node's inputs are
    // assembled before the node runs.
    for (const auto& op : ops)
    {
        switch (op.kind)
        {
            case Kind::clear:   juce::FloatVectorOperations::clear (op.to, context.numSamples); break;
            case Kind::copy:    juce::FloatVectorOperations::copy (op.to, op.from, context.numSamples); break;
            case Kind::add:     juce::FloatVectorOperations::add (op.to, op.from, context.numSamples); break;
            case Kind::process: processNode (op, context); break;
        }
    }
}

// Runs one node in place on its slots. Where the node cannot play, its view is cleared, so later
// operations read silence instead of the unprocessed input.
void GraphRenderSequence::processNode (const Op& op, const Context& c) noexcept
{
    auto* processor = op.processor;
    processor->setPlayHead (c.playHead);
    // The block still plays with the built latency; the flag just reports the difference. Relaxed
    // order suffices to set it, as no other data is handed over with it.
    if (processor->getLatencySamples() != op.latency && latencyChanged != nullptr)
        latencyChanged->store (true, std::memory_order_relaxed);

    static float* noChannel[1] = { nullptr };
    auto* const* channels = op.viewChannels > 0 ? nodeChannels.data() + op.firstChannel : noChannel;
    auto& view = views[op.viewIndex];
    pointView (view, channels, op.viewChannels, c.numSamples);

    // A suspended node leaves the MIDI buffer as it is, so later nodes in the chain still receive
    // its events.
    if (processor->isSuspended())
    {
        if (! view.hasBeenCleared())
            view.clear();
        return;
    }

    // The flag is read first: only a bypassed node asks for its processor's
    // bypass parameter, which then decides instead.
    const auto bypass = op.node->isBypassFlagSet() && processor->getBypassParameter() == nullptr;
    // The message thread holds a processor's callback lock while it changes
    // the processor (its state, its layout): the node sits this block out as
    // silence rather than the audio thread waiting for it.
    const juce::ScopedTryLock sl (processor->getCallbackLock());
    if (! sl.isLocked())
    {
        RuntimeCounters::noteSkippedLock();
        if (! view.hasBeenCleared())
            view.clear();
        // The nodes of the chain share this buffer, so later nodes get no events from it for this
        // block either.
        midiBuffer->clear();
        return;
    }

    // The view holds float samples, so a processor switched to double precision is silenced rather
    // than called.
    if (processor->isUsingDoublePrecision())
    {
        if (! view.hasBeenCleared())
            view.clear();
        midiBuffer->clear();
        return;
    }

    if (bypass)
        processor->processBlockBypassed (view, *midiBuffer);
    else
        processor->processBlock (view, *midiBuffer);
}

// Compares the pointers themselves and not just the table's address, because the same table can be
// refilled with other channels, as perform does with chunkChannels.
bool GraphRenderSequence::isPreparedFor (float* const* channels, int numChannels, juce::MidiBuffer* midi) const noexcept
{
    if (numChannels != preparedChannelCount || midi != preparedMidi)
        return false;
    // The count has already matched a remembered one, so i stays within the 16 entries of
    // preparedChannels.
    for (int i = 0; i < numChannels; ++i)
        if (preparedChannels[(std::size_t) i] != channels[i])
            return false;
    return true;
}

void GraphRenderSequence::rememberPrepared (float* const* channels, int numChannels, juce::MidiBuffer* midi) noexcept
{
    // A table too long to remember is compared never, so it is prepared every block.
    preparedChannelCount = numChannels <= (int) preparedChannels.size() ? numChannels : -1;
    preparedMidi = midi;
    // For a count of -1 the loop does not run, and no later table can match, since a channel count
    // is not negative.
    for (int i = 0; i < preparedChannelCount; ++i)
        preparedChannels[(std::size_t) i] = channels[i];
}

//==============================================================================
GraphAncestry::GraphAncestry (const std::vector<AudioProcessorGraphMT::Connection>& connections)
{
    // Collects both ends of every connection, then sorts and removes duplicates, so a node's dense
    // index is its position in ids. With nodes 3, 7 and 9, node 7 has index 1. A node without
    // connections gets no index.
    for (const auto& c : connections)
    {
        ids.push_back (c.source.nodeID);
        ids.push_back (c.destination.nodeID);
    }
    std::sort (ids.begin(), ids.end());
    ids.erase (std::unique (ids.begin(), ids.end()), ids.end());

    sources.resize (ids.size());
    sourceIndices.resize (ids.size());
    for (const auto& c : connections)
    {
        const auto d = (std::size_t) indexOf (c.destination.nodeID);
        auto& list = sources[d];
        // Two nodes joined by several channels give several connections but one source entry.
        // sourceIndices grows in step, so both lists name the same nodes in the same order.
        if (std::find (list.begin(), list.end(), c.source.nodeID) == list.end())
        {
            list.push_back (c.source.nodeID);
            sourceIndices[d].push_back (indexOf (c.source.nodeID));
        }
    }
}

// Binary search, which relies on ids being sorted. Returns -1 for a node that has no connection.
int GraphAncestry::indexOf (NodeID id) const
{
    const auto it = std::lower_bound (ids.begin(), ids.end(), id);
    return it != ids.end() && *it == id ? (int) std::distance (ids.begin(), it) : -1;
}

const std::vector<AudioProcessorGraphMT::NodeID>& GraphAncestry::sourcesOf (NodeID id) const
{
    // The result is a reference, so the empty answer needs an object that outlives the call.
    static const std::vector<NodeID> none;
    const auto index = indexOf (id);
    return index < 0 ? none : sources[(std::size_t) index];
}

// Walks the connections backwards with an explicit stack. For 1 to 2 to 3, asking for node 3 marks
// 1 and 2; the start itself is marked only if a cycle leads back to it. An unconnected node leaves
// all marks at 0.
void GraphAncestry::markAncestors (NodeID id, std::vector<char>& marks) const
{
    marks.assign (ids.size(), 0);
    const auto start = indexOf (id);
    if (start < 0)
        return;

    std::vector<int> open { start };
    while (! open.empty())
    {
        const auto current = (std::size_t) open.back();
        open.pop_back();
        // Marking a node when it is pushed lets it enter the stack at most once, so the walk ends
        // even on a cycle.
        for (auto s : sourceIndices[current])
            if (marks[(std::size_t) s] == 0)
            {
                marks[(std::size_t) s] = 1;
                open.push_back (s);
            }
    }
}

//==============================================================================
ChainSequence::ChainSequence (const PrepareSettings& s,
                              const AudioProcessorGraphMT::NodeList& nodes,
                              const AudioProcessorGraphMT::ConnectionMap& connections,
                              const GraphAncestry& ancestry,
                              const std::vector<NodeID>& chainNodes)
    : settings (s)
{
    using NodeAndChannel = AudioProcessorGraphMT::NodeAndChannel;
    using IO = AudioProcessorGraphMT::AudioGraphIOProcessor;

    sequence.blockSize = settings.blockSize;

    const std::set<NodeID> inChain (chainNodes.begin(), chainNodes.end());

    // Order: a node goes before every node that it (transitively) feeds.
    std::vector<AudioProcessorGraphMT::Node*> ordered;
    std::vector<std::vector<char>> orderedAncestors;
    // Inserts each node before the first placed node that has it as an ancestor, or at the end if
    // there is none. Given C, A, B for a path A to B to C, the list grows as C, then A C, then A B
    // C. orderedAncestors receives its entry at the same position, so the two lists must stay
    // parallel.
    for (auto* node : nodes)
    {
        if (inChain.count (node->nodeID) == 0 || dynamic_cast<IO*> (node->getProcessor()) != nullptr)
            continue;

        const auto index = ancestry.indexOf (node->nodeID);
        std::size_t position = ordered.size();
        if (index >= 0)
            for (std::size_t i = 0; i < ordered.size(); ++i)
                if (orderedAncestors[i][(std::size_t) index] != 0)
                {
                    position = i;
                    break;
                }

        std::vector<char> ancestors;
        ancestry.markAncestors (node->nodeID, ancestors);
        ordered.insert (ordered.begin() + (std::ptrdiff_t) position, node);
        orderedAncestors.insert (orderedAncestors.begin() + (std::ptrdiff_t) position, std::move (ancestors));
    }

    // Every node works in place from slot 0, so the widest node sets the number of regular slots;
    // spare slots for saved copies start right above them.
    int maxChannels = 0;
    for (auto* node : ordered)
        maxChannels = std::max ({ maxChannels,
                                  node->getProcessor()->getTotalNumInputChannels(),
                                  node->getProcessor()->getTotalNumOutputChannels() });

    // Tells in which slot a node's output lies. That slot can be read only until a later operation
    // writes to it.
    std::map<NodeAndChannel, int> slotOf;
    std::map<NodeID, int> nodeLatency;
    int spareCount = 0;

    // What feeds one input: the slots written by nodes of this chain, and whether a source outside
    // the chain feeds it too. External audio is taken to be in the input's own slot when the
    // sequence starts.
    struct InputDescription
    {
        std::vector<int> internalSlots;
        bool external = false;
    };

    for (auto* node : ordered)
    {
        auto* processor = node->getProcessor();
        const auto ins = processor->getTotalNumInputChannels();
        const auto outs = processor->getTotalNumOutputChannels();
        const auto total = std::max (ins, outs);

        std::vector<InputDescription> inputs ((std::size_t) ins);
        for (int i = 0; i < ins; ++i)
        {
            const auto found = connections.find ({ node->nodeID, i });
            if (found == connections.end())
                continue;
            for (const auto& source : found->second)
            {
                if (inChain.count (source.nodeID) == 0)
                {
                    inputs[(std::size_t) i].external = true;
                    continue;
                }
                // A source without a recorded slot is left out; an input left with no source at
                // all is cleared below.
                if (const auto slot = slotOf.find (source); slot != slotOf.end())
                    inputs[(std::size_t) i].internalSlots.push_back (slot->second);
            }
        }

        // Save every slot that one input reads but another input's operations
        // overwrite first.
        std::map<int, int> savedIn;
        int nextSpare = maxChannels;
        // Take two inputs that swap channels, with maxChannels at 2: slot 1 is saved to 2 and slot
        // 0 to 3, then input 0 copies from 2 and input 1 from 3. Slots from ins upwards need no
        // saving, because assembling the inputs does not write to them.
        for (int i = 0; i < ins; ++i)
            for (auto d : inputs[(std::size_t) i].internalSlots)
                if (d < ins && d != i && savedIn.count (d) == 0)
                {
                    sequence.addCopyChannelOp (d, nextSpare);
                    savedIn[d] = nextSpare++;
                }
        // Spares are reused from node to node, so the largest need of a single node counts, not
        // the sum.
        spareCount = std::max (spareCount, nextSpare - maxChannels);

        for (int i = 0; i < ins; ++i)
        {
            const auto& input = inputs[(std::size_t) i];
            if (input.internalSlots.empty())
            {
                // An unconnected input would otherwise hear what an earlier operation left in the
                // slot. An external one must keep its audio.
                if (! input.external)
                    sequence.addClearChannelOp (i);
                continue;
            }

            bool first = true;
            for (auto s : input.internalSlots)
            {
                if (const auto saved = savedIn.find (s); saved != savedIn.end())
                    s = saved->second;

                // Only the first source of an input without external audio may overwrite the slot;
                // the rest are mixed in. If slots 0 and 1 feed input 0 in that order, slot 0 is
                // already in place and the saved copy of slot 1 is added.
                if (input.external || ! first)
                    sequence.addAddChannelOp (s, i);
                else if (s != i)
                    sequence.addCopyChannelOp (s, i);
                first = false;
            }
        }

        const int ownLatency = processor->getLatencySamples();
        int latency = ownLatency;
        int upstream = 0;
        // Takes the slowest source, not the sum of all. With sources at 64 and 128 samples and an
        // own latency of 32, the node ends at 160. Sources outside the chain have no entry and do
        // not count.
        for (const auto& source : ancestry.sourcesOf (node->nodeID))
            if (const auto l = nodeLatency.find (source); l != nodeLatency.end())
                upstream = std::max (upstream, l->second);
        latency += upstream;
        nodeLatency[node->nodeID] = latency;
        latencySamples = std::max (latencySamples, latency);

        std::vector<int> slots ((std::size_t) std::max (0, total));
        for (int k = 0; k < total; ++k)
            slots[(std::size_t) k] = k;
        // Passes the node's own latency, not the accumulated one, because processNode compares it
        // with what the processor itself reports.
        sequence.addProcessOp (node, std::move (slots), total, ownLatency);

        // Only real outputs are recorded; for a node with more inputs than outputs, the slots
        // above outs hold no output to read.
        for (int k = 0; k < outs; ++k)
            slotOf[{ node->nodeID, k }] = k;
    }

    sequence.numBuffersNeeded = maxChannels + spareCount;
}
} // namespace zel
