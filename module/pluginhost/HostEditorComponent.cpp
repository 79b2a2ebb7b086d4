/*
 * Keeps three nested components at matching sizes: the outer component, its content and the
 * processor's editor. Sizes travel outward through component listeners and inward through resized,
 * and a resizingFromEditor flag at each of the two outer levels stops one direction from setting
 * off the other. The content can be dropped and rebuilt while the outer component lives on.
 * Whoever replaces it must stop watching the old editor first and watch the new one afterwards.
 */
#include "module/pluginhost/HostEditorComponent.h"

#include "module/pluginhost/HostAudioProcessorEditor.h"

namespace zel
{
namespace
{
    juce::Colour background (const juce::Component& c)
    {
        return c.getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    }
} // namespace

//==============================================================================
HostEditorComponent::MainContentComponent::MainContentComponent (HostEditorComponent& o) : owner (o)
{
    setOpaque (true);
    auto* processor = owner.getProcessor();
    if (processor == nullptr)
        return;
    if (processor->hasEditor())
        editor.reset (processor->createEditorIfNeeded());
    else
        editor = std::make_unique<juce::GenericAudioProcessorEditor> (*processor);
    // Without an editor the content stays at zero size, and the outer constructor then falls back
    // to 500 by 500.
    if (editor == nullptr)
        return;

    editor->addComponentListener (this);
    {
        // Makes resized only position the editor, so the size just read from it is not written
        // back.
        const juce::ScopedValueSetter<bool> guard (resizingFromEditor, true);
        const auto area = sizeForEditor();
        setSize (area.getWidth(), area.getHeight());
        if (auto* parent = getParentComponent())
            parent->setSize (area.getWidth(), area.getHeight());
    }
    addAndMakeVisible (*editor);
}

HostEditorComponent::MainContentComponent::~MainContentComponent()
{
    if (editor == nullptr)
        return;
    // Detached first, so that removing and deleting the editor cannot call back into this content
    // while it is being destroyed.
    editor->removeComponentListener (this);
    if (editor->getParentComponent() == this)
        removeChildComponent (editor.get());
    // The editor's own destructor tells the processor it is going.
    editor.reset();
}

juce::Rectangle<int> HostEditorComponent::MainContentComponent::sizeForEditor() const
{
    // Measured in this component's space, so the editor's transform counts: 400 by 300 scaled by
    // 1.5 gives 600 by 450.
    return getLocalArea (editor.get(), editor->getLocalBounds());
}

void HostEditorComponent::MainContentComponent::paint (juce::Graphics& g)
{
    g.fillAll (background (*this));
}

void HostEditorComponent::MainContentComponent::resized()
{
    if (editor == nullptr)
        return;
    if (resizingFromEditor)
    {
        // The editor sized itself: only keep it at the top-left, through its transform.
        const auto topLeft = juce::Point<float>().transformedBy (editor->getTransform().inverted());
        // This is the position that the transform maps to the origin: with a shift of 30 to the
        // right, the editor is placed at x = -30 and appears at 0.
        editor->setTopLeftPosition (topLeft.roundToInt());
        return;
    }
    // A size from outside goes down to the editor; if the editor settles on another one,
    // componentMovedOrResized carries that back out.
    editor->setBounds (getLocalBounds());
}

void HostEditorComponent::MainContentComponent::componentMovedOrResized (juce::Component& component, bool, bool)
{
    if (&component != editor.get())
        return;
    // The guard has to span the parent's resize as well, because the parent's resized may set this
    // content's bounds again.
    const juce::ScopedValueSetter<bool> guard (resizingFromEditor, true);
    const auto area = sizeForEditor();
    setSize (area.getWidth(), area.getHeight());
    if (auto* parent = getParentComponent())
        parent->setSize (area.getWidth(), area.getHeight());
}

//==============================================================================
HostEditorComponent::HostEditorComponent (juce::AudioProcessor* p) : processor (p)
{
    lookAndFeel = getSharedLookAndFeel();
    setOpaque (true);
    buildContent();
    watch (content->getEditor());
    setSize (content->getWidth(), content->getHeight());
    // Covers content that came out empty, which would leave nothing to show or drag.
    if (getWidth() == 0 || getHeight() == 0)
        setSize (500, 500);
}

HostEditorComponent::~HostEditorComponent()
{
    watch (nullptr);
    content.reset();
    processor = nullptr;
    isDocked = nullptr;
    lookAndFeel.reset();
}

void HostEditorComponent::watch (juce::Component* editor)
{
    // The safe pointer reads null once the editor is deleted, so the listener is removed only from
    // a component that still exists.
    if (watchedEditor != nullptr)
        watchedEditor->removeComponentListener (this);
    watchedEditor = editor;
    if (editor != nullptr)
        editor->addComponentListener (this);
}

void HostEditorComponent::buildContent()
{
    content = std::make_unique<MainContentComponent> (*this);
    addAndMakeVisible (*content);
}

juce::Component* HostEditorComponent::getContentEditor() const noexcept
{
    return content != nullptr ? content->getEditor() : nullptr;
}

void HostEditorComponent::createEditor()
{
    if (processor == nullptr)
        return;
    // Closing comes first because createEditorIfNeeded returns the active editor while there is
    // one; the new content would then own the same editor as the old.
    closeEditor();
    buildContent();
    // Needs the new content, since the editor is looked up through it. The first test keeps an
    // empty isDocked from being called, which would throw, and such a component counts as
    // floating.
    setFloatingMode (! (isDocked && isDocked()));
    watch (content->getEditor());
    setSize (content->getWidth(), content->getHeight());
}

void HostEditorComponent::closeEditor()
{
    watch (nullptr);
    content.reset();
}

void HostEditorComponent::releaseProcessor()
{
    closeEditor();
    processor = nullptr;
}

void HostEditorComponent::setFloatingMode (bool floating)
{
    // The cast gives null for closed content and for any other kind of editor. The mode is not
    // stored here, so createEditor asks isDocked again for each new editor.
    if (auto* hostEditor = dynamic_cast<HostAudioProcessorEditor*> (getContentEditor()))
        hostEditor->setFooterVisible (floating);
}

juce::ComponentBoundsConstrainer* HostEditorComponent::getEditorConstrainer()
{
    if (auto* hostEditor = dynamic_cast<HostAudioProcessorEditor*> (getContentEditor()))
        return hostEditor->getEditorConstrainer();
    return nullptr;
}

void HostEditorComponent::paint (juce::Graphics& g)
{
    g.fillAll (background (*this));
}

void HostEditorComponent::resized()
{
    if (content != nullptr && ! resizingFromEditor)
        content->setBounds (getLocalBounds());
}

void HostEditorComponent::childBoundsChanged (juce::Component* child)
{
    if (child == nullptr || child != content.get())
        return;
    const int w = content->getWidth(), h = content->getHeight();
    // Empty content must not collapse this component, and the comparison ends the round trip once
    // both sizes agree.
    if (w > 0 && h > 0 && (w != getWidth() || h != getHeight()))
        setSize (w, h);
}

void HostEditorComponent::componentMovedOrResized (juce::Component& component, bool, bool wasResized)
{
    // A mere move of the editor changes no size here and is ignored.
    if (! wasResized || &component != watchedEditor.getComponent())
        return;
    if (component.getWidth() <= 0 || component.getHeight() <= 0)
        return;
    // While this is set, resized leaves the content alone: the content follows the same editor
    // through its own listener.
    const juce::ScopedValueSetter<bool> guard (resizingFromEditor, true);
    setSize (component.getWidth(), component.getHeight());
}
} // namespace zel
