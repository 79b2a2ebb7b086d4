/*
 * Runs the life of the graph editing window: it sets up commands, scanner and saved settings once,
 * then swaps graph views in and out and keeps track of the open plug-in windows. Attaching a graph
 * first detaches the previous one, so at most one document is listened to at a time. Plug-in
 * windows point at nodes of that graph and are therefore closed before the view and the listener
 * go. Changes of the known list and of the document arrive through one listener and are told apart
 * by their source. The destructor takes all this down while the objects involved still exist.
 */
#include "module/pluginhost2/MainHostWindow.h"

#include "module/core/Log.h"
#include "module/devices/MidiServerSettingsComponent.h"
#include "module/pluginhost/PluginListScanning.h"
#include "module/pluginhost/SandboxedScanner.h"
#include "module/pluginhost/SharedPluginList.h"
#include "module/pluginhost2/GraphDocumentComponent.h"
#include "module/pluginhost2/GraphEditorPanel.h"
#include "module/pluginhost2/HostCommands.h"
#include "module/pluginhost2/InternalPlugin.h"
#include "module/pluginhost2/InternalPluginFormat.h"

namespace zel
{
namespace
{
juce::Colour defaultBackground()
{
    return juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
}

// The graph's I/O node behind a processor, directly or inside the built-in wrapper.
const AudioProcessorGraphMT::AudioGraphIOProcessor* ioProcessorOf (juce::AudioProcessor* processor)
{
    // Null is fine here: both casts then fail and the result is null.
    if (auto* io = dynamic_cast<AudioProcessorGraphMT::AudioGraphIOProcessor*> (processor))
        return io;

    if (auto* internal = dynamic_cast<InternalPlugin*> (processor))
        return dynamic_cast<AudioProcessorGraphMT::AudioGraphIOProcessor*> (&internal->getWrapped());

    return nullptr;
}

// The scanner every plug-in list scan of this host goes through; the warning
// names the mode the scans will run in.
std::unique_ptr<SandboxedScanner> makeScanner()
{
    auto scanner = std::make_unique<SandboxedScanner>();

    if (SandboxedScanner::getScannerExecutable().existsAsFile())
        log (0, "MainHostWindow::PluginListWindow", "using sandboxed plugin scanner");
    else
        log (2, "MainHostWindow::PluginListWindow", "sandboxed scanner unavailable, using in-process scanning");

    return scanner;
}
} // namespace

MainHostWindow::MainHostWindow (juce::AudioDeviceManager& dm)
    : DocumentWindow (windowTitle, defaultBackground(),
                      juce::DocumentWindow::minimiseButton | juce::DocumentWindow::maximiseButton
                          | juce::DocumentWindow::closeButton,
                      false),
      deviceManager (dm),
      lookAndFeel (getSharedLookAndFeel())
{
    log (1, "MainHostWindow::ctor", "begin");

    // The audio and MIDI servers are started by the module's start-up, before
    // any filter exists; the window only uses them.

    commandManager.registerAllCommandsForTarget (this);
    menuItemsChanged();

    setResizable (true, false);
    setResizeLimits (500, 400, 10000, 10000);
    centreWithSize (800, 600);

    setTitleBarButtonsRequired (juce::DocumentWindow::minimiseButton | juce::DocumentWindow::maximiseButton
                                    | juce::DocumentWindow::closeButton,
                                false);

    // Comes after the limits and the default 800 by 600 size, so a saved position replaces the
    // default and a missing one leaves it in place.
    if (auto* settings = getSettingsFile())
        restoreWindowStateFromString (settings->getValue (windowPosKey));

    // The descriptions are copied in the format's own order. The plug-in menu uses the position in
    // this copy plus one as item id, so the copy must not be reordered while a menu is open.
    for (auto* format : getFormatManager().getFormats())
        if (auto* internal = dynamic_cast<InternalPluginFormat*> (format))
            internalTypes = internal->getBuiltInDescriptions();

    // The stored number is a sort method, not a menu item id; 3 sorts by manufacturer.
    if (auto* settings = getSettingsFile())
        pluginSortMethod = settings->getIntValue (sortMethodKey, 3);

    getKnownPlugins().addChangeListener (&listener);

    // Files dropped on the window are scanned through the list's custom
    // scanner: install the sandboxed one now, not only when the user first
    // opens "Available Plugins", so no dropped file is scanned in OBS's process.
    auto scanner = makeScanner();
    // The retry targets are set before the move, since the known list owns the scanner afterwards
    // and the local pointer is empty.
    scanner->setRetryTargets (&getFormatManager(), &getKnownPlugins());
    getKnownPlugins().setCustomScanner (std::move (scanner));

    addKeyListener (commandManager.getKeyMappings());

    // JUCE's Process::setPriority does nothing on Linux: no step for it here.

    setMenuBar (this);
    // Command lookup starts at this window, whichever component has the focus.
    commandManager.setFirstCommandTarget (this);

    log (1, "MainHostWindow::ctor", "completed");
}

MainHostWindow::~MainHostWindow()
{
    log (1, "MainHostWindow::dtor", "begin");

    setVisible (false);
    removeFromDesktop();

    // These are safe pointers, so a dialog the user has already dismissed reads as null and is not
    // deleted twice. One still open leaves its modal state before it is deleted.
    for (auto* dialog : { audioSettingsDialog.getComponent(), midiSettingsDialog.getComponent() })
        if (dialog != nullptr)
        {
            dialog->exitModalState (0);
            delete dialog;
        }

    // The list window refers to this window and to the known list, so it goes first, while both
    // are intact.
    pluginListWindow.reset();
    detachGraph();
    getKnownPlugins().removeChangeListener (&listener);

    if (auto* settings = getSettingsFile())
        settings->setValue (windowPosKey, getWindowStateAsString());

    // The menu bar component belongs to the DocumentWindow base, which is destroyed after the
    // MenuBarModel base; without this call it would be left with a dangling model.
    setMenuBar (nullptr);
    commandManager.setFirstCommandTarget (nullptr);

    log (1, "MainHostWindow::dtor", "completed");
}

void MainHostWindow::closeButtonPressed()
{
    setVisible (false);
}

//==============================================================================
void MainHostWindow::attachGraph (PluginGraph& graph)
{
    log (0, "MainHostWindow::attachGraph", "begin");
    detachGraph();

    graphHolder = std::make_unique<GraphDocumentComponent> (*this, graph, deviceManager, getKnownPlugins());
    // The window shows the view without owning it: graphHolder stays the owner. The false keeps
    // the window's size instead of fitting it to the content.
    setContentNonOwned (graphHolder.get(), false);
    attached = &graph;
    graph.addChangeListener (&listener);

    log (0, "MainHostWindow::attachGraph", "completed");
}

void MainHostWindow::detachGraph()
{
    // The order matters: plug-in windows refer to nodes of the graph, the listener has to leave a
    // graph that is still alive, and the content pointer must be cleared before graphHolder
    // deletes the view. With nothing attached each step does nothing.
    closeAnyOpenPluginWindows();

    if (attached != nullptr)
        attached->removeChangeListener (&listener);

    clearContentComponent();
    graphHolder.reset();
    attached = nullptr;
}

PluginGraph* MainHostWindow::getDocument() const
{
    return graphHolder != nullptr ? attached : nullptr;
}

AudioProcessorGraphMT* MainHostWindow::getGraphOfView() const
{
    // Asks the view for its document instead of using the attached pointer, so the answer follows
    // what the view really shows.
    auto* document = graphHolder != nullptr ? graphHolder->getGraph() : nullptr;
    return document != nullptr ? &document->graph : nullptr;
}

void MainHostWindow::syncGraphPanel()
{
    if (auto* panel = graphHolder != nullptr ? graphHolder->getPanel() : nullptr)
        panel->syncWithGraph();
}

void MainHostWindow::changed (juce::ChangeBroadcaster* source)
{
    if (source == &getKnownPlugins())
    {
        // The base class writes the list to the shared file.
        menuItemsChanged();
        return;
    }

    if (auto* document = getDocument(); document != nullptr && source == document)
    {
        // The title leads with the file name once the document's file exists on disk; a new,
        // unsaved graph shows the plain window title.
        const auto file = document->getFile();
        setName (file.existsAsFile() ? file.getFileName() + " - " + windowTitle : juce::String (windowTitle));
    }
}

//==============================================================================
bool MainHostWindow::closeAnyOpenPluginWindows()
{
    const bool any = ! openWindows.isEmpty();
    openWindows.clear();
    return any;
}

void MainHostWindow::closeWindowsOfMissingNodes (const AudioProcessorGraphMT& graph)
{
    // Counts down so that a removal does not shift the entries still to be visited. The node
    // pointer is compared, not just looked up by id: a different node that now has the same id
    // also makes the old window obsolete.
    for (int i = openWindows.size(); --i >= 0;)
    {
        auto* node = openWindows[i]->getNode();
        if (graph.getNodeForId (node->nodeID) != node)
            openWindows.remove (i);
    }
}

juce::Component* MainHostWindow::getOrCreateWindowFor (AudioProcessorGraphMT::Node* node, int windowType)
{
    // The range check comes before the cast, so a negative number or one from numTypes upwards
    // never becomes a window type.
    if (node == nullptr || ! juce::isPositiveAndBelow (windowType, (int) PluginWindowType::numTypes))
        return nullptr;

    const auto type = (PluginWindowType) windowType;

    // A node has at most one window per type; asking again returns the open one.
    for (auto* window : openWindows)
        if (window->getNode() == node && window->getType() == type)
            return window;

    // A node whose processor is not a plug-in instance gets no window.
    auto* plugin = dynamic_cast<juce::AudioPluginInstance*> (node->getProcessor());

    if (plugin == nullptr)
        return nullptr;

    // A built-in processor without an editor (the graph's I/O nodes) opens the
    // device settings instead. Only for its own editor: its parameter, program
    // and log views open like any other plug-in's.
    if (type == PluginWindowType::normal && ! plugin->hasEditor()
        && plugin->getPluginDescription().pluginFormatName == "Internal")
    {
        // MIDI input and output nodes lead to the MIDI settings. Audio nodes, and built-in
        // processors that are no I/O node (null here), lead to the audio settings. The command
        // runs synchronously, and null tells the caller that no plug-in window was made.
        const auto* io = ioProcessorOf (plugin);
        const bool isMidi = io != nullptr
                         && (io->getType() == AudioProcessorGraphMT::AudioGraphIOProcessor::midiInputNode
                             || io->getType() == AudioProcessorGraphMT::AudioGraphIOProcessor::midiOutputNode);
        commandManager.invokeDirectly (isMidi ? HostCommandIds::showMidiSettings : HostCommandIds::showAudioSettings,
                                       false);
        return nullptr;
    }

    // The array owns the new window and is also handed to it.
    return openWindows.add (new PluginWindow (node, type, openWindows, this));
}

bool MainHostWindow::isAutoScalePluginWindowsEnabled()
{
    auto* settings = getSettingsFile();
    return settings != nullptr && settings->getBoolValue (autoScaleKey, false);
}

//==============================================================================
MainHostWindow::PluginListWindow::PluginListWindow (MainHostWindow& o, juce::AudioPluginFormatManager& formats)
    : DocumentWindow ("Available Plugins", defaultBackground(),
                      juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true),
      owner (o)
{
    // Stays null when there is no shared list; the component is then created without a settings
    // file.
    juce::PropertiesFile* settings = nullptr;
    if (auto* shared = SharedPluginList::getInstance())
        settings = &shared->getPropertiesFile();

    auto list = createScanningListComponent (formats, owner.getKnownPlugins(), settings, makeScanner());
    // The window takes over the component and, with true, sizes itself to it. The limits that
    // follow therefore apply to a size that came from the content.
    setContentOwned (list.release(), true);
    setResizable (true, false);
    setResizeLimits (300, 400, 800, 1500);
    setTopLeftPosition (60, 60);
    setVisible (true);
}

MainHostWindow::PluginListWindow::~PluginListWindow()
{
    // Deletes the list component here, before the base class destructors run.
    clearContentComponent();
}

void MainHostWindow::PluginListWindow::closeButtonPressed()
{
    // Not deleted from inside its own button's callback.
    juce::MessageManager::callAsync ([weakOwner = juce::WeakReference<MainHostWindow> (&owner)] {
        // The main window may be deleted before this message arrives; the weak reference is then
        // null and nothing is touched.
        if (weakOwner != nullptr)
            weakOwner->pluginListWindow.reset();
    });
}
} // namespace zel
