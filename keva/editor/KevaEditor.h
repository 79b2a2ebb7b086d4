#pragma once

#include "keva/editor/KevaContent.h"
#include "keva/editor/KevaLookAndFeel.h"
#include "keva/editor/WindowRenderer.h"

#include <juce_audio_processors/juce_audio_processors.h>

class KevaProcessor;

// KEVA's editor window in every build: the content on its fixed 940 x 560
// canvas, scaled uniformly to the window's width (705..1880, fixed aspect
// ratio). The width is kept as "uiWidth" on the processor's state tree, so
// it travels with the saved state.
//
// Threading: message thread only. Created by KevaProcessor::createEditor;
// the processor outlives it.
class KevaEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int minimumWidth = 705;
    static constexpr int maximumWidth = 1880;

    explicit KevaEditor (KevaProcessor&);
    ~KevaEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // The editor height for a width, on the canvas's aspect ratio.
    static int heightForWidth (int width);

    KevaContent& getContent() noexcept { return content; }

private:
    KevaProcessor& processor;
    kevaui::KevaLookAndFeel lookAndFeel;
    KevaContent content;
    juce::TooltipWindow tooltipWindow { this };
    // The window that embeds the editor paints with the context the display
    // copies its pixels through; given back before the editor leaves it.
    kevaui::TopLevelWindowLook windowLook { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KevaEditor)
};
