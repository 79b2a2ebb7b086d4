#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>
#include <vector>

namespace zel
{
class ObsSourceAudioProcessor;

// The OBS Source node's editor: MIDI control of the source's volume and mute
// (each with learn), the two follow switches and the list of OBS sources
// with audio, where a click ticks the one to listen to.
//
// Threading contract: message thread only. The processor outlives its editor.
class ObsSourceAudioProcessorEditor final : public juce::AudioProcessorEditor
{
public:
    explicit ObsSourceAudioProcessorEditor (ObsSourceAudioProcessor& processor);
    ~ObsSourceAudioProcessorEditor() override;

    void resized() override;
    void paint (juce::Graphics&) override;

    // The list of sources; its rows are the names getObsAudioSourceNames offers.
    class MidiInputSelectorComponentListBox final : public juce::ListBox,
                                                    private juce::ListBoxModel
    {
    public:
        explicit MidiInputSelectorComponentListBox (ObsSourceAudioProcessor& processor);

        void refreshSources();
        void toggleSourceSelection (int row);
        const std::vector<std::string>& getRows() const noexcept { return rows; }
        bool isRowTicked (int row) const;

        int getNumRows() override { return (int) rows.size(); }
        void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
        void listBoxItemClicked (int row, const juce::MouseEvent& e) override;
        void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override { toggleSourceSelection (row); }
        void returnKeyPressed (int row) override { toggleSourceSelection (row); }
        void paintOverChildren (juce::Graphics& g) override;
        void visibilityChanged() override;

    private:
        ObsSourceAudioProcessor& processor;
        std::vector<std::string> rows;
    };

    class SeparatorLine final : public juce::Component
    {
    public:
        void paint (juce::Graphics& g) override;
    };

    MidiInputSelectorComponentListBox& getSourceList() noexcept { return sourceList; }

private:
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    // One section: on switch, channel and controller sliders, learn switch.
    struct MidiSection
    {
        juce::ToggleButton enable, learn;
        juce::Slider channel, controller;
        juce::Label channelLabel, controllerLabel;
        std::unique_ptr<ButtonAttachment> enableAttachment, learnAttachment;
        std::unique_ptr<SliderAttachment> channelAttachment, controllerAttachment;
    };

    void setUpSection (MidiSection& section, const juce::String& title, const char* enableId, const char* channelId,
                       const char* controllerId, const char* learnId);
    void layOutSection (MidiSection& section, juce::Rectangle<int>& area);

    ObsSourceAudioProcessor& sourceProcessor;
    MidiInputSelectorComponentListBox sourceList;
    SeparatorLine firstSeparator, secondSeparator;
    MidiSection volume, mute;
    juce::ToggleButton followVolume { "Follow Source Volume" }, followMute { "Follow Source Mute" };
};
} // namespace zel
