#pragma once

#include "module/core/LookAndFeel.h"
#include "module/pluginhost/PluginEditorComponent.h"
#include "module/pluginhost/PluginLoaderComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace zel
{
class HostAudioProcessorImpl;

// The hosting processor's own editor: the plug-in loader while nothing is
// hosted, the hosted plug-in's view once something is (inside this editor, or
// in an always-on-top "Editor" window for a plug-in saved that way).
//
// Threading contract: message thread only. The processor outlives the editor
// (it is told through editorBeingDeleted before it goes). The editor owns the
// loader, the view or the window holding it. While it exists it replaces the
// processor's onPluginChanged and puts the previous one back when it goes.
class HostAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit HostAudioProcessorEditor (HostAudioProcessorImpl& processor);
    ~HostAudioProcessorEditor() override;

    // Shows the loader or a new view for what the processor hosts now.
    void pluginChanged();
    // Drops the view, then unloads (which calls pluginChanged again).
    void unloadPlugin();
    void setFooterVisible (bool visible);
    // The hosted plug-in editor's constrainer (null without one); a minimum
    // of 0 is first raised to the editor's current size.
    juce::ComponentBoundsConstrainer* getEditorConstrainer();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void childBoundsChanged (juce::Component* child) override;

    PluginLoaderComponent& getLoader() noexcept { return loader; }
    PluginEditorComponent* getEditorView() const noexcept { return currentEditorView; }
    // The view itself or the "Editor" window owning it; null while nothing is shown.
    juce::Component* getShownEditor() const noexcept { return editor.get(); }

    // The separate "Editor" window: only a close button, which does nothing.
    class SimpleDocumentWindow : public juce::DocumentWindow
    {
    public:
        explicit SimpleDocumentWindow (juce::Colour background);
    };

private:
    HostAudioProcessorImpl& hostProcessor;
    PluginLoaderComponent loader;
    std::unique_ptr<juce::Component> editor;
    PluginEditorComponent* currentEditorView = nullptr;
    std::function<void()> previousOnPluginChanged;
    bool resizingFromChild = false;
    bool footerVisible = true;
    std::shared_ptr<LookAndFeel> lookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostAudioProcessorEditor)
};
} // namespace zel
