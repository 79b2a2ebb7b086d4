/*
 * Builds the graph window's content and connects it to the audio devices, the MIDI client and the
 * plug-in list. Device changes arrive in changeListenerCallback, which updates the MIDI output,
 * the canvas and the graph's connections in turn. Keyboard notes go from keyState through
 * injectMidi to the host's client, and a dropped list row becomes a node through createNodeAt. A
 * timer refreshes the read-out. detachGraph takes the view off the graph and is also the last step
 * of destruction; methods that can run afterwards check their pointers for null.
 */
#include "module/pluginhost2/GraphDocumentComponent.h"

#include "module/core/Log.h"
#include "module/devices/MidiClient.h"
#include "module/pluginhost2/GraphCanvasGeometry.h"
#include "module/pluginhost2/MainHostWindow.h"

namespace zel
{
GraphDocumentComponent::GraphDocumentComponent (MainHostWindow& window, PluginGraph& g, juce::AudioDeviceManager& dm,
                                                juce::KnownPluginList& list)
    : graph (&g), deviceManager (dm), pluginList (list), mainWindow (&window)
{
    log (0, "GraphDocumentComponent::ctor", "begin");
    // The canvas must exist before it can be registered as a listener on the next line.
    init();
    deviceManager.addChangeListener (graphPanel.get());
    deviceManager.addChangeListener (this);
    startTimer (100);
    log (0, "GraphDocumentComponent::ctor", "completed");
}

GraphDocumentComponent::~GraphDocumentComponent()
{
    log (0, "GraphDocumentComponent::dtor", "begin");
    // The timer and the note listener are stopped before detachGraph releases what they work with.
    stopTimer();

    if (midiOutput != nullptr)
        midiOutput->stopBackgroundThread();

    keyState.removeListener (this);
    detachGraph();
    log (0, "GraphDocumentComponent::dtor", "completed");
}

void GraphDocumentComponent::init()
{
    log (0, "GraphDocumentComponent::init", "begin");
    // Fetches the current output at once, since the change listener is not registered yet.
    syncMidiOutput();

    graphPanel = std::make_unique<GraphEditorPanel> (*graph);
    addAndMakeVisible (graphPanel.get());

    keyState.addListener (this);
    keyboardComp = std::make_unique<juce::MidiKeyboardComponent> (keyState,
                                                                  juce::MidiKeyboardComponent::horizontalKeyboard);
    addAndMakeVisible (keyboardComp.get());

    statusBar = std::make_unique<TooltipBar>();
    addAndMakeVisible (statusBar.get());

    // Added last, so the label lies above the canvas that it overlaps in the corner.
    addAndMakeVisible (statusLabel);
    statusLabel.setText ("CPU Load: --", juce::dontSendNotification);
    statusLabel.setJustificationType (juce::Justification::centredRight);

    graphPanel->syncWithGraph();
    log (0, "GraphDocumentComponent::init", "completed");
}

// May run before destruction and then again from the destructor: the second pass finds null
// pointers and does nothing more.
void GraphDocumentComponent::detachGraph()
{
    deviceManager.removeChangeListener (this);

    if (graphPanel != nullptr)
    {
        // The device manager holds a plain pointer to the canvas, so the canvas is unregistered
        // before it is deleted.
        deviceManager.removeChangeListener (graphPanel.get());
        graphPanel = nullptr;
    }

    // The keyboard component refers to keyState, which is declared after it and would be destroyed
    // first; releasing the component here keeps that reference valid.
    keyboardComp = nullptr;
    statusBar = nullptr;
    graph = nullptr;
}

void GraphDocumentComponent::createNodeAt (const PluginDescriptionAndPreference& description, juce::Point<int> position)
{
    // The canvas expects its own coordinates, so the point is converted from this view's.
    if (graphPanel != nullptr)
        graphPanel->createNodeAt (description, graphPanel->getLocalPoint (this, position));
}

void GraphDocumentComponent::resized()
{
    auto bounds = getLocalBounds();
    // The read-out is placed over the full area before anything is cut off, and takes no space
    // from the canvas.
    statusLabel.setBounds (bounds.withLeft (bounds.getRight() - juce::jmin (180, bounds.getWidth()))
                               .withHeight (juce::jmin (24, bounds.getHeight())));

    if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds()))
        bounds = display->safeAreaInsets.subtractedFrom (bounds);

    // Each part cuts its strip from what is left, so the order sets the stacking. At 800 by 600
    // without insets the keyboard gets the lowest 60 px, the bar the 20 above, and the canvas the
    // remaining 520.
    if (keyboardComp != nullptr)
        keyboardComp->setBounds (bounds.removeFromBottom (juce::jmin (60, bounds.getHeight())));
    if (statusBar != nullptr)
        statusBar->setBounds (bounds.removeFromBottom (juce::jmin (20, bounds.getHeight())));
    if (graphPanel != nullptr)
        graphPanel->setBounds (bounds);
}

void GraphDocumentComponent::refreshStatusText()
{
    // Without a window the load reads as 0; without an open device the sample rate stays 0 and
    // statusText shows 0 ms.
    const double load = mainWindow != nullptr ? mainWindow->getCpuLoad() : 0.0;
    double latency = 0.0, sampleRate = 0.0;

    if (graph != nullptr)
        latency = graph->graph.getLatencySamples();
    if (auto* device = deviceManager.getCurrentAudioDevice())
        sampleRate = device->getCurrentSampleRate();

    statusLabel.setText (canvas::statusText (latency, sampleRate, load), juce::dontSendNotification);
}

void GraphDocumentComponent::syncMidiOutput()
{
    auto* defaultOutput = deviceManager.getDefaultMidiOutput();

    // The comparison keeps repeated change messages from starting the thread again. The device
    // manager owns the output; this class only remembers which one it has seen.
    if (defaultOutput == midiOutput)
        return;

    midiOutput = defaultOutput;
    // JUCE sends blocks of timed MIDI messages from this thread, so it has to run before such a
    // block is sent.
    if (midiOutput != nullptr)
        midiOutput->startBackgroundThread();
}

// The sender is ignored: any change leads to the same full update.
void GraphDocumentComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    syncMidiOutput();

    if (graphPanel != nullptr)
    {
        graphPanel->syncWithGraph();
        graphPanel->repaint();
    }

    if (graph != nullptr)
        graph->graph.removeIllegalConnections (AudioProcessorGraphMT::UpdateKind::sync);
}

//==============================================================================
void GraphDocumentComponent::handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    injectMidi (juce::MidiMessage::noteOn (channel, note, velocity));
}

void GraphDocumentComponent::handleNoteOff (juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    injectMidi (juce::MidiMessage::noteOff (channel, note, velocity));
}

void GraphDocumentComponent::injectMidi (const juce::MidiMessage& message)
{
    // With no window or no client the note is dropped.
    if (auto* client = mainWindow != nullptr ? mainWindow->getMidiClient() : nullptr)
    {
        juce::MidiBuffer buffer;
        // The buffer holds this one message at sample position 0.
        buffer.addEvent (message, 0);
        client->injectMidi (buffer);
    }
}

//==============================================================================
bool GraphDocumentComponent::isInterestedInDragSource (const SourceDetails& details)
{
    // Both the source and the text must match, so drags from other components, or other rows of a
    // list, are turned away.
    return dynamic_cast<juce::ListBox*> (details.sourceComponent.get()) != nullptr
        && details.description.toString().startsWith ("PLUGIN");
}

void GraphDocumentComponent::itemDropped (const SourceDetails& details)
{
    const auto text = details.description.toString();
    // "PLUGIN: 3" yields 3, an index in the order of getTypes() at the time of the drop.
    const int index = text.contains ("PLUGIN: ") ? text.fromFirstOccurrenceOf ("PLUGIN: ", false, false).getIntValue() : 0;
    const auto types = pluginList.getTypes();
    // An index outside the list yields an empty description instead of an access past the end.
    const auto description = juce::isPositiveAndBelow (index, types.size()) ? types[index] : juce::PluginDescription();
    createNodeAt (PluginDescriptionAndPreference (description), details.localPosition.toInt());
}

//==============================================================================
void GraphDocumentComponent::TooltipBar::timerCallback()
{
    // Stays empty when the component has no tooltip, a mouse button is down or a modal component
    // blocks it, so the bar then clears.
    juce::String newTip;
    auto mouse = juce::Desktop::getInstance().getMainMouseSource();

    if (auto* underMouse = mouse.getComponentUnderMouse())
        if (auto* client = dynamic_cast<juce::TooltipClient*> (underMouse))
            if (! underMouse->isMouseButtonDown()
                && ! underMouse->isCurrentlyBlockedByAnotherModalComponent())
                newTip = client->getTooltip();

    // Repaints only when the text differs, although the poll runs ten times a second.
    if (newTip != tip)
    {
        tip = newTip;
        repaint();
    }
}

void GraphDocumentComponent::TooltipBar::paint (juce::Graphics& g)
{
    // The font follows the bar's height: 20 px gives a 14 px font.
    g.setFont (juce::Font ((float) getHeight() * 0.7f, juce::Font::bold));
    g.setColour (juce::Colour (0xff000000));
    g.drawFittedText (tip, 10, 0, getWidth() - 12, getHeight(), juce::Justification::centredLeft, 1);
}
} // namespace zel
