#pragma once

#include "module/graph/AudioProcessorGraphMT.h"
#include "module/pluginhost2/IOConfigurationWindow.h"
#include "module/pluginhost2/PluginWindowType.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{
// A top-level window showing one view of one graph node: the plug-in's own
// editor, the generic parameter editor, its programs or its parameter log.
// It records in the node's properties whether it is open ("uiopen_<type>")
// and where it was ("uiLastX_<type>", "uiLastY_<type>"), so a saved graph
// brings it back at the same place.
//
// Ownership: the main host window's open-window array owns the window (and
// the close button removes it from there, deleting it); the window holds a
// counted reference to its node, keeping node and processor alive while it
// exists, even after the graph dropped the node.
// Threading: message thread only.
class PluginWindow : public juce::DocumentWindow
{
public:
    using Type = PluginWindowType;

    // host (not owned, may be null) is handed to the bus configuration view.
    PluginWindow (AudioProcessorGraphMT::Node* node, Type type, juce::OwnedArray<PluginWindow>& openWindows,
                  IoConfigurationHost* host = nullptr);
    ~PluginWindow() override;

    void moved() override;
    juce::BorderSize<int> getBorderThickness() override { return DocumentWindow::getBorderThickness(); }
    void closeButtonPressed() override;

    static juce::String getTypeName (Type type) { return getPluginWindowTypeName (type); }

    AudioProcessorGraphMT::Node* getNode() const noexcept { return node.get(); }
    Type getType() const noexcept { return type; }

    // The view of that type for the processor, or null (an ARAHost window
    // stays empty). IO is the bus configuration view. Normal falls back to the generic editor when the
    // processor has no editor, already shows one elsewhere or makes none.
    static juce::AudioProcessorEditor* createProcessorEditor (juce::AudioProcessor& processor, Type type,
                                                              IoConfigurationHost* host = nullptr);

    // Applies the plug-in editor's own size limits and aspect rules to the
    // window's content area (the window less its frame and content border).
    class DecoratorConstrainer : public juce::ComponentBoundsConstrainer
    {
    public:
        explicit DecoratorConstrainer (juce::DocumentWindow& w) : window (w) {}

        juce::ComponentBoundsConstrainer* getWrappedConstrainer() const;
        juce::BorderSize<int> getAdditionalBorder() const;

        void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                          const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                          bool isStretchingBottom, bool isStretchingRight) override;

    private:
        juce::DocumentWindow& window;
    };

    // The processor's programs as a list; choosing a row selects that program.
    class ProgramAudioProcessorEditor : public juce::AudioProcessorEditor
    {
    public:
        explicit ProgramAudioProcessorEditor (juce::AudioProcessor& p);

        void paint (juce::Graphics& g) override;
        void resized() override;

        juce::ListBox& getList() noexcept { return list; }

    private:
        class Model : public juce::ListBoxModel
        {
        public:
            Model (juce::Component& o, juce::AudioProcessor& p) : owner (o), processor (p) {}
            int getNumRows() override { return processor.getNumPrograms(); }
            void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
            void selectedRowsChanged (int lastRowSelected) override;

        private:
            juce::Component& owner;
            juce::AudioProcessor& processor;
        };

        Model model;
        juce::ListBox list;
    };

private:
    juce::String propertyName (const char* prefix) const { return prefix + getTypeName (type); }

    juce::OwnedArray<PluginWindow>& openWindows;
    const AudioProcessorGraphMT::Node::Ptr node;
    const Type type;
    DecoratorConstrainer constrainer { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginWindow)
};
} // namespace zel
