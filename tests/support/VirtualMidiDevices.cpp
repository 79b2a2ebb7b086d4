/*
 * Simulates MIDI inputs and outputs in memory behind the MidiDeviceIo interface, with one shared
 * rig holding all the state. Io forwards listing and opening to the rig, which hands back Input
 * and Output handles; destroying a handle tells the rig that it is closed. Incoming messages go
 * from sendFromInput through an InputPort to its sink, while outgoing ones end up in a
 * per-identifier log that waitForSent can wait on. The rig's lock guards the lists, maps and log,
 * and each port's deliveryLock guards its flags and spans the sink call. The rig's lock is
 * released before a deliveryLock is taken, because a sink may call back into the rig.
 */
#include "tests/support/VirtualMidiDevices.h"

#include <chrono>

namespace zel::test
{
namespace
{
void removeByIdentifier (juce::Array<juce::MidiDeviceInfo>& list, const juce::String& identifier)
{
    list.removeIf ([&] (const juce::MidiDeviceInfo& d) { return d.identifier == identifier; });
}

} // namespace

class VirtualMidiRig::Io final : public MidiDeviceIo
{
public:
    explicit Io (std::shared_ptr<VirtualMidiRig> r) : rig (std::move (r)) {}

    juce::Array<juce::MidiDeviceInfo> getAvailableInputs() override  { return rig->availableInputs(); }
    juce::Array<juce::MidiDeviceInfo> getAvailableOutputs() override { return rig->availableOutputs(); }
    std::unique_ptr<MidiInputDevice> openInput (const juce::String& id, MidiInputSink& sink) override { return rig->openInput (id, sink); }
    std::unique_ptr<MidiOutputDevice> openOutput (const juce::String& id) override { return rig->openOutput (id); }

private:
    std::shared_ptr<VirtualMidiRig> rig;
};

// Shares its InputPort with the rig's map, so the port outlives whichever of the two lets go
// first.
class VirtualMidiRig::Input final : public MidiInputDevice
{
public:
    Input (std::shared_ptr<VirtualMidiRig> r, juce::String id, std::shared_ptr<InputPort> p)
        : rig (std::move (r)), identifier (std::move (id)), port (std::move (p)) {}

    ~Input() override
    {
        // Stopping first waits out a delivery in progress, so the sink is not called through this
        // port once the destructor has finished.
        stop();
        rig->closeInput (identifier, port.get());
    }

    void start() override
    {
        const std::lock_guard<std::mutex> guard (port->deliveryLock);
        port->started = true;
    }

    void stop() override
    {
        const std::lock_guard<std::mutex> guard (port->deliveryLock);
        port->started = false;
    }

private:
    std::shared_ptr<VirtualMidiRig> rig;
    juce::String identifier;
    std::shared_ptr<InputPort> port;
};

class VirtualMidiRig::Output final : public MidiOutputDevice
{
public:
    Output (std::shared_ptr<VirtualMidiRig> r, juce::String id, juce::String n)
        : rig (std::move (r)), identifier (std::move (id)), name (std::move (n)) {}

    ~Output() override { rig->closeOutput (identifier); }

    juce::String getName() const override { return name; }
    void sendMessageNow (const juce::MidiMessage& message) override { rig->recordSent (identifier, message); }

private:
    std::shared_ptr<VirtualMidiRig> rig;
    juce::String identifier, name;
};

void VirtualMidiRig::plugInput (const juce::String& name, const juce::String& identifier)
{
    const std::lock_guard<std::mutex> guard (lock);
    inputs.add ({ name, identifier });
}

void VirtualMidiRig::unplugInput (const juce::String& identifier)
{
    // Copied out under the rig's lock so that the port can be marked after that lock is released.
    // Waiting for deliveryLock with the rig locked would deadlock against a sink that is calling
    // the rig.
    std::shared_ptr<InputPort> port;
    {
        const std::lock_guard<std::mutex> guard (lock);
        removeByIdentifier (inputs, identifier);
        if (auto it = openInputs.find (identifier); it != openInputs.end())
            port = it->second;
    }
    // The port goes dead; its owner still has to close it.
    if (port != nullptr)
    {
        const std::lock_guard<std::mutex> guard (port->deliveryLock);
        port->connected = false;
    }
}

void VirtualMidiRig::plugOutput (const juce::String& name, const juce::String& identifier)
{
    const std::lock_guard<std::mutex> guard (lock);
    outputs.add ({ name, identifier });
}

// Only the listing goes: an output already open keeps its count and still records what it is sent.
void VirtualMidiRig::unplugOutput (const juce::String& identifier)
{
    const std::lock_guard<std::mutex> guard (lock);
    removeByIdentifier (outputs, identifier);
}

bool VirtualMidiRig::sendFromInput (const juce::String& identifier, const juce::MidiMessage& message)
{
    std::shared_ptr<InputPort> port;
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (auto it = openInputs.find (identifier); it != openInputs.end())
            port = it->second;
    }
    if (port == nullptr)
        return false;

    // Held across the flag check and the sink call, so a stop or unplug either comes first and
    // prevents the delivery, or waits until it ends. The mutex is not recursive, so the sink must
    // not stop or close this same input from its callback.
    const std::lock_guard<std::mutex> guard (port->deliveryLock);
    if (! port->started || ! port->connected)
        return false;
    port->sink->handleIncomingDeviceMessage (port->name, message);
    return true;
}

bool VirtualMidiRig::isInputOpen (const juce::String& identifier) const
{
    const std::lock_guard<std::mutex> guard (lock);
    return openInputs.count (identifier) != 0;
}

bool VirtualMidiRig::isOutputOpen (const juce::String& identifier) const
{
    const std::lock_guard<std::mutex> guard (lock);
    auto it = openOutputs.find (identifier);
    // A closed output keeps its map entry with a count of 0, so finding the entry is not enough.
    return it != openOutputs.end() && it->second > 0;
}

// Counts handles for outputs but map entries for inputs: two open inputs and one output opened
// twice give 2 + 2 = 4.
int VirtualMidiRig::numOpenDevices() const
{
    const std::lock_guard<std::mutex> guard (lock);
    int n = (int) openInputs.size();
    for (const auto& [id, count] : openOutputs)
        n += count;
    return n;
}

std::vector<VirtualMidiRig::Sent> VirtualMidiRig::sentTo (const juce::String& identifier) const
{
    const std::lock_guard<std::mutex> guard (lock);
    auto it = sent.find (identifier);
    return it != sent.end() ? it->second : std::vector<Sent>();
}

bool VirtualMidiRig::waitForSent (const juce::String& identifier, size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> guard (lock);
    // The wait releases the lock while it sleeps, letting recordSent append. The log is cumulative
    // and survives closing and unplugging, so with 3 messages already logged a count of 2 returns
    // at once. On timeout the result is the condition's final value.
    return sentChanged.wait_for (guard, std::chrono::milliseconds (timeoutMs), [&]
    {
        auto it = sent.find (identifier);
        return it != sent.end() && it->second.size() >= count;
    });
}

std::unique_ptr<MidiDeviceIo> VirtualMidiRig::createDeviceIo()
{
    // Needs the rig to be owned by a shared_ptr already, as do the handles made when opening a
    // port.
    return std::make_unique<Io> (shared_from_this());
}

juce::Array<juce::MidiDeviceInfo> VirtualMidiRig::availableInputs() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return inputs;
}

juce::Array<juce::MidiDeviceInfo> VirtualMidiRig::availableOutputs() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return outputs;
}

std::unique_ptr<MidiInputDevice> VirtualMidiRig::openInput (const juce::String& identifier, MidiInputSink& sink)
{
    const std::lock_guard<std::mutex> guard (lock);
    auto device = std::find_if (inputs.begin(), inputs.end(), [&] (const auto& d) { return d.identifier == identifier; });
    if (device == inputs.end())
        return {};

    auto port = std::make_shared<InputPort>();
    port->sink = &sink;
    port->name = device->name;
    openInputs[identifier] = port;
    return std::make_unique<Input> (shared_from_this(), identifier, std::move (port));
}

std::unique_ptr<MidiOutputDevice> VirtualMidiRig::openOutput (const juce::String& identifier)
{
    const std::lock_guard<std::mutex> guard (lock);
    auto device = std::find_if (outputs.begin(), outputs.end(), [&] (const auto& d) { return d.identifier == identifier; });
    if (device == outputs.end())
        return {};

    // A first open creates the entry at 0 and raises it to 1; each handle's destructor takes its
    // own one back.
    ++openOutputs[identifier];
    return std::make_unique<Output> (shared_from_this(), identifier, device->name);
}

void VirtualMidiRig::closeInput (const juce::String& identifier, const InputPort* port)
{
    const std::lock_guard<std::mutex> guard (lock);
    // A replugged device may have been opened again under the same identifier.
    if (auto it = openInputs.find (identifier); it != openInputs.end() && it->second.get() == port)
        openInputs.erase (it);
}

void VirtualMidiRig::closeOutput (const juce::String& identifier)
{
    const std::lock_guard<std::mutex> guard (lock);
    --openOutputs[identifier];
}

void VirtualMidiRig::recordSent (const juce::String& identifier, const juce::MidiMessage& message)
{
    juce::String threadName;
    // Null when the caller is not a juce::Thread, which leaves the recorded name empty.
    if (auto* thread = juce::Thread::getCurrentThread())
        threadName = thread->getThreadName();
    {
        const std::lock_guard<std::mutex> guard (lock);
        sent[identifier].push_back ({ message, threadName });
    }
    // Notified after the lock is released, so a woken waiter can take it straight away to recheck
    // the count.
    sentChanged.notify_all();
}
} // namespace zel::test
