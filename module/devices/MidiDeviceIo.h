#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

namespace zel
{
// Receives what an opened input delivers.
//
// Threading: called on the input's own thread (one per device in JUCE's ALSA
// layer, or a test port's thread); several inputs may call at the same time.
class MidiInputSink
{
public:
    virtual ~MidiInputSink() = default;
    virtual void handleIncomingDeviceMessage (const juce::String& deviceName, const juce::MidiMessage& message) = 0;
};

// One opened input. Destroying it closes the device; once stop() has returned
// no call into the sink is still running or will start.
class MidiInputDevice
{
public:
    virtual ~MidiInputDevice() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

// One opened output. sendMessageNow may block in the driver; only the MIDI
// server's sender thread and its output sync call it.
class MidiOutputDevice
{
public:
    virtual ~MidiOutputDevice() = default;
    virtual juce::String getName() const = 0;
    virtual void sendMessageNow (const juce::MidiMessage& message) = 0;
};

// The narrow layer through which the MIDI server reaches devices: the
// system's MIDI devices in the module, in-process ports in tests.
//
// Threading: the lists may be read from the message thread and the sender
// thread at the same time; inputs are opened on the message thread, outputs on
// the message thread or the sender thread.
class MidiDeviceIo
{
public:
    virtual ~MidiDeviceIo() = default;

    virtual juce::Array<juce::MidiDeviceInfo> getAvailableInputs() = 0;
    virtual juce::Array<juce::MidiDeviceInfo> getAvailableOutputs() = 0;

    // Null when the device cannot be opened.
    virtual std::unique_ptr<MidiInputDevice> openInput (const juce::String& identifier, MidiInputSink& sink) = 0;
    virtual std::unique_ptr<MidiOutputDevice> openOutput (const juce::String& identifier) = 0;
};

// JUCE's MidiInput / MidiOutput.
std::unique_ptr<MidiDeviceIo> createSystemMidiDeviceIo();
} // namespace zel
