/*
 * Draws the pins, node boxes and wires of the graph canvas and handles the mouse on them. A box
 * re-reads its node from the document in refreshFromNode(), which sizes and places it and builds
 * its pins. A wire asks the boxes for their pin centres to fit itself between them, so boxes have
 * to be refreshed before wires. Presses on a pin and drags on a wire are passed to the panel's
 * beginWireDrag(), dragWire() and endWireDrag(). Boxes look their node up by ID when they need it,
 * and menus, dialogs and file choosers that finish later hold a weak reference to the box.
 */
#include "module/pluginhost2/FormatSuffix.h"
#include "module/pluginhost2/GraphCanvasGeometry.h"
#include "module/pluginhost2/GraphDocumentComponent.h"
#include "module/pluginhost2/GraphEditorPanel.h"
#include "module/pluginhost2/InternalPlugin.h"

#include <climits>

namespace zel
{
namespace
{
using IO = AudioProcessorGraphMT::AudioGraphIOProcessor;

// An I/O processor may be the node's processor itself or sit inside an InternalPlugin, so both are
// tried. The result is null for other processors and for a null argument, and it points into the
// processor, so it must not be kept longer than that.
const IO* ioProcessorOf (juce::AudioProcessor* processor)
{
    if (auto* io = dynamic_cast<IO*> (processor))
        return io;

    if (auto* internal = dynamic_cast<InternalPlugin*> (processor))
        return dynamic_cast<IO*> (&internal->getWrapped());

    return nullptr;
}

// The leading space is part of the suffix, so callers append it directly: a format name of "VST3"
// gives " (VST3)", and an empty one adds nothing.
juce::String suffixText (juce::AudioProcessor* processor)
{
    const auto name = formatSuffixFor (processor);
    return name.isEmpty() ? juce::String() : " (" + name + ")";
}
} // namespace

//==============================================================================
GraphEditorPanel::PinComponent::PinComponent (GraphEditorPanel& p, NodeAndChannel pinToUse, bool input)
    : panel (p), pin (pinToUse), isInput (input)
{
    setSize (16, 16);

    // Without its node the pin stays usable as a component, but has no tooltip and keeps busIdx at
    // 0.
    auto* node = panel.graph.graph.getNodeForId (pin.nodeID);
    if (node == nullptr)
        return;

    // MIDI has a reserved channel index that is no audio channel, so it must leave before the
    // device and bus lookups below.
    if (pin.isMIDI())
    {
        setTooltip (isInput ? "MIDI Input" : "MIDI Output");
        return;
    }

    auto* processor = node->getProcessor();
    const int channel = pin.channelIndex;
    const auto* io = ioProcessorOf (processor);

    // The channels of the audio input and output nodes stand for those of the sound device, so the
    // tooltip takes the device's own channel names instead of a bus layout.
    if (io != nullptr && (io->getType() == IO::audioInputNode || io->getType() == IO::audioOutputNode))
    {
        // Stays empty when the panel is not inside a document view or no device is open; the
        // tooltip then falls back to the bare number.
        juce::StringArray names;
        if (auto* view = panel.findParentComponentOfClass<GraphDocumentComponent>())
            if (auto* device = view->getDeviceManager().getCurrentAudioDevice())
                names = io->getType() == IO::audioInputNode ? device->getInputChannelNames()
                                                            : device->getOutputChannelNames();

        // Channels count from 0 but are shown from 1: channel 0 named "Left" reads "1: Left". The
        // range check covers a node with more channels than the device has names.
        setTooltip (juce::isPositiveAndBelow (channel, names.size()) ? juce::String (channel + 1) + ": " + names[channel]
                                                                     : juce::String (channel + 1));
        return;
    }

    // This call also writes busIdx, which it takes by reference and which paint() later uses for
    // the colour. With two stereo input buses, channel 3 gives busIdx 1 and offset 1, the second
    // channel of the second bus.
    const int offset = processor->getOffsetInBusBufferForAbsoluteChannelIndex (isInput, channel, busIdx);

    if (auto* bus = processor->getBus (isInput, busIdx))
        setTooltip (bus->getName() + ": "
                    + juce::AudioChannelSet::getAbbreviatedChannelTypeName (
                        bus->getCurrentLayout().getTypeOfChannel (offset)));
    else
        setTooltip ((isInput ? "Main Input: " : "Main Output: ") + juce::String (channel + 1));
}

void GraphEditorPanel::PinComponent::paint (juce::Graphics& g)
{
    // At 16 by 16 pixels the circle is 8 across and starts at (4, 4). The bar is 3.2 wide and
    // covers y 8 to 16 on an input, 0 to 8 on an output.
    const auto w = (float) getWidth(), h = (float) getHeight();
    juce::Path shape;
    shape.addEllipse (w * 0.25f, h * 0.25f, w * 0.5f, h * 0.5f);
    // The bar runs from the centre to the edge facing the node box.
    shape.addRectangle (w * 0.4f, isInput ? h * 0.5f : 0.0f, w * 0.2f, h * 0.5f);

    // Each further bus turns the hue by a fifth of the circle, so bus 1 is 72 degrees away from
    // the green of bus 0, and bus 5 comes round to the same green again.
    const auto colour = pin.isMIDI() ? juce::Colour (0xffff0000)
                                     : juce::Colour (0xff008000).withRotatedHue ((float) busIdx / 5.0f);
    g.setColour (colour);
    g.fillPath (shape);
}

void GraphEditorPanel::PinComponent::mouseDown (const juce::MouseEvent& e)
{
    // A default NodeID marks the end that is still loose. The panel tests for it to know which end
    // follows the mouse and which side a pin must be on to complete the wire.
    const NodeAndChannel open { NodeID(), 0 };

    if (isInput)
        panel.beginWireDrag (open, pin, e);
    else
        panel.beginWireDrag (pin, open, e);
}

//==============================================================================
GraphEditorPanel::PluginComponent::PluginComponent (GraphEditorPanel& p, NodeID id)
    : panel (p), graph (p.graph), nodeID (id),
      formatSuffix (suffixText (graph.graph.getNodeForId (id) != nullptr ? graph.graph.getNodeForId (id)->getProcessor()
                                                                         : nullptr))
{
    shadow.setShadowProperties (juce::DropShadow (juce::Colours::black.withAlpha (0.5f), 3, { 0, 1 }));
    setComponentEffect (&shadow);

    // Only a processor with a bypass parameter gets a listener. The callback may come on any
    // thread, so it just sets bypassChanged for the panel's timer.
    if (auto* node = getNode())
        if (auto* bypass = node->getProcessor()->getBypassParameter())
        {
            bypass->addListener (this);
            listenedNode = node;
        }

    // A provisional size; refreshFromNode() replaces it once the panel has added the box.
    setSize (150, 60);
}

GraphEditorPanel::PluginComponent::~PluginComponent()
{
    if (listenedNode != nullptr)
        if (auto* bypass = listenedNode->getProcessor()->getBypassParameter())
            bypass->removeListener (this);
}

// Brings the box in line with its node: size from pin counts and name, then position, then pins if
// their number changed. The panel calls it from syncWithGraph() for existing boxes and for each
// new one. It does nothing if the node is gone.
void GraphEditorPanel::PluginComponent::refreshFromNode()
{
    auto* node = getNode();
    if (node == nullptr)
        return;

    auto* processor = node->getProcessor();
    // MIDI counts as one more pin on its side, so a stereo effect that accepts MIDI has numIns 3.
    // resized() relies on these totals, so they must be set before setSize() can call it.
    numIns = processor->getTotalNumInputChannels() + (processor->acceptsMidi() ? 1 : 0);
    numOuts = processor->getTotalNumOutputChannels() + (processor->producesMidi() ? 1 : 0);

    // Measured from the processor's own name, without suffix or custom name; paint() fits
    // whichever text it shows into the resulting box.
    const int textWidth = (int) std::ceil (font.getStringWidthFloat (processor->getName()));
    const auto size = canvas::nodeSize (numIns, numOuts, textWidth);
    setSize (size.x, size.y);
    setName (processor->getName() + formatSuffix);

    if (auto* parent = getParentComponent())
    {
        // Positions are fractions of the panel and mean the centre of the box: 0.25 in a panel 800
        // wide puts the centre at x = 200. Size must be set first, since centring depends on it.
        const auto position = graph.getNodePosition (nodeID);
        setCentrePosition (juce::roundToInt (position.x * parent->getWidth()),
                           juce::roundToInt (position.y * parent->getHeight()));
    }

    // Pins are kept while the counts stay the same, so the refresh on each step of a drag does not
    // delete and rebuild them. Both built counts start at 0, which makes the first refresh build
    // the pins of any node that has some.
    if (numIns != builtInputs || numOuts != builtOutputs)
    {
        builtInputs = numIns;
        builtOutputs = numOuts;
        pins.clear();

        const auto addPin = [this] (int channel, bool isInput) {
            addAndMakeVisible (pins.add (new PinComponent (panel, { nodeID, channel }, isInput)));
        };

        // Audio pins take the absolute channel numbers from 0 up, with MIDI added after them;
        // resized() gives MIDI the last place in the row to match.
        for (int i = 0; i < processor->getTotalNumInputChannels(); ++i)
            addPin (i, true);
        if (processor->acceptsMidi())
            addPin (AudioProcessorGraphMT::midiChannelIndex, true);
        for (int i = 0; i < processor->getTotalNumOutputChannels(); ++i)
            addPin (i, false);
        if (processor->producesMidi())
            addPin (AudioProcessorGraphMT::midiChannelIndex, false);

        // The setSize() above ran before these pins existed, and it does not call resized() at all
        // when the size is unchanged, so the new pins need this explicit layout.
        resized();
    }
}

// Gives each pin its place from its index in the row, the row's total and its bus, all read from
// the current processor. It uses numIns and numOuts as refreshFromNode() last left them.
void GraphEditorPanel::PluginComponent::resized()
{
    auto* node = getNode();
    if (node == nullptr)
        return;

    auto* processor = node->getProcessor();

    for (auto* pin : pins)
    {
        const bool isInput = pin->isInput;
        const int total = isInput ? numIns : numOuts;
        const int busCount = processor->getBusCount (isInput);
        int busIndex = 0;
        int index = pin->pin.channelIndex;

        if (pin->pin.isMIDI())
        {
            // The MIDI channel index is no position in the row, so the last slot is used: with two
            // audio inputs and MIDI, total is 3 and index is 2. It is placed with the last bus;
            // jmax keeps the bus at 0 for a processor without buses.
            index = total - 1;
            busIndex = juce::jmax (0, busCount - 1);
        }
        else
        {
            // Called only for busIndex, which it fills in by reference; the returned offset within
            // the bus is not needed because the layout counts absolute channels.
            processor->getOffsetInBusBufferForAbsoluteChannelIndex (isInput, index, busIndex);
        }

        pin->setBounds (canvas::pinBounds (getWidth(), getHeight(), isInput, index, total, busIndex, busCount));
    }
}

// Pin bounds are relative to the box, so the box's own position is added to reach panel
// coordinates, in which the wires work.
juce::Point<float> GraphEditorPanel::PluginComponent::pinCentre (int channel, bool isInput) const
{
    for (auto* pin : pins)
        if (pin->pin.channelIndex == channel && pin->isInput == isInput)
            return getPosition().toFloat() + pin->getBounds().getCentre().toFloat();

    return {};
}

// Pins are tested apart from the body because a point refused here never reaches the child
// components. The panel's pinAt() depends on this too, since getComponentAt() asks this test
// before it looks at the pins.
bool GraphEditorPanel::PluginComponent::hitTest (int x, int y)
{
    for (auto* pin : pins)
        if (pin->getBounds().contains (x, y))
            return true;

    return canvas::hitsNodeBody ({ x, y }, getWidth(), getHeight());
}

void GraphEditorPanel::PluginComponent::paint (juce::Graphics& g)
{
    // Leaves a 16 pixel strip above and below for the pins: a box of 150 by 60 is filled over 142
    // by 28.
    auto box = getLocalBounds().reduced (4, pinSize);
    auto* node = getNode();
    auto boxColour = findColour (juce::TextEditor::backgroundColourId);

    if (node != nullptr && node->isBypassed())
        boxColour = boxColour.brighter (0.4f);

    g.setColour (boxColour);
    g.fillRect (box);

    // getName() already ends with the format suffix, set in refreshFromNode(), while a custom name
    // is stored without it and gets it here.
    juce::String text = getName();
    if (node != nullptr)
        if (const auto custom = node->properties["customName"].toString(); custom.isNotEmpty())
            text = custom + formatSuffix;

    g.setColour (findColour (juce::TextEditor::textColourId));
    g.setFont (font);
    g.drawFittedText (text, box, juce::Justification::centred, 2);
}

void GraphEditorPanel::PluginComponent::mouseDown (const juce::MouseEvent& e)
{
    // The top-left corner in screen coordinates, kept as the fixed start of a drag, because the
    // box itself moves while it is being dragged.
    originalPos = localPointToGlobal (juce::Point<int>());
    toFront (true);

    if (e.mods.isPopupMenu())
        showPopupMenu();
}

void GraphEditorPanel::PluginComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
        return;

    // Start corner plus total mouse travel, rather than a step added to the last position, so
    // rounding does not build up over a drag.
    auto position = originalPos + e.getOffsetFromDragStart();
    auto* parent = getParentComponent();
    if (parent == nullptr || parent->getWidth() <= 0 || parent->getHeight() <= 0)
        return;

    // Half the size turns the corner into the centre that the document stores. A 150 by 60 box
    // with its corner at (325, 170) in an 800 by 400 panel has its centre at (400, 200) and is
    // stored as (0.5, 0.5).
    position = parent->getLocalPoint (nullptr, position) + juce::Point<int> (getWidth() / 2, getHeight() / 2);
    graph.setNodePosition (nodeID, { position.x / (double) parent->getWidth(), position.y / (double) parent->getHeight() });
    // The drag only writes to the document; this sync is what moves the box and refits its wires
    // at once.
    panel.syncWithGraph();
}

// The document is marked as changed once at the end of a drag, not on each step. A double click
// counts only if the mouse did not move.
void GraphEditorPanel::PluginComponent::mouseUp (const juce::MouseEvent& e)
{
    if (e.mouseWasDraggedSinceMouseDown())
        graph.setChangedFlag (true);
    else if (e.getNumberOfClicks() == 2)
        openWindow (PluginWindowType::normal);
}

void GraphEditorPanel::PluginComponent::openWindow (PluginWindowType type)
{
    if (auto* node = getNode())
        if (auto* window = graph.getOrCreateWindowFor (node, (int) type))
            window->toFront (true);
}

void GraphEditorPanel::PluginComponent::showPopupMenu()
{
    menu = std::make_unique<juce::PopupMenu>();
    const juce::WeakReference<PluginComponent> self (this);
    // Each action finds the node again when it runs, and does nothing once it is gone.
    const auto withNode = [self] (auto action) {
        // The weak reference is checked before getNode(), because the menu can stay open while a
        // sync deletes this box.
        return [self, action] {
            if (self != nullptr)
                if (auto* node = self->getNode())
                    action (*self, *node);
        };
    };
    using Node = AudioProcessorGraphMT::Node;
    using Component = PluginComponent;

    // Deleting goes through the document, whereas disconnecting below acts directly on the
    // processing graph.
    menu->addItem ("Delete this filter", withNode ([] (Component& c, Node&) {
        c.graph.deleteNode (c.nodeID);
    }));
    menu->addItem ("Disconnect all pins", withNode ([] (Component& c, Node&) {
        c.graph.graph.disconnectNode (c.nodeID, AudioProcessorGraphMT::UpdateKind::sync);
    }));
    menu->addItem ("Toggle Bypass", withNode ([] (Component& c, Node&) { c.toggleBypass(); }));
    menu->addItem ("Rename Node", withNode ([] (Component& c, Node&) { c.showRenameDialog(); }));
    menu->addSeparator();

    // Offered only when the processor has an editor at the moment the menu is built; the other
    // window types are always listed.
    if (auto* node = getNode(); node != nullptr && node->getProcessor()->hasEditor())
        menu->addItem ("Show plugin GUI", withNode ([] (Component& c, Node&) { c.openWindow (PluginWindowType::normal); }));

    menu->addItem ("Show all programs", withNode ([] (Component& c, Node&) { c.openWindow (PluginWindowType::programs); }));
    menu->addItem ("Show all parameters", withNode ([] (Component& c, Node&) { c.openWindow (PluginWindowType::generic); }));
    menu->addItem ("Show debug log", withNode ([] (Component& c, Node&) { c.openWindow (PluginWindowType::debug); }));
    menu->addSeparator();
    menu->addItem ("Configure Audio I/O", withNode ([] (Component& c, Node&) { c.openWindow (PluginWindowType::audioIO); }));
    menu->addItem ("Test state save/load", withNode ([] (Component& c, Node&) { c.testStateRoundTrip(); }));
    menu->addSeparator();
    menu->addItem ("Save plugin state", withNode ([] (Component& c, Node&) { c.savePluginState(); }));
    menu->addItem ("Load plugin state", withNode ([] (Component& c, Node&) { c.loadPluginState(); }));

    menu->showMenuAsync ({});
}

void GraphEditorPanel::PluginComponent::toggleBypass()
{
    auto* node = getNode();
    if (node == nullptr)
        return;

    // Read once before anything changes, so that the parameter and the node get the same new
    // state: a node that is not bypassed gets 1.0 and true.
    const bool bypassed = node->isBypassed();
    if (auto* bypass = node->getProcessor()->getBypassParameter())
        bypass->setValueNotifyingHost (bypassed ? 0.0f : 1.0f);
    node->setBypassed (! bypassed);
    // Needed for processors without a bypass parameter, for which no listener ever sets
    // bypassChanged.
    repaint();
}

// Edits the node's "customName" property, which paint() prefers to the processor's name. The work
// happens in the modal callback, after this method has returned.
void GraphEditorPanel::PluginComponent::showRenameDialog()
{
    auto* node = getNode();
    if (node == nullptr)
        return;

    auto current = node->properties["customName"].toString();
    if (current.isEmpty())
        current = node->getProcessor()->getName();

    auto* dialog = new juce::AlertWindow ("Rename Node", "Enter new name (leave empty to reset to default):",
                                          juce::MessageBoxIconType::QuestionIcon);
    dialog->addTextEditor ("name", current);
    dialog->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    dialog->enterModalState (true, juce::ModalCallbackFunction::create (
        [self = juce::WeakReference<PluginComponent> (this), dialog] (int result) {
            // The callback owns the window, since enterModalState() is told below not to delete
            // it. Taking ownership first frees it on each way out, cancel included, while its text
            // can still be read.
            const std::unique_ptr<juce::AlertWindow> owned (dialog);

            if (result != 1 || self == nullptr)
                return;

            const auto name = owned->getTextEditorContents ("name").trim();

            if (auto* renamed = self->getNode())
            {
                // Blank or all-space input removes the property instead of storing an empty
                // string, so the box shows the processor's name again.
                if (name.isNotEmpty())
                    renamed->properties.set ("customName", name);
                else
                    renamed->properties.remove ("customName");

                self->graph.changed();
                self->repaint();
            }
        }), false);

    // Done after the window has been shown, as a component that is not showing cannot take the
    // keyboard focus.
    if (auto* editor = dialog->getTextEditor ("name"))
    {
        editor->grabKeyboardFocus();
        editor->selectAll();
    }
}

// Feeds the processor the state it has just produced; a correct plug-in should come out unchanged.
void GraphEditorPanel::PluginComponent::testStateRoundTrip()
{
    if (auto* node = getNode())
    {
        juce::MemoryBlock state;
        node->getProcessor()->getStateInformation (state);
        node->getProcessor()->setStateInformation (state.getData(), (int) state.getSize());
    }
}

void GraphEditorPanel::PluginComponent::savePluginState()
{
    // Kept as a member because the chooser must outlive this call; destroying it would close the
    // dialog. Starting another save or load on this box replaces it.
    fileChooser = std::make_unique<juce::FileChooser> ("Save plugin state", juce::File(), "*", true);
    const auto flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                     | juce::FileBrowserComponent::warnAboutOverwriting;

    fileChooser->launchAsync (flags, [self = juce::WeakReference<PluginComponent> (this)] (const juce::FileChooser& chooser) {
        const auto file = chooser.getResult();

        // An empty file means the dialog was cancelled.
        if (file == juce::File() || self == nullptr)
            return;

        if (auto* node = self->getNode())
        {
            // The state is taken only after a file has been chosen, so it includes changes made
            // while the dialog was open.
            juce::MemoryBlock state;
            node->getProcessor()->getStateInformation (state);

            if (! writePluginStateFile (file, state))
                juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Couldn't save plugin state",
                                                        "The state could not be written to " + file.getFullPathName()
                                                            + ". The file was left as it was.");
        }
    });
}

bool GraphEditorPanel::PluginComponent::writePluginStateFile (const juce::File& file, const juce::MemoryBlock& state)
{
    // Written beside the target and moved over it only once complete, so a
    // failed write (full disk, no permission) keeps the old file.
    juce::TemporaryFile temporary (file);
    // The second step runs only if the whole block was written. On failure the temporary file is
    // removed when the object goes out of scope.
    return temporary.getFile().replaceWithData (state.getData(), state.getSize())
        && temporary.overwriteTargetFileWithTemporary();
}

void GraphEditorPanel::PluginComponent::loadPluginState()
{
    fileChooser = std::make_unique<juce::FileChooser> ("Load plugin state", juce::File(), "*", true);
    const auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    fileChooser->launchAsync (flags, [self = juce::WeakReference<PluginComponent> (this)] (const juce::FileChooser& chooser) {
        const auto file = chooser.getResult();

        if (file == juce::File() || self == nullptr)
            return;

        auto* node = self->getNode();
        if (node == nullptr)
            return;

        juce::FileInputStream stream (file);
        // A plug-in takes its state as one block of at most INT_MAX bytes.
        if (! stream.openedOk() || stream.getTotalLength() > INT_MAX)
            return;

        juce::MemoryBlock state;
        stream.readIntoMemoryBlock (state);
        // The cast to int cannot overflow because of the length check above.
        node->getProcessor()->setStateInformation (state.getData(), (int) state.getSize());
    });
}

//==============================================================================
GraphEditorPanel::ConnectorComponent::ConnectorComponent (GraphEditorPanel& p) : panel (p), graph (p.graph)
{
    // Wires stay above the node boxes, also above a box brought to the front.
    setAlwaysOnTop (true);
}

// Changes the connection's source and refits only if an end has really moved. A loose source keeps
// its last position, since endPoints() finds no box for it.
void GraphEditorPanel::ConnectorComponent::setSource (NodeAndChannel source)
{
    if (connection.source != source)
    {
        connection.source = source;
        refitIfMoved();
    }
}

void GraphEditorPanel::ConnectorComponent::setDestination (NodeAndChannel destination)
{
    if (connection.destination != destination)
    {
        connection.destination = destination;
        refitIfMoved();
    }
}

// Meant for a loose end. For an end attached to a box, endPoints() takes the pin's centre and this
// position is overwritten.
void GraphEditorPanel::ConnectorComponent::moveSourceEnd (juce::Point<float> position)
{
    lastSourcePos = position;
    fitToEnds();
}

void GraphEditorPanel::ConnectorComponent::moveDestinationEnd (juce::Point<float> position)
{
    lastDestinationPos = position;
    fitToEnds();
}

// An attached end is read live from its box, from an output pin at the source and an input pin at
// the destination. An end without a box uses the last stored position, which is how a dragged wire
// follows the mouse.
std::pair<juce::Point<float>, juce::Point<float>> GraphEditorPanel::ConnectorComponent::endPoints() const
{
    auto p1 = lastSourcePos, p2 = lastDestinationPos;

    if (auto* source = panel.componentForNode (connection.source.nodeID))
        p1 = source->pinCentre (connection.source.channelIndex, false);

    if (auto* destination = panel.componentForNode (connection.destination.nodeID))
        p2 = destination->pinCentre (connection.destination.channelIndex, true);

    return { p1, p2 };
}

std::pair<float, float> GraphEditorPanel::ConnectorComponent::distancesFromEnds (juce::Point<float> position) const
{
    const auto [p1, p2] = endPoints();
    return { position.getDistanceFrom (p1), position.getDistanceFrom (p2) };
}

void GraphEditorPanel::ConnectorComponent::refitIfMoved()
{
    const auto [p1, p2] = endPoints();
    if (p1 != lastSourcePos || p2 != lastDestinationPos)
        fitToEnds();
}

void GraphEditorPanel::ConnectorComponent::fitToEnds()
{
    const auto [p1, p2] = endPoints();
    const auto bounds = canvas::wireBounds (p1, p2);

    // setBounds() does not call resized() when nothing changes, yet the ends may have moved inside
    // the same rectangle, so the paths are rebuilt directly.
    if (bounds == getBounds())
        resized();
    else
        setBounds (bounds);

    repaint();
}

// Stores the ends for which the paths are built, which refitIfMoved() compares against, and shifts
// them by the wire's own position because paths are drawn in local coordinates.
void GraphEditorPanel::ConnectorComponent::resized()
{
    const auto [p1, p2] = endPoints();
    lastSourcePos = p1;
    lastDestinationPos = p2;
    const auto origin = getPosition().toFloat();
    auto shape = canvas::wireShape (p1 - origin, p2 - origin);
    linePath = std::move (shape.drawn);
    hitPath = std::move (shape.hit);
}

bool GraphEditorPanel::ConnectorComponent::hitTest (int x, int y)
{
    const auto origin = getPosition().toFloat();
    return canvas::hitsWire (hitPath, { (float) x, (float) y }, lastSourcePos - origin, lastDestinationPos - origin);
}

void GraphEditorPanel::ConnectorComponent::paint (juce::Graphics& g)
{
    // Either end decides, because the loose end of a dragged wire has channel 0 and would not show
    // as MIDI.
    const bool midi = connection.source.isMIDI() || connection.destination.isMIDI();
    g.setColour (midi ? juce::Colour (0xffff0000) : juce::Colour (0xff008000));
    g.fillPath (linePath);
}

// The first real movement detaches the wire; later events only move it. A plain click leaves the
// connection alone.
void GraphEditorPanel::ConnectorComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (dragging)
    {
        panel.dragWire (e);
        return;
    }

    if (! e.mouseWasDraggedSinceMouseDown())
        return;

    dragging = true;
    graph.graph.removeConnection (connection, AudioProcessorGraphMT::UpdateKind::sync);

    // The end nearer to the mouse comes loose and the other stays attached; at equal distance it
    // is the destination. Both distances are measured in panel coordinates, as endPoints() gives
    // them.
    const auto [toSource, toDestination] = distancesFromEnds (e.getEventRelativeTo (&panel).position);
    const NodeAndChannel open { NodeID(), 0 };

    if (toSource < toDestination)
        panel.beginWireDrag (open, connection.destination, e);
    else
        panel.beginWireDrag (connection.source, open, e);
}

void GraphEditorPanel::ConnectorComponent::mouseUp (const juce::MouseEvent& e)
{
    // endWireDrag() deletes this very component, so nothing may touch its members after this call.
    if (dragging)
        panel.endWireDrag (e);
}
} // namespace zel
