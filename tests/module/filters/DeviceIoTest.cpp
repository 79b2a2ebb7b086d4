// DeviceIo with a fake device of its own: mix versus replace, gains, the
// device window's restore table, and its state text.

#include "DeviceFilterFixture.h"

#include "tests/support/CapturedLog.h"
#include "tests/support/QuietXErrors.h"

#include "module/filters/DeviceIo.h"
#include "module/filters/DeviceIoApp.h"

#include <cmath>

namespace zel::test
{
namespace
{
    // Runs DeviceIo and its settings app against fake sound devices. The fixture starts three of
    // them and open() selects one through the app's device manager, as a user would in the
    // selector. One test then paces blocks through process() and compares both the block and what
    // reached the device; the others unplug and replug devices, or feed in state text, and look at
    // the open and the pending device name. Device changes arrive through the message loop, so
    // most checks pump messages until a condition holds or a timeout ends the wait. The app's
    // device names end in " (ALSA)", while startWith() and replug() use the bare name.
    constexpr int frames = 480;
    constexpr double rate = 48000.0;

    class DeviceIoModule : public FakeDeviceServer
    {
    protected:
        void SetUp() override
        {
            ignoreXErrors();
            FakeDeviceSpec outputsOnly;
            // With no inputs on this device, the table below can cover a device that has nothing
            // to mix in.
            outputsOnly.numInputs = 0;
            startWith ({ { "Fake A", {} }, { "Fake B", {} }, { "Fake Out", outputsOnly } });
        }

        // Starts from the manager's current setup and changes names and channels alone, so the
        // other settings carry over. True needs both an empty error text and the requested device
        // really being the open one.
        static bool open (DeviceIoApp& app, const juce::String& name)
        {
            auto& manager = app.getDeviceManager();
            // The type comes first, because the manager looks up the device names of a setup
            // within its current type.
            manager.setCurrentAudioDeviceType ("Hardware Audio", true);
            juce::AudioDeviceManager::AudioDeviceSetup setup;
            manager.getAudioDeviceSetup (setup);
            setup.outputDeviceName = name;
            setup.inputDeviceName = name.startsWith ("Fake Out") ? juce::String() : name;
            // As the selector's channel lists do: every channel of the device.
            setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
            // For an output-only device the input name is empty, so this clears bits 0 and 1
            // instead of setting them.
            setup.inputChannels.setRange (0, 2, setup.inputDeviceName.isNotEmpty());
            setup.outputChannels.setRange (0, 2, true);
            return manager.setAudioDeviceSetup (setup, true).isEmpty() && openName (app) == name;
        }

        // No open device gives an empty string, so a test can compare with juce::String() to check
        // that nothing is open.
        static juce::String openName (DeviceIoApp& app)
        {
            auto* device = app.getDeviceManager().getCurrentAudioDevice();
            return device != nullptr ? device->getName() : juce::String();
        }
    };

    TEST_F (DeviceIoModule, MixesOrReplacesWithTheDeviceInputAndSendsTheResult)
    {
        struct Case
        {
            const char* what;
            const char* device;
            bool mix;
            float inputGain, outputGain;
            // Expected levels in the OBS block after process(). The device is expected to receive
            // these times outputGain.
            float obs0, obs1; // OBS channels carry 0.5 in; the device's inputs 0.1 and 0.2
        };
        // Input gain scales the device's input before it replaces or joins the OBS signal: 0.1 * 2
        // = 0.2 in the second case, 0.5 + 0.1 = 0.6 in the third. Output gain leaves the OBS block
        // alone: in the second case OBS keeps 0.2 and 0.4 while the device gets 0.1 and 0.2.
        const Case cases[] = {
            { "replace", "Fake A (ALSA)", false, 1.0f, 1.0f, 0.1f, 0.2f },
            { "replace with input gain, output gain only to the device", "Fake A (ALSA)", false, 2.0f, 0.5f, 0.2f, 0.4f },
            { "mix", "Fake A (ALSA)", true, 1.0f, 1.0f, 0.6f, 0.7f },
            { "no device input: OBS unchanged, a copy to the device", "Fake Out (ALSA)", true, 1.0f, 0.5f, 0.5f, 0.5f },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            DeviceIo io;
            ASSERT_TRUE (open (*io.getApp(), c.device)) << openName (*io.getApp());
            // The fake goes by its bare name, so the case's name is cut at " (": "Fake A (ALSA)"
            // becomes "Fake A".
            ASSERT_TRUE (runMessagesUntil ([&] { return fakeType->lastCreatedDevice() != nullptr
                                                         && fakeType->lastCreatedDevice()->getName() == juce::String (c.device).upToFirstOccurrenceOf (" (", false, false); }, 3000));
            auto* device = fakeType->lastCreatedDevice();
            io.setMixInput (c.mix);
            io.setInputGain (c.inputGain);
            io.setOutputGain (c.outputGain);

            ObsBlock block ({ 0.5f, 0.5f }, frames);
            // Written by the audio thread and read by the condition below on the test's thread,
            // hence atomic.
            std::atomic<float> obs0 { 0 }, obs1 { 0 };
            std::atomic<int> blocks { 0 };
            {
                // The callback uses the block, the DeviceIo and the counters by reference. The
                // inner scope ends the thread object before any of them goes.
                PacedAudioThread obs (frames, rate, [&] (int n, double r) {
                    // process() writes its result into the same planes, so each block needs fresh
                    // input. Without the refill the mix case would add to its own result: 0.6,
                    // then 0.7, and so on.
                    block.fill ({ 0.5f, 0.5f });
                    io.process (block.planes(), 2, n, r);
                    obs0 = block.last (0);
                    obs1 = block.last (1);
                    ++blocks;
                });
                ASSERT_TRUE (runMessagesUntil ([&] {
                    // More than ten blocks of 10 ms each must have passed, since the case that
                    // leaves OBS at 0.5 would match those two values from the first block. All
                    // four levels must then agree within 0.002 at the same moment.
                    return blocks > 10 && std::abs (obs0.load() - c.obs0) < 2.0e-3f && std::abs (obs1.load() - c.obs1) < 2.0e-3f
                        && std::abs (device->lastOut0.load() - c.obs0 * c.outputGain) < 2.0e-3f
                        && std::abs (device->lastOut1.load() - c.obs1 * c.outputGain) < 2.0e-3f;
                }, 8000)) << "OBS " << obs0.load() << " " << obs1.load() << ", device " << device->lastOut0.load() << " "
                          << device->lastOut1.load();
            }
        }
    }

    TEST_F (DeviceIoModule, RestoresADeviceThatDroppedOutWhenItIsListedAgain)
    {
        // Captures from before the DeviceIo exists, so the exact counts below cover its whole
        // life.
        const CapturedLog log;
        DeviceIo io;
        auto& app = *io.getApp();

        // open → pending when the device drops out of the catalog.
        ASSERT_TRUE (open (app, "Fake A (ALSA)"));
        ASSERT_TRUE (runMessagesUntil ([&] { return openName (app) == "Fake A (ALSA)"; }, 5000));
        replug ("Fake A", false);
        ASSERT_TRUE (runMessagesUntil ([&] { return app.getPendingDeviceName().isNotEmpty(); }, 5000));
        EXPECT_EQ (app.getPendingDeviceName(), juce::String ("Fake A (ALSA)"));
        // Checked without a further wait: once the pending name is set, the lost device must
        // already be closed.
        EXPECT_EQ (openName (app), juce::String());
        EXPECT_EQ (log.count ("device \"Fake A (ALSA)\" disappeared; queued state for restore"), 1);

        // pending → open when it is listed again, with the same setup.
        replug ("Fake A", true);
        ASSERT_TRUE (runMessagesUntil ([&] { return openName (app) == "Fake A (ALSA)"; }, 5000));
        // Likewise, the pending entry must be gone as soon as the device is open again, or a later
        // list change could restore it twice.
        EXPECT_EQ (app.getPendingDeviceName(), juce::String());
        EXPECT_EQ (log.count ("attempting to restore pending device \"Fake A (ALSA)\""), 1);
        EXPECT_EQ (log.count ("restored pending device \"Fake A (ALSA)\""), 1);

        // A list change while the open device is still listed does nothing.
        replug ("Fake B", true);
        // Something that must not happen cannot be waited for, so the loop runs for a fixed time
        // and the open device is checked afterwards.
        runMessagesFor (200); // no reopen may follow
        EXPECT_EQ (openName (app), juce::String ("Fake A (ALSA)"));

        // pending, then the user picks another device: the restore is dropped for good.
        replug ("Fake A", false);
        ASSERT_TRUE (runMessagesUntil ([&] { return app.getPendingDeviceName().isNotEmpty(); }, 5000));
        // The choice is made while "Fake A" is still unlisted; its return below then tests that
        // the dropped entry does not take the device over from "Fake B".
        ASSERT_TRUE (open (app, "Fake B (ALSA)"));
        EXPECT_TRUE (runMessagesUntil ([&] { return app.getPendingDeviceName().isEmpty(); }, 5000));
        replug ("Fake A", true);
        runMessagesFor (300); // the dropped restore may not come back
        EXPECT_EQ (openName (app), juce::String ("Fake B (ALSA)"));
    }

    TEST_F (DeviceIoModule, ARestoreThatOpensAnotherDeviceClosesItAndStaysPending)
    {
        DeviceIo io;
        auto& app = *io.getApp();
        // The pending name says "Fake A" but this setup names "Fake B", so the restore opens a
        // device other than the one it waits for. The name decides: the wrong device is closed and
        // the entry stays.
        juce::XmlElement setup ("DEVICESETUP");
        setup.setAttribute ("deviceType", "Hardware Audio");
        setup.setAttribute ("audioOutputDeviceName", "Fake B (ALSA)");
        setup.setAttribute ("audioInputDeviceName", "Fake B (ALSA)");
        app.setPendingDevice ("Fake A (ALSA)", setup.toString());
        app.tryRestorePendingDevice();
        runMessagesFor (50); // the other device it opened may not stay open
        EXPECT_EQ (openName (app), juce::String());
        EXPECT_EQ (app.getPendingDeviceName(), juce::String ("Fake A (ALSA)"));
    }

    TEST_F (DeviceIoModule, StateTextRestoresFromEitherRootAndWritesTheDeviceSetup)
    {
        {
            DeviceIo io;
            std::string state;
            io.getState (state);
            // A DeviceIo that never had a device still writes a full setup, with empty names and
            // no channels.
            EXPECT_NE (state.find ("<DEVICEIO_STATE outputDelayMs=\"0.0\">"), std::string::npos) << state;
            for (const char* attribute : { "audioOutputDeviceName=\"\"", "audioInputDeviceName=\"\"", "audioDeviceInChans=\"0\"",
                                           "audioDeviceOutChans=\"0\"" })
                EXPECT_NE (state.find (attribute), std::string::npos) << state;
        }

        std::string saved;
        {
            // This DeviceIo ends with its scope, so the device is closed before the restores below
            // open it again.
            DeviceIo io;
            io.setOutputDelayMs (120.0f);
            ASSERT_TRUE (open (*io.getApp(), "Fake A (ALSA)"));
            io.getState (saved);
            // The channel masks are written as binary digits, one per channel: "11" is channels 0
            // and 1 on, "0" is none.
            for (const char* attribute : { "deviceType=\"Hardware Audio\"", "audioOutputDeviceName=\"Fake A (ALSA)\"",
                                           "audioDeviceInChans=\"11\"", "audioDeviceOutChans=\"11\"" })
                EXPECT_NE (saved.find (attribute), std::string::npos) << saved;
        }

        // The saved form, and the same setup inside the device manager's own
        // root, restore alike; the output name is waited for, else the input name.
        const auto setupStart = saved.find ("<DEVICESETUP");
        // The setup element closes itself, so the first "/>" after its start ends it; the 2 takes
        // those two characters into the copy.
        const auto setupEnd = saved.find ("/>", setupStart) + 2;
        const auto setup = saved.substr (setupStart, setupEnd - setupStart);
        const std::string wrapped = "<AUDIODEVICEMANAGERSTATE outputDelayMs=\"120\">" + setup + "</AUDIODEVICEMANAGERSTATE>";
        for (const auto& text : { saved, wrapped })
        {
            DeviceIo io;
            io.setState (text);
            ASSERT_TRUE (runMessagesUntil ([&] { return openName (*io.getApp()) == "Fake A (ALSA)"; }, 3000)) << text;
            std::string again;
            io.getState (again);
            // Both texts must give the same saved form, so the delay written as "120" under the
            // other root has to come back exactly as setOutputDelayMs (120.0f) was saved.
            EXPECT_EQ (again, saved);
        }

        DeviceIo io;
        // The output name is empty, so the input name is the one waited for. No fake device has
        // that name, which keeps it pending.
        io.setState ("<DEVICEIO_STATE><DEVICESETUP deviceType=\"Hardware Audio\" audioOutputDeviceName=\"\" audioInputDeviceName=\"Fake Gone (ALSA)\"/></DEVICEIO_STATE>");
        EXPECT_EQ (io.getApp()->getPendingDeviceName(), juce::String ("Fake Gone (ALSA)"));
        // Text that does not parse as XML leaves the pending entry as it was.
        io.setState ("<DEVICEIO_STATE");
        EXPECT_EQ (io.getApp()->getPendingDeviceName(), juce::String ("Fake Gone (ALSA)"));
    }
} // namespace
} // namespace zel::test
