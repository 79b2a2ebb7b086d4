#pragma once

#include "module/pluginhost2/GraphEditorPanel.h"
#include "module/pluginhost2/PluginGraph.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace zel
{
class MainHostWindow;

// The content of the graph host window: the editor canvas over the whole
// area, an on-screen MIDI keyboard along the bottom, a status bar above it
// naming whatever lies under the mouse, and a read-out of the graph's latency
// and CPU load in the top-right corner. It passes device changes on to the
// canvas and the graph, keeps the default MIDI output's sending thread
// running, turns keyboard notes into MIDI for the graph through the host's
// MIDI client, and accepts plug-ins dragged out of a plug-in list.
//
// Ownership: owned by the main host window; the document, the device
// manager and the known list are borrowed and outlive it. Threading: message
// thread only; notes reach the audio side through the MIDI client's
// lock-free queue.
class GraphDocumentComponent final : public juce::Component,
                                     public juce::DragAndDropTarget,
                                     public juce::DragAndDropContainer,
                                     public juce::ChangeListener,
                                     private juce::Timer,
                                     private juce::MidiKeyboardState::Listener
{
public:
    GraphDocumentComponent (MainHostWindow& mainWindow, PluginGraph& graph, juce::AudioDeviceManager& deviceManager,
                            juce::KnownPluginList& pluginList);
    ~GraphDocumentComponent() override;

    // At a point of this view (the canvas may not start at its top-left corner).
    void createNodeAt (const PluginDescriptionAndPreference& description, juce::Point<int> position);
    void refreshStatusText();
    void syncMidiOutput();
    void detachGraph();

    void resized() override;
    bool isInterestedInDragSource (const SourceDetails& details) override;
    void itemDropped (const SourceDetails& details) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    // Shows the tooltip of the component under the mouse, polled every 100 ms.
    class TooltipBar final : public juce::Component, private juce::Timer
    {
    public:
        TooltipBar() { startTimer (100); }
        void paint (juce::Graphics& g) override;
        void poll() { timerCallback(); }
        const juce::String& getTip() const noexcept { return tip; }

    private:
        void timerCallback() override;
        juce::String tip;
    };

    PluginGraph* getGraph() const noexcept { return graph; }
    GraphEditorPanel* getPanel() const noexcept { return graphPanel.get(); }
    juce::MidiKeyboardComponent* getKeyboard() const noexcept { return keyboardComp.get(); }
    TooltipBar* getStatusBar() const noexcept { return statusBar.get(); }
    juce::Label& getStatusLabel() noexcept { return statusLabel; }
    juce::AudioDeviceManager& getDeviceManager() noexcept { return deviceManager; }
    juce::MidiKeyboardState& getKeyboardState() noexcept { return keyState; }

private:
    void init();
    void timerCallback() override { refreshStatusText(); }
    void handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void handleNoteOff (juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void injectMidi (const juce::MidiMessage& message);

    PluginGraph* graph;
    std::unique_ptr<GraphEditorPanel> graphPanel;
    std::unique_ptr<juce::MidiKeyboardComponent> keyboardComp;
    juce::Label statusLabel;
    juce::AudioDeviceManager& deviceManager;
    juce::KnownPluginList& pluginList;
    juce::MidiKeyboardState keyState;
    juce::MidiOutput* midiOutput = nullptr;
    MainHostWindow* mainWindow;
    std::unique_ptr<TooltipBar> statusBar;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphDocumentComponent)
};
} // namespace zel
