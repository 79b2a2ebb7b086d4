/*
 * Keeps one editable plug-in graph as a document and holds its surroundings in step with it. New
 * plug-ins are requested by addPlugin, whose answer goes to adoptCreatedPlugin, which sets the
 * buses, adds the node and marks the document changed. Changes the graph announces come to
 * changeListenerCallback, which retries waiting connections, updates the parameter tracker and
 * compares topologyText with the last one to tell an edit from a mere rebuild. Late answers are
 * checked against the generation that clear raises, so clear has to come before new plug-ins are
 * requested.
 */
#include "PluginGraph.h"

#include "module/core/FileChooserFolder.h"
#include "module/core/Log.h"
#include "module/core/ObsText.h"
#include "module/midicontrol/LastTouchedParameterTracker.h"
#include "module/pluginhost/PluginFileVetting.h"
#include "module/pluginhost2/InternalPlugin.h"
#include "module/pluginhost2/InternalPluginFormat.h"
#include "module/pluginhost2/PluginGraphHost.h"

namespace zel
{
namespace
{
    constexpr const char* recentFilesKey = "recentFilterGraphFiles";

    juce::RecentlyOpenedFilesList recentFilesOf (juce::PropertiesFile* settings)
    {
        juce::RecentlyOpenedFilesList list;
        if (settings != nullptr)
            list.restoreFromString (settings->getValue (recentFilesKey));
        return list;
    }
} // namespace

PluginGraph::PluginGraph (PluginGraphHost& h)
    : juce::FileBasedDocument (".filtergraph", "*.filtergraph", "Load a graph", "Save a graph"), host (h)
{
    newDocument();
    // Attached after newDocument, so processor notices raised while it runs do not reach
    // changed().
    graph.addListener (this);
}

PluginGraph::~PluginGraph()
{
    auto& tracker = LastTouchedParameterTracker::getInstance();
    // Unregistering needs the processors, so it comes before the held nodes are let go and the
    // graph is cleared.
    for (auto& entry : trackerRegistrations)
        tracker.unregisterProcessor (entry.second->getProcessor());
    trackerRegistrations.clear();
    graph.removeListener (this);
    graph.removeChangeListener (this);
    graph.clear (AudioProcessorGraphMT::UpdateKind::sync);
}

juce::AudioChannelSet PluginGraph::channelSetForObsChannels (int n)
{
    // A count of 0 or less gives stereo, and counts without a named layout give discrete channels:
    // 10 becomes discreteChannels (10).
    switch (n)
    {
        case 1: return juce::AudioChannelSet::mono();
        case 2: return juce::AudioChannelSet::stereo();
        case 3: return juce::AudioChannelSet::createLCR();
        case 4: return juce::AudioChannelSet::quadraphonic();
        case 5: return juce::AudioChannelSet::create5point0();
        case 6: return juce::AudioChannelSet::create5point1();
        case 7: return juce::AudioChannelSet::create7point0();
        case 8: return juce::AudioChannelSet::create7point1();
        default: return n <= 0 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::discreteChannels (n);
    }
}

void PluginGraph::clear()
{
    ++generation;
    vettingToken = PluginFileVetting::makeToken();
    // Windows go while their nodes still exist, since an editor must not outlive its processor.
    closeAnyOpenPluginWindows();
    // New node ids start again from 1 once the graph and the kept filters are empty, so a leftover
    // connection could attach itself to unrelated nodes.
    pendingConnections.clear();
    keptFilters.clear();
    keptConnections.clear();
    graph.clear (AudioProcessorGraphMT::UpdateKind::sync);
    syncParameterTrackerRegistrations();
    changed();
}

void PluginGraph::deleteNode (NodeID id)
{
    if (auto* node = graph.getNodeForId (id))
        InternalPlugin::notifyRemovedFromGraph (node->getProcessor());
    graph.removeNode (id, AudioProcessorGraphMT::UpdateKind::sync);
}

void PluginGraph::deleteAllNodes()
{
    // clear() does not tell the nodes, so it has to be done while they are still in the graph.
    for (auto* node : graph.getNodes())
        InternalPlugin::notifyRemovedFromGraph (node->getProcessor());
    clear();
}

void PluginGraph::newDocument()
{
    clear();
    setFile ({});
    graph.removeChangeListener (this);

    InternalPluginFormat internalFormat;
    const auto& builtIn = internalFormat.getBuiltInDescriptions();
    const juce::Point<double> positions[] = { { 0.25, 0.15 }, { 0.75, 0.25 }, { 0.25, 0.85 }, { 0.75, 0.75 } };
    for (int i = 0; i < 4; ++i)
        addPlugin (PluginDescriptionAndPreference (builtIn[(size_t) i], PluginDescriptionAndPreference::UseARA::no), positions[i]);

    // Posted because the plug-ins asked for above may arrive only through the message queue; the
    // weak reference covers a document deleted before then.
    juce::MessageManager::callAsync ([weak = juce::WeakReference<PluginGraph> (this), expected = generation]
    {
        auto* self = weak.get();
        if (self == nullptr)
            return;
        if (self->generation == expected)
        {
            // All four nodes are needed, as with one missing the indices could mean other nodes.
            // Channels 0 and 1 of the first are wired to the same channels of the third.
            const auto nodes = self->graph.getNodes();
            if (nodes.size() > 3)
                for (int channel = 0; channel < 2; ++channel)
                    self->graph.addConnection ({ { nodes[0]->nodeID, channel }, { nodes[2]->nodeID, channel } });
        }
        self->graph.rebuild();
        // What the steps above announced is not a change of the user's.
        self->graph.dispatchPendingMessages();
        // Done even when the generation has moved on, or a document cleared meanwhile would stay
        // without its listener.
        self->graph.addChangeListener (self);
        self->markUnchanged();
    });
}

void PluginGraph::addPlugin (const PluginDescriptionAndPreference& description, juce::Point<double> position)
{
    // Copied out, as the caller's description may be gone when the answer comes.
    const auto useARA = description.useARA;
    host.getFormatManager().createPluginInstanceAsync (
        description.pluginDescription, graph.getSampleRate(), graph.getBlockSize(),
        [weak = juce::WeakReference<PluginGraph> (this), expected = generation, position, useARA] (std::unique_ptr<juce::AudioPluginInstance> instance,
                                                                                                    const juce::String& error)
        {
            if (auto* self = weak.get(); self != nullptr && self->generation == expected)
                self->adoptCreatedPlugin (std::move (instance), error, position, useARA);
        });
}

void PluginGraph::adoptCreatedPlugin (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error,
                                      juce::Point<double> position, PluginDescriptionAndPreference::UseARA useARA)
{
    if (instance == nullptr)
    {
        logWarning ("PluginGraph::addPlugin", "Couldn't create plugin: " + error);
        messageBox.show ("Couldn't create plugin", error);
        return;
    }

    // Owner and buses are settled while the instance is still outside the graph, so the graph
    // first meets it in this state.
    InternalPlugin::setOwnerSourceUuid (instance.get(), host.getOwnerSourceUuid());
    instance->enableAllBuses();
    matchObsChannelLayout (*instance);

    auto node = graph.addNode (std::move (instance), nextFreeNodeId());
    if (node == nullptr)
        return;
    node->properties.set ("x", position.x);
    node->properties.set ("y", position.y);
    node->properties.set ("useARA", useARA == PluginDescriptionAndPreference::UseARA::yes);
    syncParameterTrackerRegistrations();
    changed();
}

// Asks for the OBS layout on the first input and first output bus; further buses keep theirs. Both
// directions go in one request, so if the plug-in does not support the pair, neither is changed.
// With 2 OBS channels, a mono-in, stereo-out plug-in is asked for stereo both ways.
void PluginGraph::matchObsChannelLayout (juce::AudioPluginInstance& instance) const
{
    const auto target = channelSetForObsChannels (host.getObsOutputChannels());
    auto layout = instance.getBusesLayout();
    bool changedLayout = false;
    for (const bool isInput : { true, false })
    {
        auto& buses = isInput ? layout.inputBuses : layout.outputBuses;
        if (instance.getBusCount (isInput) < 1 || buses.isEmpty())
            continue;
        if (buses.getReference (0).size() > 0 && buses.getReference (0) != target)
        {
            buses.getReference (0) = target;
            changedLayout = true;
        }
    }
    if (changedLayout && instance.checkBusesLayoutSupported (layout))
        instance.setBusesLayout (layout);
}

// One above the highest id in use: nodes 1 to 3 and a kept 7 give 8, and an empty document gives
// 1. Gaps are not filled, but deleting the highest node frees its id for the next one.
AudioProcessorGraphMT::NodeID PluginGraph::nextFreeNodeId() const
{
    // Kept nodes hold their ids, so a new node never takes one of theirs.
    juce::uint32 last = 0;
    for (auto* node : graph.getNodes())
        last = juce::jmax (last, node->nodeID.uid);
    for (const auto& kept : keptFilters)
        last = juce::jmax (last, kept.uid);
    return NodeID (last + 1);
}

bool PluginGraph::isKeptUid (juce::uint32 uid) const
{
    for (const auto& kept : keptFilters)
        if (kept.uid == uid)
            return true;
    return false;
}

// Values outside 0 to 1 are pulled to the edge, so (1.2, -0.1) is stored as (1, 0). An unknown id
// is ignored.
void PluginGraph::setNodePosition (NodeID id, juce::Point<double> position)
{
    if (auto* node = graph.getNodeForId (id))
    {
        node->properties.set ("x", juce::jlimit (0.0, 1.0, position.x));
        node->properties.set ("y", juce::jlimit (0.0, 1.0, position.y));
    }
}

juce::Point<double> PluginGraph::getNodePosition (NodeID id) const
{
    if (auto* node = graph.getNodeForId (id))
        return { (double) node->properties["x"], (double) node->properties["y"] };
    return {};
}

juce::Component* PluginGraph::getOrCreateWindowFor (AudioProcessorGraphMT::Node* node, int windowType)
{
    return host.getOrCreateWindowFor (node, windowType);
}

bool PluginGraph::closeAnyOpenPluginWindows()
{
    return host.closeAnyOpenPluginWindows();
}

// Tries each waiting connection once more. One that has lost a node is dropped for good, one that
// is made or already there leaves the list, and one the graph still refuses waits on.
void PluginGraph::retryPendingConnections()
{
    std::vector<AudioProcessorGraphMT::Connection> still;
    for (const auto& c : pendingConnections)
    {
        if (graph.getNodeForId (c.source.nodeID) == nullptr || graph.getNodeForId (c.destination.nodeID) == nullptr)
            continue;
        if (graph.isConnected (c) || graph.addConnection (c))
            continue;
        still.push_back (c);
    }
    pendingConnections = std::move (still);
}

// Drops a connection when an end is neither a node nor kept, and holds it while an end is kept.
// Once kept filter 7 has become a node, a connection from 3 to 7 is made, or goes to the pending
// list if the graph refuses it.
void PluginGraph::retryKeptConnections()
{
    std::vector<AudioProcessorGraphMT::Connection> still;
    for (const auto& c : keptConnections)
    {
        const auto exists = [this] (NodeID id) { return graph.getNodeForId (id) != nullptr || isKeptUid (id.uid); };
        if (! exists (c.source.nodeID) || ! exists (c.destination.nodeID))
            continue;
        if (isKeptUid (c.source.nodeID.uid) || isKeptUid (c.destination.nodeID.uid))
        {
            still.push_back (c);
            continue;
        }
        // Both ends exist now: it is an ordinary connection from here on.
        if (! graph.isConnected (c) && ! graph.addConnection (c))
            pendingConnections.push_back (c);
    }
    keptConnections = std::move (still);
}

// The retries come before the comparison, so connections they make count as part of the change.
void PluginGraph::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (! pendingConnections.empty())
    {
        graph.rebuild();
        retryPendingConnections();
    }
    retryKeptConnections();
    syncParameterTrackerRegistrations();
    if (auto now = topologyText(); now != lastTopology)
    {
        lastTopology = std::move (now);
        changed();
    }
    else
    {
        // Listeners still hear of it, but unlike changed() this does not set the unsaved-changes
        // flag.
        sendChangeMessage();
    }
    host.closeWindowsOfMissingNodes (graph);
}

// Compared only for equality, one line per node and per connection. Positions are absent, so
// moving a node does not alter it. A bypassed node 5 with one stereo bus each way reads "5
// bypassed in L R out L R".
juce::String PluginGraph::topologyText() const
{
    juce::String text;
    for (auto* node : graph.getNodes())
    {
        text << (int) node->nodeID.uid << (node->isBypassed() ? " bypassed" : "");
        if (auto* processor = node->getProcessor())
            for (const bool isInput : { true, false })
                for (int bus = 0; bus < processor->getBusCount (isInput); ++bus)
                    text << (isInput ? " in " : " out ") << processor->getChannelLayoutOfBus (isInput, bus).getSpeakerArrangementAsString();
        text << "\n";
    }
    for (const auto& c : graph.getConnections())
        text << (int) c.source.nodeID.uid << ":" << c.source.channelIndex << ">" << (int) c.destination.nodeID.uid << ":"
             << c.destination.channelIndex << "\n";
    return text;
}

void PluginGraph::markUnchanged()
{
    lastTopology = topologyText();
    setChangedFlag (false);
}

void PluginGraph::handOwnerToNodes()
{
    const auto owner = host.getOwnerSourceUuid();
    for (auto* node : graph.getNodes())
        InternalPlugin::setOwnerSourceUuid (node->getProcessor(), owner);
}

void PluginGraph::syncParameterTrackerRegistrations()
{
    const juce::String owner = juce::String::fromUTF8 (host.getOwnerSourceUuid().c_str());
    const juce::String filter = obsx::textFromObs (host.getFilterName().c_str());
    // Registrations carry the owner and the filter name, so when either changes all of them are
    // taken out and made again.
    const bool identityChanged = owner != registeredOwner || filter != registeredFilter;

    std::map<juce::uint32, AudioProcessorGraphMT::Node::Ptr> next;
    for (auto* node : graph.getNodes())
        if (node->getProcessor() != nullptr && ! node->getProcessor()->getParameters().isEmpty())
            next[node->nodeID.uid] = node;

    auto& tracker = LastTouchedParameterTracker::getInstance();
    // The old map still points at nodes that have left the graph, which is how their processors
    // can be unregistered.
    for (auto& [id, node] : trackerRegistrations)
    {
        // The node is compared as well as the id because an id can be reused: delete node 5 of 5,
        // add another, and it is 5 again with a different processor.
        const auto found = next.find (id);
        if (identityChanged || found == next.end() || found->second != node)
            tracker.unregisterProcessor (node->getProcessor());
    }
    for (auto& [id, node] : next)
    {
        const auto found = trackerRegistrations.find (id);
        if (identityChanged || found == trackerRegistrations.end() || found->second != node)
            tracker.registerProcessor (node->getProcessor(), owner, filter);
    }
    trackerRegistrations = std::move (next);
    registeredOwner = owner;
    registeredFilter = filter;
}

juce::String PluginGraph::getDocumentTitle()
{
    // A document whose file has since been deleted counts as unnamed too.
    if (! getFile().exists())
        return "Unnamed";
    return getFile().getFileNameWithoutExtension();
}

juce::Result PluginGraph::saveDocument (const juce::File& file)
{
    // Written beside the target first, so a failed write keeps the old file.
    juce::TemporaryFile temporary (file);
    if (createXml()->writeTo (temporary.getFile()) && temporary.overwriteTargetFileWithTemporary())
        return juce::Result::ok();
    return juce::Result::fail ("Couldn't write to the file");
}

juce::File PluginGraph::getSuggestedSaveAsFile (const juce::File& defaultFile)
{
    const auto suggested = juce::FileBasedDocument::getSuggestedSaveAsFile (defaultFile);
    if (suggested.getParentDirectory().isDirectory())
        return suggested;
    return fileChooserStartFolder (getLastDocumentOpened()).getChildFile (suggested.getFileName());
}

juce::File PluginGraph::getLastDocumentOpened()
{
    return recentFilesOf (host.getSettingsFile()).getFile (0);
}

void PluginGraph::setLastDocumentOpened (const juce::File& file)
{
    auto* settings = host.getSettingsFile();
    if (settings == nullptr)
        return;
    // The list is read back and rewritten as a whole; addFile moves a file already listed to the
    // top instead of listing it twice.
    auto list = recentFilesOf (settings);
    list.addFile (file);
    settings->setValue (recentFilesKey, list.toString());
}
} // namespace zel
