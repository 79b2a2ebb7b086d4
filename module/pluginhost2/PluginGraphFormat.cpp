// Reading and writing a graph as "FILTERGRAPH": the ".filtergraph" files and
// the graph inside the module's state. Everything read here is outside input
// (a file, a scene collection): numbers go through the safe reading layer, and
// plug-in files are vetted before anything of them is loaded.

#include "module/pluginhost2/PluginGraph.h"

#include "module/core/Log.h"
#include "module/pluginhost/HostProcessorState.h"
#include "module/pluginhost/PluginFileVetting.h"
#include "module/pluginhost2/InternalPlugin.h"
#include "module/pluginhost2/PluginGraphHost.h"
#include "saferead/SafeRead.h"

#include <set>
#include <unordered_set>

#include <limits>

namespace zel
{
namespace
{
    using Connection = AudioProcessorGraphMT::Connection;

    // A node property, never written as an attribute: the scan time of the
    // description the node was restored from.
    const juce::Identifier restoredScanTimeKey ("restoredScanTime");

    // A file asks for bus indices; a plug-in that accepts ever more buses
    // must not be driven into millions of them by one attribute.
    constexpr int maxBusesPerDirection = 64;

    std::optional<std::int64_t> readInteger (const juce::XmlElement& xml, const char* name, std::int64_t min, std::int64_t max)
    {
        if (! xml.hasAttribute (name))
            return std::nullopt;
        return saferead::parseInteger (saferead::bytesOf (xml.getStringAttribute (name).trim()), min, max);
    }

    int readInt (const juce::XmlElement& xml, const char* name)
    {
        return (int) readInteger (xml, name, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()).value_or (0);
    }

    // Written as a signed 32-bit number; what earlier writers may have put
    // out unsigned reads back to the same id.
    juce::uint32 readUid (const juce::XmlElement& xml, const char* name)
    {
        const auto v = readInteger (xml, name, std::numeric_limits<juce::int32>::min(), std::numeric_limits<juce::uint32>::max());
        return (juce::uint32) v.value_or (0);
    }

    double readDouble (const juce::XmlElement& xml, const char* name)
    {
        return saferead::parseFiniteDouble (saferead::bytesOf (xml.getStringAttribute (name).trim())).value_or (0.0);
    }

    bool readBool (const juce::XmlElement& xml, const char* name)
    {
        const auto text = xml.getStringAttribute (name).trim();
        return text.equalsIgnoreCase ("true") || readInteger (xml, name, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()).value_or (0) != 0;
    }

    Connection readConnection (const juce::XmlElement& xml)
    {
        return { { AudioProcessorGraphMT::NodeID (readUid (xml, "srcFilter")), readInt (xml, "srcChannel") },
                 { AudioProcessorGraphMT::NodeID (readUid (xml, "dstFilter")), readInt (xml, "dstChannel") } };
    }

    std::unique_ptr<juce::XmlElement> connectionElement (const Connection& c)
    {
        auto e = std::make_unique<juce::XmlElement> ("CONNECTION");
        e->setAttribute ("srcFilter", (int) c.source.nodeID.uid);
        e->setAttribute ("srcChannel", c.source.channelIndex);
        e->setAttribute ("dstFilter", (int) c.destination.nodeID.uid);
        e->setAttribute ("dstChannel", c.destination.channelIndex);
        return e;
    }

    juce::String windowKey (const char* prefix, int type)
    {
        return juce::String (prefix) + getPluginWindowTypeName (type);
    }
} // namespace

std::unique_ptr<juce::XmlElement> PluginGraph::createXml() const
{
    // Gathered first, then put in front one by one from the last: adding at
    // the end walks the whole child list each time.
    std::vector<std::unique_ptr<juce::XmlElement>> children;
    for (auto* node : graph.getNodes())
        if (auto element = writeFilterElement (*node))
            children.push_back (std::move (element));
    // Plug-ins that could not be loaded go back as they came.
    for (const auto& kept : keptFilters)
        children.push_back (std::make_unique<juce::XmlElement> (*kept.element));

    auto connections = graph.getConnections();
    connections.insert (connections.end(), pendingConnections.begin(), pendingConnections.end());
    connections.insert (connections.end(), keptConnections.begin(), keptConnections.end());
    for (const auto& c : connections)
        children.push_back (connectionElement (c));

    auto xml = std::make_unique<juce::XmlElement> ("FILTERGRAPH");
    for (auto child = children.rbegin(); child != children.rend(); ++child)
        xml->prependChildElement (child->release());
    return xml;
}

std::unique_ptr<juce::XmlElement> PluginGraph::writeFilterElement (const AudioProcessorGraphMT::Node& node) const
{
    auto* plugin = dynamic_cast<juce::AudioPluginInstance*> (node.getProcessor());
    if (plugin == nullptr)
        return nullptr;

    auto e = std::make_unique<juce::XmlElement> ("FILTER");
    e->setAttribute ("uid", (int) node.nodeID.uid);
    e->setAttribute ("x", node.properties["x"].toString());
    e->setAttribute ("y", node.properties["y"].toString());
    e->setAttribute ("useARA", node.properties["useARA"].toString());
    if (node.properties.contains ("customName"))
        e->setAttribute ("customName", node.properties["customName"].toString());
    for (int type = 0; type < (int) PluginWindowType::numTypes; ++type)
    {
        const auto open = windowKey ("uiopen_", type);
        if (! node.properties.contains (open))
            continue;
        e->setAttribute (windowKey ("uiLastX_", type), node.properties[windowKey ("uiLastX_", type)].toString());
        e->setAttribute (windowKey ("uiLastY_", type), node.properties[windowKey ("uiLastY_", type)].toString());
        e->setAttribute (open, node.properties[open].toString());
    }

    // An instance describes itself as scanned at its creation. A restored
    // node keeps the scan time it was read with, any other the known list's,
    // so an unchanged graph loaded and saved again writes the same text.
    auto description = plugin->getPluginDescription();
    juce::PluginDescription known;
    if (node.properties.contains (restoredScanTimeKey))
        description.lastInfoUpdateTime = juce::Time ((juce::int64) node.properties[restoredScanTimeKey]);
    else if (description.pluginFormatName != "Internal")
        if (auto* entry = PluginFileVetting::findKnown (host.getKnownPlugins(), description, known))
            description.lastInfoUpdateTime = entry->lastInfoUpdateTime;
    e->addChildElement (description.createXml().release());

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    e->createNewChildElement ("STATE")->addTextElement (state.toBase64Encoding());

    const auto layout = plugin->getBusesLayout();
    auto* layoutXml = e->createNewChildElement ("LAYOUT");
    layoutXml->addChildElement (writeBusLayouts (layout, true).release());
    layoutXml->addChildElement (writeBusLayouts (layout, false).release());
    return e;
}

std::unique_ptr<juce::XmlElement> PluginGraph::writeBusLayouts (const juce::AudioProcessor::BusesLayout& layout, bool isInput)
{
    auto e = std::make_unique<juce::XmlElement> (isInput ? "INPUTS" : "OUTPUTS");
    const auto& buses = isInput ? layout.inputBuses : layout.outputBuses;
    for (int i = 0; i < buses.size(); ++i)
    {
        auto* bus = e->createNewChildElement ("BUS");
        bus->setAttribute ("index", i);
        const auto& set = buses.getReference (i);
        bus->setAttribute ("layout", set.isDisabled() ? juce::String ("disabled") : set.getSpeakerArrangementAsString());
    }
    return e;
}

void PluginGraph::readBusLayouts (juce::AudioProcessor::BusesLayout& layout, juce::AudioProcessor& processor,
                                  const juce::XmlElement& layoutXml, bool isInput)
{
    auto& buses = isInput ? layout.inputBuses : layout.outputBuses;
    // A built-in node's buses are those of the processor it wraps, whatever
    // bus the wrapper would accept.
    int busLimit = maxBusesPerDirection;
    if (auto* internal = dynamic_cast<InternalPlugin*> (&processor))
        busLimit = internal->getWrapped().getBusCount (isInput);

    int maxBuses = 0;
    if (auto* direction = layoutXml.getChildByName (isInput ? "INPUTS" : "OUTPUTS"))
    {
        for (auto* bus : direction->getChildWithTagNameIterator ("BUS"))
        {
            const auto index = readInteger (*bus, "index", std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
            const int idx = bus->hasAttribute ("index") ? (int) index.value_or (-1) : 0;
            if (idx < 0 || idx >= busLimit)
                return; // refused as a whole from here on, like a bus the processor will not add
            maxBuses = juce::jmax (maxBuses, idx + 1);

            const int had = processor.getBusCount (isInput);
            for (int n = had; n < idx + 1; ++n)
                if (! processor.addBus (isInput))
                    return;
            while (buses.size() < idx + 1)
                buses.add (processor.getChannelLayoutOfBus (isInput, buses.size()));

            const auto text = bus->getStringAttribute ("layout");
            if (text.isNotEmpty())
                buses.getReference (idx) = juce::AudioChannelSet::fromAbbreviatedString (text);
        }
    }

    while (maxBuses < buses.size())
    {
        if (! processor.removeBus (isInput))
            break;
        buses.removeLast();
    }
}

std::unique_ptr<juce::AudioPluginInstance> PluginGraph::instantiateForRestore (const juce::PluginDescription& description, bool& needsVetting)
{
    needsVetting = false;
    auto& formats = host.getFormatManager();
    juce::String error;
    const double rate = graph.getSampleRate();
    const int block = graph.getBlockSize();

    // Only our own nodes and plug-ins already on the known list are loaded
    // into this process at once; any other file is scanned out of process first.
    if (description.pluginFormatName == "Internal")
        return formats.createPluginInstance (description, rate, block, error);

    juce::PluginDescription known;
    if (PluginFileVetting::findKnown (host.getKnownPlugins(), description, known) != nullptr)
        if (auto instance = formats.createPluginInstance (known, rate, block, error))
            return instance;

    for (const auto& type : host.getKnownPlugins().getTypes())
        if (type.pluginFormatName == description.pluginFormatName && type.uniqueId == description.uniqueId)
        {
            if (auto instance = formats.createPluginInstance (type, rate, block, error))
                return instance;
            return nullptr;
        }

    needsVetting = true;
    return nullptr;
}

AudioProcessorGraphMT::Node::Ptr PluginGraph::addRestoredNode (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::XmlElement& xml,
                                                               AudioProcessorGraphMT::UpdateKind update)
{
    InternalPlugin::setOwnerSourceUuid (instance.get(), host.getOwnerSourceUuid());

    if (auto* layoutXml = xml.getChildByName ("LAYOUT"))
    {
        auto layout = instance->getBusesLayout();
        readBusLayouts (layout, *instance, *layoutXml, true);
        readBusLayouts (layout, *instance, *layoutXml, false);
        instance->setBusesLayout (layout);
    }

    auto* processor = instance.get();
    auto node = graph.addNode (std::move (instance), NodeID (readUid (xml, "uid")), update);
    if (node == nullptr)
        return nullptr;

    if (auto* state = xml.getChildByName ("STATE"))
    {
        juce::MemoryBlock block;
        if (HostProcessorState::decodeMemoryBlock (state->getAllSubText().trim(), block))
            processor->setStateInformation (block.getData(), (int) block.getSize());
        else
            logWarning ("PluginGraph::readFilterElement", "ignored a plug-in state that is not a valid block");
    }

    for (auto* child : xml.getChildIterator())
    {
        juce::PluginDescription read;
        if (read.loadFromXml (*child))
        {
            node->properties.set (restoredScanTimeKey, read.lastInfoUpdateTime.toMilliseconds());
            break;
        }
    }
    node->properties.set ("x", readDouble (xml, "x"));
    node->properties.set ("y", readDouble (xml, "y"));
    node->properties.set ("useARA", readBool (xml, "useARA"));
    if (xml.hasAttribute ("customName"))
        node->properties.set ("customName", xml.getStringAttribute ("customName"));

    for (int type = 0; type < (int) PluginWindowType::numTypes; ++type)
    {
        const auto open = windowKey ("uiopen_", type);
        if (! xml.hasAttribute (open))
            continue;
        for (const char* prefix : { "uiLastX_", "uiLastY_", "uiopen_" })
        {
            const auto key = windowKey (prefix, type);
            node->properties.set (key, readInt (xml, key.toRawUTF8()));
        }
        if ((int) node->properties[open] != 0)
            if (auto* window = host.getOrCreateWindowFor (node.get(), type))
                window->toFront (true);
    }
    return node;
}

PluginGraph::FilterRead PluginGraph::readFilterElement (const juce::XmlElement& xml)
{
    juce::PluginDescription description;
    bool found = false;
    for (auto* child : xml.getChildIterator())
        if (description.loadFromXml (*child))
        {
            found = true;
            break;
        }
    if (! found)
        return FilterRead::skipped;

    // The first of two nodes with one id wins, also over a kept one.
    const auto uid = readUid (xml, "uid");
    if (graph.getNodeForId (NodeID (uid)) != nullptr || isKeptUid (uid))
        return FilterRead::skipped;

    bool needsVetting = false;
    if (auto instance = instantiateForRestore (description, needsVetting))
        // A whole graph is being read: restoreFromXml rebuilds once at the end.
        if (addRestoredNode (std::move (instance), xml, AudioProcessorGraphMT::UpdateKind::none) != nullptr)
            return FilterRead::added;

    // Missing or not yet vetted: its element and its connections stay with
    // the graph until the plug-in can be loaded.
    keptFilters.push_back ({ std::make_unique<juce::XmlElement> (xml), uid });
    if (needsVetting)
        vetKeptFilter (description, uid);
    return FilterRead::kept;
}

void PluginGraph::vetKeptFilter (const juce::PluginDescription& description, juce::uint32 uid)
{
    host.getVetting().vet (description, [weak = juce::WeakReference<PluginGraph> (this), expected = generation, uid]
                                        (bool allowed, const juce::PluginDescription& toLoad, const juce::String&)
    {
        auto* self = weak.get();
        if (self == nullptr || self->generation != expected)
            return;
        // The vetting logs a refusal once per file, however many nodes name it.
        if (! allowed)
            return;
        const auto kept = std::find_if (self->keptFilters.begin(), self->keptFilters.end(), [uid] (const KeptFilter& k) { return k.uid == uid; });
        if (kept == self->keptFilters.end())
            return;
        juce::String error;
        auto instance = self->host.getFormatManager().createPluginInstance (toLoad, self->graph.getSampleRate(), self->graph.getBlockSize(), error);
        if (instance == nullptr)
            return;
        auto element = std::move (kept->element);
        self->keptFilters.erase (kept);
        if (self->addRestoredNode (std::move (instance), *element) == nullptr)
        {
            self->keptFilters.push_back ({ std::move (element), uid });
            return;
        }
        self->retryKeptConnections();
        self->syncParameterTrackerRegistrations();
        self->changed();
    }, vettingToken);
}

bool PluginGraph::restoreFromXml (const juce::XmlElement& xml)
{
    clear();
    lastRestore = {};

    for (auto* filter : xml.getChildWithTagNameIterator ("FILTER"))
    {
        ++lastRestore.filters;
        if (readFilterElement (*filter) == FilterRead::skipped)
            ++lastRestore.filtersLeftOut;
        changed();
    }

    // Looked up in sets, not by walking the lists: a graph may hold tens of
    // thousands of connections. Nodes and connections go in without a
    // rebuild each; the graph is rebuilt once when all are in.
    std::unordered_set<juce::uint32> keptUids;
    for (const auto& kept : keptFilters)
        keptUids.insert (kept.uid);
    std::set<Connection> keptSeen, pendingSeen;
    const auto isKept = [&keptUids] (NodeID id) { return keptUids.count (id.uid) != 0; };

    for (auto* element : xml.getChildWithTagNameIterator ("CONNECTION"))
    {
        ++lastRestore.connections;
        const auto c = readConnection (*element);
        if (isKept (c.source.nodeID) || isKept (c.destination.nodeID))
        {
            const auto exists = [&] (NodeID id) { return graph.getNodeForId (id) != nullptr || isKept (id); };
            if (exists (c.source.nodeID) && exists (c.destination.nodeID) && keptSeen.insert (c).second)
                keptConnections.push_back (c);
            else
                ++lastRestore.connectionsLeftOut;
            continue;
        }
        if (graph.addConnection (c, AudioProcessorGraphMT::UpdateKind::none))
            continue;
        if (graph.getNodeForId (c.source.nodeID) != nullptr && graph.getNodeForId (c.destination.nodeID) != nullptr
            && ! graph.isConnected (c) && pendingSeen.insert (c).second)
            pendingConnections.push_back (c);
        else
            ++lastRestore.connectionsLeftOut;
    }

    const bool removed = graph.removeIllegalConnections (AudioProcessorGraphMT::UpdateKind::none);
    graph.rebuild();
    return removed;
}

juce::Result PluginGraph::loadDocument (const juce::File& file)
{
    juce::MemoryBlock bytes;
    std::unique_ptr<juce::XmlElement> xml;
    if (! file.loadFileAsData (bytes)
        || saferead::parseXml (std::string_view (static_cast<const char*> (bytes.getData()), bytes.getSize()), xml).failed()
        || xml == nullptr || ! xml->hasTagName ("FILTERGRAPH"))
        return juce::Result::fail ("Not a valid graph file");

    graph.removeChangeListener (this);
    restoreFromXml (*xml);

    juce::MessageManager::callAsync ([weak = juce::WeakReference<PluginGraph> (this)]
    {
        if (auto* self = weak.get())
        {
            self->graph.dispatchPendingMessages();
            self->markUnchanged();
            self->graph.addChangeListener (self);
        }
    });
    return juce::Result::ok();
}
} // namespace zel
