#include "FuzzSupport.h"
#include "ObsSettingsInput.h"

#include "module/devices/AudioClientState.h"
#include "module/devices/ChannelMappingState.h"
#include "module/filters/DeviceIoStateText.h"
#include "saferead/SafeXml.h"
#include "tests/support/FakeAudioDevices.h"

#include <obs.h>

#include <cmath>

// What of a scene collection picks a device filter's devices and channels:
// the filter's settings as libobs reads them from the collection's JSON, the
// state texts under "mirovane_device_io" and "mirovane_device_io2" read as
// the filters read them, the device setup handed to JUCE's device manager
// (with a device type of fake devices, the only one it knows here), and the
// subscriptions and mappings applied to the filter's routing on a block.
// Whatever the input, the device opened has only channels it offers, the
// routing's output is finite and no larger than its inputs summed, and what
// the parsers accept reads back the same from their writers.
namespace
{
constexpr int frames = 64;

// Only the fake devices: nothing of the machine's own is scanned or opened.
class FakeOnlyDeviceManager final : public juce::AudioDeviceManager
{
public:
    explicit FakeOnlyDeviceManager (std::shared_ptr<zel::test::FakeWorld> w) : world (std::move (w)) {}

    void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override
    {
        types.add (new zel::test::FakeDeviceType ("ALSA", world));
        types.add (new zel::test::FakeDeviceType ("JACK", world));
    }

private:
    std::shared_ptr<zel::test::FakeWorld> world;
};

struct Machine
{
    Machine()
    {
        zel::test::FakeDeviceSpec spec;
        spec.manual = true;
        spec.numInputs = 4;
        spec.numOutputs = 6;
        world->add ("Fake A", spec);
        spec.numInputs = 0;
        world->add ("Fake Out", spec);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::shared_ptr<zel::test::FakeWorld> world = std::make_shared<zel::test::FakeWorld>();
    FakeOnlyDeviceManager manager { world };
};

void openDeviceSetup (Machine& machine, const juce::String& deviceState)
{
    std::unique_ptr<juce::XmlElement> wrapper;
    FUZZ_CHECK (zel::saferead::parseXml (deviceState, wrapper).wasOk() && wrapper != nullptr);
    auto* setup = wrapper->getChildByName ("DEVICESETUP");
    FUZZ_CHECK (setup != nullptr);

    auto& manager = machine.manager;
    manager.initialise (2, 2, setup, false, {}, nullptr);
    if (auto* device = manager.getCurrentAudioDevice())
    {
        FUZZ_CHECK (device->getActiveInputChannels().getHighestBit() < device->getInputChannelNames().size());
        FUZZ_CHECK (device->getActiveOutputChannels().getHighestBit() < device->getOutputChannelNames().size());
        FUZZ_CHECK (device->getCurrentSampleRate() > 0.0);
    }
    manager.closeAudioDevice();
}

void routeABlock (const zel::DeviceIo2StateText::Parsed& parsed)
{
    zel::ChannelMappingState mapping;
    mapping.resetToDiagonal (2);
    if (parsed.inputMapping)
        mapping.setInputMapping (*parsed.inputMapping);
    if (parsed.outputMapping)
        mapping.setOutputMapping (*parsed.outputMapping);
    const auto subscriptions = parsed.subscriptions.value_or (zel::AudioClientState {});
    const int ins = (int) subscriptions.inputs.size(), outs = (int) subscriptions.outputs.size();

    std::vector<float> left ((size_t) frames, 0.25f), right ((size_t) frames, -0.25f);
    float* obs[] = { left.data(), right.data() };
    juce::AudioBuffer<float> deviceIn (std::max (1, ins), frames), client (2, frames), deviceOut (std::max (1, outs), frames);
    for (int c = 0; c < deviceIn.getNumChannels(); ++c)
        juce::FloatVectorOperations::fill (deviceIn.getWritePointer (c), 0.5f, frames);

    mapping.applyInputMapping (obs, deviceIn, client, 2, frames, ins);
    mapping.applyOutputMapping (client, obs, deviceOut, 2, frames, outs);

    // No sample is more than every source summed.
    const float bound = 0.5f * (float) (2 + ins) * 2.0f + 1.0f;
    for (auto* plane : obs)
        for (int i = 0; i < frames; ++i)
            FUZZ_CHECK (std::isfinite (plane[i]) && std::abs (plane[i]) <= bound);
    for (int c = 0; c < deviceOut.getNumChannels(); ++c)
        for (int i = 0; i < frames; ++i)
            FUZZ_CHECK (std::isfinite (deviceOut.getSample (c, i)) && std::abs (deviceOut.getSample (c, i)) <= bound);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Kept to the end of the process: JUCE's shutdown at exit would run
    // after statics it needs are gone.
    static auto* machine = new Machine();

    obs_data_t* settings = zel::fuzz::settingsFromJson (data, size);
    if (settings == nullptr)
        return 0;
    const std::string io (obs_data_get_string (settings, "mirovane_device_io"));
    const std::string io2 (obs_data_get_string (settings, "mirovane_device_io2"));
    obs_data_release (settings);

    std::string whyNot;
    if (const auto parsed = zel::DeviceIoStateText::parse (io, &whyNot))
    {
        if (parsed->deviceState.isNotEmpty())
            openDeviceSetup (*machine, parsed->deviceState);
    }
    else
    {
        FUZZ_CHECK (! whyNot.empty());
    }

    whyNot.clear();
    if (const auto parsed = zel::DeviceIo2StateText::parse (io2, &whyNot))
    {
        routeABlock (*parsed);
        const auto subscriptions = parsed->subscriptions.value_or (zel::AudioClientState {});
        FUZZ_CHECK ((int) subscriptions.inputs.size() <= zel::DeviceIo2StateText::maxSubscriptionsPerDirection);
        FUZZ_CHECK ((int) subscriptions.outputs.size() <= zel::DeviceIo2StateText::maxSubscriptionsPerDirection);
        const auto again = zel::DeviceIo2StateText::parse (zel::DeviceIo2StateText::write (
            parsed->outputDelayMs.value_or (0.0f), subscriptions, parsed->inputMapping.value_or (zel::ChannelMappingState::Matrix {}),
            parsed->outputMapping.value_or (zel::ChannelMappingState::Matrix {})));
        FUZZ_CHECK (again.has_value());
        FUZZ_CHECK (again->subscriptions == subscriptions);
    }
    else
    {
        FUZZ_CHECK (! whyNot.empty());
    }
    return 0;
}
