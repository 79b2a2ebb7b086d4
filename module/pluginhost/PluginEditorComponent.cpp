/*
 * Keeps a plug-in's editor, the footer band and the surrounding window in agreement about size and
 * scale. Size flows both ways: takeEditorSize() fits the view to the editor, resized() fits the
 * editor to the view, and resizingGuard marks which side is leading. A changed scale factor leads
 * through a posted call to recreateEditor(), which swaps the editor in place. The footer's buttons
 * and status readouts reach the processor through callbacks set in the constructor.
 */
#include "module/pluginhost/PluginEditorComponent.h"

#include "module/core/Log.h"
#include "module/devices/AudioServerSettingsComponent.h"
#include "module/devices/MidiServerSettingsComponent.h"
#include "module/pluginhost/HostAudioProcessor.h"
#include "module/pluginhost/RoutingPanelSetup.h"

namespace zel
{
namespace
{
// Closing hides the window: it keeps its panel's state until the view goes.
class HidingWindow : public juce::DocumentWindow
{
public:
    HidingWindow (const juce::String& title, std::unique_ptr<juce::Component> content, int w, int h)
        : juce::DocumentWindow (title,
                                juce::LookAndFeel::getDefaultLookAndFeel().findColour (
                                    juce::ResizableWindow::backgroundColourId),
                                juce::DocumentWindow::allButtons, true)
    {
        // Replaces the full button set given to the base class: only the close button stays.
        setTitleBarButtonsRequired (juce::DocumentWindow::closeButton, false);
        setResizable (true, false);
        // The window takes ownership of the panel and first fits itself to it; centreWithSize()
        // then sets the final size.
        setContentOwned (content.release(), true);
        centreWithSize (w, h);
    }

    void closeButtonPressed() override { setVisible (false); }
};
} // namespace

PluginEditorComponent::PluginEditorComponent (std::unique_ptr<juce::AudioProcessorEditor> e,
                                              HostAudioProcessorImpl* p, std::function<void()> unload)
    : processor (p), editor (std::move (e)), onUnload (std::move (unload))
{
    if (editor != nullptr)
        addAndMakeVisible (*editor);
    addAndMakeVisible (footer);
    takeEditorSize();
    if (getPeer() != nullptr)
        scaleFactor = windowScaleFactor();

    footer.actionButton.onClick = [this] { confirmUnload(); };
    footer.audioButton.onClick = [this] { showAudioWindow(); };
    footer.midiButton.onClick = [this] { showMidiWindow(); };
    if (processor != nullptr)
    {
        // The callbacks capture the processor, not the view, so it must outlive the footer. Each
        // one looks up its function when called, so a function may be missing, or be set after the
        // view was built.
        auto* proc = processor;
        footer.setMultiCoreCallbacks ([proc] { return proc->multiCoreGetter ? proc->multiCoreGetter() : false; },
                                      [proc] (bool on) { if (proc->multiCoreSetter) proc->multiCoreSetter (on); });
        footer.setStatusProviders ([proc] { return proc->cpuLoadProvider ? proc->cpuLoadProvider() : 0.0f; },
                                   [proc] { return proc->latencyProvider ? proc->latencyProvider() : 0; });
    }
}

// The order matters: the editor leaves the view, the windows go while the processor their panels
// use is still there, and the plug-in hears of the editor's end while the editor still exists. The
// editor itself is deleted afterwards, with the members.
PluginEditorComponent::~PluginEditorComponent()
{
    if (editor != nullptr && editor->getParentComponent() == this)
        removeChildComponent (editor.get());
    midiWindow.reset();
    audioWindow.reset();
    if (editor != nullptr && processor != nullptr)
        if (auto* plugin = processor->getPlugin())
            plugin->editorBeingDeleted (editor.get());
}

// A 400 x 300 editor with the footer shown gives a 400 x 364 view. setSize() runs resized() before
// it returns, and the guard keeps that call from setting the editor's bounds in turn.
void PluginEditorComponent::takeEditorSize()
{
    if (resizingGuard)
        return;
    const int w = editor != nullptr ? editor->getWidth() : 0;
    const int h = (editor != nullptr ? editor->getHeight() : 0) + bandHeight();
    if (w != getWidth() || h != getHeight())
    {
        const juce::ScopedValueSetter<bool> guard (resizingGuard, true);
        setSize (w, h);
    }
}

// With the footer shown, an 800 x 600 view gives the editor 800 x 536 and the footer 780 x 44 at
// (10, 546). In a view lower than the band the editor's height stops at 0.
void PluginEditorComponent::resized()
{
    auto area = getLocalBounds();
    const int band = bandHeight();
    const auto editorArea = area.removeFromTop (std::max (0, area.getHeight() - band));
    if (footer.isVisible())
        footer.setBounds (area.getX() + 10, area.getY() + 10, std::max (0, area.getWidth() - 20), 44);
    if (! resizingGuard && editor != nullptr && editor->getBounds() != editorArea)
    {
        // Setting the editor's bounds comes back through childBoundsChanged(); the guard mutes
        // that echo.
        const juce::ScopedValueSetter<bool> guard (resizingGuard, true);
        editor->setBounds (editorArea);
    }
    checkScaleFactorChanged();
}

void PluginEditorComponent::moved()
{
    checkScaleFactorChanged();
}

float PluginEditorComponent::windowScaleFactor() const
{
    auto* peer = getPeer();
    return peer != nullptr ? (float) peer->getPlatformScaleFactor() : 0.0f;
}

// Can run inside the editor's own resize, by way of childBoundsChanged(), takeEditorSize() and
// resized(). Deleting the editor there would pull it from under its caller, so the rebuild is only
// posted.
void PluginEditorComponent::checkScaleFactorChanged()
{
    if (editor == nullptr || processor == nullptr || getPeer() == nullptr)
        return;
    const float current = windowScaleFactor();
    if (std::abs (current - scaleFactor) <= 0.01f)
        return;
    log (1, "PluginEditorComponent::checkScaleFactorChanged",
         juce::String::formatted ("scale factor changed %.2f -> %.2f; scheduling editor recreation",
                                  (double) scaleFactor, (double) current));
    // scaleFactor changes only when the rebuild runs: checks made before it
    // post again, and those later calls find nothing left to do.
    juce::Component::SafePointer<PluginEditorComponent> self (this);
    juce::MessageManager::callAsync ([self]
    {
        if (self != nullptr)
            self->recreateEditor();
    });
}

void PluginEditorComponent::recreateEditor()
{
    if (processor == nullptr)
        return;
    const float current = windowScaleFactor();
    if (getPeer() != nullptr && std::abs (current - scaleFactor) < 0.01f)
        return;
    // Stored before the new editor is added, so that the checks run by its layout see the current
    // factor and post no further rebuild.
    scaleFactor = current;
    if (editor != nullptr)
    {
        // The old editor is detached, reported to the plug-in and deleted before a new one is
        // requested, since a JUCE processor keeps track of one active editor.
        removeChildComponent (editor.get());
        if (auto* plugin = processor->getPlugin())
            plugin->editorBeingDeleted (editor.get());
        editor.reset();
    }
    editor = processor->createPluginEditor();
    // Without a new editor the view keeps its size, and later scale checks return early.
    if (editor == nullptr)
        return;
    addAndMakeVisible (*editor);
    takeEditorSize();
}

void PluginEditorComponent::childBoundsChanged (juce::Component* child)
{
    if (child == editor.get() && ! resizingGuard)
        takeEditorSize();
}

void PluginEditorComponent::setFooterVisible (bool visible)
{
    if (footer.isVisible() == visible)
        return;
    footer.setVisible (visible);
    if (editor == nullptr)
        return;
    // The editor keeps its size and the view gives way: hiding the footer under a 300 px high
    // editor takes the view from 364 to 300.
    const juce::ScopedValueSetter<bool> guard (resizingGuard, true);
    setSize (editor->getWidth(), editor->getHeight() + bandHeight());
    resized();
    checkScaleFactorChanged();
    repaint();
}

void PluginEditorComponent::confirmUnload()
{
    // A copy for the box's answer, which may come after this view is gone.
    auto unload = onUnload;
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                                      .withTitle ("Unload Plugin")
                                      .withMessage ("Are you sure you want to unload the plugin?")
                                      .withButton ("Yes")
                                      .withButton ("No"),
                                  [unload] (int result) {
                                      // Posted, so the view is never deleted from inside the box's answer.
                                      if (result == 1 && unload)
                                          juce::MessageManager::callAsync (unload);
                                  });
}

void PluginEditorComponent::showAudioWindow()
{
    if (audioWindow == nullptr)
    {
        // Built on first use and then kept: closing only hides the window, so the panel still has
        // its state when shown again.
        auto panel = std::make_unique<AudioServerSettingsComponent> (processor != nullptr ? &processor->audioClient : nullptr, -1);
        configureRoutingPanel (*panel, processor);
        if (processor != nullptr)
        {
            auto* proc = processor;
            // Applying writes both mappings to the processor and getCurrentRouting reads the same
            // two back, so the panel needs no copy of its own.
            panel->onRoutingApplied = [proc] (const auto& in, const auto& out) {
                proc->setInputMapping (in);
                proc->setOutputMapping (out);
            };
            panel->getCurrentRouting = [proc] { return std::pair { proc->getInputMapping(), proc->getOutputMapping() }; };
        }
        panel->setSize (900, 700);
        audioWindow = std::make_unique<HidingWindow> ("Audio", std::move (panel), 900, 700);
    }
    else
        audioWindow->toFront (true);
    audioWindow->setVisible (true);
}

void PluginEditorComponent::showMidiWindow()
{
    if (midiWindow == nullptr)
    {
        auto panel = std::make_unique<MidiServerSettingsComponent> (processor != nullptr ? &processor->midiClient : nullptr);
        midiWindow = std::make_unique<HidingWindow> ("MIDI", std::move (panel), 800, 600);
    }
    else
        midiWindow->toFront (true);
    midiWindow->setVisible (true);
}
} // namespace zel
