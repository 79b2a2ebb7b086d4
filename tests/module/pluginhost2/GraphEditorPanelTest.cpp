/*
 * Drives the graph editor's canvas by calling its components' mouse handlers with made-up events,
 * and checks the boxes, pins and wires against the graph they edit. A node is added to the graph,
 * its box and pins are looked up on the panel, and the outcome is read back from the graph's
 * connections, positions or properties. The panel learns of graph changes through queued messages,
 * so a test calls syncWithGraph or runs the queue before it looks for a new wire. Further tests
 * cover the view around the canvas: layout, status text, on-screen keyboard and bypass.
 */
#include "WindowTestSupport.h"

#include "module/devices/MidiClient.h"
#include "module/pluginhost2/HostCommands.h"

#include <thread>

namespace zel
{
namespace
{
using test::PinnedProcessor;
using test::runMessagesPostedSoFar;
using test::runMessagesUntil;
using Panel = GraphEditorPanel;
using NodeAndChannel = AudioProcessorGraphMT::NodeAndChannel;
// Stands in for a channel number wherever a pin or connection is named, so MIDI pins go through
// the same helpers as audio pins.
constexpr int midi = AudioProcessorGraphMT::midiChannelIndex;

struct GraphEditorPanelTest : test::WindowFixture
{
    // The panel must already hold a box for the node.
    Panel::PluginComponent& componentOf (AudioProcessorGraphMT::Node* node)
    {
        auto* component = panel().componentForNode (node->nodeID);
        EXPECT_NE (component, nullptr);
        return *component;
    }

    // Goes by position, not by a list of pins: the box says where the pin's centre should be and
    // the panel says what lies there. A null result means that no pin was found at that point.
    Panel::PinComponent* pinOf (AudioProcessorGraphMT::Node* node, int channel, bool isInput)
    {
        const auto centre = componentOf (node).pinCentre (channel, isInput);
        return panel().pinAt (centre);
    }

    // Presses on a pin, drags to a point of the panel and lets go there.
    void dragFromPin (Panel::PinComponent& pin, juce::Point<float> to)
    {
        pin.mouseDown (mouseAt (pin, pin.getLocalBounds().getCentre().toFloat()));
        // Mouse events carry positions relative to the component that receives them, so the
        // panel's point is converted to the pin's own coordinates, even when it lies far outside
        // the pin.
        const auto local = pin.getLocalPoint (&panel(), to);
        pin.mouseDrag (mouseAt (pin, local, true));
        pin.mouseUp (mouseAt (pin, local, true));
    }

    juce::Point<float> centreOf (AudioProcessorGraphMT::Node* node, int channel, bool isInput)
    {
        return componentOf (node).pinCentre (channel, isInput);
    }
};

TEST_F (GraphEditorPanelTest, NodeBoxesAreSizedByTheirPinsAndName)
{
    const juce::String longName ("A processor whose name is much wider than three hundred pixels in bold");
    struct Case { std::unique_ptr<juce::AudioProcessor> processor; juce::Point<int> size; };
    // A plain array that is not const, because each processor is moved out of its case into the
    // graph. "Octo" is widened by its pins alone, from 100 to 180; the long name gives 316 and
    // also raises the height from 60 to 100.
    Case cases[3] = { { std::make_unique<PinnedProcessor> ("Stereo", 2, 2), { 100, 60 } },
                      { std::make_unique<PinnedProcessor> ("Octo", 8, 8), { 180, 60 } },
                      { std::make_unique<PinnedProcessor> (longName, 2, 2), { 316, 100 } } };
    for (auto& c : cases)
    {
        auto* node = addNode (std::move (c.processor), { 0.5, 0.5 });
        auto& component = componentOf (node);
        EXPECT_EQ (juce::Point<int> (component.getWidth(), component.getHeight()), c.size) << component.getName();
        // A node's position is a fraction of the panel and places the centre of its box, not its
        // corner.
        EXPECT_EQ (component.getBounds().getCentre(),
                   juce::Point<int> (panel().getWidth() / 2, panel().getHeight() / 2));
    }
    // The new document's own four nodes take indices 0 to 3, so index 4 is the first one added
    // above.
    EXPECT_EQ (componentOf (graph.graph.getNodes()[4].get()).getName(), "Stereo") << "no suffix: not a plug-in";
}

TEST_F (GraphEditorPanelTest, SideChainPinsAreSetApartTintedAndNamed)
{
    auto* node = addNode (std::make_unique<PinnedProcessor> ("Ducker", 2, 2, 2, true), { 0.5, 0.5 });
    auto& component = componentOf (node);
    std::vector<int> xs;
    // Channels are numbered on across the buses: 0 and 1 are the main input, 2 and 3 the
    // side-chain. Channel 2 is therefore the first of bus 1.
    for (int channel : { 0, 1, 2, 3, midi })
    {
        auto* pin = pinOf (node, channel, true);
        ASSERT_NE (pin, nullptr) << channel;
        EXPECT_EQ (pin->getY(), 0) << "inputs along the top";
        xs.push_back (pin->getX());
    }
    EXPECT_GT (xs[2] - xs[1], xs[1] - xs[0]) << "half a slot between the main and the side-chain bus";
    EXPECT_GT (xs[4], xs[3] + 15) << "the MIDI pin last, clear of the side-chain's pins";
    EXPECT_EQ (pinOf (node, 0, true)->getTooltip(), "Input: L");
    EXPECT_EQ (pinOf (node, 3, true)->getTooltip(), "Sidechain: R");
    EXPECT_EQ (pinOf (node, 2, true)->busIdx, 1);
    EXPECT_EQ (pinOf (node, midi, true)->getTooltip(), "MIDI Input");
    EXPECT_EQ (pinOf (node, midi, false)->getTooltip(), "MIDI Output");
    EXPECT_EQ (pinOf (node, 0, false)->getY(), component.getHeight() - 16) << "outputs along the bottom";
}

TEST_F (GraphEditorPanelTest, WiresConnectOnlyCompatiblePins)
{
    auto* a = addNode (std::make_unique<PinnedProcessor> ("A", 2, 2, 0, true), { 0.3, 0.4 });
    auto* b = addNode (std::make_unique<PinnedProcessor> ("B", 2, 2, 0, true), { 0.7, 0.6 });
    const auto connections = [this] { return graph.graph.getConnections().size(); };
    // The document brings connections of its own, so refusals are measured against this count and
    // not against zero.
    const auto before = connections();
    auto* out = pinOf (a, 0, false);
    ASSERT_NE (out, nullptr);

    struct Case { juce::Point<float> to; const char* what; };
    const Case refused[] = {
        { centreOf (b, 1, false), "another output" },
        { centreOf (a, 0, true), "the same node's input" },
        { centreOf (b, midi, true), "a MIDI input, from an audio pin" },
        { { 5.0f, 5.0f }, "empty canvas" },
    };
    for (const auto& c : refused)
    {
        // All cases start from the same pin, so each refused drag must also drop its loose wire
        // before the next one begins.
        dragFromPin (*out, c.to);
        EXPECT_EQ (connections(), before) << c.what;
        EXPECT_EQ (panel().getDraggedWire(), nullptr) << c.what;
    }

    // During the drag the loose end snaps to a pin it could connect to and names it.
    out->mouseDown (mouseAt (*out, out->getLocalBounds().getCentre().toFloat()));
    const auto target = centreOf (b, 1, true);
    // Aims 3 by 2 pixels off the pin's centre. The wire's end must then sit exactly on the centre,
    // which shows that it snapped and did not just follow the pointer.
    out->mouseDrag (mouseAt (*out, out->getLocalPoint (&panel(), target + juce::Point<float> (3.0f, 2.0f)), true));
    ASSERT_NE (panel().getDraggedWire(), nullptr);
    EXPECT_EQ (panel().getDraggedWire()->lastDestinationPos, target);
    EXPECT_EQ (panel().getDraggedWire()->getTooltip(), "Input: R");
    out->mouseUp (mouseAt (*out, out->getLocalPoint (&panel(), target), true));

    const AudioProcessorGraphMT::Connection made { { a->nodeID, 0 }, { b->nodeID, 1 } };
    EXPECT_TRUE (graph.graph.isConnected (made));
    ASSERT_TRUE (runMessagesUntil ([&] { return panel().componentForConnection (made) != nullptr; }, 5000)) << "the change message brought a wire";
    EXPECT_EQ (panel().componentForConnection (made)->getTooltip(), "") << "permanent wires carry no tooltip";

    // A drag from an input pin fills the source.
    dragFromPin (*pinOf (b, midi, true), centreOf (a, midi, false));
    // The drag ran from b to a, yet the connection still runs from a's output to b's input.
    EXPECT_TRUE (graph.graph.isConnected ({ { a->nodeID, midi }, { b->nodeID, midi } }));
}

TEST_F (GraphEditorPanelTest, DraggingAWireReroutesOrDeletesIt)
{
    graph.graph.clear(); // nothing else on the canvas to grab
    auto* a = addNode (std::make_unique<PinnedProcessor> ("A", 2, 2), { 0.3, 0.3 });
    auto* b = addNode (std::make_unique<PinnedProcessor> ("B", 2, 2), { 0.7, 0.7 });
    const AudioProcessorGraphMT::Connection first { { a->nodeID, 0 }, { b->nodeID, 0 } };
    ASSERT_TRUE (graph.graph.addConnection (first));
    panel().syncWithGraph();
    auto* wire = panel().componentForConnection (first);
    ASSERT_NE (wire, nullptr);

    const auto [source, destination] = wire->endPoints();
    EXPECT_EQ (panel().getComponentAt (destination.toInt()), pinOf (b, 0, true))
        << "at its end a click reaches the pin, not the wire";

    // Grab it in the middle (the curve passes the ends' midpoint; not nearer the
    // source, so the destination end comes loose) and move that end to B's other input.
    const auto grab = (source + destination) * 0.5f;
    // The handlers are called directly below, so this first makes sure that a real click at the
    // point would reach the wire and not something lying over it.
    ASSERT_EQ (panel().getComponentAt (grab.toInt()), wire);
    const auto local = wire->getLocalPoint (&panel(), grab);
    wire->mouseDown (mouseAt (*wire, local));
    const auto to = centreOf (b, 1, true);
    wire->mouseDrag (mouseAt (*wire, wire->getLocalPoint (&panel(), to), true));
    // The old connection goes as soon as the drag starts, not on release. Letting go over empty
    // canvas then has nothing left to remove.
    EXPECT_FALSE (graph.graph.isConnected (first));
    // JUCE sends the drags and the release to the component that took the press, so the grabbed
    // wire has to stay in place until the button is up.
    ASSERT_EQ (panel().getDraggedWire(), wire) << "the grabbed wire is the one dragged";
    wire->mouseUp (mouseAt (*wire, wire->getLocalPoint (&panel(), to), true));
    const AudioProcessorGraphMT::Connection rerouted { { a->nodeID, 0 }, { b->nodeID, 1 } };
    EXPECT_TRUE (graph.graph.isConnected (rerouted));

    // Released over empty canvas, the connection is gone.
    panel().syncWithGraph();
    auto* again = panel().componentForConnection (rerouted);
    ASSERT_NE (again, nullptr);
    const auto [s2, d2] = again->endPoints();
    const auto grab2 = (s2 + d2) * 0.5f;
    again->mouseDown (mouseAt (*again, again->getLocalPoint (&panel(), grab2)));
    again->mouseDrag (mouseAt (*again, again->getLocalPoint (&panel(), juce::Point<float> (5.0f, 5.0f)), true));
    again->mouseUp (mouseAt (*again, again->getLocalPoint (&panel(), juce::Point<float> (5.0f, 5.0f)), true));
    EXPECT_FALSE (graph.graph.isConnected (rerouted));
    panel().syncWithGraph();
    EXPECT_EQ (panel().componentForConnection (rerouted), nullptr);
}

TEST_F (GraphEditorPanelTest, DraggingANodeBeyondTheEdgeKeepsItsCentreOnTheCanvas)
{
    auto* node = addNode (std::make_unique<PinnedProcessor> ("Mover", 2, 2), { 0.5, 0.5 });
    auto& component = componentOf (node);
    // The middle of a 100 by 60 box, the size of a node with two inputs, two outputs and a short
    // name.
    const auto body = juce::Point<float> (50.0f, 30.0f);
    component.mouseDown (mouseAt (component, body));
    component.mouseDrag (mouseAt (component, body + juce::Point<float> (5000.0f, 100.0f), true, body));
    // 5000 pixels is far beyond the right edge, so the fraction stops at 1.0. The box's centre
    // then lies on the edge and its left half stays within reach.
    EXPECT_EQ (graph.getNodePosition (node->nodeID).x, 1.0);
    EXPECT_EQ (component.getBounds().getCentreX(), panel().getWidth());
    // Cleared after the drag and before the release, so the flag checked below can only have been
    // set by the release.
    graph.setChangedFlag (false);
    component.mouseUp (mouseAt (component, body + juce::Point<float> (5000.0f, 100.0f), true, body));
    EXPECT_TRUE (graph.hasChangedSinceSaved()) << "a move marks the document changed";
}

TEST_F (GraphEditorPanelTest, RenamingShowsTheCustomNameAndAnEmptyNameResetsIt)
{
    auto* node = addNode (std::make_unique<PinnedProcessor> ("Plain", 2, 2), { 0.5, 0.5 });
    auto& component = componentOf (node);

    // Answers the frontmost modal dialog: index 0 is the top one. Button 1 confirms and 0 cancels.
    // The dialog must be open already, and a failed ASSERT in here leaves only the lambda, not the
    // test.
    const auto answer = [] (const juce::String& text, int button) {
        auto* dialog = dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
        ASSERT_NE (dialog, nullptr);
        EXPECT_EQ (dialog->getName(), "Rename Node");
        dialog->getTextEditor ("name")->setText (text);
        dialog->exitModalState (button);
        EXPECT_TRUE (runMessagesPostedSoFar (5000)); // the dialog's answer is delivered in a queued message
    };

    component.showRenameDialog();
    EXPECT_EQ (dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0))
                   ->getTextEditorContents ("name"), "Plain") << "starts from the processor's name";
    answer ("  Vox ", 1);
    // The spaces around the typed name are trimmed before it is stored.
    EXPECT_EQ (node->properties["customName"].toString(), "Vox");

    component.showRenameDialog();
    answer ("Ignored", 0);
    EXPECT_EQ (node->properties["customName"].toString(), "Vox") << "Cancel changes nothing";

    component.showRenameDialog();
    answer ("   ", 1);
    // Three spaces trim down to nothing, and the property is removed instead of being kept as an
    // empty string.
    EXPECT_FALSE (node->properties.contains ("customName"));
}

TEST_F (GraphEditorPanelTest, NodesGoneFromTheGraphLoseTheirBoxesAndWires)
{
    auto* node = addNode (std::make_unique<PinnedProcessor> ("Gone", 2, 2), { 0.5, 0.5 });
    const auto id = node->nodeID;
    ASSERT_TRUE (graph.graph.addConnection ({ { graph.graph.getNodes()[0]->nodeID, 0 }, { id, 0 } }));
    panel().syncWithGraph();
    // The document's own two wires and the one just added.
    EXPECT_EQ (panel().getWireComponents().size(), 3);

    // The returned reference keeps the node alive, so its box has to go because the graph no
    // longer lists the node, not because the node was destroyed.
    auto keep = graph.graph.removeNode (id); // held elsewhere, as a window or registration would
    panel().syncWithGraph();
    EXPECT_EQ (panel().componentForNode (id), nullptr);
    EXPECT_EQ (panel().getWireComponents().size(), 2);
}

TEST_F (GraphEditorPanelTest, SavingAPluginStateNeverLosesTheOldFile)
{
    const juce::TemporaryFile folder;
    const auto dir = folder.getFile();
    ASSERT_TRUE (dir.createDirectory());
    const auto target = dir.getChildFile ("state.bin");
    ASSERT_TRUE (target.replaceWithText ("old"));
    const juce::MemoryBlock state ("new state", 9);

    EXPECT_TRUE (Panel::PluginComponent::writePluginStateFile (target, state));
    EXPECT_EQ (target.loadFileAsString(), "new state");

    // A target that cannot be replaced (a folder with content) reports the failure and stays.
    const auto blocked = dir.getChildFile ("blocked");
    ASSERT_TRUE (blocked.getChildFile ("inside").create().wasOk());
    EXPECT_FALSE (Panel::PluginComponent::writePluginStateFile (blocked, state));
    EXPECT_TRUE (blocked.getChildFile ("inside").existsAsFile());

    EXPECT_FALSE (Panel::PluginComponent::writePluginStateFile (dir.getChildFile ("no/such/folder/state.bin"), state));
    // Has to run before the TemporaryFile goes out of scope: its destructor deletes without
    // descending into a folder, and this one has content.
    dir.deleteRecursively();
}

TEST_F (GraphEditorPanelTest, TheViewLaysOutAndReadsOutLatencyAndLoad)
{
    juce::AudioDeviceManager devices;
    MainHostWindow other (devices);
    PluginGraph document (other);
    GraphDocumentComponent fresh (other, document, devices, other.getKnownPlugins());
    EXPECT_EQ (fresh.getStatusLabel().getText(), "CPU Load: --") << "until the first tick";

    window->setCpuLoadProvider ([] { return 0.25f; });
    view().refreshStatusText();
    EXPECT_EQ (view().getStatusLabel().getText(), "dly: 0ms, cpu: .25") << "no device open: no latency";

    // Keyboard and status bar take their heights first, 60 and 20, which leaves the panel 80 - 60
    // - 20 = 0. The label wants 180 pixels of width but is held to the 150 there are.
    fresh.setSize (150, 80);
    EXPECT_EQ (fresh.getStatusLabel().getBounds(), juce::Rectangle<int> (0, 0, 150, 24));
    EXPECT_EQ (fresh.getKeyboard()->getBounds(), juce::Rectangle<int> (0, 20, 150, 60));
    EXPECT_EQ (fresh.getStatusBar()->getBounds(), juce::Rectangle<int> (0, 0, 150, 20));
    EXPECT_EQ (fresh.getPanel()->getHeight(), 0);

    fresh.setSize (800, 600);
    // With room to spare the label keeps its 180 pixels at the right edge, 800 - 180 = 620, and
    // the panel gets 600 - 80 = 520 in height.
    EXPECT_EQ (fresh.getStatusLabel().getBounds(), juce::Rectangle<int> (620, 0, 180, 24));
    EXPECT_EQ (fresh.getPanel()->getBounds(), juce::Rectangle<int> (0, 0, 800, 520));
}
} // namespace
} // namespace zel

namespace zel
{
namespace
{
TEST_F (GraphEditorPanelTest, KeysOfTheOnScreenKeyboardReachTheGraphsMidiClient)
{
    MidiClient client (64);
    window->setMidiClient (&client);
    view().getKeyboardState().noteOn (1, 60, 0.5f);
    view().getKeyboardState().noteOff (1, 60, 0.0f);
    // The window outlives the local client and holds a plain pointer to it, so the client is taken
    // out before it goes out of scope.
    window->setMidiClient (nullptr);
    view().getKeyboardState().noteOn (1, 62, 0.5f); // no client: nothing, and no failure

    juce::MidiBuffer received;
    client.receiveMidi (received, 512, 48000.0);
    std::vector<juce::MidiMessage> messages;
    for (const auto event : received)
        messages.push_back (event.getMessage());
    // Exactly two: note 62, played after the client was taken out, must not be among them.
    ASSERT_EQ (messages.size(), 2u);
    EXPECT_TRUE (messages[0].isNoteOn() && messages[0].getNoteNumber() == 60 && messages[0].getChannel() == 1);
    EXPECT_TRUE (messages[1].isNoteOff() && messages[1].getNoteNumber() == 60);
}
} // namespace
} // namespace zel

namespace zel
{
namespace
{
class BypassableProcessor : public PinnedProcessor
{
public:
    BypassableProcessor() : PinnedProcessor ("Bypassable", 2, 2)
    {
        // addParameter hands the parameter to the processor, which deletes it. The member is only
        // a second way to reach it and is valid as long as the processor lives.
        addParameter (bypass = new juce::AudioParameterBool ("bypass", "Bypass", false));
    }
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypass; }
    juce::AudioParameterBool* bypass = nullptr;
};

TEST_F (GraphEditorPanelTest, BypassGoesThroughTheParameterAndAChangeFromAnyThreadRepaints)
{
    auto processor = std::make_unique<BypassableProcessor>();
    // Fetched before the move below, which leaves the unique_ptr empty; the graph's node keeps the
    // processor and its parameter alive.
    auto* parameter = processor->bypass;
    auto* node = addNode (std::move (processor), { 0.5, 0.5 });
    auto& component = componentOf (node);

    component.toggleBypass();
    EXPECT_TRUE (parameter->get()) << "the parameter moves to 1";
    EXPECT_TRUE (node->isBypassed());
    component.toggleBypass();
    EXPECT_FALSE (parameter->get());

    ASSERT_TRUE (runMessagesPostedSoFar (5000)); // what the toggles queued is handled first
    component.bypassChanged = false;
    // Listeners are called on the thread that sets the value, here not the message thread. join()
    // holds the message thread until that is done, so the panel's timer cannot have cleared the
    // flag before the next check.
    std::thread ([parameter] { parameter->setValueNotifyingHost (1.0f); }).join();
    EXPECT_TRUE (component.bypassChanged.load()) << "the audio side only raises the flag";
    // Returns as soon as the flag is down, or after a second at the latest; the check after it
    // tells the two apart.
    runMessagesUntil ([&] { return ! component.bypassChanged.load(); }, 1000);
    EXPECT_FALSE (component.bypassChanged.load()) << "the panel's timer took it and repainted";
    EXPECT_TRUE (node->isBypassed());
}
} // namespace
} // namespace zel
