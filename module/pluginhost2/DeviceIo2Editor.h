#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace zel
{
class DeviceIo2Plugin;

// The DeviceIo2 node's editor: the module's device settings panel under two
// follow switches and the gain and delay sliders. It writes the node's control
// values (the node's timer hands them to the module); it does not follow
// changes made elsewhere while open.
//
// Threading: message thread only. Ownership: owns the panel (deleted with
// the editor, before the node's module); the node is not owned and outlives
// the editor (its window holds the node).
class DeviceIo2Editor final : public juce::AudioProcessorEditor
{
public:
    DeviceIo2Editor (DeviceIo2Plugin& node, std::unique_ptr<juce::Component> settingsPanel);
    ~DeviceIo2Editor() override;

    void resized() override;

    juce::ToggleButton& getFollowSceneButton() noexcept { return followScene; }
    juce::ToggleButton& getFollowVolumeButton() noexcept { return followVolume; }
    juce::Slider& getInputGainSlider() noexcept { return inputGain; }
    juce::Slider& getOutputGainSlider() noexcept { return outputGain; }
    juce::Slider& getDelaySlider() noexcept { return delay; }
    juce::Component* getSettingsPanel() const noexcept { return panel.get(); }

private:
    DeviceIo2Plugin& node;
    std::unique_ptr<juce::Component> panel;
    juce::ToggleButton followScene { "Follow Scene" }, followVolume { "Follow Source Volume/Mute" };
    juce::Label inputGainLabel { {}, "Input Gain" }, outputGainLabel { {}, "Output Gain" }, delayLabel { {}, "Output Delay" };
    juce::Slider inputGain, outputGain, delay;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceIo2Editor)
};
} // namespace zel
