#pragma once

#include "keva/editor/ActivityRow.h"
#include "keva/editor/Display.h"
#include "keva/editor/FilePanel.h"
#include "keva/editor/MeterStrip.h"
#include "keva/editor/StatusLine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class KevaProcessor;

// Everything inside KEVA's editor window, laid out once on a fixed 940 x 560
// canvas (the editor scales it): the parameter controls, presets, A/B,
// undo, bypass and "Before", the audiobook check, the activity rows, the
// loudness display and meters, and the status line.
//
// Threading: message thread only (construction, callbacks, the 33 ms
// timer). The content talks to the audio thread only through the
// processor's atomics (it loads the meters and exchanges the flags) and
// through parameter changes; it takes no lock. The processor outlives it.
class KevaContent : public juce::Component, private juce::Timer
{
public:
    static constexpr int canvasWidth = 940;
    static constexpr int canvasHeight = 560;

    explicit KevaContent (KevaProcessor&);
    ~KevaContent() override;

    void resized() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;

    // File mode's panel, null outside the standalone build.
    kevaui::FilePanel* getFilePanel() const noexcept { return filePanel.get(); }

    // The readings the status line and the audiobook tips draw.
    kevaui::StatusReadings getShownReadings() const;

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

    void timerCallback() override;

    void setupKnob (juce::Slider&, bool bipolar, juce::Colour accent, const juce::String& tooltip);
    void setAcxView (bool on);
    void setFileMode (bool on);
    void stepPreset (int delta);
    void syncPresetBox();
    void syncSlotButtons();
    void syncPlatformBox();
    void choosePlatform();
    void updateKnobDisplays();
    void repaintStatusLine();
    kevaui::StatusLine makeStatusLine() const;
    // Repaints the status line's text where it changed from what was last
    // asked for: only as far right as its text reaches, so the controls
    // beside it are left alone.
    void repaintStatusTextIfChanged();
    void repaintCanvas (juce::Rectangle<int>);

    void paintHeader (juce::Graphics&);
    void paintControlPanel (juce::Graphics&);
    void drawKnobCaption (juce::Graphics&, const juce::Slider&, const juce::String& label, const juce::String& suffix);
    void drawStatusLine (juce::Graphics&);

    KevaProcessor& processor;

    juce::TextButton prevPresetButton { juce::String::fromUTF8 ("\xe2\x80\xb9") };
    juce::TextButton nextPresetButton { juce::String::fromUTF8 ("\xe2\x80\xba") };
    juce::ComboBox presetBox;
    juce::TextButton slotAButton { "A" };
    juce::TextButton slotBButton { "B" };
    juce::TextButton copyButton { "Copy" };
    juce::TextButton undoButton { "Undo" };
    juce::TextButton redoButton { "Redo" };
    juce::TextButton bypassButton { "Bypass" };
    juce::TextButton beforeButton { "Before" };
    juce::TextButton acxButton { "ACX" };
    // File mode exists in the standalone build only: in the plug-in builds
    // the button is never added and the panel stays null. The panel is
    // declared before the display and meter so that it goes after them.
    juce::TextButton fileButton { "File" };
    std::unique_ptr<kevaui::FilePanel> filePanel;
    std::unique_ptr<ButtonAttachment> bypassAttachment;
    kevaui::Display display;
    kevaui::MeterStrip meter;
    juce::Slider amountKnob;
    juce::Slider brightnessKnob;
    juce::Slider targetKnob;
    std::unique_ptr<SliderAttachment> amountAttachment;
    std::unique_ptr<SliderAttachment> brightnessAttachment;
    std::unique_ptr<SliderAttachment> targetAttachment;
    juce::ComboBox platformBox;
    kevaui::ActivityRow levelerRow;
    kevaui::ActivityRow compressorRow;
    kevaui::ActivityRow deEsserRow;
    kevaui::ActivityRow limiterRow;
    kevaui::ActivityRow cleanupRow;
    juce::TextButton resetButton { "Reset" };
    juce::ComboBox lowCutBox;
    juce::ComboBox ceilingBox;
    std::unique_ptr<ComboBoxAttachment> lowCutAttachment;
    std::unique_ptr<ComboBoxAttachment> ceilingAttachment;
    juce::ToggleButton cleanupToggle { "Noise cleanup" };
    std::unique_ptr<ButtonAttachment> pauseAttachment;

    float shownIntegrated = -70.0f;
    float shownTruePeak = -120.0f;
    float shownRms = -120.0f;
    float shownAcxPeak = -120.0f;
    float shownNoiseFloor = -120.0f;
    float shownSeconds = 0.0f;
    bool shownNoiseFloorValid = false;
    kevaui::StatusLine askedStatus;
    float askedStatusRight = 0.0f;
    int lastPreset = -2; // never shown
    bool undoEnabled = true;
    bool redoEnabled = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KevaContent)
};
