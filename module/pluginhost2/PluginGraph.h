#pragma once

#include "module/graph/AudioProcessorGraphMT.h"
#include "module/pluginhost/LoadFailureBox.h"
#include "module/pluginhost2/PluginWindowType.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zel
{
class PluginGraphHost;

// A plug-in description with the user's choice of ARA hosting; the choice
// starts as yes exactly when the plug-in has the ARA extension.
struct PluginDescriptionAndPreference
{
    enum class UseARA { no, yes };

    PluginDescriptionAndPreference() = default;
    explicit PluginDescriptionAndPreference (juce::PluginDescription d)
        : pluginDescription (std::move (d)), useARA (pluginDescription.hasARAExtension ? UseARA::yes : UseARA::no) {}
    PluginDescriptionAndPreference (juce::PluginDescription d, UseARA ara) : pluginDescription (std::move (d)), useARA (ara) {}

    juce::PluginDescription pluginDescription;
    UseARA useARA = UseARA::no;
};

// The graph document behind one graph-host filter: owns the processing graph,
// creates its nodes from plug-in descriptions, keeps the nodes' editor
// properties, reads and writes the graph as "FILTERGRAPH" (".filtergraph"
// files and the module's state), keeps connections that cannot be made yet,
// keeps the nodes whose plug-in cannot be loaded (written back unchanged
// until it can), and registers every plug-in with parameters with the
// last-touched parameter tracker under the filter's identity.
//
// Threading contract: message thread only (construction, editing, files,
// state, the graph's change messages, plug-in creation results). The audio
// thread only renders `graph`. Ownership: the graph owns its nodes and they
// their processors; the host (format manager, known list, vetting, settings)
// is not owned and outlives the document.
class PluginGraph final : public juce::FileBasedDocument,
                          public juce::AudioProcessorListener,
                          public juce::ChangeListener
{
public:
    using NodeID = AudioProcessorGraphMT::NodeID;

    explicit PluginGraph (PluginGraphHost& host);
    ~PluginGraph() override;

    void newDocument();
    void clear();

    // The user's deletions (as against clearing for a reload or teardown):
    // the nodes are told first, so that what they put into OBS goes with them.
    void deleteNode (NodeID id);
    void deleteAllNodes();

    // Creates the plug-in (asynchronously for external formats) and adds it
    // at the position (fractions of the editor canvas).
    void addPlugin (const PluginDescriptionAndPreference& description, juce::Point<double> position);

    void setNodePosition (NodeID id, juce::Point<double> position);
    juce::Point<double> getNodePosition (NodeID id) const;

    juce::Component* getOrCreateWindowFor (AudioProcessorGraphMT::Node* node, int windowType);
    bool closeAnyOpenPluginWindows();

    void syncParameterTrackerRegistrations();
    // Hands the host's owner identifier to every node that wants it: nodes
    // restored before the filter knew its source got none.
    void handOwnerToNodes();

    // The "FILTERGRAPH" element (owned by the caller) and its reading.
    std::unique_ptr<juce::XmlElement> createXml() const;
    bool restoreFromXml (const juce::XmlElement& xml);

    // What the last restoreFromXml left out: "FILTER" elements without a
    // plug-in description or repeating an id, and connections that name no
    // node of the graph (or repeat one).
    struct RestoreCounts
    {
        int filters = 0, filtersLeftOut = 0;
        int connections = 0, connectionsLeftOut = 0;
    };
    RestoreCounts getLastRestoreCounts() const noexcept { return lastRestore; }

    // Unresolved connections, and the "FILTER" elements (with their
    // connections) of plug-ins that could not be loaded.
    std::vector<AudioProcessorGraphMT::Connection> getPendingConnections() const { return pendingConnections; }
    int getNumKeptFilters() const noexcept { return (int) keptFilters.size(); }

    // The channel set a new plug-in's main buses get for n OBS channels.
    static juce::AudioChannelSet channelSetForObsChannels (int n);

    AudioProcessorGraphMT graph;

    //==============================================================================
    juce::String getDocumentTitle() override;
    juce::Result loadDocument (const juce::File& file) override;
    juce::Result saveDocument (const juce::File& file) override;
    juce::File getLastDocumentOpened() override;
    void setLastDocumentOpened (const juce::File& file) override;
    // Save As starts where the module's other file choosers start when the
    // folder JUCE picks (Documents, for a graph never saved) does not exist.
    juce::File getSuggestedSaveAsFile (const juce::File& defaultFile) override;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override { changed(); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

private:
    // What of the graph the document keeps that its engine's own change
    // messages could change: nodes, connections, bus layouts and bypass.
    // A message that leaves it as it was (a device restart preparing the
    // graph again, a rebuild) is passed on to the views but is no change of
    // the document's.
    juce::String topologyText() const;
    // The document now stands as it was loaded or made.
    void markUnchanged();
    juce::String lastTopology;

    struct KeptFilter
    {
        std::unique_ptr<juce::XmlElement> element;
        juce::uint32 uid = 0;
    };

    void adoptCreatedPlugin (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error,
                             juce::Point<double> position, PluginDescriptionAndPreference::UseARA useARA);
    void matchObsChannelLayout (juce::AudioPluginInstance& instance) const;
    NodeID nextFreeNodeId() const;
    bool isKeptUid (juce::uint32 uid) const;
    void retryPendingConnections();
    void retryKeptConnections();

    std::unique_ptr<juce::XmlElement> writeFilterElement (const AudioProcessorGraphMT::Node& node) const;
    enum class FilterRead { added, kept, skipped };
    FilterRead readFilterElement (const juce::XmlElement& xml);
    AudioProcessorGraphMT::Node::Ptr addRestoredNode (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::XmlElement& xml,
                                                      AudioProcessorGraphMT::UpdateKind = AudioProcessorGraphMT::UpdateKind::sync);
    static std::unique_ptr<juce::XmlElement> writeBusLayouts (const juce::AudioProcessor::BusesLayout& layout, bool isInput);
    static void readBusLayouts (juce::AudioProcessor::BusesLayout& layout, juce::AudioProcessor& processor,
                                const juce::XmlElement& layoutXml, bool isInput);
    std::unique_ptr<juce::AudioPluginInstance> instantiateForRestore (const juce::PluginDescription& description, bool& needsVetting);
    void vetKeptFilter (const juce::PluginDescription& description, juce::uint32 uid);

    PluginGraphHost& host;
    LoadFailureBox messageBox;
    std::map<juce::uint32, AudioProcessorGraphMT::Node::Ptr> trackerRegistrations;
    juce::String registeredOwner, registeredFilter;
    std::vector<AudioProcessorGraphMT::Connection> pendingConnections;
    std::vector<KeptFilter> keptFilters;
    std::vector<AudioProcessorGraphMT::Connection> keptConnections;
    RestoreCounts lastRestore;
    // Bumped by every clear: answers of plug-in creation and vetting for an
    // earlier graph are dropped.
    int generation = 0;
    // The vetting's token for this graph's requests, replaced by every clear:
    // scans only an earlier graph asked for are not run.
    std::shared_ptr<const int> vettingToken;

    friend class PluginGraphTestAccess;
    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginGraph)
    JUCE_DECLARE_NON_COPYABLE (PluginGraph)
};
} // namespace zel
