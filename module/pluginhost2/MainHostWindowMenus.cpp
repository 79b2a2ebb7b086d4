/*
 * Fills the window's menus, turns chosen items and commands into actions, and handles file drops
 * and the settings dialogs. Plain menu items are recognised by numeric id: each group has its own
 * range, and the ids of known plug-ins are positions in a list that is refilled whenever the
 * plug-in menu is built. Command items go through the command manager to perform instead. Actions
 * that would discard the current graph share one asynchronous save prompt and continue when it
 * ends well. Created plug-ins are handed to the graph view, so without an attached graph they do
 * nothing.
 */
#include "module/pluginhost2/MainHostWindow.h"

#include "module/devices/MidiServerSettingsComponent.h"
#include "module/pluginhost2/GraphDocumentComponent.h"
#include "module/pluginhost2/GraphEditorPanel.h"
#include "module/pluginhost2/HostCommands.h"

namespace zel
{
namespace
{
// Item ids share one number space: built-in processors count up from 1, recent files take 100 to
// 199, sort methods 200 to 209, this item 250, and known plug-ins start at pluginMenuIdBase. The
// built-in list has to stay below 100 entries, or its last ids would be taken for recent files.
constexpr int deleteAllPluginsId = 250;
constexpr int recentFilesBaseId = 100;
constexpr int sortMenuBaseId = 200;

// The id is for the menu, the method is the KnownPluginList sort value that is used and saved.
// They do not run in step: id 204 stands for method 5, as method 4 is not offered.
struct SortItem { int id; const char* text; int method; };
constexpr SortItem sortItems[] = {
    { 200, "List Plug-ins in Default Order", 0 },
    { 201, "List Plug-ins in Alphabetical Order", 1 },
    { 202, "List Plug-ins by Category", 2 },
    { 203, "List Plug-ins by Manufacturer", 3 },
    { 204, "List Plug-ins Based on the Directory Structure", 5 },
};

// Read from the settings at each use rather than cached, so entries written elsewhere under the
// same key show up. Without a settings file the list is empty.
juce::RecentlyOpenedFilesList recentFiles (juce::PropertiesFile* settings)
{
    juce::RecentlyOpenedFilesList list;
    if (settings != nullptr)
        list.restoreFromString (settings->getValue (MainHostWindow::recentFilesKey));
    return list;
}
} // namespace

juce::StringArray MainHostWindow::getMenuBarNames()
{
    // The positions here are the indices getMenuForIndex switches on; a name inserted in the
    // middle needs the cases renumbered.
    return { "File", "Plugins", "Options", "Windows" };
}

juce::PopupMenu MainHostWindow::getMenuForIndex (int topLevelMenuIndex, const juce::String&)
{
    juce::PopupMenu menu;

    switch (topLevelMenuIndex)
    {
        case 0:
        {
            menu.addCommandItem (&commandManager, HostCommandIds::newGraph);
            menu.addCommandItem (&commandManager, HostCommandIds::openGraph);
            juce::PopupMenu recentMenu;
            // Shows full paths and leaves out files that no longer exist. An id is the base plus
            // the position in the whole list, so a skipped file does not shift the ones after it.
            recentFiles (getSettingsFile()).createPopupMenuItems (recentMenu, recentFilesBaseId, true, true);
            menu.addSubMenu ("Open recent file", recentMenu);
            menu.addCommandItem (&commandManager, HostCommandIds::saveGraphAs);
            menu.addSeparator();
            break;
        }

        case 1:
        {
            juce::PopupMenu pluginsMenu;
            // Besides adding items this refills pluginMenuEntries, which gives the ids of the
            // known plug-ins their meaning.
            addPluginsToMenu (pluginsMenu);
            menu.addSubMenu ("Create Plug-in", pluginsMenu);
            menu.addSeparator();
            menu.addItem (deleteAllPluginsId, "Delete All Plug-ins");
            break;
        }

        case 2:
        {
            menu.addCommandItem (&commandManager, HostCommandIds::showPluginList);
            juce::PopupMenu sortTypeMenu;
            // The tick compares methods; a saved method that is not in the table leaves every item
            // unticked.
            for (const auto& item : sortItems)
                sortTypeMenu.addItem (item.id, item.text, true, pluginSortMethod == item.method);
            menu.addSubMenu ("Plug-in Menu Type", sortTypeMenu);
            menu.addSeparator();
            menu.addCommandItem (&commandManager, HostCommandIds::showAudioSettings);
            menu.addCommandItem (&commandManager, HostCommandIds::showMidiSettings);
            break;
        }

        case 3:
            menu.addCommandItem (&commandManager, HostCommandIds::allWindowsForward);
            break;

        default:
            break;
    }

    return menu;
}

// The fixed ranges are tested first and the plug-in lookup last. An id that fits none of them does
// nothing.
void MainHostWindow::menuItemSelected (int menuItemID, int)
{
    if (menuItemID == deleteAllPluginsId)
    {
        if (auto* document = getDocument())
            document->deleteAllNodes();
    }
    else if (menuItemID >= recentFilesBaseId && menuItemID < recentFilesBaseId + 100)
    {
        // Item 103 is the file at index 3. The list is read again here, so this relies on it not
        // having changed since the menu was built.
        const auto file = recentFiles (getSettingsFile()).getFile (menuItemID - recentFilesBaseId);
        // The file is captured by value because the save prompt may be answered long after this
        // method has returned. Capturing this is fine, as afterSavingIfNeeded drops the action
        // once the window is gone.
        afterSavingIfNeeded ([this, file] (PluginGraph&) { loadGraphFile (file); });
    }
    else if (menuItemID >= sortMenuBaseId && menuItemID < sortMenuBaseId + 10)
    {
        // The range is wider than the table: ids 205 to 209 match no row and leave the method as
        // it was.
        for (const auto& item : sortItems)
            if (item.id == menuItemID)
                pluginSortMethod = item.method;

        if (auto* settings = getSettingsFile())
            settings->setValue (sortMethodKey, pluginSortMethod);

        // The tick and the plug-in tree both depend on the method, so the menus have to be
        // rebuilt.
        menuItemsChanged();
    }
    else if (const auto chosen = getChosenType (menuItemID))
    {
        // No place was pointed at: one clear of the other nodes, on the canvas
        // (a random point fell on them or under the keyboard).
        if (graphHolder != nullptr)
            if (auto* panel = graphHolder->getPanel())
                panel->createNodeInFreeSpace (*chosen);
    }
}

void MainHostWindow::menuBarActivated (bool isActive)
{
    if (isActive && graphHolder != nullptr)
        juce::Component::unfocusAllComponents();

    // A chosen item runs before its menu window goes, and a plug-in that
    // takes long to create holds the message thread meanwhile: the canvas
    // under the menu is painted once more after the menu has gone, so no
    // piece of it stays behind.
    if (! isActive && graphHolder != nullptr)
        juce::MessageManager::callAsync ([view = juce::Component::SafePointer<juce::Component> (graphHolder.get())] {
            // The view can be replaced or deleted before this message runs, for instance by a
            // newly attached graph.
            if (view != nullptr)
                view->repaint();
        });
}

//==============================================================================
void MainHostWindow::addPluginsToMenu (juce::PopupMenu& menu)
{
    // Ids start at 1 because JUCE uses 0 for a menu dismissed without a choice.
    if (graphHolder != nullptr)
        for (int i = 0; i < (int) internalTypes.size(); ++i)
            menu.addItem (i + 1, internalTypes[(size_t) i].name);

    menu.addSeparator();

    // This is a copy, so the removal does not touch the known list. Built-in types are filtered
    // out because they have their own items above and must not be offered without a graph.
    auto types = getKnownPlugins().getTypes();
    types.removeIf ([] (const juce::PluginDescription& d) { return d.pluginFormatName == "Internal"; });

    // Must happen before the tree is walked, since each id is taken from the list's current
    // length. Ids from an older menu refer to the new contents from here on.
    pluginMenuEntries.clear();

    if (auto tree = juce::KnownPluginList::createTree (types, (juce::KnownPluginList::SortMethod) pluginSortMethod))
        addPluginTreeToMenu (*tree, menu);
}

// Walks the tree depth first, folders before the plug-ins beside them. Ids keep counting across
// all folders, because they come from the one shared list and not from the position in a folder.
void MainHostWindow::addPluginTreeToMenu (const juce::KnownPluginList::PluginTree& tree, juce::PopupMenu& menu)
{
    for (auto* folder : tree.subFolders)
    {
        juce::PopupMenu subMenu;
        // The submenu is filled before it is added, as addSubMenu takes it by value and later
        // additions would be lost.
        addPluginTreeToMenu (*folder, subMenu);
        menu.addSubMenu (folder->folder, subMenu);
    }

    for (const auto& plugin : tree.plugins)
    {
        auto name = plugin.name;
        // The count includes the plug-in itself, hence the test for more than one. Two entries
        // called "Reverb" in one folder become "Reverb (VST3)" and "Reverb (LV2)"; the same name
        // in another folder does not count.
        const bool nameTaken = std::count_if (tree.plugins.begin(), tree.plugins.end(),
                                              [&] (const juce::PluginDescription& d) { return d.name == plugin.name; }) > 1;
        if (nameTaken)
            name << " (" << plugin.pluginFormatName << ')';

        // The id uses the length before the entry is appended, so these two lines must stay in
        // this order: the first plug-in gets the base itself, the third the base plus 2.
        menu.addItem (pluginMenuIdBase + (int) pluginMenuEntries.size(), name);
        pluginMenuEntries.emplace_back (plugin, PluginDescriptionAndPreference::UseARA::no);
    }
}

std::optional<PluginDescriptionAndPreference> MainHostWindow::getChosenType (int menuItemID) const
{
    // The inverse of the numbering in addPluginsToMenu: id 1 is internalTypes[0].
    if (menuItemID >= 1 && menuItemID <= (int) internalTypes.size())
        return PluginDescriptionAndPreference (internalTypes[(size_t) menuItemID - 1]);

    // Computed in 64 bits because the base is large: an id of -2000000000 would give -2843383796,
    // which does not fit an int. Ids below the base come out negative and are rejected.
    const auto offset = (juce::int64) menuItemID - pluginMenuIdBase;
    if (offset >= 0 && offset < (juce::int64) pluginMenuEntries.size())
        return pluginMenuEntries[(size_t) offset];

    return std::nullopt;
}

void MainHostWindow::createPlugin (const PluginDescriptionAndPreference& description, juce::Point<int> position)
{
    // The point comes in window coordinates, while the view lies below the title and menu bars, so
    // it is converted first.
    if (graphHolder != nullptr)
        graphHolder->createNodeAt (description, graphHolder->getLocalPoint (this, position));
}

//==============================================================================
juce::ApplicationCommandTarget* MainHostWindow::getNextCommandTarget()
{
    return findFirstTargetParentComponent();
}

void MainHostWindow::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    // The constructor registers the commands listed here, and a new command needs an entry here,
    // in getCommandInfo and in perform.
    commands.addArray ({ HostCommandIds::newGraph, HostCommandIds::openGraph, HostCommandIds::saveGraphAs,
                         HostCommandIds::showPluginList, HostCommandIds::showAudioSettings,
                         HostCommandIds::showMidiSettings, HostCommandIds::allWindowsForward,
                         HostCommandIds::autoScalePluginWindows });
}

void MainHostWindow::getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    const auto ctrl = juce::ModifierKeys::ctrlModifier;
    const juce::String category ("General");

    // The key presses are defaults for the key mappings, which the constructor adds to the window
    // as a key listener.
    switch (commandID)
    {
        case HostCommandIds::newGraph:
            result.setInfo ("New", "Creates new filter graph file", category, 0);
            result.defaultKeypresses.add (juce::KeyPress ('n', ctrl, 0));
            break;
        case HostCommandIds::openGraph:
            result.setInfo ("Open...", "Opens filter graph file", category, 0);
            result.defaultKeypresses.add (juce::KeyPress ('o', ctrl, 0));
            break;
        case HostCommandIds::saveGraphAs:
            result.setInfo ("Save As...", "Saves copy of current graph to file", category, 0);
            result.defaultKeypresses.add (juce::KeyPress ('s', juce::ModifierKeys::shiftModifier | ctrl, 0));
            break;
        case HostCommandIds::showPluginList:
            result.setInfo ("Edit/Scan List of Available Plug-ins...", {}, category, 0);
            result.defaultKeypresses.add (juce::KeyPress ('p', ctrl, 0));
            break;
        case HostCommandIds::showAudioSettings:
            result.setInfo ("Audio...", {}, category, 0);
            result.defaultKeypresses.add (juce::KeyPress ('a', ctrl, 0));
            break;
        case HostCommandIds::showMidiSettings:
            result.setInfo ("MIDI...", {}, category, 0);
            result.defaultKeypresses.add (juce::KeyPress ('m', ctrl, 0));
            break;
        case HostCommandIds::allWindowsForward:
            result.setInfo ("All Windows Forward", "Bring all plug-in windows forward", category, 0);
            result.defaultKeypresses.add (juce::KeyPress ('w', ctrl, 0));
            break;
        case HostCommandIds::autoScalePluginWindows:
            result.setInfo ("Auto-Scale Plug-in Windows", {}, category, 0);
            // The setting is read at each query, so the tick follows the stored value without a
            // copy in the window.
            result.setTicked (isAutoScalePluginWindowsEnabled());
            break;
        default:
            break;
    }
}

// True means the command was handled, even when there was no document to act on; false lets the
// command manager treat it as not performed.
bool MainHostWindow::perform (const InvocationInfo& info)
{
    switch (info.commandID)
    {
        case HostCommandIds::newGraph:
            // The lambda uses the document it is given, which is the one attached when the prompt
            // is answered.
            afterSavingIfNeeded ([] (PluginGraph& document) { document.newDocument(); });
            return true;

        case HostCommandIds::openGraph:
            afterSavingIfNeeded ([] (PluginGraph& document) { document.loadFromUserSpecifiedFileAsync (true, nullptr); });
            return true;

        case HostCommandIds::saveGraphAs:
            if (auto* document = getDocument())
                document->saveAsAsync ({}, true, true, true, nullptr);
            return true;

        case HostCommandIds::showPluginList:
            // Created on first use and reused while open. Closing it resets the pointer, so the
            // next call builds a new one.
            if (pluginListWindow == nullptr)
                pluginListWindow = std::make_unique<PluginListWindow> (*this, getFormatManager());
            pluginListWindow->toFront (true);
            return true;

        case HostCommandIds::showAudioSettings:
            showAudioSettings();
            return true;

        case HostCommandIds::showMidiSettings:
            showMidiSettings();
            return true;

        case HostCommandIds::allWindowsForward:
        {
            auto& desktop = juce::Desktop::getInstance();
            for (int i = 0; i < desktop.getNumComponents(); ++i)
                if (auto* component = desktop.getComponent (i); component != this)
                    component->toBehind (this);
            return true;
        }

        case HostCommandIds::autoScalePluginWindows:
            // Without a settings file the value cannot be kept and stays false.
            if (auto* settings = getSettingsFile())
                settings->setValue (autoScaleKey, ! isAutoScalePluginWindowsEnabled());
            menuItemsChanged();
            return true;

        default:
            return false;
    }
}

void MainHostWindow::afterSavingIfNeeded (std::function<void (PluginGraph&)> then)
{
    auto* document = getDocument();

    // Without a document the action is dropped, not postponed.
    if (document == nullptr)
        return;

    document->saveIfNeededAndUserAgreesAsync (
        [self = juce::WeakReference<MainHostWindow> (this), then = std::move (then)] (juce::FileBasedDocument::SaveResult r) {
            // JUCE reports savedOk also when nothing had changed or the user chose to discard the
            // changes; a cancelled prompt or a failed save stops here. The document is fetched
            // again because the window or its graph may have gone while the prompt was open.
            if (r == juce::FileBasedDocument::savedOk && self != nullptr)
                if (auto* d = self->getDocument())
                    then (*d);
        });
}

void MainHostWindow::loadGraphFile (const juce::File& file)
{
    // Shows a message if loading fails, and a wait cursor meanwhile.
    if (auto* document = getDocument())
        document->loadFrom (file, true, true);
}

void MainHostWindow::filesDropped (const juce::StringArray& files, int x, int y)
{
    if (graphHolder == nullptr)
        return;

    // A graph file replaces the document only when dropped alone. Among several files it is passed
    // to the plug-in scan like the rest.
    if (files.size() == 1 && juce::File (files[0]).hasFileExtension (".filtergraph"))
    {
        const juce::File file (files[0]);
        afterSavingIfNeeded ([this, file] (PluginGraph&) { loadGraphFile (file); });
        return;
    }

    juce::OwnedArray<juce::PluginDescription> found;
    // Types found in the files also join the known list, whose change message then rebuilds the
    // menus.
    getKnownPlugins().scanAndAddDragAndDroppedFiles (getFormatManager(), files, found);

    // One file can hold many plug-ins, so at most five nodes are created: with 12 types found, all
    // are scanned but the first five are placed, each at the drop point.
    for (int i = 0; i < juce::jmin (5, found.size()); ++i)
        createPlugin (PluginDescriptionAndPreference (*found[i]), { x, y });
}

//==============================================================================
juce::DialogWindow* MainHostWindow::launchDialog (std::unique_ptr<juce::Component> content, const juce::String& title)
{
    juce::DialogWindow::LaunchOptions options;
    // Ownership passes from the unique pointer to the options and on to the dialog.
    options.content.setOwned (content.release());
    options.dialogTitle = title;
    options.componentToCentreAround = this;
    options.dialogBackgroundColour = getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = false;
    options.resizable = false;
    // The dialog runs modally without blocking and deletes itself when dismissed, which is why
    // callers keep the result in a safe pointer.
    return options.launchAsync();
}

void MainHostWindow::showAudioSettings()
{
    // Allows 0 to 256 input and output channels. The first two flags hide the MIDI choices, which
    // have their own dialog; the others list channels singly and show the advanced options
    // directly.
    auto selector = std::make_unique<juce::AudioDeviceSelectorComponent> (deviceManager, 0, 256, 0, 256,
                                                                          false, false, false, false);
    selector->setSize (500, 450);
    auto* dialog = launchDialog (std::move (selector), "Audio Settings");
    audioSettingsDialog = dialog;

    // Attached after the launch, since JUCE accepts a callback only for a component that is
    // already modal. Another device can have fewer channels, so connections that are no longer
    // legal are removed once the dialog closes. The weak reference covers a window deleted in the
    // meantime.
    juce::ModalComponentManager::getInstance()->attachCallback (
        dialog, juce::ModalCallbackFunction::create ([self = juce::WeakReference<MainHostWindow> (this)] (int) {
            if (self != nullptr)
                if (auto* document = self->getDocument())
                    document->graph.removeIllegalConnections (AudioProcessorGraphMT::UpdateKind::sync);
        }));
}

void MainHostWindow::showMidiSettings()
{
    // The settings component works on the host's MIDI client, not on the audio device manager.
    auto settings = std::make_unique<MidiServerSettingsComponent> (midiClient);
    settings->setSize (600, 550);
    midiSettingsDialog = launchDialog (std::move (settings), "MIDI Settings");
}
} // namespace zel
