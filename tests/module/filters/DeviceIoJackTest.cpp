// DeviceIo with the JACK device of a real JACK server (dummy backend) as its
// own device: a JACK client of the test's own plays constant levels into the
// device's inputs and measures its outputs (wired with jack_connect), so mix
// versus replace, with and without device input, is seen on both sides.

#include "tests/support/JackDeviceFixture.h"

#include "tests/support/JackLevelProbe.h"
#include "tests/support/QuietXErrors.h"

#include "module/filters/DeviceIo.h"
#include "module/filters/DeviceIoApp.h"

namespace zel::test
{
namespace
{
    constexpr int frames = 480;
    constexpr double rate = 48000.0;

    using DeviceIoJack = JackDeviceServer;

    // Opens the server's JACK device in the filter's own device manager, as the
    // selector does (every channel ticked), with or without its inputs.
    bool openJackDevice (DeviceIoApp& app, bool withInputs)
    {
        auto& manager = app.getDeviceManager();
        manager.setCurrentAudioDeviceType ("Hardware Audio", true);
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        manager.getAudioDeviceSetup (setup);
        setup.outputDeviceName = "system (JACK)";
        setup.inputDeviceName = withInputs ? setup.outputDeviceName : juce::String();
        setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
        setup.inputChannels.clear();
        setup.inputChannels.setRange (0, 2, withInputs);
        setup.outputChannels.setRange (0, 2, true);
        if (manager.setAudioDeviceSetup (setup, true).isNotEmpty())
            return false;
        auto* device = manager.getCurrentAudioDevice();
        return device != nullptr && device->getName() == setup.outputDeviceName;
    }

    TEST_F (DeviceIoJack, MixesOrReplacesWithTheDeviceInputAndSendsTheResult)
    {
        ignoreXErrors();
        JackLevelProbe probe;
        ASSERT_TRUE (probe.isOpen());
        probe.setLevel (0, 0.1f);
        probe.setLevel (1, 0.2f);

        struct Case
        {
            const char* what;
            bool withInputs, mix;
            float inputGain, outputGain;
            float obs0, obs1; // OBS channels carry 0.5 in; the probe plays 0.1 and 0.2 into the device
        };
        const Case cases[] = {
            { "replace", true, false, 1.0f, 1.0f, 0.1f, 0.2f },
            { "replace with input gain, output gain only to the device", true, false, 2.0f, 0.5f, 0.2f, 0.4f },
            { "mix", true, true, 1.0f, 1.0f, 0.6f, 0.7f },
            { "no device input: OBS unchanged, a copy to the device", false, true, 1.0f, 0.5f, 0.5f, 0.5f },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            DeviceIo io;
            ASSERT_TRUE (openJackDevice (*io.getApp(), c.withInputs));
            // The device's client comes up on the server's message-thread work.
            ASSERT_TRUE (runMessagesUntil ([&] {
                return probe.connect ("JUCEJack:out_1", probe.recordPort (0)) && probe.connect ("JUCEJack:out_2", probe.recordPort (1));
            }, 5000));
            if (c.withInputs)
            {
                ASSERT_TRUE (probe.connect (probe.playPort (0), "JUCEJack:in_1"));
                ASSERT_TRUE (probe.connect (probe.playPort (1), "JUCEJack:in_2"));
            }
            io.setMixInput (c.mix);
            io.setInputGain (c.inputGain);
            io.setOutputGain (c.outputGain);

            ConstantObsStream obs ({ 0.5f, 0.5f }, frames);
            {
                PacedAudioThread thread (frames, rate, [&] (int n, double r) {
                    obs.run (n, r, [&] (float** planes, int channels, int f, double sr) { io.process (planes, channels, f, sr); });
                });
                ASSERT_TRUE (runMessagesUntil ([&] {
                    return obs.blocks > 10 && near (obs.last (0), c.obs0) && near (obs.last (1), c.obs1)
                        && near (probe.getReceived (0), c.obs0 * c.outputGain) && near (probe.getReceived (1), c.obs1 * c.outputGain);
                }, 8000)) << "OBS " << obs.last (0) << " " << obs.last (1) << ", device " << probe.getReceived (0) << " "
                          << probe.getReceived (1);
            }
        }
    }
} // namespace
} // namespace zel::test
