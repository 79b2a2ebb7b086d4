#include "module/devices/MidiDeviceIo.h"

#include <mutex>

namespace zel
{
namespace
{
// JUCE's ALSA layer creates and releases its one sequencer client without any
// locking, on every device listing, open and close; the MIDI server lists and
// opens outputs on the message thread and on the sender thread at once. Every
// such call goes through this lock. It is taken after the server lock, never
// before it, and the input callbacks never take it.
std::mutex& juceMidiLock()
{
    static std::mutex lock;
    return lock;
}
class SystemMidiInput final : public MidiInputDevice,
                              private juce::MidiInputCallback
{
public:
    SystemMidiInput (const juce::String& identifier, MidiInputSink& s)
        : sink (s), input (juce::MidiInput::openDevice (identifier, this))
    {
    }

    // Closing waits, inside JUCE, for a callback of this input in flight.
    ~SystemMidiInput() override
    {
        const std::lock_guard<std::mutex> guard (juceMidiLock());
        if (input != nullptr)
            input->stop();
        input.reset();
    }

    bool isOpen() const noexcept { return input != nullptr; }

    void start() override
    {
        const std::lock_guard<std::mutex> guard (juceMidiLock());
        input->start();
    }

    void stop() override
    {
        const std::lock_guard<std::mutex> guard (juceMidiLock());
        input->stop();
    }

private:
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override
    {
        if (source != nullptr)
            sink.handleIncomingDeviceMessage (source->getName(), message);
    }

    MidiInputSink& sink;
    std::unique_ptr<juce::MidiInput> input;
};

class SystemMidiOutput final : public MidiOutputDevice
{
public:
    explicit SystemMidiOutput (std::unique_ptr<juce::MidiOutput> o) : output (std::move (o)) {}

    ~SystemMidiOutput() override
    {
        const std::lock_guard<std::mutex> guard (juceMidiLock());
        output.reset();
    }

    juce::String getName() const override { return output->getName(); }
    void sendMessageNow (const juce::MidiMessage& message) override { output->sendMessageNow (message); }

private:
    std::unique_ptr<juce::MidiOutput> output;
};

class SystemMidiDeviceIo final : public MidiDeviceIo
{
public:
    juce::Array<juce::MidiDeviceInfo> getAvailableInputs() override
    {
        const std::lock_guard<std::mutex> guard (juceMidiLock());
        return juce::MidiInput::getAvailableDevices();
    }

    juce::Array<juce::MidiDeviceInfo> getAvailableOutputs() override
    {
        const std::lock_guard<std::mutex> guard (juceMidiLock());
        return juce::MidiOutput::getAvailableDevices();
    }

    std::unique_ptr<MidiInputDevice> openInput (const juce::String& identifier, MidiInputSink& sink) override
    {
        std::unique_lock<std::mutex> guard (juceMidiLock());
        auto input = std::make_unique<SystemMidiInput> (identifier, sink);
        guard.unlock();   // a failed input's destructor takes the lock itself
        if (! input->isOpen())
            return {};
        return input;
    }

    std::unique_ptr<MidiOutputDevice> openOutput (const juce::String& identifier) override
    {
        std::unique_lock<std::mutex> guard (juceMidiLock());
        auto output = juce::MidiOutput::openDevice (identifier);
        guard.unlock();
        if (output == nullptr)
            return {};
        return std::make_unique<SystemMidiOutput> (std::move (output));
    }
};
} // namespace

std::unique_ptr<MidiDeviceIo> createSystemMidiDeviceIo()
{
    return std::make_unique<SystemMidiDeviceIo>();
}
} // namespace zel
