#include "module/devices/MidiDeviceIo.h"

namespace zel
{
namespace
{
class SystemMidiInput final : public MidiInputDevice,
                              private juce::MidiInputCallback
{
public:
    SystemMidiInput (const juce::String& identifier, MidiInputSink& s)
        : sink (s), input (juce::MidiInput::openDevice (identifier, this))
    {
    }

    ~SystemMidiInput() override
    {
        if (input != nullptr)
            input->stop();
        input.reset();
    }

    bool isOpen() const noexcept { return input != nullptr; }

    void start() override { input->start(); }
    void stop() override  { input->stop(); }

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

    juce::String getName() const override { return output->getName(); }
    void sendMessageNow (const juce::MidiMessage& message) override { output->sendMessageNow (message); }

private:
    std::unique_ptr<juce::MidiOutput> output;
};

class SystemMidiDeviceIo final : public MidiDeviceIo
{
public:
    juce::Array<juce::MidiDeviceInfo> getAvailableInputs() override  { return juce::MidiInput::getAvailableDevices(); }
    juce::Array<juce::MidiDeviceInfo> getAvailableOutputs() override { return juce::MidiOutput::getAvailableDevices(); }

    std::unique_ptr<MidiInputDevice> openInput (const juce::String& identifier, MidiInputSink& sink) override
    {
        auto input = std::make_unique<SystemMidiInput> (identifier, sink);
        if (! input->isOpen())
            return {};
        return input;
    }

    std::unique_ptr<MidiOutputDevice> openOutput (const juce::String& identifier) override
    {
        auto output = juce::MidiOutput::openDevice (identifier);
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
