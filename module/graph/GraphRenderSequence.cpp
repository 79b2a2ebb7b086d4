#include "module/graph/GraphRenderSequence.h"

#include "module/graph/BufferView.h"

#include <algorithm>
#include <set>

namespace zel
{
namespace
{
    using Kind = GraphRenderSequence::OpDescription::Kind;

    struct ClearOp final : GraphRenderSequence::RenderOp
    {
        explicit ClearOp (int s) : slot (s) {}

        void prepare (float* const* channels, juce::MidiBuffer*) noexcept override { channel = channels[slot]; }
        void process (const GraphRenderSequence::Context& c) noexcept override
        {
            juce::FloatVectorOperations::clear (channel, c.numSamples);
        }

        float* channel = nullptr;
        int slot;
    };

    struct CopyOp final : GraphRenderSequence::RenderOp
    {
        CopyOp (int s, int d) : sourceSlot (s), destinationSlot (d) {}

        void prepare (float* const* channels, juce::MidiBuffer*) noexcept override
        {
            source = channels[sourceSlot];
            destination = channels[destinationSlot];
        }
        void process (const GraphRenderSequence::Context& c) noexcept override
        {
            juce::FloatVectorOperations::copy (destination, source, c.numSamples);
        }

        float* source = nullptr;
        float* destination = nullptr;
        int sourceSlot, destinationSlot;
    };

    struct AddOp final : GraphRenderSequence::RenderOp
    {
        AddOp (int s, int d) : sourceSlot (s), destinationSlot (d) {}

        void prepare (float* const* channels, juce::MidiBuffer*) noexcept override
        {
            source = channels[sourceSlot];
            destination = channels[destinationSlot];
        }
        void process (const GraphRenderSequence::Context& c) noexcept override
        {
            juce::FloatVectorOperations::add (destination, source, c.numSamples);
        }

        float* source = nullptr;
        float* destination = nullptr;
        int sourceSlot, destinationSlot;
    };

    class ProcessOp final : public GraphRenderSequence::RenderOp
    {
    public:
        ProcessOp (AudioProcessorGraphMT::Node::Ptr n, std::vector<int> slotList, int total)
            : node (std::move (n)),
              processor (node->getProcessor()),
              slots (std::move (slotList)),
              totalChannels (total),
              channelPointers ((std::size_t) std::max (0, total), nullptr)
        {
            slots.resize ((std::size_t) std::max (0, total), 0);
            // The buses layout is part of what the sequence was built from,
            // so the channel count of the view is fixed for its lifetime.
            const auto hasChannels = processor->getTotalNumInputChannels() > 0 || processor->getTotalNumOutputChannels() > 0;
            viewChannels = hasChannels ? totalChannels : 0;
        }

        void prepare (float* const* channels, juce::MidiBuffer* midiBuffer) noexcept override
        {
            for (std::size_t i = 0; i < channelPointers.size(); ++i)
                channelPointers[i] = channels[slots[i]];
            midi = midiBuffer;
        }

        void process (const GraphRenderSequence::Context& c) noexcept override
        {
            processor->setPlayHead (c.playHead);

            pointView (view, channelPointers.data(), viewChannels, c.numSamples);

            if (processor->isSuspended())
            {
                if (! view.hasBeenCleared())
                    view.clear();
                return;
            }

            const auto bypass = processor->getBypassParameter() == nullptr && node->isBypassed();
            const juce::ScopedLock sl (processor->getCallbackLock());

            if (processor->isUsingDoublePrecision())
            {
                if (! view.hasBeenCleared())
                    view.clear();
                midi->clear();
                return;
            }

            if (bypass)
                processor->processBlockBypassed (view, *midi);
            else
                processor->processBlock (view, *midi);
        }

        const char* getTypeName() const noexcept override { return "NodeOp"; }

    private:
        AudioProcessorGraphMT::Node::Ptr node;
        juce::AudioProcessor* processor;
        juce::MidiBuffer* midi = nullptr;
        std::vector<int> slots;
        int totalChannels;
        int viewChannels = 0;
        std::vector<float*> channelPointers;
        juce::AudioBuffer<float> view;
    };
} // namespace

//==============================================================================
GraphRenderSequence::GraphRenderSequence()
{
    midiChunk.ensureSize (512);
}

void GraphRenderSequence::addClearChannelOp (int channel)
{
    ops.push_back (std::make_unique<ClearOp> (channel));
    descriptions.push_back ({ Kind::clear, -1, channel, {} });
}

void GraphRenderSequence::addCopyChannelOp (int source, int destination)
{
    ops.push_back (std::make_unique<CopyOp> (source, destination));
    descriptions.push_back ({ Kind::copy, source, destination, {} });
}

void GraphRenderSequence::addAddChannelOp (int source, int destination)
{
    ops.push_back (std::make_unique<AddOp> (source, destination));
    descriptions.push_back ({ Kind::add, source, destination, {} });
}

void GraphRenderSequence::addProcessOp (AudioProcessorGraphMT::Node::Ptr node, std::vector<int> slots, int totalChannels)
{
    const auto id = node->nodeID;
    ops.push_back (std::make_unique<ProcessOp> (std::move (node), std::move (slots), totalChannels));
    descriptions.push_back ({ Kind::process, -1, -1, id });
}

void GraphRenderSequence::perform (juce::AudioBuffer<float>& view, juce::MidiBuffer& midi, juce::AudioPlayHead* playHead) noexcept
{
    const auto total = view.getNumSamples();
    if (blockSize <= 0 || total <= blockSize)
    {
        performBlock (view, midi, playHead);
        return;
    }

    // Longer than the prepared block: the nodes see chunks of the size they
    // were prepared for.
    if (chunkChannels.size() < (std::size_t) view.getNumChannels())
        chunkChannels.resize ((std::size_t) view.getNumChannels());

    auto* const* source = view.getArrayOfWritePointers();
    for (int offset = 0; offset < total; offset += blockSize)
    {
        const auto length = std::min (blockSize, total - offset);
        for (int ch = 0; ch < view.getNumChannels(); ++ch)
            chunkChannels[(std::size_t) ch] = source[ch] + offset;
        pointView (chunkView, chunkChannels.data(), view.getNumChannels(), length);

        midiChunk.clear();
        midiChunk.addEvents (midi, offset, length, -offset);
        performBlock (chunkView, midiChunk, playHead);
    }
}

void GraphRenderSequence::performBlock (juce::AudioBuffer<float>& view, juce::MidiBuffer& midi, juce::AudioPlayHead* playHead) noexcept
{
    // A chain's buffer may have no channels at all; the ops then touch none.
    static float* none[1] = { nullptr };
    auto* const* channels = view.getNumChannels() > 0 ? view.getArrayOfWritePointers() : none;

    // An op's prepare only caches pointers into the channel table, so ops
    // prepared for the same channels and MIDI buffer as the last block are
    // prepared still: a chain's buffer keeps its channels from block to block.
    const Context context { playHead, view.getNumSamples() };
    if (isPreparedFor (channels, view.getNumChannels(), &midi))
    {
        for (auto& op : ops)
            op->process (context);
        return;
    }

    // Preparing each op right before it runs is the same as preparing all
    // first, and touches each op once.
    for (auto& op : ops)
    {
        op->prepare (channels, &midi);
        op->process (context);
    }
    rememberPrepared (channels, view.getNumChannels(), &midi);
}

bool GraphRenderSequence::isPreparedFor (float* const* channels, int numChannels, juce::MidiBuffer* midi) const noexcept
{
    if (numChannels != preparedChannelCount || midi != preparedMidi)
        return false;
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
    for (int i = 0; i < preparedChannelCount; ++i)
        preparedChannels[(std::size_t) i] = channels[i];
}

//==============================================================================
GraphAncestry::GraphAncestry (const std::vector<AudioProcessorGraphMT::Connection>& connections)
{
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
        if (std::find (list.begin(), list.end(), c.source.nodeID) == list.end())
        {
            list.push_back (c.source.nodeID);
            sourceIndices[d].push_back (indexOf (c.source.nodeID));
        }
    }
}

int GraphAncestry::indexOf (NodeID id) const
{
    const auto it = std::lower_bound (ids.begin(), ids.end(), id);
    return it != ids.end() && *it == id ? (int) std::distance (ids.begin(), it) : -1;
}

const std::vector<AudioProcessorGraphMT::NodeID>& GraphAncestry::sourcesOf (NodeID id) const
{
    static const std::vector<NodeID> none;
    const auto index = indexOf (id);
    return index < 0 ? none : sources[(std::size_t) index];
}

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

    int maxChannels = 0;
    for (auto* node : ordered)
        maxChannels = std::max ({ maxChannels,
                                  node->getProcessor()->getTotalNumInputChannels(),
                                  node->getProcessor()->getTotalNumOutputChannels() });

    std::map<NodeAndChannel, int> slotOf;
    std::map<NodeID, int> nodeLatency;
    int spareCount = 0;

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
                if (const auto slot = slotOf.find (source); slot != slotOf.end())
                    inputs[(std::size_t) i].internalSlots.push_back (slot->second);
            }
        }

        // Save every slot that one input reads but another input's operations
        // overwrite first.
        std::map<int, int> savedIn;
        int nextSpare = maxChannels;
        for (int i = 0; i < ins; ++i)
            for (auto d : inputs[(std::size_t) i].internalSlots)
                if (d < ins && d != i && savedIn.count (d) == 0)
                {
                    sequence.addCopyChannelOp (d, nextSpare);
                    savedIn[d] = nextSpare++;
                }
        spareCount = std::max (spareCount, nextSpare - maxChannels);

        for (int i = 0; i < ins; ++i)
        {
            const auto& input = inputs[(std::size_t) i];
            if (input.internalSlots.empty())
            {
                if (! input.external)
                    sequence.addClearChannelOp (i);
                continue;
            }

            bool first = true;
            for (auto s : input.internalSlots)
            {
                if (const auto saved = savedIn.find (s); saved != savedIn.end())
                    s = saved->second;

                if (input.external || ! first)
                    sequence.addAddChannelOp (s, i);
                else if (s != i)
                    sequence.addCopyChannelOp (s, i);
                first = false;
            }
        }

        int latency = processor->getLatencySamples();
        int upstream = 0;
        for (const auto& source : ancestry.sourcesOf (node->nodeID))
            if (const auto l = nodeLatency.find (source); l != nodeLatency.end())
                upstream = std::max (upstream, l->second);
        latency += upstream;
        nodeLatency[node->nodeID] = latency;
        latencySamples = std::max (latencySamples, latency);

        std::vector<int> slots ((std::size_t) std::max (0, total));
        for (int k = 0; k < total; ++k)
            slots[(std::size_t) k] = k;
        sequence.addProcessOp (node, std::move (slots), total);

        for (int k = 0; k < outs; ++k)
            slotOf[{ node->nodeID, k }] = k;
    }

    sequence.numBuffersNeeded = maxChannels + spareCount;
}
} // namespace zel
