#pragma once

#include "module/pluginhost/PluginHostFooter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace zel
{
class HostAudioProcessorImpl;

// The view of a loaded plug-in: its own editor with the footer ("Unload
// Plugin", "Audio...", "MIDI...") in a 64 px band below it. The view follows
// an editor that resizes itself; the guard keeps that from echoing back. It
// also rebuilds the plug-in's editor when the platform scale factor of the
// window it sits in changes, since editors size themselves for one factor.
//
// Threading contract: message thread only. The processor is not owned and
// may be null; the view owns the plug-in editor and its audio/MIDI windows.
// The unload confirmation holds only a weak reference to the host editor and
// posts the unload, so the view is never deleted from one of its callbacks;
// the editor's rebuild is posted too, with a weak reference to the view.
class PluginEditorComponent : public juce::Component
{
public:
    static constexpr int footerBand = 64;

    // onUnload is called (later, on the message thread) after a confirmed
    // "Unload Plugin"; the caller's function checks that its owner still exists.
    PluginEditorComponent (std::unique_ptr<juce::AudioProcessorEditor> editor, HostAudioProcessorImpl* processor,
                           std::function<void()> onUnload);
    ~PluginEditorComponent() override;

    void setFooterVisible (bool visible);
    void showAudioWindow();
    void showMidiWindow();

    void resized() override;
    void moved() override;
    void childBoundsChanged (juce::Component* child) override;

    juce::AudioProcessorEditor* getEditor() const noexcept { return editor.get(); }
    PluginHostFooter& getFooter() noexcept { return footer; }
    juce::DocumentWindow* getAudioWindow() const noexcept { return audioWindow.get(); }
    juce::DocumentWindow* getMidiWindow() const noexcept { return midiWindow.get(); }

private:
    int bandHeight() const { return footer.isVisible() ? footerBand : 0; }
    void takeEditorSize();
    void confirmUnload();
    // Checked on every resize, move and footer change; there is no timer.
    void checkScaleFactorChanged();
    void recreateEditor();
    float windowScaleFactor() const;

    HostAudioProcessorImpl* processor = nullptr;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    PluginHostFooter footer { "Unload Plugin", true };
    std::unique_ptr<juce::DocumentWindow> audioWindow, midiWindow;
    std::function<void()> onUnload;
    bool resizingGuard = false;
    // The factor the current editor was made for; 0 until the view sits in a window.
    float scaleFactor = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditorComponent)
};
} // namespace zel
