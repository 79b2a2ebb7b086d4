#pragma once

#include "module/core/LookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace zel
{
// The root of the single host's user interface, the component the dock
// carries. Its content (the hosting processor's editor) exists only while the
// dock is shown; the component takes the content's size, and a size given
// from outside travels down without being echoed back.
//
// Threading contract: message thread only. The processor is not owned; its
// owner calls releaseProcessor before deleting it. The component owns its
// content, and through it the processor's editor.
class HostEditorComponent : public juce::Component,
                            private juce::ComponentListener
{
public:
    explicit HostEditorComponent (juce::AudioProcessor* processor);
    ~HostEditorComponent() override;

    // Builds new content (the dock was shown), footers shown unless docked.
    void createEditor();
    // Drops the content and with it the processor's editor (the dock was hidden).
    void closeEditor();
    // closeEditor, then forgets the processor: createEditor does nothing after it.
    void releaseProcessor();
    void setFloatingMode (bool floating);
    juce::ComponentBoundsConstrainer* getEditorConstrainer();
    juce::AudioProcessor* getProcessor() const noexcept { return processor; }
    // The processor's editor inside the content, or null.
    juce::Component* getContentEditor() const noexcept;

    // True while the dock exists and is not floating; empty counts as false.
    std::function<bool()> isDocked;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void childBoundsChanged (juce::Component* child) override;

    class MainContentComponent : public juce::Component,
                                 private juce::ComponentListener
    {
    public:
        explicit MainContentComponent (HostEditorComponent& owner);
        ~MainContentComponent() override;

        juce::Component* getEditor() const noexcept { return editor.get(); }
        void paint (juce::Graphics& g) override;
        void resized() override;

    private:
        void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;
        juce::Rectangle<int> sizeForEditor() const;

        HostEditorComponent& owner;
        std::unique_ptr<juce::Component> editor;
        bool resizingFromEditor = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainContentComponent)
    };

    MainContentComponent* getContent() const noexcept { return content.get(); }

private:
    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;
    void buildContent();
    void watch (juce::Component* editor);

    juce::AudioProcessor* processor = nullptr;
    std::unique_ptr<MainContentComponent> content;
    juce::Component::SafePointer<juce::Component> watchedEditor;
    bool resizingFromEditor = false;
    std::shared_ptr<LookAndFeel> lookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostEditorComponent)
};
} // namespace zel
