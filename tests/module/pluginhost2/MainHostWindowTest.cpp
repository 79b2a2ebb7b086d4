/*
 * Exercises the plug-in host's main window: its command table and menus, settings dialogs, plug-in
 * windows, title, file drop and the placing of new nodes. The tests share the fixture's `window`
 * and `graph`, and reach the canvas through `view()` and `panel()`; the graph starts with four I/O
 * nodes and two wires. Many effects arrive through the message queue, so a test typically acts,
 * runs messages until a condition holds or a time limit passes, and then checks the state. Menu
 * items are chosen by passing their ids straight to the window, without showing a menu.
 */
#include "WindowTestSupport.h"

#include "module/pluginhost2/HostCommands.h"

namespace zel
{
namespace
{
using test::runMessagesFor;
using test::runMessagesUntil;
using test::runMessagesPostedSoFar;

struct MainHostWindowTest : test::WindowFixture
{
    // Makes up a plug-in entry for the known list; the path is only composed, no file is written.
    // The uid goes into the path and both id fields, so entries with the same name and maker stay
    // distinct: ("Vox", "Acme", 1) becomes "/plugins/Acme/Vox1.vst3". Without that, the list could
    // take the second one for a duplicate of the first.
    static juce::PluginDescription external (const juce::String& name, const juce::String& maker, int uid,
                                             const juce::String& format = "VST3")
    {
        juce::PluginDescription d;
        d.name = d.descriptiveName = name;
        d.manufacturerName = maker;
        d.pluginFormatName = format;
        d.fileOrIdentifier = "/plugins/" + maker + "/" + name + juce::String (uid) + ".vst3";
        d.uniqueId = d.deprecatedUid = uid;
        return d;
    }

    // The texts of a menu's items, submenus named as such, in order.
    static juce::StringArray itemTexts (const juce::PopupMenu& menu)
    {
        juce::StringArray texts;
        // Separators become "-", so an expected list also pins down where the groups are divided.
        // The iterator stays on the top level; a submenu's own items need a second call.
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            texts.add (it.getItem().isSeparator ? "-" : it.getItem().text);
        return texts;
    }

    // The index is a position in the current node list, so it fits the I/O nodes only while all
    // four are there. The returned pointer does not keep the node alive; fetch it again after a
    // removal.
    AudioProcessorGraphMT::Node* ioNode (int index) { return graph.graph.getNodes()[index].get(); }
};

TEST_F (MainHostWindowTest, IsCreatedHiddenAndShowsTheGraphItWasGiven)
{
    // Declared before the window that is given it, so it is destroyed after that window.
    juce::AudioDeviceManager otherDevices;
    MainHostWindow fresh (otherDevices);
    EXPECT_FALSE (fresh.isVisible());
    EXPECT_FALSE (fresh.isOnDesktop());
    EXPECT_EQ (fresh.getName(), "Mirovane PluginHost2");
    EXPECT_EQ (fresh.getWidth(), 800);
    EXPECT_EQ (fresh.getHeight(), 600);
    EXPECT_FALSE (fresh.isGraphAttached());
    EXPECT_EQ (fresh.getWindowComponent(), &fresh);

    EXPECT_TRUE (window->isGraphAttached());
    EXPECT_EQ (window->getContentComponent(), window->getGraphView());
    EXPECT_EQ (view().getGraph(), &graph);
    EXPECT_EQ (panel().getNodeComponents().size(), 4) << "the four I/O nodes";
    EXPECT_EQ (panel().getWireComponents().size(), 2) << "the stereo pass-through";

    window->closeButtonPressed();
    EXPECT_FALSE (window->isVisible()) << "the close button only hides";
    EXPECT_TRUE (window->isGraphAttached());
}

TEST_F (MainHostWindowTest, CommandsAreTheTableOfTheMenus)
{
    juce::Array<juce::CommandID> ids;
    window->getAllCommands (ids);
    // Array equality covers the order as well as the contents. The ids are written out as numbers
    // here, so a changed constant fails too.
    EXPECT_EQ (ids, (juce::Array<juce::CommandID> { 0x30003, 0x30000, 0x30002, 0x30100, 0x30200, 0x30210, 0x30400, 0x30600 }));

    // A default-constructed key stands for a command without a shortcut; the loop then expects an
    // empty list of key presses.
    struct Case { int id; const char* name; const char* description; juce::KeyPress key; };
    const auto ctrl = juce::ModifierKeys::ctrlModifier;
    const Case cases[] = {
        { 0x30003, "New", "Creates new filter graph file", { 'n', ctrl, 0 } },
        { 0x30000, "Open...", "Opens filter graph file", { 'o', ctrl, 0 } },
        { 0x30002, "Save As...", "Saves copy of current graph to file", { 's', ctrl | juce::ModifierKeys::shiftModifier, 0 } },
        { 0x30100, "Edit/Scan List of Available Plug-ins...", "", { 'p', ctrl, 0 } },
        { 0x30200, "Audio...", "", { 'a', ctrl, 0 } },
        { 0x30210, "MIDI...", "", { 'm', ctrl, 0 } },
        { 0x30400, "All Windows Forward", "Bring all plug-in windows forward", { 'w', ctrl, 0 } },
        { 0x30600, "Auto-Scale Plug-in Windows", "", {} },
    };
    for (const auto& c : cases)
    {
        juce::ApplicationCommandInfo info (c.id);
        window->getCommandInfo (c.id, info);
        EXPECT_EQ (info.shortName, c.name);
        EXPECT_EQ (info.description, c.description) << c.name;
        EXPECT_EQ (info.categoryName, "General");
        // No flag set means the command is neither disabled nor ticked.
        EXPECT_EQ (info.flags, 0);
        if (c.key.isValid())
        {
            ASSERT_EQ (info.defaultKeypresses.size(), 1) << c.name;
            EXPECT_EQ (info.defaultKeypresses[0], c.key) << c.name;
        }
        else
            EXPECT_TRUE (info.defaultKeypresses.isEmpty());
    }

    EXPECT_EQ (window->getMenuBarNames(), (juce::StringArray { "File", "Plugins", "Options", "Windows" }));
    EXPECT_EQ (itemTexts (window->getMenuForIndex (0, "File")),
               (juce::StringArray { "New", "Open...", "Open recent file", "Save As...", "-" }));
    EXPECT_EQ (itemTexts (window->getMenuForIndex (1, "Plugins")),
               (juce::StringArray { "Create Plug-in", "-", "Delete All Plug-ins" }));
    // The auto-scale command is in the table above but has no item in this menu.
    EXPECT_EQ (itemTexts (window->getMenuForIndex (2, "Options")),
               (juce::StringArray { "Edit/Scan List of Available Plug-ins...", "Plug-in Menu Type", "-", "Audio...", "MIDI..." }));
    EXPECT_EQ (itemTexts (window->getMenuForIndex (3, "Windows")), (juce::StringArray { "All Windows Forward" }));

    // The second argument asks for a synchronous call, so the result tells at once whether a
    // target performed the command.
    EXPECT_FALSE (window->getCommandManager().invokeDirectly (0x30001, false)) << "no plain save command";
    EXPECT_TRUE (window->getCommandManager().invokeDirectly (HostCommandIds::allWindowsForward, false));
}

TEST_F (MainHostWindowTest, SettingsDialogsAndThePluginListOpenThroughTheirCommands)
{
    auto& commands = window->getCommandManager();
    ASSERT_TRUE (commands.invokeDirectly (HostCommandIds::showPluginList, false));
    auto* list = window->getPluginListWindow();
    ASSERT_NE (list, nullptr);
    EXPECT_EQ (list->getName(), "Available Plugins");
    EXPECT_TRUE (list->isVisible());
    EXPECT_NE (dynamic_cast<juce::PluginListComponent*> (list->getContentComponent()), nullptr);
    commands.invokeDirectly (HostCommandIds::showPluginList, false);
    EXPECT_EQ (window->getPluginListWindow(), list) << "the one window comes to the front";

    // After this the window may be deleted as soon as messages run, so `list` is no longer
    // dereferenced; the main window's getter is asked instead.
    list->closeButtonPressed();
    runMessagesUntil ([this] { return window->getPluginListWindow() == nullptr; }, 2000);
    EXPECT_EQ (window->getPluginListWindow(), nullptr);

    ASSERT_TRUE (commands.invokeDirectly (HostCommandIds::showAudioSettings, false));
    // A SafePointer turns null when its component is deleted, which lets the wait below observe
    // the deletion without touching freed memory.
    juce::Component::SafePointer<juce::DialogWindow> audio (window->getAudioSettingsDialog());
    ASSERT_NE (audio.getComponent(), nullptr);
    EXPECT_EQ (audio->getName(), "Audio Settings");
    EXPECT_NE (dynamic_cast<juce::AudioDeviceSelectorComponent*> (audio->getContentComponent()), nullptr);
    EXPECT_TRUE (audio->isCurrentlyModal());
    // Ending the modal state does not delete the dialog on the spot; that happens once messages
    // run.
    audio->exitModalState (0);
    runMessagesUntil ([&] { return audio == nullptr; }, 2000);
    EXPECT_EQ (audio.getComponent(), nullptr) << "deleted when dismissed";

    ASSERT_TRUE (commands.invokeDirectly (HostCommandIds::showMidiSettings, false));
    juce::Component::SafePointer<juce::DialogWindow> midi (window->getMidiSettingsDialog());
    ASSERT_NE (midi.getComponent(), nullptr);
    EXPECT_EQ (midi->getName(), "MIDI Settings");

    // The MIDI dialog is still open at this point. The next check runs no messages first, so the
    // dialog has to be gone by the time the destructor returns. `commands` refers into the
    // destroyed window and must not be used from here on.
    window = nullptr;
    EXPECT_EQ (midi.getComponent(), nullptr) << "destroying the filter closes its dialog";
    EXPECT_TRUE (runMessagesPostedSoFar (5000)); // what the closing queued runs before the fixture goes
}

TEST_F (MainHostWindowTest, BuiltInNodesWithoutAnEditorOpenTheDeviceSettings)
{
    // The I/O nodes in their order: audio input, MIDI input, audio output, MIDI output.
    EXPECT_EQ (window->getOrCreateWindowFor (ioNode (1), (int) PluginWindowType::normal), nullptr);
    ASSERT_NE (window->getMidiSettingsDialog(), nullptr);
    EXPECT_EQ (window->getAudioSettingsDialog(), nullptr);
    window->getMidiSettingsDialog()->exitModalState (0);

    EXPECT_EQ (window->getOrCreateWindowFor (ioNode (2), (int) PluginWindowType::normal), nullptr);
    ASSERT_NE (window->getAudioSettingsDialog(), nullptr);
    window->getAudioSettingsDialog()->exitModalState (0);
    // Both dialogs were only told to exit and disappear while messages run, so one wait covers the
    // two.
    ASSERT_TRUE (runMessagesUntil ([this] { return window->getMidiSettingsDialog() == nullptr && window->getAudioSettingsDialog() == nullptr; }, 5000));
    EXPECT_TRUE (window->getOpenPluginWindows().isEmpty()) << "no plug-in window for either";

    auto* parameters = window->getOrCreateWindowFor (ioNode (2), (int) PluginWindowType::generic);
    EXPECT_NE (parameters, nullptr) << "its other views open as windows";
    EXPECT_EQ (window->getOrCreateWindowFor (ioNode (2), (int) PluginWindowType::generic), parameters)
        << "one window per node and type";
    // A number that is no window type must give null, not some default window.
    EXPECT_EQ (window->getOrCreateWindowFor (ioNode (2), 99), nullptr);
}

TEST_F (MainHostWindowTest, PluginWindowsGoWithTheirNodesAndWithClearing)
{
    auto* node = addNode (std::make_unique<test::PinnedProcessor> ("Plain", 2, 2), { 0.5, 0.5 });
    // Not a plug-in instance: no window at all.
    EXPECT_EQ (window->getOrCreateWindowFor (node, 1), nullptr);

    // The two windows get different types, so the type alone tells below which one survived.
    EXPECT_NE (window->getOrCreateWindowFor (ioNode (0), (int) PluginWindowType::programs), nullptr);
    EXPECT_NE (window->getOrCreateWindowFor (ioNode (3), (int) PluginWindowType::debug), nullptr);
    ASSERT_EQ (window->getOpenPluginWindows().size(), 2);

    // Later nodes move up in the list after this, so `ioNode (3)` no longer means the MIDI output.
    graph.graph.removeNode (ioNode (3)->nodeID);
    // Called directly, so the check does not depend on when the graph's change message is
    // delivered.
    window->closeWindowsOfMissingNodes (graph.graph);
    ASSERT_EQ (window->getOpenPluginWindows().size(), 1);
    EXPECT_EQ (window->getOpenPluginWindows()[0]->getType(), PluginWindowType::programs);

    window->menuItemSelected (250, 1); // "Delete All Plug-ins"
    EXPECT_TRUE (graph.graph.getNodes().isEmpty());
    EXPECT_TRUE (window->getOpenPluginWindows().isEmpty());
    // The result says whether there was anything to close; with no window left it is false.
    EXPECT_FALSE (window->closeAnyOpenPluginWindows());
}

TEST_F (MainHostWindowTest, NewGraphResetsAnUnchangedDocumentAndTheTitleFollowsItsFile)
{
    addNode (std::make_unique<test::PinnedProcessor> ("Extra", 2, 2), { 0.5, 0.5 });
    // Adding the node was an edit. With the flag still set, New would ask about saving, and the
    // reset would wait for an answer.
    graph.setChangedFlag (false);
    ASSERT_TRUE (window->getCommandManager().invokeDirectly (HostCommandIds::newGraph, false));
    // The extra node made five, so a count of four shows that the reset took place; the two wires
    // show that the new document is finished.
    runMessagesUntil ([this] { return graph.graph.getNodes().size() == 4 && graph.graph.getConnections().size() == 2; }, 2000);
    EXPECT_EQ (graph.graph.getNodes().size(), 4);
    EXPECT_EQ (window->getName(), "Mirovane PluginHost2");

    // The temporary file only supplies a folder, as its own name has a generated part. The title
    // check needs the exact name "live.filtergraph", so a sibling is used, which the test has to
    // delete itself.
    const juce::TemporaryFile file ("live.filtergraph");
    const auto saved = file.getFile().getSiblingFile ("live.filtergraph");
    ASSERT_TRUE (graph.saveDocument (saved).wasOk());
    graph.setFile (saved);
    graph.changed();
    // Waits for any other title, not the expected one, so a wrong title shows up in the comparison
    // below without using up the time limit.
    runMessagesUntil ([this] { return window->getName() != "Mirovane PluginHost2"; }, 2000);
    EXPECT_EQ (window->getName(), "live.filtergraph - Mirovane PluginHost2");
    saved.deleteFile();
}

TEST_F (MainHostWindowTest, DroppingOneGraphFileLoadsIt)
{
    // A folder of its own allows an exact file name; it is deleted with its contents at the end.
    const juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    const auto file = folder.getFile().getChildFile ("drop.FilterGraph");
    // The file is saved with three nodes and the document then reset to four, so the node count
    // alone tells whether the drop loaded the file.
    graph.graph.removeNode (ioNode (3)->nodeID);
    ASSERT_TRUE (graph.saveDocument (file).wasOk());
    graph.newDocument();
    // Also waits until the document counts as unchanged, so that no unsaved edits stand in the way
    // of the drop.
    runMessagesUntil ([this] { return graph.graph.getNodes().size() == 4 && ! graph.hasChangedSinceSaved(); }, 2000);

    window->filesDropped ({ file.getFullPathName() }, 100, 100);
    runMessagesUntil ([this] { return graph.graph.getNodes().size() == 3; }, 2000);
    EXPECT_EQ (graph.graph.getNodes().size(), 3) << "the extension's case does not matter";
    EXPECT_EQ (graph.getFile(), file);
    folder.getFile().deleteRecursively();
}

TEST_F (MainHostWindowTest, PluginMenuListsBuiltInsThenTheKnownPluginsAsATree)
{
    auto& known = window->getKnownPlugins();
    // Acme has two plug-ins called "Vox" in different formats, which only the format can tell
    // apart. The third "Vox" is alone in its maker's folder, and "Comp" has no namesake at all.
    known.addType (external ("Vox", "Acme", 1));
    known.addType (external ("Vox", "Acme", 2, "LV2"));
    known.addType (external ("Vox", "Other", 3));
    known.addType (external ("Comp", "Acme", 4));

    juce::PopupMenu menu;
    window->addPluginsToMenu (menu);
    const auto texts = itemTexts (menu);
    EXPECT_EQ (texts[0], "Audio Input");
    ASSERT_TRUE (texts.contains ("Acme")) << texts.joinIntoString (", ");

    // Sorted by manufacturer (the default): one folder per maker.
    juce::StringArray acme, other;
    // Every submenu but "Acme" is assigned to `other`, so the last one wins; here that is the
    // folder "Other".
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().subMenu != nullptr)
            (it.getItem().text == "Acme" ? acme : other) = itemTexts (*it.getItem().subMenu);
    EXPECT_TRUE (acme.contains ("Vox (VST3)") && acme.contains ("Vox (LV2)")) << acme.joinIntoString (", ");
    EXPECT_TRUE (acme.contains ("Comp"));
    EXPECT_EQ (other, (juce::StringArray { "Vox" })) << "alike names in another folder keep their bare name";

    // Ids from 1 are the built-in nodes, and ids from `pluginMenuIdBase` the known plug-ins. With
    // four of those, base + 3 is the last valid id and base + 4 the first one past the end. A
    // popup menu reports 0 when it is dismissed, so 0 must give no choice either.
    const auto first = window->getChosenType (1);
    ASSERT_TRUE (first.has_value());
    EXPECT_EQ (first->pluginDescription.name, "Audio Input");
    const auto externalChoice = window->getChosenType (MainHostWindow::pluginMenuIdBase);
    ASSERT_TRUE (externalChoice.has_value());
    EXPECT_EQ (externalChoice->useARA, PluginDescriptionAndPreference::UseARA::no);
    EXPECT_FALSE (window->getChosenType (MainHostWindow::pluginMenuIdBase + 4).has_value());
    EXPECT_FALSE (window->getChosenType (0).has_value());

    window->menuItemSelected (201, 2); // alphabetical
    EXPECT_EQ (window->getPluginSortMethod(), 1);
    window->menuItemSelected (207, 2); // a free id of the sort range changes nothing
    EXPECT_EQ (window->getPluginSortMethod(), 1);
    // A menu that is already filled keeps its items, so the new order is read from a fresh one.
    juce::PopupMenu flat;
    window->addPluginsToMenu (flat);
    EXPECT_FALSE (itemTexts (flat).contains ("Acme")) << "no maker folders any more";

    // Without a graph view there is nothing to create and no built-in entries.
    juce::AudioDeviceManager otherDevices;
    MainHostWindow detached (otherDevices);
    juce::PopupMenu bare;
    detached.addPluginsToMenu (bare);
    EXPECT_FALSE (itemTexts (bare).contains ("Audio Input"));
    detached.menuItemSelected (1, 1); // creates nothing, and does not fail
}

TEST_F (MainHostWindowTest, NodesChosenFromTheMenuLandClearOfEachOtherOnTheCanvas)
{
    juce::StringArray names;
    // Collects the built-in names in id order. Ids start at 1 without gaps, so the name at index 6
    // belongs to id 7; a gap would shift the mapping below. A name that is not found has index -1
    // and thus id 0, which the assertion stops.
    for (int id = 1; id < 20; ++id)
        if (auto chosen = window->getChosenType (id))
            names.add (chosen->pluginDescription.name);
    // Chosen one after another, before any of them is created.
    for (const auto* name : { "Gain Plugin", "Reverb", "Sine Wave Synth", "Delay Line" })
    {
        const int id = names.indexOf (name) + 1;
        ASSERT_GT (id, 0) << name << " not among " << names.joinIntoString (", ");
        window->menuItemSelected (id, 1);
    }
    // Four I/O nodes and the four chosen ones make eight. The panel's components are counted, not
    // the graph's nodes, because their bounds are what is checked.
    ASSERT_TRUE (runMessagesUntil ([this] { return panel().getNodeComponents().size() == 8; }, 5000));
    ASSERT_TRUE (runMessagesPostedSoFar (5000)); // the panel lays out what the last node's arrival queued

    const auto& nodes = panel().getNodeComponents();
    for (int i = 0; i < nodes.size(); ++i)
    {
        EXPECT_TRUE (panel().getLocalBounds().contains (nodes[i]->getBounds()))
            << nodes[i]->getName() << " " << nodes[i]->getBounds().toString() << " leaves the canvas";
        // Starting at i + 1 compares each pair once and no node with itself: 28 pairs for eight
        // nodes. Rectangles that merely share an edge do not count as intersecting.
        for (int j = i + 1; j < nodes.size(); ++j)
            EXPECT_FALSE (nodes[i]->getBounds().intersects (nodes[j]->getBounds()))
                << nodes[i]->getName() << " " << nodes[i]->getBounds().toString() << " overlaps "
                << nodes[j]->getName() << " " << nodes[j]->getBounds().toString();
    }
}

// Opening a plug-in's window and closing it again, or the audio device
// preparing the graph again meanwhile, is no change of the graph: a New right
// after a Save As does not ask to save. Removing a wire is one.
TEST_F (MainHostWindowTest, OnlyTheUsersEditsChangeASavedGraph)
{
    // Looks the menu id up by name, so the test does not depend on the order of the built-ins. Ids
    // start at 1, which leaves 0 free for "not found".
    const int gain = [this] {
        for (int id = 1; id < 20; ++id)
            if (auto chosen = window->getChosenType (id); chosen && chosen->pluginDescription.name == "Gain Plugin")
                return id;
        return 0;
    }();
    ASSERT_NE (gain, 0);
    window->menuItemSelected (gain, 1);
    ASSERT_TRUE (runMessagesUntil ([this] { return graph.graph.getNodes().size() == 5; }, 2000));

    const juce::TemporaryFile file (".filtergraph");
    std::optional<juce::FileBasedDocument::SaveResult> saved;
    // A real save, unlike a bare `saveDocument`, also clears the changed flag. The three false
    // arguments switch off the overwrite warning, the file chooser and the failure message, so
    // nothing waits for a user. The result comes through a callback, hence the optional and the
    // wait.
    graph.saveAsAsync (file.getFile(), false, false, false, [&] (juce::FileBasedDocument::SaveResult r) { saved = r; });
    ASSERT_TRUE (runMessagesUntil ([&] { return saved.has_value(); }, 2000));
    ASSERT_EQ (*saved, juce::FileBasedDocument::savedOk);
    // A change message left in the queue could set the flag later, and the plug-in window would
    // get the blame.
    ASSERT_TRUE (runMessagesPostedSoFar (5000)); // the save's own announcements
    ASSERT_FALSE (graph.hasChangedSinceSaved());

    // The four I/O nodes come first, so the added gain node is at index 4.
    auto* node = graph.graph.getNodes()[4].get();
    auto* pluginWindow = dynamic_cast<juce::DocumentWindow*> (window->getOrCreateWindowFor (node, (int) PluginWindowType::normal));
    ASSERT_NE (pluginWindow, nullptr);
    ASSERT_TRUE (runMessagesUntil ([&] { return pluginWindow->isShowing(); }, 5000));
    // The window may be deleted while the messages run, so `pluginWindow` is not used again; the
    // list of open windows tells when it has gone.
    pluginWindow->closeButtonPressed();
    ASSERT_TRUE (runMessagesUntil ([&] { return window->getOpenPluginWindows().isEmpty(); }, 5000));
    // There is no condition to wait for when nothing should happen, so a fixed time gives a late
    // change message the chance to arrive.
    runMessagesFor (300); // no change may be announced meanwhile
    EXPECT_FALSE (graph.hasChangedSinceSaved()) << "after a plug-in window";

    graph.graph.releaseResources();
    graph.graph.prepareToPlay (48000.0, 512);
    runMessagesFor (300); // no change may be announced meanwhile
    EXPECT_FALSE (graph.hasChangedSinceSaved()) << "after the engine was prepared again";

    // The counterpart to the two checks above: it shows that a real edit does reach the flag, so
    // their false results mean something. The edit is announced through a message, hence the wait.
    graph.graph.removeConnection (graph.graph.getConnections().front());
    EXPECT_TRUE (runMessagesUntil ([this] { return graph.hasChangedSinceSaved(); }, 5000)) << "a removed wire is a change";
}
} // namespace
} // namespace zel
