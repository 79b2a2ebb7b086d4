#include "module/devices/MidiDeviceIo.h"
#include "module/devices/ReentrySkippingMutex.h"

#include <atomic>

namespace zel
{
namespace
{
// JUCE's ALSA layer creates and releases its one sequencer client without any
// locking, on every device listing, open and close; the MIDI server lists and
// opens outputs on the message thread and on the sender thread at once. Every
// such call goes through this lock. It is taken after the server lock, never
// before it, and the input callbacks never take it. A call that comes back
// for it on the thread holding it (OBS's shut-down from its SIGINT handler)
// skips JUCE instead of waiting for itself.
ReentrySkippingMutex& juceMidiLock()
{
    static ReentrySkippingMutex lock;
    return lock;
}

// What JUCE calls back into: kept apart from the device object so that a
// close skipped during a nested entry can leave it alive, cut off from the
// sink, instead of leaving JUCE a dangling callback.
class InputConnection final : private juce::MidiInputCallback
{
public:
    InputConnection (const juce::String& identifier, MidiInputSink& s)
        : sink (&s), input (juce::MidiInput::openDevice (identifier, this))
    {
    }

    // Closing waits, inside JUCE, for a callback of this input in flight.
    ~InputConnection() override
    {
        if (input != nullptr)
            input->stop();
        input.reset();
    }

    bool isOpen() const noexcept { return input != nullptr; }
    juce::MidiInput& device() noexcept { return *input; }
    void disconnect() noexcept { sink.store (nullptr); }

private:
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override
    {
        if (auto* target = sink.load(); target != nullptr && source != nullptr)
            target->handleIncomingDeviceMessage (source->getName(), message);
    }

    std::atomic<MidiInputSink*> sink;
    std::unique_ptr<juce::MidiInput> input;
};

class SystemMidiInput final : public MidiInputDevice
{
public:
    SystemMidiInput (const juce::String& identifier, MidiInputSink& s)
        : connection (std::make_unique<InputConnection> (identifier, s))
    {
    }

    ~SystemMidiInput() override
    {
        ReentrySkippingMutex::Guard guard (juceMidiLock());
        if (guard.ownsLock())
            connection.reset();
        else
            connection.release()->disconnect();   // kept alive, deliberately: JUCE may still call it
    }

    bool isOpen() const noexcept { return connection->isOpen(); }

    void start() override
    {
        ReentrySkippingMutex::Guard guard (juceMidiLock());
        if (guard.ownsLock())
            connection->device().start();
    }

    void stop() override
    {
        ReentrySkippingMutex::Guard guard (juceMidiLock());
        if (guard.ownsLock())
            connection->device().stop();
        else
            connection->disconnect();   // no call reaches the sink after stop returns, as promised
    }

private:
    std::unique_ptr<InputConnection> connection;
};

class SystemMidiOutput final : public MidiOutputDevice
{
public:
    explicit SystemMidiOutput (std::unique_ptr<juce::MidiOutput> o) : output (std::move (o)) {}

    ~SystemMidiOutput() override
    {
        ReentrySkippingMutex::Guard guard (juceMidiLock());
        if (guard.ownsLock())
            output.reset();
        else
            output.release();   // deliberately left open: JUCE is in the middle of a call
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
        ReentrySkippingMutex::Guard guard (juceMidiLock());
        return guard.ownsLock() ? juce::MidiInput::getAvailableDevices() : juce::Array<juce::MidiDeviceInfo>();
    }

    juce::Array<juce::MidiDeviceInfo> getAvailableOutputs() override
    {
        ReentrySkippingMutex::Guard guard (juceMidiLock());
        return guard.ownsLock() ? juce::MidiOutput::getAvailableDevices() : juce::Array<juce::MidiDeviceInfo>();
    }

    std::unique_ptr<MidiInputDevice> openInput (const juce::String& identifier, MidiInputSink& sink) override
    {
        ReentrySkippingMutex::Guard guard (juceMidiLock());
        if (! guard.ownsLock())
            return {};
        auto input = std::make_unique<SystemMidiInput> (identifier, sink);
        guard.unlock();   // a failed input's destructor takes the lock itself
        if (! input->isOpen())
            return {};
        return input;
    }

    std::unique_ptr<MidiOutputDevice> openOutput (const juce::String& identifier) override
    {
        ReentrySkippingMutex::Guard guard (juceMidiLock());
        if (! guard.ownsLock())
            return {};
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
