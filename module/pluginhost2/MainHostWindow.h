#pragma once

#include "module/core/LookAndFeel.h"
#include "module/pluginhost2/PluginGraph.h"
#include "module/pluginhost2/PluginGraphHost.h"
#include "module/pluginhost2/PluginWindow.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zel
{
class GraphDocumentComponent;

// The window in which the user edits one PluginHost2 filter's graph: its
// menus ("File", "Plugins", "Options", "Windows") and commands, the plug-in
// menu of the internal processors and the known plug-ins, the audio and MIDI
// settings dialogs, the "Available Plugins" window, file drops and the open
// plug-in windows. The graph view (editor canvas, keyboard, read-out) is its
// content from the first attachGraph on. The close button only hides it.
//
// Ownership: created by the module (through createPluginGraphHost), hidden
// and off the desktop; owns (through PluginGraphHost) the format manager,
// the known list and the settings file, and itself the command manager, the
// graph view, the plug-in windows, the "Available Plugins" window and its
// settings dialogs (deleted with it). The graph document and the device
// manager are the module's and outlive the window's use of them: the module
// deletes the window before the document.
// Threading: message thread only (construction, every call, destruction).
class MainHostWindow final : public juce::DocumentWindow,
                             public PluginGraphHost,
                             public juce::MenuBarModel,
                             public juce::ApplicationCommandTarget,
                             public juce::FileDragAndDropTarget,
                             public IoConfigurationHost
{
public:
    explicit MainHostWindow (juce::AudioDeviceManager& deviceManager);
    ~MainHostWindow() override;

    static constexpr const char* windowTitle = "Mirovane PluginHost2";
    static constexpr int pluginMenuIdBase = 843383796;
    // Keys of the graph host's settings file ("recentFilterGraphFiles" is the document's too).
    static constexpr const char* windowPosKey = "mainWindowPos";
    static constexpr const char* sortMethodKey = "pluginSortMethod";
    static constexpr const char* recentFilesKey = "recentFilterGraphFiles";
    static constexpr const char* autoScaleKey = "autoScalePluginWindows";


    // PluginGraphHost hooks.
    bool closeAnyOpenPluginWindows() override;
    void closeWindowsOfMissingNodes (const AudioProcessorGraphMT& graph) override;
    juce::Component* getOrCreateWindowFor (AudioProcessorGraphMT::Node* node, int windowType) override;
    bool isGraphAttached() const override { return graphHolder != nullptr; }
    void attachGraph (PluginGraph& graph) override;
    juce::Component* getWindowComponent() override { return this; }

    // IoConfigurationHost: the graph of the attached view's document.
    AudioProcessorGraphMT* getGraphOfView() const override;
    void syncGraphPanel() override;

    void closeButtonPressed() override;

    // Menus and commands.
    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected (int menuItemID, int topLevelMenuIndex) override;
    void menuBarActivated (bool isActive) override;

    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform (const InvocationInfo& info) override;

    bool isInterestedInFileDrag (const juce::StringArray&) override { return true; }
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // The plug-in menu (internal processors while a graph is attached, then
    // the known plug-ins as a tree of the chosen sort method) and what one of
    // its item ids stands for.
    void addPluginsToMenu (juce::PopupMenu& menu);
    std::optional<PluginDescriptionAndPreference> getChosenType (int menuItemID) const;
    // At a point in window coordinates; nothing without a graph view.
    void createPlugin (const PluginDescriptionAndPreference& description, juce::Point<int> position);

    void showAudioSettings();
    void showMidiSettings();

    bool isAutoScalePluginWindowsEnabled();

    juce::ApplicationCommandManager& getCommandManager() noexcept { return commandManager; }
    juce::AudioDeviceManager& getDeviceManager() noexcept { return deviceManager; }
    MidiClient* getMidiClient() const noexcept { return midiClient; }
    float getCpuLoad() const { return cpuLoad ? cpuLoad() : 0.0f; }
    const juce::OwnedArray<PluginWindow>& getOpenPluginWindows() const noexcept { return openWindows; }
    GraphDocumentComponent* getGraphView() const noexcept { return graphHolder.get(); }
    juce::DocumentWindow* getPluginListWindow() const noexcept { return pluginListWindow.get(); }
    juce::DialogWindow* getAudioSettingsDialog() const noexcept { return audioSettingsDialog.getComponent(); }
    juce::DialogWindow* getMidiSettingsDialog() const noexcept { return midiSettingsDialog.getComponent(); }
    int getPluginSortMethod() const noexcept { return pluginSortMethod; }

    class PluginListWindow : public juce::DocumentWindow
    {
    public:
        PluginListWindow (MainHostWindow& owner, juce::AudioPluginFormatManager& formats);
        ~PluginListWindow() override;
        void closeButtonPressed() override;

    private:
        MainHostWindow& owner;
        JUCE_DECLARE_NON_COPYABLE (PluginListWindow)
    };

private:
    // The base listens to the known list for the shared file; this one
    // rebuilds the menus, and follows the document's file in the title.
    struct Listener : juce::ChangeListener
    {
        explicit Listener (std::function<void (juce::ChangeBroadcaster*)> f) : callback (std::move (f)) {}
        void changeListenerCallback (juce::ChangeBroadcaster* source) override { callback (source); }
        std::function<void (juce::ChangeBroadcaster*)> callback;
    };

    void changed (juce::ChangeBroadcaster* source);
    void detachGraph();
    PluginGraph* getDocument() const;
    void installSandboxedScanner();
    void addPluginTreeToMenu (const juce::KnownPluginList::PluginTree& tree, juce::PopupMenu& menu);
    // Runs `then` once the user agreed to drop unsaved changes of the
    // document (saving them, or not), while this window still exists.
    void afterSavingIfNeeded (std::function<void (PluginGraph&)> then);
    void loadGraphFile (const juce::File& file);
    juce::DialogWindow* launchDialog (std::unique_ptr<juce::Component> content, const juce::String& title);

    juce::AudioDeviceManager& deviceManager;
    std::shared_ptr<LookAndFeel> lookAndFeel;
    std::unique_ptr<GraphDocumentComponent> graphHolder;
    juce::ApplicationCommandManager commandManager;
    juce::Component::SafePointer<juce::DialogWindow> audioSettingsDialog, midiSettingsDialog;
    std::vector<juce::PluginDescription> internalTypes;
    int pluginSortMethod = 3;
    std::vector<PluginDescriptionAndPreference> pluginMenuEntries;
    std::unique_ptr<PluginListWindow> pluginListWindow;
    juce::OwnedArray<PluginWindow> openWindows;
    Listener listener { [this] (juce::ChangeBroadcaster* source) { changed (source); } };

    JUCE_DECLARE_WEAK_REFERENCEABLE (MainHostWindow)
    JUCE_DECLARE_NON_COPYABLE (MainHostWindow)
};
} // namespace zel
