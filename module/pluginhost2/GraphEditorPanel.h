#pragma once

#include "module/graph/AudioProcessorGraphMT.h"
#include "module/pluginhost2/PluginGraph.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

namespace zel
{
// The canvas on which the user edits one graph document: every node as a box
// with pins (inputs along the top, outputs along the bottom), every
// connection as a curved wire with an arrow. Nodes are added from the
// right-click menu, moved by dragging, wired by dragging from pin to pin;
// dragging a wire away re-routes or deletes it; a node's right-click menu
// deletes, disconnects, bypasses and renames it, opens its windows and
// saves or loads its state.
//
// The panel keeps no graph data: after every change it re-reads nodes,
// connections, positions ("x", "y" as fractions of the panel) and names from
// the document (syncWithGraph).
//
// Ownership: owned by the graph view; the document outlives it. Node and wire
// components are the panel's, made and deleted by syncWithGraph, except the
// wire being dragged. Threading: message thread only. A node's bypass
// parameter may change on any thread: its listener only sets an atomic flag,
// which the panel's 30 ms timer turns into a repaint.
class GraphEditorPanel final : public juce::Component,
                               public juce::ChangeListener,
                               private juce::Timer
{
public:
    using NodeID = AudioProcessorGraphMT::NodeID;
    using NodeAndChannel = AudioProcessorGraphMT::NodeAndChannel;
    using Connection = AudioProcessorGraphMT::Connection;

    explicit GraphEditorPanel (PluginGraph& graph);
    ~GraphEditorPanel() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override { syncWithGraph(); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { syncWithGraph(); }

    void syncWithGraph();
    // Asks the document to add the plug-in centred at a point of the panel.
    void createNodeAt (const PluginDescriptionAndPreference& description, juce::Point<int> position);
    // Asks for it where its box, as its description foretells it, fits on
    // the canvas clear of every node, those still being created included.
    void createNodeInFreeSpace (const PluginDescriptionAndPreference& description);
    void showPopupMenu (juce::Point<int> position);

    void beginWireDrag (NodeAndChannel source, NodeAndChannel destination, const juce::MouseEvent& e);
    void dragWire (const juce::MouseEvent& e);
    void endWireDrag (const juce::MouseEvent& e);

    class PinComponent;
    class PluginComponent;
    class ConnectorComponent;

    PinComponent* pinAt (juce::Point<float> position) const;
    PluginComponent* componentForNode (NodeID id) const;
    ConnectorComponent* componentForConnection (const Connection& connection) const;

    const juce::OwnedArray<PluginComponent>& getNodeComponents() const noexcept { return nodes; }
    const juce::OwnedArray<ConnectorComponent>& getWireComponents() const noexcept { return connectors; }
    ConnectorComponent* getDraggedWire() const noexcept { return draggingConnector.get(); }

    PluginGraph& graph;

private:
    void timerCallback() override;

    juce::OwnedArray<PluginComponent> nodes;
    juce::OwnedArray<ConnectorComponent> connectors;
    std::unique_ptr<ConnectorComponent> draggingConnector;
    std::unique_ptr<juce::PopupMenu> menu;
    // Boxes given to nodes still being created (created asynchronously),
    // with the position each was asked for; dropped once a node stands there.
    std::vector<std::pair<juce::Point<double>, juce::Rectangle<int>>> reserved;

    JUCE_DECLARE_WEAK_REFERENCEABLE (GraphEditorPanel)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphEditorPanel)
};

//==============================================================================
class GraphEditorPanel::PinComponent final : public juce::Component, public juce::SettableTooltipClient
{
public:
    PinComponent (GraphEditorPanel& panel, NodeAndChannel pin, bool isInput);

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override { panel.dragWire (e); }
    void mouseUp (const juce::MouseEvent& e) override { panel.endWireDrag (e); }

    GraphEditorPanel& panel;
    const NodeAndChannel pin;
    const bool isInput;
    int busIdx = 0;
};

//==============================================================================
class GraphEditorPanel::PluginComponent final : public juce::Component,
                                                private juce::AudioProcessorParameter::Listener
{
public:
    PluginComponent (GraphEditorPanel& panel, NodeID id);
    ~PluginComponent() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    void refreshFromNode();
    // The centre of the pin for that channel (MIDI: midiChannelIndex) in
    // panel coordinates; (0, 0) without such a pin.
    juce::Point<float> pinCentre (int channel, bool isInput) const;

    void showPopupMenu();
    void openWindow (PluginWindowType type);
    void showRenameDialog();
    // Flips the node's bypass, through its bypass parameter when it has one.
    void toggleBypass();
    void testStateRoundTrip();
    void savePluginState();
    void loadPluginState();

    // Replaces the file's content with the state only once all of it is
    // written; false (and the old file kept) when that fails.
    static bool writePluginStateFile (const juce::File& file, const juce::MemoryBlock& state);

    // Set from any thread by the bypass parameter; the panel's timer repaints.
    std::atomic<bool> bypassChanged { false };

    GraphEditorPanel& panel;
    PluginGraph& graph;
    const NodeID nodeID;

private:
    AudioProcessorGraphMT::Node* getNode() const { return graph.graph.getNodeForId (nodeID); }

    void parameterValueChanged (int, float) override { bypassChanged = true; }
    void parameterGestureChanged (int, bool) override {}

    juce::OwnedArray<PinComponent> pins;
    int builtInputs = 0, builtOutputs = 0; // the pin counts last built
    const int pinSize = 16;
    juce::Point<int> originalPos;
    juce::Font font { 13.0f, juce::Font::bold };
    int numIns = 0, numOuts = 0;
    juce::DropShadowEffect shadow;
    std::unique_ptr<juce::PopupMenu> menu;
    std::unique_ptr<juce::FileChooser> fileChooser;
    const juce::String formatSuffix;
    // Held while listening to its bypass parameter, so the parameter (and its
    // processor) cannot go before this listener is removed, even when the
    // graph drops the node while windows or registrations keep it alive.
    AudioProcessorGraphMT::Node::Ptr listenedNode;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginComponent)
};

//==============================================================================
class GraphEditorPanel::ConnectorComponent final : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit ConnectorComponent (GraphEditorPanel& panel);

    void setSource (NodeAndChannel source);
    void setDestination (NodeAndChannel destination);
    void moveSourceEnd (juce::Point<float> position);
    void moveDestinationEnd (juce::Point<float> position);

    std::pair<juce::Point<float>, juce::Point<float>> endPoints() const;
    std::pair<float, float> distancesFromEnds (juce::Point<float> panelPosition) const;
    void fitToEnds();
    void refitIfMoved();

    void mouseDown (const juce::MouseEvent&) override { dragging = false; }
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    GraphEditorPanel& panel;
    PluginGraph& graph;
    Connection connection { { NodeID(), 0 }, { NodeID(), 0 } };
    juce::Point<float> lastSourcePos, lastDestinationPos;

private:
    juce::Path linePath, hitPath;
    bool dragging = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConnectorComponent)
};
} // namespace zel
