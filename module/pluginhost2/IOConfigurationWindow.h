#pragma once

#include "module/graph/AudioProcessorGraphMT.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <utility>
#include <vector>

namespace zel
{
// What the bus configuration view needs of the main host window: the graph of
// its graph view's document, and a refresh of the view's editor canvas. The
// main host window implements it; the plug-in windows pass it on.
class IoConfigurationHost
{
public:
    virtual ~IoConfigurationHost() = default;
    // Null while the window has no graph view or the view has no document.
    virtual AudioProcessorGraphMT* getGraphOfView() const = 0;
    // Lets the canvas (when there is one) bring its components in line with the graph.
    virtual void syncGraphPanel() = 0;
};

// A one-row table of numbered bus buttons with "+" and "-" at the end.
// Threading: message thread only.
class NumberedBoxes : public juce::TableListBox,
                      private juce::TableListBoxModel,
                      private juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void addBusRequested() = 0;
        virtual void removeBusRequested() = 0;
        virtual void busColumnSelected (int columnId) = 0;
    };

    static constexpr int plusId = 128, minusId = 129;

    explicit NumberedBoxes (Listener& listener);

    // Turns that column's button on without notification (also a button made later).
    void selectColumn (int columnId);
    void setCanAddBus (bool canAdd);
    void setCanRemoveBus (bool canRemove);

    juce::TextButton* getButton (int columnId) const;

private:
    int getNumRows() override { return 1; }
    void paintRowBackground (juce::Graphics& g, int, int, int, bool) override;
    void paintCell (juce::Graphics&, int, int, int, int, bool) override {}
    juce::Component* refreshComponentForCell (int row, int columnId, bool selected, juce::Component* existing) override;
    void buttonClicked (juce::Button* button) override;
    void buttonStateChanged (juce::Button* button) override;

    Listener& listener;
    bool canAddBus = false, canRemoveBus = false;
    int selectedColumn = 0;
};

// The content of a node's "IO" window: the buses of the node's processor per
// direction, with adding, removing, enabling and choosing a layout. Every change
// reaches the processor at once; the node then loses its connections and the
// canvas redraws its pins.
//
// Threading: message thread only. The processor is suspended under its own
// callback lock from construction to destruction; the graph is suspended and
// re-prepared under the graph's callback lock, so the audio thread never renders
// either half-configured. Every suspension is paired with a resume: when the
// graph cannot be reached at the end (a window reopened by a restore before the
// graph view exists, closed when the view is attached), the processor is
// re-prepared at its own last settings and resumed alone.
// Ownership: owned by its plug-in window; the processor (kept alive by the
// window's node reference) and the host outlive it.
class IOConfigurationWindow final : public juce::AudioProcessorEditor
{
public:
    IOConfigurationWindow (juce::AudioProcessor& processor, IoConfigurationHost* host);
    ~IOConfigurationWindow() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    class InputOutputConfig : public juce::Component,
                              private juce::Button::Listener,
                              private NumberedBoxes::Listener
    {
    public:
        InputOutputConfig (IOConfigurationWindow& owner, bool isInput);

        void paint (juce::Graphics& g) override;
        void resized() override;

        void refreshBusButtons();
        void updateBusLayout();

        // NumberedBoxes::Listener, public for the buttons' callers.
        void addBusRequested() override;
        void removeBusRequested() override;
        void busColumnSelected (int columnId) override;

        int getCurrentBus() const noexcept { return currentBus; }
        NumberedBoxes& getBusButtons() noexcept { return busButtons; }
        juce::ComboBox& getLayouts() noexcept { return layouts; }
        juce::ToggleButton& getEnabledSwitch() noexcept { return enabledToggle; }
        const juce::Label& getBusName() const noexcept { return name; }
        // The layout a layouts item stands for (tests and the list's callback).
        juce::AudioChannelSet getSetOfItem (int itemId) const;

    private:
        void buttonClicked (juce::Button*) override {}
        void buttonStateChanged (juce::Button* button) override;
        void applyLayout (const juce::AudioChannelSet& set);
        InputOutputConfig* other() const;

        IOConfigurationWindow& owner;
        juce::Label ioTitle { "ioLabel" }, name, nameLabel { "nameLabel", "Bus Name:" },
            layoutLabel { "layoutLabel", "Channel Layout:" };
        juce::ToggleButton enabledToggle { "Enabled" };
        juce::ComboBox layouts;
        NumberedBoxes busButtons;
        const bool isInput;
        int currentBus = 0;
        std::vector<std::pair<int, juce::AudioChannelSet>> items;
    };

    InputOutputConfig* getConfig (bool isInput) const noexcept { return isInput ? inConfig.get() : outConfig.get(); }
    void notifyGraph();

private:
    // The first node of the reachable graph whose processor is this one.
    AudioProcessorGraphMT::Node* findNode (AudioProcessorGraphMT& graph) const;

    IoConfigurationHost* const host;
    juce::Label title;
    std::unique_ptr<InputOutputConfig> inConfig, outConfig;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IOConfigurationWindow)
};
} // namespace zel
