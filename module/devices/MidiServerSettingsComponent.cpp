/*
 * Lets a user pick the MIDI devices of one client, play into it and watch incoming messages. The
 * constructor builds the toggles from the server's device names, ticks those found in the client's
 * state, then starts the timer. A toggle click gathers the ticked names into a new state for the
 * client, while on-screen keys and the reset button inject MIDI buffers into it. The timer drains
 * the server's monitor queue into the text box. Without a server there are no toggles or monitor
 * lines; without a client, clicks and keys change nothing outside the panel.
 */
#include "module/devices/MidiServerSettingsComponent.h"

#include "module/core/Log.h"
#include "module/devices/MidiClient.h"
#include "module/devices/MidiServer.h"

#include <vector>

namespace zel
{
MidiServerSettingsComponent::MidiServerSettingsComponent (MidiClient* c)
    : client (c), server (MidiServer::getInstance())
{
    logInfo ("MidiServerSettingsComponent::ctor", "initializing MIDI settings UI");
    for (auto* label : { &inputLabel, &outputLabel, &keyboardLabel, &monitorLabel })
    {
        label->setFont (juce::Font (16.0f, juce::Font::bold));
        addAndMakeVisible (*label);
    }
    for (auto [viewport, content] : { std::pair { &inputViewport, &inputContent },
                                      std::pair { &outputViewport, &outputContent } })
    {
        // The false leaves ownership here: both content components are members of the panel, so
        // the viewport must not delete them.
        viewport->setViewedComponent (content, false);
        viewport->setScrollBarsShown (true, false, false, false);
        addAndMakeVisible (*viewport);
    }
    keyboardState.addListener (this);
    addAndMakeVisible (keyboard);
    resetButton.onClick = [this] { sendMidiPanic(); };
    addAndMakeVisible (resetButton);

    monitor.setMultiLine (true, true);
    monitor.setReadOnly (true);
    monitor.setScrollbarsShown (true);
    monitor.setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 12.0f, juce::Font::plain));
    addAndMakeVisible (monitor);

    updateDeviceLists();
    // selectFromState() uses the client without a null check and needs the toggles to exist, hence
    // the test and the place after updateDeviceLists().
    if (client != nullptr)
        selectFromState();
    startTimer (100);
    // Setting the size triggers resized(), so it comes after the children have been added and
    // configured.
    setSize (800, 600);
}

MidiServerSettingsComponent::~MidiServerSettingsComponent()
{
    stopTimer();
    keyboardState.removeListener (this);
}

void MidiServerSettingsComponent::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void MidiServerSettingsComponent::resized()
{
    auto area = getLocalBounds().reduced (10);
    auto top = area.removeFromTop (200);
    // Only height has been taken from area so far, so its width is still the full one. At 800 x
    // 600 that is 780, which gives each half 390, or 380 inside its margin.
    auto left = top.removeFromLeft (area.getWidth() / 2).reduced (5);
    auto right = top.reduced (5);
    inputLabel.setBounds (left.removeFromTop (25));
    inputViewport.setBounds (left);
    outputLabel.setBounds (right.removeFromTop (25));
    outputViewport.setBounds (right);
    area.removeFromTop (10);
    auto keys = area.removeFromTop (100);
    keyboardLabel.setBounds (keys.removeFromTop (25));
    // The button takes its 100 pixels before the keyboard gets the rest: 680 of 780 at the initial
    // size.
    resetButton.setBounds (keys.removeFromRight (100).reduced (5));
    keyboard.setBounds (keys);
    area.removeFromTop (10);
    monitorLabel.setBounds (area.removeFromTop (25));
    monitor.setBounds (area);
}

void MidiServerSettingsComponent::updateDeviceLists()
{
    if (server == nullptr)
        return;
    inputToggles.clear();
    outputToggles.clear();
    for (auto [names, toggles, content] :
         { std::tuple { MidiServer::getAvailableInputNames(), &inputToggles, &inputContent },
           std::tuple { MidiServer::getAvailableOutputNames(), &outputToggles, &outputContent } })
    {
        for (int i = 0; i < names.size(); ++i)
        {
            auto* toggle = toggles->add (new juce::ToggleButton (names[i]));
            // Rows are 24 high and 26 apart: three devices sit at 0, 26 and 52 in a content 78
            // high. The content keeps its full height, and the viewport scrolls when that is more
            // than it can show.
            toggle->setBounds (5, 26 * i, 300, 24);
            toggle->onClick = [this] { updateSubscriptions(); };
            content->addAndMakeVisible (toggle);
        }
        content->setSize (320, names.isEmpty() ? 50 : 26 * names.size());
    }
}

void MidiServerSettingsComponent::selectFromState()
{
    const auto state = client->getState();
    // Without dontSendNotification, ticking a box would run its onClick, and updateSubscriptions()
    // would write a half-restored selection back to the client.
    for (auto* toggle : inputToggles)
        toggle->setToggleState (state.inputDeviceNames.contains (toggle->getButtonText()), juce::dontSendNotification);
    for (auto* toggle : outputToggles)
        toggle->setToggleState (state.outputDeviceNames.contains (toggle->getButtonText()), juce::dontSendNotification);
}

void MidiServerSettingsComponent::updateSubscriptions()
{
    if (server == nullptr || client == nullptr)
        return;
    // The state is rebuilt from both columns on each click, so unticking a device removes it
    // simply by not adding its name.
    MidiClientState state;
    for (auto* toggle : inputToggles)
        if (toggle->getToggleState())
            state.inputDeviceNames.add (toggle->getButtonText());
    for (auto* toggle : outputToggles)
        if (toggle->getToggleState())
            state.outputDeviceNames.add (toggle->getButtonText());
    logDebug ("MidiServerSettingsComponent::updateSubscriptions",
              juce::String::formatted ("applying MIDI subscriptions: inputs=%d outputs=%d",
                                       state.inputDeviceNames.size(), state.outputDeviceNames.size()));
    client->setState (state);
}

void MidiServerSettingsComponent::handleNoteOn (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber,
                                                float velocity)
{
    if (client == nullptr)
        return;
    juce::MidiBuffer buffer;
    // Position 0 puts the event on the first sample of the injected buffer.
    buffer.addEvent (juce::MidiMessage::noteOn (midiChannel, midiNoteNumber, velocity), 0);
    client->injectMidi (buffer);
}

void MidiServerSettingsComponent::handleNoteOff (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber,
                                                 float velocity)
{
    if (client == nullptr)
        return;
    juce::MidiBuffer buffer;
    buffer.addEvent (juce::MidiMessage::noteOff (midiChannel, midiNoteNumber, velocity), 0);
    client->injectMidi (buffer);
}

void MidiServerSettingsComponent::sendMidiPanic()
{
    if (client == nullptr)
        return;
    constexpr const char* category = "MidiServerSettingsComponent::sendMidiPanic";
    logInfo (category, "sending MIDI reset across all channels");
    juce::MidiBuffer buffer;
    // Controllers 120, 121 and 123 are All Sound Off, Reset All Controllers and All Notes Off in
    // the MIDI standard. Three for each of 16 channels makes 48 events, all at position 0.
    for (int channel = 1; channel <= 16; ++channel)
        for (int controller : { 120, 121, 123 })
            buffer.addEvent (juce::MidiMessage::controllerEvent (channel, controller, 0), 0);
    client->injectMidi (buffer);
    // Releases the keys still held on screen. Each one held on channel 1 comes back through
    // handleNoteOff(), so its note-off is injected after the reset messages.
    keyboardState.allNotesOff (1);
    logInfo (category, "MIDI reset sent");
}

// The order of the tests matters for a note-on with velocity 0: isNoteOn (false) rejects it and
// isNoteOff (true) accepts it, so it reads as "Note Off".
juce::String MidiServerSettingsComponent::describe (const juce::MidiMessage& m)
{
    // The last argument sets the octave of middle C, so note 60 reads "C3" and note 61 "C#3". It
    // is a lambda because only the note branches have a note number to name.
    const auto noteName = [&m] { return juce::MidiMessage::getMidiNoteName (m.getNoteNumber(), true, true, 3); };
    if (m.isNoteOn (false))
        return "Note On: " + noteName() + " Vel: " + juce::String (m.getVelocity());
    if (m.isNoteOff (true))
        return "Note Off: " + noteName();
    if (m.isController())
        return "CC " + juce::String (m.getControllerNumber()) + ": " + juce::String (m.getControllerValue());
    if (m.isProgramChange())
        return "Program Change: " + juce::String (m.getProgramChangeNumber());
    if (m.isPitchWheel())
        return "Pitch Wheel: " + juce::String (m.getPitchWheelValue());
    if (m.isAftertouch())
        return "Aftertouch: " + juce::String (m.getAfterTouchValue());
    if (m.isChannelPressure())
        return "Channel Pressure: " + juce::String (m.getChannelPressureValue());
    return "Other MIDI Message";
}

void MidiServerSettingsComponent::timerCallback()
{
    if (server == nullptr)
        return;
    std::vector<MidiMessageQueue::Entry> waiting;
    server->drainMonitor (waiting, 4096);
    if (waiting.empty())
        return;
    // Only the last lines can be shown: format no more than those.
    const size_t first = waiting.size() > (size_t) maxLines ? waiting.size() - (size_t) maxLines : 0;
    // With 250 entries waiting, first is 150 and entries 150 to 249 are formatted.
    for (size_t i = first; i < waiting.size(); ++i)
        pendingLines.add (waiting[i].deviceName + ": " + describe (waiting[i].message));
    auto lines = juce::StringArray::fromLines (monitor.getText());
    if (monitor.getText().isEmpty())
        lines.clear();
    lines.addArray (pendingLines);
    // Drops the oldest lines from the top: 80 shown plus 30 new makes 110, so the first 10 go.
    if (lines.size() > maxLines)
        lines.removeRange (0, lines.size() - maxLines);
    monitor.setText (lines.joinIntoString ("\n"), true);
    monitor.moveCaretToEnd();
    pendingLines.clear();
}
} // namespace zel
