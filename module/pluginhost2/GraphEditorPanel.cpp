/*
 * Keeps the canvas in step with the graph document and carries out the dragging of wires. Edits go
 * to the document or its processing graph, and syncWithGraph() then makes, updates or deletes
 * boxes and wires to match; it runs on change messages, on resizing and during box drags. A wire
 * drag goes through beginWireDrag(), dragWire() and endWireDrag() in that order, sharing
 * draggingConnector, which is kept apart from the synced wires because its connection is not in
 * the graph.
 */
#include "module/pluginhost2/GraphEditorPanel.h"

#include "module/pluginhost2/GraphCanvasGeometry.h"
#include "module/pluginhost2/MainHostWindow.h"

#include <algorithm>
#include <cmath>

namespace zel
{
GraphEditorPanel::GraphEditorPanel (PluginGraph& g) : graph (g)
{
    graph.addChangeListener (this);
    // Opaque means that nothing is painted behind the panel, so paint() has to fill all of it.
    setOpaque (true);
    startTimer (30);
}

GraphEditorPanel::~GraphEditorPanel()
{
    // Timer and change messages both walk the boxes, so they are cut off before the components are
    // deleted.
    stopTimer();
    graph.removeChangeListener (this);
    draggingConnector = nullptr;
    nodes.clear();
    connectors.clear();
}

void GraphEditorPanel::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void GraphEditorPanel::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
        showPopupMenu (e.position.toInt());
}

void GraphEditorPanel::timerCallback()
{
    // exchange() reads and clears the flag in one step, so a bypass change arriving from another
    // thread is either seen now or left for the next tick, never lost.
    for (auto* node : nodes)
        if (node->bypassChanged.exchange (false))
            node->repaint();
}

void GraphEditorPanel::createNodeAt (const PluginDescriptionAndPreference& description, juce::Point<int> position)
{
    // An empty panel (not laid out yet) puts the node in the middle, not at a
    // position divided by zero; a point off the canvas (a drop beside it, a
    // menu's random point over the keyboard) puts it on the nearest edge.
    const auto w = (double) getWidth(), h = (double) getHeight();
    // In a panel 800 wide, x = 900 gives 1.125 and is held to 1.0, while x = 200 gives 0.25.
    graph.addPlugin (description, { w > 0 ? juce::jlimit (0.0, 1.0, position.x / w) : 0.5,
                                    h > 0 ? juce::jlimit (0.0, 1.0, position.y / h) : 0.5 });
}

void GraphEditorPanel::createNodeInFreeSpace (const PluginDescriptionAndPreference& description)
{
    // The real node does not exist yet, so its box is estimated with the same size function and
    // font that refreshFromNode() uses.
    const auto& d = description.pluginDescription;
    // One more pin on each side than the description counts: a MIDI port.
    const juce::Font font (13.0f, juce::Font::bold);
    const auto size = canvas::nodeSize (d.numInputChannels + 1, d.numOutputChannels + 1,
                                        (int) std::ceil (font.getStringWidthFloat (d.name)));
    std::vector<juce::Rectangle<int>> taken;
    for (auto* node : nodes)
        taken.push_back (node->getBounds());
    for (const auto& [position, box] : reserved)
        taken.push_back (box);
    // What the view lays over the canvas (its read-out in the corner).
    if (auto* parent = getParentComponent())
        for (auto* sibling : parent->getChildren())
            if (sibling != this && sibling->isVisible() && sibling->getBounds().intersects (getBounds()))
                taken.push_back (sibling->getBounds() - getPosition());

    constexpr int gap = 20;
    // The canvas is shrunk by 10 pixels on each side, half the gap asked for between boxes.
    const auto centre = canvas::freeNodeCentre (getLocalBounds().reduced (gap / 2), taken, size, gap);
    const auto w = (double) getWidth(), h = (double) getHeight();
    // The fraction is worked out just as createNodeAt() does it, so that syncWithGraph() can
    // recognise the node by its position later. Without this entry, a second plug-in added before
    // the first appears could get the same spot.
    if (w > 0 && h > 0)
        reserved.emplace_back (juce::Point<double> (centre.x / w, centre.y / h), juce::Rectangle<int> (size.x, size.y).withCentre (centre));
    createNodeAt (description, centre);
}

void GraphEditorPanel::showPopupMenu (juce::Point<int> position)
{
    menu = std::make_unique<juce::PopupMenu>();

    auto* mainWindow = findParentComponentOfClass<MainHostWindow>();
    if (mainWindow == nullptr)
        return;

    mainWindow->addPluginsToMenu (*menu);
    menu->showMenuAsync ({}, juce::ModalCallbackFunction::create (
                                 [self = juce::WeakReference<GraphEditorPanel> (this), position] (int result) {
                                     if (self == nullptr)
                                         return;
                                     // The menu returns later, when the panel may be gone or in
                                     // another window, so both are looked up afresh. The click
                                     // position was captured when the menu opened.
                                     if (auto* window = self->findParentComponentOfClass<MainHostWindow>())
                                         if (const auto chosen = window->getChosenType (result))
                                             self->createNodeAt (*chosen, position);
                                 }));
}

//==============================================================================
GraphEditorPanel::PluginComponent* GraphEditorPanel::componentForNode (NodeID id) const
{
    for (auto* node : nodes)
        if (node->nodeID == id)
            return node;

    return nullptr;
}

GraphEditorPanel::ConnectorComponent* GraphEditorPanel::componentForConnection (const Connection& connection) const
{
    for (auto* wire : connectors)
        if (wire->connection == connection)
            return wire;

    return nullptr;
}

// Asks each box in its own coordinates rather than the panel, whose topmost component at this
// point may be the dragged wire itself. Where boxes overlap, the first in the list with a pin
// there wins.
GraphEditorPanel::PinComponent* GraphEditorPanel::pinAt (juce::Point<float> position) const
{
    for (auto* node : nodes)
        if (auto* pin = dynamic_cast<PinComponent*> (node->getComponentAt (position - node->getPosition().toFloat())))
            return pin;

    return nullptr;
}

// The order matters: dead boxes and wires go first, existing boxes are refreshed before the wires
// that read their pins, and new boxes are made before new wires. Calling it again without changes
// in the graph creates nothing.
void GraphEditorPanel::syncWithGraph()
{
    auto& processingGraph = graph.graph;

    // Runs backwards so that removing an entry does not shift those still to be checked.
    for (int i = nodes.size(); --i >= 0;)
        if (processingGraph.getNodeForId (nodes[i]->nodeID) == nullptr)
            nodes.remove (i);

    for (int i = connectors.size(); --i >= 0;)
        if (! processingGraph.isConnected (connectors[i]->connection))
            connectors.remove (i);

    for (auto* node : nodes)
        node->refreshFromNode();

    for (auto* wire : connectors)
        wire->refitIfMoved();

    for (auto* node : processingGraph.getNodes())
        if (componentForNode (node->nodeID) == nullptr)
        {
            auto* component = nodes.add (new PluginComponent (*this, node->nodeID));
            // Added before the refresh, because refreshFromNode() can only place a box that has a
            // parent.
            addAndMakeVisible (component);
            component->refreshFromNode();
        }

    reserved.erase (std::remove_if (reserved.begin(), reserved.end(), [&] (const auto& entry) {
                        // Positions are fractions of the panel, so the tolerance only absorbs
                        // floating-point error; a node has to stand where it was asked for to
                        // release the entry.
                        for (auto* node : processingGraph.getNodes())
                            if (graph.getNodePosition (node->nodeID).getDistanceFrom (entry.first) < 1.0e-9)
                                return true;
                        return false;
                    }),
                    reserved.end());

    for (const auto& connection : processingGraph.getConnections())
        if (componentForConnection (connection) == nullptr)
        {
            auto* wire = connectors.add (new ConnectorComponent (*this));
            addAndMakeVisible (wire);
            wire->setSource (connection.source);
            wire->setDestination (connection.destination);
        }
}

//==============================================================================
void GraphEditorPanel::beginWireDrag (NodeAndChannel source, NodeAndChannel destination, const juce::MouseEvent& e)
{
    // A drag begun on a pin has no wire yet and gets a new one; a drag begun on an existing wire
    // goes on with that same component.
    auto* wire = dynamic_cast<ConnectorComponent*> (e.originalComponent);

    if (wire != nullptr && connectors.contains (wire))
    {
        // Taken out of the list without being deleted: the wire is still receiving the mouse
        // events of this drag, and syncWithGraph() would delete it from the list now that its
        // connection is gone.
        connectors.removeObject (wire, false);
        draggingConnector.reset (wire);
    }
    else if (wire == nullptr || wire != draggingConnector.get())
    {
        draggingConnector = std::make_unique<ConnectorComponent> (*this);
    }

    draggingConnector->setSource (source);
    draggingConnector->setDestination (destination);
    addAndMakeVisible (draggingConnector.get());
    draggingConnector->toFront (false);
    dragWire (e);
}

void GraphEditorPanel::dragWire (const juce::MouseEvent& e)
{
    if (draggingConnector == nullptr)
        return;

    // Cleared on each move so that the tip of a pin the mouse has left does not stay.
    draggingConnector->setTooltip ({});
    auto position = e.getEventRelativeTo (this).position;

    if (auto* pin = pinAt (position))
    {
        // A trial copy; the wire's own connection keeps its loose end until the mouse is released.
        // Only a pin on the matching side fills that end.
        auto candidate = draggingConnector->connection;

        if (candidate.source.nodeID == NodeID() && ! pin->isInput)
            candidate.source = pin->pin;
        else if (candidate.destination.nodeID == NodeID() && pin->isInput)
            candidate.destination = pin->pin;

        if (graph.graph.canConnect (candidate))
        {
            // The wire snaps to the pin's centre, in panel coordinates, as a sign that it can be
            // dropped there; otherwise its loose end stays under the mouse.
            position = (pin->getParentComponent()->getPosition() + pin->getBounds().getCentre()).toFloat();
            draggingConnector->setTooltip (pin->getTooltip());
        }
    }

    if (draggingConnector->connection.source.nodeID == NodeID())
        draggingConnector->moveSourceEnd (position);
    else
        draggingConnector->moveDestinationEnd (position);
}

void GraphEditorPanel::endWireDrag (const juce::MouseEvent& e)
{
    if (draggingConnector == nullptr)
        return;

    draggingConnector->setTooltip ({});
    // Position and connection are copied out before the wire is deleted, since the event may refer
    // to that very component.
    const auto position = e.getEventRelativeTo (this).position;
    auto connection = draggingConnector->connection;
    draggingConnector = nullptr;

    auto* pin = pinAt (position);
    // Dropping a wire on empty canvas adds nothing. If it was pulled off a pin, its connection was
    // already removed when the drag began, so this is how a wire is deleted.
    if (pin == nullptr)
        return;

    // The pin must be an output for a loose source and an input for a loose destination; a drop on
    // the wrong side is treated like one on empty canvas.
    if (connection.source.nodeID == NodeID())
    {
        if (pin->isInput)
            return;
        connection.source = pin->pin;
    }
    else
    {
        if (! pin->isInput)
            return;
        connection.destination = pin->pin;
    }

    graph.graph.addConnection (connection, AudioProcessorGraphMT::UpdateKind::sync);
}
} // namespace zel
