#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <memory>

namespace zel
{
class MidiClient;
class MidiServer;

// The MIDI side of one MIDI client: input and output toggles (applied at
// once), an on-screen keyboard and "MIDI Reset" that play into the client's
// incoming MIDI, and a monitor of what the server received.
//
// Threading contract: message thread only (construction, destruction, clicks,
// the 100 ms timer and the keyboard-state callbacks). The client is not owned
// and must outlive the panel; it may be null. The device lists are read once.
class MidiServerSettingsComponent : public juce::Component,
                                    private juce::MidiKeyboardState::Listener,
                                    private juce::Timer
{
public:
    static constexpr int maxLines = 100;

    explicit MidiServerSettingsComponent (MidiClient* client);
    ~MidiServerSettingsComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // One monitor line without the device prefix.
    static juce::String describe (const juce::MidiMessage& message);

    void sendMidiPanic();
    // Runs the monitor tick at once.
    void pollMonitor() { timerCallback(); }

    const juce::OwnedArray<juce::ToggleButton>& getInputToggles() const noexcept { return inputToggles; }
    const juce::OwnedArray<juce::ToggleButton>& getOutputToggles() const noexcept { return outputToggles; }
    juce::Component& getInputContent() noexcept { return inputContent; }
    juce::TextEditor& getMonitor() noexcept { return monitor; }
    juce::MidiKeyboardState& getKeyboardState() noexcept { return keyboardState; }

private:
    void updateDeviceLists();
    void selectFromState();
    void updateSubscriptions();
    void handleNoteOn (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity) override;
    void handleNoteOff (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity) override;
    void timerCallback() override;

    MidiClient* client = nullptr;
    MidiServer* server = nullptr;
    juce::Label inputLabel { {}, "MIDI Inputs" };
    juce::Viewport inputViewport;
    juce::Component inputContent;
    juce::OwnedArray<juce::ToggleButton> inputToggles;
    juce::Label outputLabel { {}, "MIDI Outputs" };
    juce::Viewport outputViewport;
    juce::Component outputContent;
    juce::OwnedArray<juce::ToggleButton> outputToggles;
    juce::Label keyboardLabel { {}, "MIDI Keyboard" };
    juce::MidiKeyboardState keyboardState;
    juce::MidiKeyboardComponent keyboard { keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard };
    juce::TextButton resetButton { "MIDI Reset" };
    juce::Label monitorLabel { {}, "MIDI Monitor" };
    juce::TextEditor monitor;
    juce::StringArray pendingLines;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiServerSettingsComponent)
};
} // namespace zel
