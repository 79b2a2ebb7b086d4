/*
 * Switches one editor between a plug-in loader and the view of the hosted plug-in, driven by the
 * processor's onPluginChanged callback. The constructor installs that callback and calls it once,
 * so the first content comes by the same path as later changes. pluginChanged then asks the
 * processor what it hosts and builds either a child that dictates this editor's size or a window
 * of its own. The owning pointer holds what is shown, and currentEditorView only borrows the view
 * inside it, so it is cleared before the owner is reset.
 */
#include "module/pluginhost/HostAudioProcessorEditor.h"

#include "module/pluginhost/HostAudioProcessor.h"
#include "module/pluginhost/SharedPluginList.h"

namespace zel
{
namespace
{
    juce::PropertiesFile* sharedListSettings()
    {
        auto* shared = SharedPluginList::getInstance();
        return shared != nullptr ? &shared->getPropertiesFile() : nullptr;
    }

    juce::Colour darkBackground (const juce::Component& c)
    {
        return c.getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId).darker (0.4f);
    }
} // namespace

HostAudioProcessorEditor::SimpleDocumentWindow::SimpleDocumentWindow (juce::Colour background)
    : juce::DocumentWindow ("Editor", background, juce::DocumentWindow::allButtons, true)
{
    // The base class was given all buttons; this cuts them down to the close button, and false
    // puts it on the right.
    setTitleBarButtonsRequired (juce::DocumentWindow::closeButton, false);
}

HostAudioProcessorEditor::HostAudioProcessorEditor (HostAudioProcessorImpl& p)
    : juce::AudioProcessorEditor (p),
      hostProcessor (p),
      loader (p.formatManager, p.knownPlugins, sharedListSettings(), &p,
              [&p] (const juce::PluginDescription& description, EditorStyle style) {
                  // A plug-in picked in the loader has no saved state to restore, hence the empty
                  // block.
                  p.setNewPlugin (description, style, {});
              })
{
    // The lambda holds a bare this, so the destructor has to put the previous callback back.
    previousOnPluginChanged = std::exchange (hostProcessor.onPluginChanged, [this] { pluginChanged(); });
    lookAndFeel = getSharedLookAndFeel();
    setSize (500, 500);
    setResizable (true, false);
    addAndMakeVisible (loader);
    // Must follow addAndMakeVisible, which shows the loader: pluginChanged hides it again if a
    // plug-in is already hosted.
    hostProcessor.onPluginChanged();
}

HostAudioProcessorEditor::~HostAudioProcessorEditor()
{
    // Restored first, so that a change reported during the teardown below no longer reaches this
    // object.
    hostProcessor.onPluginChanged = std::move (previousOnPluginChanged);
    currentEditorView = nullptr;
    editor.reset();
    lookAndFeel.reset();
}

void HostAudioProcessorEditor::pluginChanged()
{
    const bool loaded = hostProcessor.hasHostedPlugin();
    loader.setVisible (! loaded);
    if (! loaded)
    {
        currentEditorView = nullptr;
        editor.reset();
        setSize (500, 500);
        return;
    }

    // The view's unload answer arrives later: it acts only if this editor is still there.
    juce::Component::SafePointer<HostAudioProcessorEditor> self (this);
    auto view = std::make_unique<PluginEditorComponent> (hostProcessor.createPluginEditor(), &hostProcessor, [self] {
        if (self != nullptr)
            self->unloadPlugin();
    });
    view->setFooterVisible (footerVisible);

    // The previous view goes first: it holds the plug-in's previous editor.
    currentEditorView = nullptr;
    editor.reset();

    switch (hostProcessor.getHostedEditorStyle())
    {
        case EditorStyle::inHostWindow:
        {
            // The borrowed pointer is taken before the move, which leaves view null.
            currentEditorView = view.get();
            addAndMakeVisible (*view);
            editor = std::move (view);
            // setSize calls resized, which would write bounds back to the view. With the guard an
            // 800 by 600 view makes this editor 800 by 600 and keeps its own bounds.
            const juce::ScopedValueSetter<bool> guard (resizingFromChild, true);
            setSize (editor->getWidth(), editor->getHeight());
            return;
        }
        case EditorStyle::separateWindow:
        {
            auto window = std::make_unique<SimpleDocumentWindow> (darkBackground (*this));
            window->setAlwaysOnTop (true);
            currentEditorView = view.get();
            // The window takes ownership and, through true, fits itself to the view, so centring
            // has to come after this.
            window->setContentOwned (view.release(), true);
            window->centreAroundComponent (this, window->getWidth(), window->getHeight());
            window->setVisible (true);
            editor = std::move (window);
            return;
        }
    }
    // A stored style this build does not know: no view at all.
}

void HostAudioProcessorEditor::unloadPlugin()
{
    // The plug-in's editor has to be gone before its instance is, so the view is dropped ahead of
    // the unload.
    currentEditorView = nullptr;
    editor.reset();
    hostProcessor.unloadPlugin();
}

void HostAudioProcessorEditor::setFooterVisible (bool visible)
{
    // Kept even while no view exists, because pluginChanged applies it to the next one.
    footerVisible = visible;
    if (currentEditorView != nullptr)
        currentEditorView->setFooterVisible (visible);
}

juce::ComponentBoundsConstrainer* HostAudioProcessorEditor::getEditorConstrainer()
{
    if (currentEditorView == nullptr)
        return nullptr;
    auto* hosted = currentEditorView->getEditor();
    if (hosted == nullptr)
        return nullptr;
    auto* constrainer = hosted->getConstrainer();
    // One missing minimum replaces both. A 640 by 480 editor with a minimum of 0 by 100 gets 640
    // by 480; a maximum width of 500 is lifted to 640, while a maximum height of 2000 stays.
    if (constrainer != nullptr && (constrainer->getMinimumWidth() <= 0 || constrainer->getMinimumHeight() <= 0))
    {
        const int w = hosted->getWidth(), h = hosted->getHeight();
        constrainer->setMinimumSize (w, h);
        constrainer->setMaximumSize (juce::jmax (w, constrainer->getMaximumWidth()),
                                     juce::jmax (h, constrainer->getMaximumHeight()));
    }
    return constrainer;
}

void HostAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (darkBackground (*this));
}

void HostAudioProcessorEditor::resized()
{
    // The loader follows even while hidden, so it has the right bounds when it comes back.
    loader.setBounds (getLocalBounds());
    // The separate window keeps its own place: only an in-editor view follows.
    if (editor != nullptr && editor.get() == currentEditorView && ! resizingFromChild)
        editor->setBounds (getLocalBounds());
}

void HostAudioProcessorEditor::childBoundsChanged (juce::Component* child)
{
    // The loader is a child too, and resized moves it; only the shown view may set this editor's
    // size.
    if (child == nullptr || child != editor.get())
        return;
    const juce::ScopedValueSetter<bool> guard (resizingFromChild, true);
    setSize (child->getWidth(), child->getHeight());
}
} // namespace zel
