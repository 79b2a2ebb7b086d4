#pragma once

#include "module/devices/MidiDeviceIo.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace zel::test
{
// In-process MIDI ports standing in for the system's devices. Inputs deliver
// from whichever thread calls sendFromInput; outputs record what they were
// sent and on which thread. Devices can be plugged and unplugged at any time;
// a replug may carry a new identifier, as the ALSA sequencer's do.
//
// Threading: every operation may be called from any thread. Like a real
// input, stopping or closing a port waits for a delivery in progress.
class VirtualMidiRig : public std::enable_shared_from_this<VirtualMidiRig>
{
public:
    struct Sent
    {
        juce::MidiMessage message;
        juce::String threadName;
    };

    void plugInput (const juce::String& name, const juce::String& identifier);
    void unplugInput (const juce::String& identifier);
    void plugOutput (const juce::String& name, const juce::String& identifier);
    void unplugOutput (const juce::String& identifier);

    // Delivers from the input open under identifier; false when it is not open and started.
    bool sendFromInput (const juce::String& identifier, const juce::MidiMessage& message);

    // Open: the server holds the port, whether or not the device is still plugged in.
    bool isInputOpen (const juce::String& identifier) const;
    bool isOutputOpen (const juce::String& identifier) const;
    int numOpenDevices() const;

    std::vector<Sent> sentTo (const juce::String& identifier) const;
    // Waits (bounded) until the output has been sent at least count messages.
    bool waitForSent (const juce::String& identifier, size_t count, int timeoutMs) const;

    // The device layer to hand to the server; it keeps the rig alive.
    std::unique_ptr<MidiDeviceIo> createDeviceIo();

private:
    struct InputPort
    {
        std::mutex deliveryLock;
        bool started = false;
        bool connected = true;
        MidiInputSink* sink = nullptr;
        juce::String name;
    };

    class Io;
    class Input;
    class Output;

    juce::Array<juce::MidiDeviceInfo> availableInputs() const;
    juce::Array<juce::MidiDeviceInfo> availableOutputs() const;
    std::unique_ptr<MidiInputDevice> openInput (const juce::String& identifier, MidiInputSink& sink);
    std::unique_ptr<MidiOutputDevice> openOutput (const juce::String& identifier);
    void closeInput (const juce::String& identifier, const InputPort* port);
    void closeOutput (const juce::String& identifier);
    void recordSent (const juce::String& identifier, const juce::MidiMessage& message);

    mutable std::mutex lock;
    mutable std::condition_variable sentChanged;
    juce::Array<juce::MidiDeviceInfo> inputs, outputs;
    std::map<juce::String, std::shared_ptr<InputPort>> openInputs;
    std::map<juce::String, int> openOutputs;
    std::map<juce::String, std::vector<Sent>> sent;
};
} // namespace zel::test
