/*
 * Turns a graph into chains of nodes with a fixed plan of routes, delays and buffers, then renders
 * audio blocks from that plan. The constructor does the planning, and its steps build on each
 * other: chains, routes, latencies, delays, output routes, buffer sharing, jobs. For each block,
 * perform copies the graph input aside, lets the chains gather and render, mixes them into the
 * output and feeds the sinks last. Chains run either as a batch on the thread pool or one after
 * another on the calling thread, whichever measured block costs favour.
 */
#include "module/graph/RenderSequence.h"

#include "module/graph/BufferView.h"
#include "module/core/RuntimeCounters.h"

#include <algorithm>

namespace zel
{
namespace
{
    using IO = AudioProcessorGraphMT::AudioGraphIOProcessor;

    // Shared by all sequences in the process. It stands alone and guards no other data, so relaxed
    // access is enough.
    std::atomic<bool> alwaysUseBatch { false };

    // Gives a buffer at least n samples for a block longer than the one it
    // was prepared for. Only then does rendering allocate.
    void ensureLength (juce::AudioBuffer<float>& buffer, int n)
    {
        // The old contents are not kept, so call this before writing anything into the buffer. The
        // buffer never shrinks here: after one block of 600 samples it stays 600 long when blocks
        // return to 512, which is why the rendering code passes n along instead of asking a buffer
        // for its length.
        if (buffer.getNumSamples() < n)
            buffer.setSize (buffer.getNumChannels(), n, false, true, true);
    }

    void clearChannels (juce::AudioBuffer<float>& buffer, int count, int n) noexcept
    {
        if (buffer.hasBeenCleared())
            return;
        count = std::min (count, buffer.getNumChannels());
        // Only a clear of the whole buffer can set JUCE's cleared flag, which lets a later call
        // return early. Taking write pointers for a partial clear resets that flag.
        if (count == buffer.getNumChannels() && n == buffer.getNumSamples())
        {
            buffer.clear();
            return;
        }
        for (int ch = 0; ch < count; ++ch)
            juce::FloatVectorOperations::clear (buffer.getWritePointer (ch), n);
    }

    // What a way of rendering costs when nothing else disturbs it: a block
    // that another thread pre-empted measures that thread, so a lower sample
    // is taken at once and a higher one only by a quarter. Negative means not
    // measured yet.
    double blend (double estimate, double sample) noexcept
    {
        // With an estimate of 100, a sample of 80 gives 80 at once, while a sample of 140 gives 75
        // + 35 = 110. An estimate of -1 is simply replaced by the sample.
        return estimate < 0.0 || sample < estimate ? sample : 0.75 * estimate + 0.25 * sample;
    }

    void addToSlot (juce::AudioBuffer<float>& buffer, int slot, const float* samples, int n) noexcept
    {
        // Does no range check of its own, so the caller must have compared the slot with the
        // channel count.
        juce::FloatVectorOperations::add (buffer.getWritePointer (slot), samples, n);
    }

    void writeToSlots (juce::AudioBuffer<float>& buffer, const Chain::ChannelRoute& route, const float* samples, int n) noexcept
    {
        for (std::size_t d = 0; d < route.destinations.size(); ++d)
        {
            const auto slot = route.destinations[d];
            if (slot >= buffer.getNumChannels())
                continue;
            // The first route into a slot overwrites what the last block left there, which saves
            // clearing the slot beforehand. This holds only while routes are written in the order
            // planSlotWrites walked them; if a later route came first, the copy would wipe out its
            // samples.
            if (route.firstInto[d] != 0)
                juce::FloatVectorOperations::copy (buffer.getWritePointer (slot), samples, n);
            else
                addToSlot (buffer, slot, samples, n);
        }
    }

    // Marks the first route into each slot (in the order the block writes
    // them: graph input first, then upstream chains) and returns the slots
    // that no route writes, which must be cleared every block instead.
    std::vector<int> planSlotWrites (Chain& chain, int graphInputChannels)
    {
        // Example with four slots: a first route into 0 and 1 and a second into 1 and 2 get the
        // marks {1, 1} and {0, 1}. Slot 3 is returned for clearing, and slot 1 receives a copy
        // followed by an add.
        const auto channels = chain.buffer->audio.getNumChannels();
        std::vector<char> covered ((std::size_t) std::max (0, channels), 0);
        const auto plan = [&] (Chain::ChannelRoute& route, bool valid) {
            route.firstInto.assign (route.destinations.size(), 0);
            // gatherInputs skips a route whose source channel does not exist. If such a route were
            // marked as first, nothing would overwrite the slot and old samples would remain, so
            // its marks stay 0 and its slots stay open for a later route.
            if (! valid)
                return;
            for (std::size_t d = 0; d < route.destinations.size(); ++d)
            {
                const auto slot = route.destinations[d];
                if (slot < 0 || slot >= channels || covered[(std::size_t) slot] != 0)
                    continue;
                route.firstInto[d] = 1;
                covered[(std::size_t) slot] = 1;
            }
        };

        for (auto& route : chain.graphInputRoutes)
            plan (route, route.sourceChannel < graphInputChannels);
        for (auto& upstream : chain.upstreamRoutes)
            for (auto& route : upstream.channels)
                plan (route, route.sourceChannel < upstream.source->buffer->audio.getNumChannels());

        std::vector<int> uncovered;
        // Slots past numBuffers are left out because render never hands them to the nodes.
        for (int slot = 0; slot < std::min (chain.numBuffers, channels); ++slot)
            if (covered[(std::size_t) slot] == 0)
                uncovered.push_back (slot);
        return uncovered;
    }
} // namespace

//==============================================================================
Chain::Chain (std::int64_t chainKey, DelayLineMap* delayLines)
    : compensator (chainKey, delayLines), key (chainKey)
{
}

// Fills the target buffer with all that the chain reads, ready for render to work on in place. The
// upstream chains must have rendered this block already, and the routes must be walked in the
// order that planSlotWrites assumed.
void Chain::gatherInputs (const juce::AudioBuffer<float>& graphInput, const juce::MidiBuffer& graphMidi, int n) noexcept
{
    auto& audio = this->target->audio;
    auto& midi = this->target->midi;
    if (! audio.hasBeenCleared())
        for (auto slot : slotsToClear)
            juce::FloatVectorOperations::clear (audio.getWritePointer (slot), n);
    // The target's MIDI still holds events from an earlier block, or from another chain when the
    // buffer is shared. MIDI is merged by adding, so it has to start empty.
    midi.clear();

    // The scratch is only written when some input is delayed.
    float* const scratchSamples = compensator.delaysNothing() ? nullptr : scratch.getWritePointer (0);
    // One scratch channel serves all routes, so the samples returned for a route must be written
    // to their slots before the next route is delayed.
    for (const auto& route : graphInputRoutes)
    {
        if (route.sourceChannel >= graphInput.getNumChannels())
            continue;
        const float* samples = compensator.apply (DelayLineMap::graphInputKey, graphInput.getReadPointer (route.sourceChannel),
                                                  scratchSamples, n, route.sourceChannel);
        writeToSlots (audio, route, samples, n);
    }
    if (readsMidiInput)
        midi.addEvents (graphMidi, 0, n, 0);

    for (const auto& route : upstreamRoutes)
    {
        // Reads the source's own buffer and not its target. The two are the same here, because the
        // constructor bars a chain that another chain reads from using the shared buffer.
        const auto& sourceAudio = route.source->buffer->audio;
        for (const auto& channelRoute : route.channels)
        {
            if (channelRoute.sourceChannel >= sourceAudio.getNumChannels())
                continue;
            const float* samples = compensator.apply (route.source->key,
                                                      sourceAudio.getReadPointer (channelRoute.sourceChannel),
                                                      scratchSamples, n, channelRoute.sourceChannel);
            writeToSlots (audio, channelRoute, samples, n);
        }
        // One flag covers all MIDI connections between the two chains, so the events are added
        // once however many connections there are.
        if (route.midi)
            midi.addEvents (route.source->buffer->midi, 0, n, 0);
    }
}

void Chain::render (int n, juce::AudioPlayHead* head) noexcept
{
    // Taking the write pointers also tells the pooled buffer that it is no
    // longer clear, whatever the nodes write into it.
    auto* const* channels = target->audio.getArrayOfWritePointers();
    // The target may be the shared buffer, which can have more channels than this chain needs, so
    // the count is limited to the chain's own slots.
    sequence->sequence.perform (channels, std::min (numBuffers, target->audio.getNumChannels()), n, target->midi, head);
}

//==============================================================================
OutputStage::OutputStage (DelayLineMap* delayLines, int blockSize)
    : compensator (DelayLineMap::outputStageKey, delayLines),
      scratch (1, std::max (1, blockSize))
{
    sinkMidi.ensureSize (16);
}

// Packs three values into one key: the kind in bit 63, the chain key in bits 31 to 62 and the
// source channel in bits 0 to 30. Kind 0, chain key 5 and channel 1 give 5 * 2147483648 + 1 =
// 10737418241. Chain keys come from 32-bit node ids, so the mask drops nothing, and two different
// sources cannot collide.
std::int64_t OutputStage::makeRouteKey (int kind, std::int64_t chainKey, int sourceChannel) noexcept
{
    const auto bits = ((std::uint64_t) (kind & 1) << 63)
                    | (((std::uint64_t) chainKey & 0xffffffffull) << 31)
                    | ((std::uint64_t) sourceChannel & 0x7fffffffull);
    return (std::int64_t) bits;
}

// Returns the new sink's index, through which the constructor fills in the sink's sources. A node
// without a processor gets zero channels, and processSinks then adds nothing to its buffer.
std::size_t OutputStage::addSink (AudioProcessorGraphMT::Node::Ptr node, std::shared_ptr<ChainBufferPool::PooledBuffer> buffer)
{
    ObsOutputSink sink;
    auto* processor = node->getProcessor();
    const auto wanted = processor != nullptr ? std::max (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels()) : 0;
    sink.channelCount = std::min (buffer->audio.getNumChannels(), wanted);
    // The view only refers to the samples and owns none. Keeping the buffer in the same sink is
    // what keeps them alive, and the view has to be set up before the buffer pointer is moved away
    // below.
    sink.view.setDataToReferTo (buffer->audio.getArrayOfWritePointers(), sink.channelCount, buffer->audio.getNumSamples());
    sink.node = std::move (node);
    sink.buffer = std::move (buffer);
    sinks.push_back (std::move (sink));
    return sinks.size() - 1;
}

// Finds or creates the single route for a source channel, so a channel sent to several outputs is
// delayed once and then added to each. The returned reference holds only until the next route is
// added, since the vector may move its elements.
OutputStage::OutputRoute& OutputStage::getOrAddRoute (int kind, std::size_t chainIndex, std::int64_t chainKey, int sourceChannel,
                                                      int chainLatency, int graphLatency, int blockSize)
{
    const auto key = makeRouteKey (kind, chainKey, sourceChannel);
    for (auto& route : routes)
        if (route.routeKey == key)
            return route;

    // The route key already identifies the source channel, so the delay is registered for channel
    // 0 alone. mixRoute has to ask for the same key and channel.
    compensator.setInputDelay (key, chainLatency, graphLatency, blockSize, { 0 });
    routes.push_back ({ (std::uint8_t) kind, chainIndex, sourceChannel, key, {} });
    return routes.back();
}

// Starts the output for a block: everything after it only adds. The output buffer may hold the
// graph's input on entry, so perform must have copied that aside before this clears it. Direct
// input-to-output routes are mixed here, since they wait for no chain.
void OutputStage::begin (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi, juce::AudioBuffer<float>& graphInput, int n) noexcept
{
    if (! audio.hasBeenCleared())
        audio.clear();
    midi.clear();
    // mixRoute writes delayed samples into this scratch without checking its length, so it has to
    // be long enough before the first route is mixed.
    ensureLength (scratch, n);
    for (const auto& route : routes)
        if (route.kind == 1)
            mixRoute (audio, graphInput, route, n);
}

void OutputStage::mixChain (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi, const Chain& chain, int n) noexcept
{
    // The chain's list holds indices into the shared route table. Reading the target instead of
    // the buffer matters, because a chain rendered serially may have left its samples in the
    // shared buffer.
    for (auto r : chain.outputRoutes)
        mixRoute (audio, chain.target->audio, routes[r], n);
    if (chain.feedsMidiOut)
        midi.addEvents (chain.target->midi, 0, n, 0);
}

void OutputStage::mixRoute (juce::AudioBuffer<float>& audio, const juce::AudioBuffer<float>& source, const OutputRoute& route, int n) noexcept
{
    if (route.sourceChannel >= source.getNumChannels())
        return;
    const float* in = source.getReadPointer (route.sourceChannel);
    if (in == nullptr)
        return;

    const float* samples = compensator.apply (route.routeKey, in, scratch.getWritePointer (0), n, 0);
    for (auto destination : route.destinations)
        if (destination < audio.getNumChannels())
            audio.addFrom (destination, 0, samples, n);
}

// Gathers and runs each sink in turn. It reads the chains' own buffers after all of them have
// rendered; chains that feed a sink are kept off the shared buffer, so their samples are still
// there. The map is null when the sequence has no chains, and only the graph input is then
// gathered.
void OutputStage::processSinks (juce::AudioBuffer<float>& graphInput,
                                const std::unordered_map<juce::uint32, Chain*>* nodeToChain, int n) noexcept
{
    for (auto& sink : sinks)
    {
        auto& audio = sink.buffer->audio;
        ensureLength (audio, n);
        // The sink's sources are all added, with no copying first write as in the chains, so the
        // channels must start at zero.
        clearChannels (audio, sink.channelCount, n);

        for (const auto& pair : sink.graphInputPairs)
            if (pair.graphInputChannel < graphInput.getNumChannels() && pair.destinationChannel < sink.channelCount)
                addToSlot (audio, pair.destinationChannel, graphInput.getReadPointer (pair.graphInputChannel), n);

        if (nodeToChain != nullptr)
        {
            for (const auto& source : sink.nodeSources)
            {
                const auto found = nodeToChain->find (source.sourceNode.uid);
                if (found == nodeToChain->end())
                    continue;
                const auto& chainAudio = found->second->buffer->audio;
                if (source.destinationChannel < sink.channelCount && source.sourceChannel < chainAudio.getNumChannels())
                    addToSlot (audio, source.destinationChannel, chainAudio.getReadPointer (source.sourceChannel), n);
            }
        }

        if (auto* processor = sink.node->getProcessor())
        {
            // Renewed for each block, since the block length can change and ensureLength may have
            // moved the samples to new memory.
            pointView (sink.view, audio.getArrayOfWritePointers(), sink.channelCount, n);
            sinkMidi.clear();
            // As for every node: a sink whose callback lock the message
            // thread holds misses this block (its audio was gathered).
            const juce::ScopedTryLock sl (processor->getCallbackLock());
            if (sl.isLocked())
                processor->processBlock (sink.view, sinkMidi);
            else
                RuntimeCounters::noteSkippedLock();
        }
    }
}

//==============================================================================
RenderSequence::RenderSequence (const PrepareSettings& s,
                                AudioProcessorGraphMT& graph,
                                const AudioProcessorGraphMT::NodeList& nodes,
                                const AudioProcessorGraphMT::ConnectionMap& connectionMap,
                                ChainBufferPool& bufferPool,
                                DelayLineMap& lines)
    : settings (s),
      pool (&bufferPool),
      delayLines (&lines),
      outputStage (&lines, s.blockSize)
{
    const auto B = settings.blockSize;

    // Partition.
    Partitioner partitioner;
    chainInfos = partitioner.partition (graph);
    connections = graph.getConnections();
    auto* threadPool = RealtimeThreadPool::getInstanceWithoutCreating();
    // Passes the worker count plus one, or -1 when no pool exists: three workers give 4.
    partitioner.assignStages (chainInfos, connections, threadPool != nullptr ? (std::int64_t) threadPool->getNumWorkers() + 1 : -1);

    // I/O nodes.
    for (auto* node : nodes)
        if (auto* io = dynamic_cast<IO*> (node->getProcessor()))
        {
            // If the graph has several nodes of one type, the last one in the list is kept, and
            // the routes below are compared with that one id only.
            switch (io->getType())
            {
                case IO::audioInputNode:  audioInputNode = node->nodeID; break;
                case IO::audioOutputNode: audioOutputNode = node->nodeID; break;
                case IO::midiInputNode:   midiInputNode = node->nodeID; break;
                case IO::midiOutputNode:  midiOutputNode = node->nodeID; break;
            }
        }

    // A connection straight from input to output belongs to no chain, so it is kept apart and
    // becomes a route of kind 1 in the output stage.
    for (const auto& c : connections)
        if (c.source.nodeID == audioInputNode && c.destination.nodeID == audioOutputNode)
            directPairs.push_back ({ c.source.channelIndex, c.destination.channelIndex });

    // Sinks.
    for (auto* node : nodes)
    {
        auto* processor = node->getProcessor();
        if (processor == nullptr || processor->getName() != "OBS Output")
            continue;
        // Asks for at least one channel, so that even a sink without any gets a usable buffer.
        // addSink then limits its channel count to what the processor really has.
        const auto channels = std::max (1, std::max (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels()));
        const auto index = outputStage.addSink (node, bufferPool.acquire (channels, B));
        auto& sink = outputStage.sinks[index];
        for (const auto& c : connections)
        {
            if (c.destination.nodeID != node->nodeID)
                continue;
            if (c.source.nodeID == audioInputNode)
                sink.graphInputPairs.push_back ({ c.source.channelIndex, c.destination.channelIndex });
            else
                sink.nodeSources.push_back ({ c.destination.channelIndex, c.source.channelIndex, c.source.nodeID });
        }
    }

    graphInputScratch = bufferPool.acquire (std::max (1, graph.getTotalNumInputChannels()), B);
    midiInput.ensureSize ((std::size_t) std::max (512, B));

    // Without chains there is no latency to match, so the direct routes get no delay, which allows
    // perform to add them without the compensator. The early return leaves the sequence without
    // stages or jobs.
    if (chainInfos.empty())
    {
        for (const auto& pair : directPairs)
            outputStage.getOrAddRoute (1, 0, 0, pair.sourceChannel, 0, 0, B).destinations.push_back (pair.destinationChannel);
        return;
    }

    const GraphAncestry ancestry (connections);

    const auto ioTypeOf = [&graph] (NodeID id) -> int
    {
        if (auto* node = graph.getNodeForId (id))
            if (auto* io = dynamic_cast<IO*> (node->getProcessor()))
                return (int) io->getType();
        return -1;
    };

    for (std::size_t i = 0; i < chainInfos.size(); ++i)
    {
        const auto& info = chainInfos[i];
        // The smallest node id names the chain: nodes 7, 3 and 9 give key 3. The order in which
        // the nodes are listed does not change it, so a new sequence with the same chain finds its
        // delay lines in the shared map under the same key.
        juce::uint32 smallest = info.nodes.front().uid;
        for (const auto& id : info.nodes)
            smallest = std::min (smallest, id.uid);

        auto chain = std::make_unique<Chain> ((std::int64_t) smallest, &lines);
        chain->ownedSequence = std::make_unique<ChainSequence> (settings, nodes, connectionMap, ancestry, info.nodes);
        chain->sequence = chain->ownedSequence.get();
        chain->numBuffers = chain->sequence->sequence.numBuffersNeeded;
        chain->buffer = bufferPool.acquire (chain->numBuffers, B);
        chain->scratch.setSize (1, std::max (1, B));
        chain->scratch.clear();
        chain->latency = chain->sequence->latencySamples;
        chain->stage = info.stage;
        chain->index = i;

        // The chain's sequence keeps the address of this member, so the flag must stay where it is
        // for as long as the chains exist.
        chain->sequence->sequence.reportLatencyChangesTo (&nodeLatencyChanged);

        for (const auto& c : connections)
        {
            if (std::find (info.nodes.begin(), info.nodes.end(), c.source.nodeID) == info.nodes.end())
                continue;
            const auto type = ioTypeOf (c.destination.nodeID);
            chain->feedsAudioOut = chain->feedsAudioOut || type == IO::audioOutputNode;
            chain->feedsMidiOut = chain->feedsMidiOut || type == IO::midiOutputNode;
        }

        maxStage = std::max (maxStage, chain->stage);
        chains.push_back (std::move (chain));
    }

    for (std::size_t i = 0; i < chains.size(); ++i)
    {
        chains[i]->owner = this;
        // Linked in a second pass, since a predecessor may come later in the list and must exist
        // first. The plain pointers stay valid because the chains are held by unique_ptr and do
        // not move when the vector grows.
        for (auto p : chainInfos[i].predecessors)
            if (p >= 0 && (std::size_t) p < chains.size())
                chains[i]->predecessors.push_back (chains[(std::size_t) p].get());
    }

    nodeToChain.clear();
    for (std::size_t i = 0; i < chains.size(); ++i)
        for (const auto& id : chainInfos[i].nodes)
            nodeToChain[id.uid] = chains[i].get();

    const auto chainOf = [this] (NodeID id) -> Chain*
    {
        const auto found = nodeToChain.find (id.uid);
        return found == nodeToChain.end() ? nullptr : found->second;
    };

    // Routes into chains.
    for (const auto& c : connections)
    {
        auto* destination = chainOf (c.destination.nodeID);
        if (destination == nullptr)
            continue;

        // Connections are grouped by source channel, so each input channel is delayed once and
        // then written to all its slots.
        if (c.source.nodeID == audioInputNode)
        {
            auto& routes = destination->graphInputRoutes;
            auto it = std::find_if (routes.begin(), routes.end(), [&] (const auto& r) { return r.sourceChannel == c.source.channelIndex; });
            if (it == routes.end())
                it = routes.insert (routes.end(), { c.source.channelIndex, {}, {} });
            it->destinations.push_back (c.destination.channelIndex);
            continue;
        }

        auto* source = chainOf (c.source.nodeID);
        // A connection inside one chain needs no route, as the chain's own sequence passes that
        // signal along.
        if (source == nullptr || source == destination)
            continue;

        auto& upstream = destination->upstreamRoutes;
        auto route = std::find_if (upstream.begin(), upstream.end(), [source] (const auto& r) { return r.source == source; });
        // The route is added before the MIDI check, so a purely MIDI link also has one, with no
        // audio channels. That entry is needed later: it stops the source from sharing its buffer,
        // whose MIDI is still to be read.
        if (route == upstream.end())
            route = upstream.insert (upstream.end(), { source, {}, false });

        if (c.source.isMIDI())
        {
            if (c.destination.isMIDI())
                route->midi = true;
            continue;
        }
        if (c.destination.isMIDI())
            continue;

        auto& channelRoutes = route->channels;
        auto it = std::find_if (channelRoutes.begin(), channelRoutes.end(), [&] (const auto& r) { return r.sourceChannel == c.source.channelIndex; });
        if (it == channelRoutes.end())
            it = channelRoutes.insert (channelRoutes.end(), { c.source.channelIndex, {}, {} });
        it->destinations.push_back (c.destination.channelIndex);
    }

    // Can run only now that all routes are known and each chain has its buffer, as the marks
    // depend on the complete write order and on the channel counts.
    for (auto& chain : chains)
        chain->slotsToClear = planSlotWrites (*chain, graphInputScratch->audio.getNumChannels());

    // Cumulative latency, stage by stage.
    for (int s = 0; s <= maxStage; ++s)
        for (auto& chain : chains)
            if (chain->stage == s)
            {
                // Going by stage means the predecessors' totals are ready when they are read. A
                // chain with latency 64 behind totals of 100 and 256 gets 64 + 256 = 320.
                int upstream = 0;
                for (auto* p : chain->predecessors)
                    upstream = std::max (upstream, p->cumulativeLatency);
                chain->cumulativeLatency = chain->latency + upstream;
            }

    // Input delays: everything arriving at a chain lines up with its latest input.
    for (auto& chain : chains)
    {
        // With predecessors at 100 and 256 samples, the target is 256: the first input waits 156
        // samples, the second none, and the graph input, which arrives at 0, waits the full 256.
        int maxIn = 0;
        for (auto* p : chain->predecessors)
            maxIn = std::max (maxIn, p->cumulativeLatency);

        if (! chain->graphInputRoutes.empty())
        {
            std::vector<int> channels;
            for (const auto& r : chain->graphInputRoutes)
                channels.push_back (r.sourceChannel);
            chain->compensator.setInputDelay (DelayLineMap::graphInputKey, 0, maxIn, B, channels);
        }

        for (const auto& route : chain->upstreamRoutes)
        {
            std::vector<int> channels;
            for (const auto& r : route.channels)
                channels.push_back (r.sourceChannel);
            // Registered under the source chain's key, the same one gatherInputs passes to the
            // compensator. The two must agree for the delay to be found.
            chain->compensator.setInputDelay (route.source->key, route.source->cumulativeLatency, maxIn, B, channels);
        }
    }

    // Only chains that reach the audio output count, so a slow chain that feeds nothing but a sink
    // does not delay the whole graph. This total must be final before the output routes below are
    // made, as they take their delays from it.
    for (const auto& chain : chains)
        if (chain->feedsAudioOut)
            latencySamples = std::max (latencySamples, chain->cumulativeLatency);

    stages.resize ((std::size_t) maxStage + 1);
    for (auto& chain : chains)
        stages[(std::size_t) std::max (0, chain->stage)].push_back (chain.get());

    // Besides the mark on the chain, one flag for the whole sequence lets perform skip copying the
    // MIDI input when no chain reads it.
    for (const auto& c : connections)
        if (c.source.nodeID == midiInputNode)
            if (auto* chain = chainOf (c.destination.nodeID))
            {
                chain->readsMidiInput = true;
                anyChainReadsMidiInput = true;
            }

    for (const auto& c : connections)
    {
        if (c.destination.nodeID != audioOutputNode)
            continue;
        auto* chain = chainOf (c.source.nodeID);
        if (chain == nullptr)
            continue;
        outputStage.getOrAddRoute (0, chain->index, chain->key, c.source.channelIndex, chain->cumulativeLatency, latencySamples, B)
            .destinations.push_back (c.destination.channelIndex);
    }

    // The direct signal has no latency of its own, so it is held back by the graph's full latency
    // to line up with what the chains deliver.
    for (const auto& pair : directPairs)
        outputStage.getOrAddRoute (1, 0, 0, pair.sourceChannel, 0, latencySamples, B).destinations.push_back (pair.destinationChannel);

    // Stored as indices, not pointers, and only once the table is complete. Direct routes are left
    // out, since begin mixes them.
    for (std::size_t r = 0; r < outputStage.routes.size(); ++r)
        if (const auto& route = outputStage.routes[r]; route.kind == 0)
            chains[route.chainIndex]->outputRoutes.push_back (r);

    // A chain that no other chain and no sink reads is done with once the
    // output stage has mixed it.
    for (auto& chain : chains)
        chain->mayShareBuffer = true;
    for (auto& chain : chains)
        for (const auto& route : chain->upstreamRoutes)
            route.source->mayShareBuffer = false;
    for (const auto& sink : outputStage.sinks)
        for (const auto& source : sink.nodeSources)
            if (auto* chain = chainOf (source.sourceNode))
                chain->mayShareBuffer = false;

    // One buffer has to suit every chain that may share it, so it takes the widest: chains with 2
    // and 6 channels need 6. If no chain may share, none is acquired and the pointer stays null,
    // which renderSerially checks for.
    int sharedChannels = 0;
    for (auto& chain : chains)
    {
        chain->target = chain->buffer.get();
        if (chain->mayShareBuffer)
            sharedChannels = std::max (sharedChannels, chain->buffer->audio.getNumChannels());
    }
    if (sharedChannels > 0)
        sharedChainBuffer = bufferPool.acquire (sharedChannels, B);

    // One job per chain. A batch the pool cannot take (too many chains, or
    // chains that feed each other in a cycle) is never filled: such a
    // sequence renders stage by stage on the audio thread.
    if (threadPool != nullptr && threadPool->isRunning()
        && chains.size() <= RealtimeThreadPool::JobBatch::maxJobs && chainGraphIsAcyclic())
    {
        jobBatch.clear();
        for (auto& chain : chains)
            jobIndexOfChain.push_back ((std::size_t) jobBatch.addJob (&RenderSequence::runChainJob, chain.get()));
        // Dependencies are given as chain numbers, so they fit only because the batch was cleared
        // and the jobs were added in chain order.
        for (std::size_t u = 0; u < chains.size(); ++u)
            for (auto p : chainInfos[u].predecessors)
                if (p >= 0 && (std::size_t) p < chains.size())
                    jobBatch.addDependency (p, (int) u);
        parallelReady = jobBatch.isRunnable();
    }
}

RenderSequence::~RenderSequence() = default;

// Takes effect in chooseBatch, from the next block on and for all sequences. It only skips the
// cost comparison: a sequence that cannot run in parallel still renders serially.
void RenderSequence::setAlwaysUseBatch (bool shouldAlwaysUseBatch) noexcept
{
    alwaysUseBatch.store (shouldAlwaysUseBatch, std::memory_order_relaxed);
}

// Repeatedly takes out a chain with no open predecessors and counts it. Chains in a cycle never
// get that far: with A feeding B, and B and C feeding each other, only A is counted, and 1 is not
// 3. A predecessor listed twice does no harm, as it is counted and released twice.
bool RenderSequence::chainGraphIsAcyclic() const
{
    // Kahn's algorithm over the chains' predecessor lists.
    std::vector<int> pending (chains.size(), 0);
    std::vector<std::vector<std::size_t>> successors (chains.size());
    for (std::size_t u = 0; u < chains.size(); ++u)
        for (auto p : chainInfos[u].predecessors)
            if (p >= 0 && (std::size_t) p < chains.size())
            {
                ++pending[u];
                successors[(std::size_t) p].push_back (u);
            }

    std::vector<std::size_t> ready;
    for (std::size_t u = 0; u < chains.size(); ++u)
        if (pending[u] == 0)
            ready.push_back (u);

    std::size_t done = 0;
    while (! ready.empty())
    {
        const auto u = ready.back();
        ready.pop_back();
        ++done;
        for (auto s : successors[u])
            if (--pending[s] == 0)
                ready.push_back (s);
    }
    return done == chains.size();
}

bool RenderSequence::hasLatencyChanged() const noexcept
{
    return nodeLatencyChanged.load (std::memory_order_relaxed);
}

// The job for one chain, run by the pool with the chain as its argument. The block's length, input
// and MIDI are read through the owner, so perform must have set them before the batch starts. The
// time it records covers gathering and rendering, not mixing.
void RenderSequence::runChainJob (void* p) noexcept
{
    auto* chain = static_cast<Chain*> (p);
    if (chain == nullptr || chain->sequence == nullptr || chain->owner == nullptr)
        return;

    const auto start = juce::Time::getHighResolutionTicks();
    const auto n = chain->owner->numSamples;
    chain->gatherInputs (chain->owner->graphInputScratch->audio, *chain->owner->blockMidiInput, n);
    chain->render (n, chain->playHead);
    chain->lastJobTicks = juce::Time::getHighResolutionTicks() - start;
}

bool RenderSequence::renderInParallel (RealtimeThreadPool& threadPool, juce::AudioPlayHead* playHead, int n) noexcept
{
    for (auto& chain : chains)
    {
        chain->playHead = playHead;
        // The previous block may have been serial and left the target on the shared buffer. Chains
        // running at the same time would overwrite each other there, so each goes back to its own.
        chain->target = chain->buffer.get();
    }
    numSamples = n;

    const auto start = juce::Time::getHighResolutionTicks();
    // On false the caller renders the block serially, which gathers each chain's inputs from the
    // start.
    if (! threadPool.runBatch (&jobBatch))
        return false;
    const auto elapsed = juce::Time::getHighResolutionTicks() - start;

    // The chains' own times add up to what the calling thread alone would
    // have spent on them; the rest of the block would have cost the same.
    std::int64_t alone = 0;
    for (const auto& chain : chains)
        alone += chain->lastJobTicks;
    // Negative when the batch was faster: jobs of 300, 200 and 250 ticks finished in 400 give 400
    // - 750 = -350. recordBlockCost subtracts this value to estimate the serial cost.
    batchTicksSaved = elapsed - alone;
    return true;
}

// Renders stage by stage, so a chain's sources are finished before it reads them. Each chain is
// mixed right after rendering, because the next one may reuse the shared buffer and overwrite the
// samples.
void RenderSequence::renderSerially (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi, juce::AudioPlayHead* playHead, int n) noexcept
{
    outputStage.begin (audio, midi, graphInputScratch->audio, n);
    for (auto& stage : stages)
        for (auto* chain : stage)
        {
            chain->target = chain->mayShareBuffer && sharedChainBuffer != nullptr ? sharedChainBuffer.get() : chain->buffer.get();
            chain->gatherInputs (graphInputScratch->audio, *blockMidiInput, n);
            chain->render (n, playHead);
            outputStage.mixChain (audio, midi, *chain, n);
        }
}

void RenderSequence::perform (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi, juce::AudioPlayHead* playHead) noexcept
{
    const auto n = audio.getNumSamples();
    // Only a sequence that may hand its chains to the pool times its blocks.
    auto* threadPool = RealtimeThreadPool::getInstanceWithoutCreating();
    // A batch needs at least two chains to gain anything, and a block that is itself rendered on
    // one of the pool's workers does not hand work back to the pool.
    const auto canRunInParallel = parallelReady && threadPool != nullptr && threadPool->isRunning()
                                  && ! threadPool->isWorkerThread() && chains.size() >= 2;
    const auto batch = canRunInParallel && chooseBatch (n);
    const auto timed = canRunInParallel && isTimedBlock (batch);
    const auto blockStart = timed ? juce::Time::getHighResolutionTicks() : 0;

    auto& input = graphInputScratch->audio;

    ensureLength (input, n);
    // Channels that the caller does not supply are silenced, or they would repeat the last block.
    // A graph with four inputs given two channels copies 0 and 1 and clears 2 and 3.
    const auto copied = std::min (input.getNumChannels(), audio.getNumChannels());
    for (int ch = 0; ch < copied; ++ch)
        input.copyFrom (ch, 0, audio, ch, 0, n);
    for (int ch = copied; ch < input.getNumChannels(); ++ch)
        input.clear (ch, 0, n);

    if (chains.empty())
    {
        midi.clear();
        if (! audio.hasBeenCleared())
            audio.clear();
        for (const auto& route : outputStage.routes)
        {
            if (route.kind != 1 || route.sourceChannel >= input.getNumChannels())
                continue;
            for (auto destination : route.destinations)
                if (destination < audio.getNumChannels())
                    audio.addFrom (destination, 0, input, route.sourceChannel, 0, n);
        }
        outputStage.processSinks (input, nullptr, n);
        return;
    }

    // Only a block longer than the prepared one needs longer buffers, which
    // the calling thread allocates before any chain renders. Each chain then
    // takes its graph input itself, right before rendering, on the thread
    // that renders it, so that the samples are still in that thread's cache.
    if (n > settings.blockSize)
        for (auto& chain : chains)
        {
            ensureLength (chain->buffer->audio, n);
            ensureLength (chain->scratch, n);
        }
    if (n > settings.blockSize && sharedChainBuffer != nullptr)
        ensureLength (sharedChainBuffer->audio, n);

    // The graph's MIDI input is copied, since the output is written over it
    // while chains may still read it.
    if (anyChainReadsMidiInput)
    {
        midiInput.clear();
        midiInput.addEvents (midi, 0, n, 0);
    }
    blockMidiInput = &midiInput;

    // The result tells how the block was really rendered. A refused batch falls through to the
    // serial path, and its time is then recorded as a serial cost.
    const auto parallel = batch && renderInParallel (*threadPool, playHead, n);
    if (parallel)
    {
        outputStage.begin (audio, midi, input, n);
        // Mixing stays on the calling thread and follows the same stage order as the serial path,
        // so the chains are summed in the same order either way.
        for (auto& stage : stages)
            for (auto* chain : stage)
                outputStage.mixChain (audio, midi, *chain, n);
    }
    else
    {
        renderSerially (audio, midi, playHead, n);
    }
    outputStage.processSinks (input, &nodeToChain, n);

    if (timed)
        recordBlockCost (parallel, juce::Time::getHighResolutionTicks() - blockStart);
}

// Decides whether this block is worth timing: after a change between the two ways, during warm-up,
// and otherwise at a fixed interval. The counter advances only when the first two tests fail; were
// the interval 8, seven blocks would pass untimed and the eighth would be timed.
bool RenderSequence::isTimedBlock (bool batch) noexcept
{
    const auto switched = batch != previousBlockWasBatch;
    previousBlockWasBatch = batch;
    const auto measured = batch ? parallelBlocksMeasured : serialBlocksMeasured;
    if (switched || measured < warmUpBlocks || ++untimedBlocks >= timedBlockInterval)
    {
        untimedBlocks = 0;
        return true;
    }
    return false;
}

// Returns true to try the batch and false to render serially. It also counts blocks towards the
// next probe, so it should be called once per block.
bool RenderSequence::chooseBatch (int n) noexcept
{
    blocksSinceProbe = std::min (blocksSinceProbe + 1, parallelProbeInterval);
    // The batch has to go first because one such block yields two figures, its own cost and the
    // estimate of a serial block that the tests below need.
    if (alwaysUseBatch.load (std::memory_order_relaxed) || parallelCost < 0.0)
        return true;

    // The chains' own times in the batch stand for what the calling thread
    // alone would spend until it has rendered a block itself; they overstate
    // it for light graphs (each worker reads its inputs from the caller's
    // cache), so a serial block is tried whenever it is safe: its estimate is
    // near the batch's cost, or well within the block's own duration.
    const auto budget = (double) n / std::max (1.0, settings.sampleRate) * (double) juce::Time::getHighResolutionTicksPerSecond();
    // For 480 samples at 48000 Hz the block lasts 10 ms, so a serial estimate below 5 ms passes
    // whatever the batch costs.
    const auto serialIsSafe = serialEstimate < parallelCost * serialTrialMargin || serialEstimate < 0.5 * budget;

    // A few blocks of each way first, so that one disturbed block does not
    // decide for the next thousand.
    if (parallelBlocksMeasured < warmUpBlocks)
        return true;
    // A graph whose serial estimate is too high keeps using the batch and may never render a
    // serial block, in which case the code below is not reached.
    if (serialBlocksMeasured < warmUpBlocks)
        return ! serialIsSafe;
    if (serialCost < 0.0)
        return true;

    const auto batchIsCheaper = parallelCost <= serialCost;
    if (blocksSinceProbe < parallelProbeInterval)
        return batchIsCheaper;

    // Now and then the other way is tried again, as costs change.
    blocksSinceProbe = 0;
    // The probe lasts one block, as the counter restarts and the next call returns the cheaper way
    // again. isTimedBlock sees both changes, so the probe and the block after it are timed.
    return batchIsCheaper ? ! serialIsSafe : true;
}

void RenderSequence::recordBlockCost (bool parallel, std::int64_t ticks) noexcept
{
    if (parallel)
    {
        parallelCost = blend (parallelCost, (double) ticks);
        // A block of 500 ticks with a saving of -350 gives a serial estimate of 850. It is kept
        // apart from serialCost, which takes only blocks that were really rendered serially.
        serialEstimate = blend (serialEstimate, (double) (ticks - batchTicksSaved));
        parallelBlocksMeasured = std::min (parallelBlocksMeasured + 1, warmUpBlocks);
    }
    else
    {
        serialCost = blend (serialCost, (double) ticks);
        serialBlocksMeasured = std::min (serialBlocksMeasured + 1, warmUpBlocks);
    }
}
} // namespace zel
