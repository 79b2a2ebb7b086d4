// The JUCE device façade: its device list, "OBS Audio", server devices and the
// module device manager that ties them to a module's JUCE device manager.

#include "AudioServerTestSupport.h"
#include "tests/support/FakeAudioDevices.h"

#include "module/devices/AudioDeviceHandler.h"
#include "module/devices/MidiClient.h"
#include "module/devices/ModuleAudioIODeviceType.h"
#include "module/devices/ModuleAudioServerDevice.h"
#include "module/devices/ModuleDeviceManager.h"
#include "module/devices/ModuleOBSAudioDevice.h"

#include <thread>

namespace zel::test
{
namespace
{
    // Levels are compared to within 0.001 because sums such as 0.7f + 0.1f and scaled samples are
    // not exact in float. The atomic floats of the callbacks convert to plain values on the way
    // in.
    bool near (float value, float wanted) { return std::abs (value - wanted) < 1.0e-3f; }

    // Sets the lowest bits, one per channel from channel 0 upwards, the form in which JUCE takes
    // active channels: bits (2) is binary 11, the first stereo pair.
    juce::BigInteger bits (int count)
    {
        juce::BigInteger b;
        b.setRange (0, count, true);
        return b;
    }

    // Writes 0.7 + 0.1 * c on each output c and remembers its first input.
    struct ConstantCallback : juce::AudioIODeviceCallback
    {
        void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                               int numOutputs, int numSamples, const juce::AudioIODeviceCallbackContext&) override
        {
            lastNumInputs = numInputs;
            lastNumOutputs = numOutputs;
            // Two inputs are needed before either is read, since inputs[1] does not exist for a
            // mono device. With fewer, both remembered values keep what they held before.
            if (numInputs > 1)
            {
                firstInput = inputs[0][0];
                secondInput = inputs[1][0];
            }
            // Each channel gets its own level, 0.7 on the first and 0.8 on the second, so swapped
            // or duplicated channels show up in the checks.
            for (int ch = 0; ch < numOutputs; ++ch)
                juce::FloatVectorOperations::fill (outputs[ch], 0.7f + 0.1f * (float) ch, numSamples);
            // The thread is stored before the count goes up, so a test that has seen the count
            // advance reads the id of a thread that really ran the callback.
            thread = juce::Thread::getCurrentThreadId();
            ++calls;
        }
        void audioDeviceAboutToStart (juce::AudioIODevice*) override { ++starts; }
        void audioDeviceStopped() override { ++stops; }

        // Atomic because the device calls from its own thread while the test polls these from the
        // message thread.
        std::atomic<int> calls { 0 }, starts { 0 }, stops { 0 }, lastNumInputs { 0 }, lastNumOutputs { 0 };
        std::atomic<float> firstInput { 0.0f }, secondInput { 0.0f };
        std::atomic<juce::Thread::ThreadID> thread { nullptr };
    };

    // Doubles its inputs into its outputs.
    struct Doubler : juce::AudioIODeviceCallback
    {
        // The output depends on the input here, unlike in ConstantCallback, so a correct result
        // proves that samples travelled the whole way in and out: 0.1 must come back as 0.2.
        void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                               int numOutputs, int numSamples, const juce::AudioIODeviceCallbackContext&) override
        {
            for (int ch = 0; ch < numOutputs; ++ch)
            {
                // An output without a matching input is cleared, since its buffer would otherwise
                // keep whatever it held before the call.
                if (ch < numInputs)
                    juce::FloatVectorOperations::multiply (outputs[ch], inputs[ch], 2.0f, numSamples);
                else
                    juce::FloatVectorOperations::clear (outputs[ch], numSamples);
            }
            thread = juce::Thread::getCurrentThreadId();
            ++calls;
        }
        void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}

        std::atomic<int> calls { 0 };
        std::atomic<juce::Thread::ThreadID> thread { nullptr };
    };

    // Switching off the OBS entry leaves a list of hardware devices alone, which the list test
    // compares with the full one.
    struct HardwareAudioType : ModuleAudioIODeviceType
    {
        HardwareAudioType() : ModuleAudioIODeviceType ("Hardware Audio") {}
        bool includesObsAudio() const override { return false; }
    };

    // One stereo block of the OBS audio thread, processed in place.
    struct ObsBlock
    {
        // Channel levels start at 0.1 and 0.2 for stereo. They are not zero, so a silent block
        // afterwards means that the device cleared it, not that it was left alone.
        explicit ObsBlock (int channels, int samples = 480) : audio (channels, samples)
        {
            for (int ch = 0; ch < channels; ++ch)
                juce::FloatVectorOperations::fill (audio.getWritePointer (ch), 0.1f * (float) (ch + 1), samples);
        }
        juce::AudioBuffer<float> audio;
    };

    // Fixture that builds fake backends, hands them to the server and keeps a way to reach them,
    // so that a test can plug devices in or look at the hardware side while the server runs.
    class DeviceFacade : public ServerFixture
    {
    protected:
        // Takes backend names in registration order, each with its devices. Every backend gets its
        // own world, shared between the fake type and the map below, so a later change through the
        // map reaches the type as well.
        void startWith (std::vector<std::pair<juce::String, std::vector<std::pair<juce::String, FakeDeviceSpec>>>> backends)
        {
            std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
            for (auto& [typeName, devices] : backends)
            {
                auto world = std::make_shared<FakeWorld>();
                for (auto& [name, spec] : devices)
                    world->add (name, spec);
                worlds[typeName] = world;
                auto type = std::make_unique<FakeDeviceType> (typeName, world);
                // The plain pointer has to be taken before the type is moved into the vector. It
                // does not own the type and is usable for as long as the server side keeps the
                // type alive.
                fakeTypes[typeName] = type.get();
                types.push_back (std::move (type));
            }
            startServer (std::move (types));
        }

        // "Fake B" is known to the world but unplugged, so it can turn up later through
        // setPlugged; until then "Fake A" is the one present.
        void startWithOneDevice()
        {
            FakeDeviceSpec unplugged;
            unplugged.plugged = false;
            startWith ({ { "ALSA", { { "Fake A", {} }, { "Fake B", unplugged } } } });
        }

        static FakeDeviceSpec outputsOnly()
        {
            FakeDeviceSpec s;
            s.numInputs = 0;
            return s;
        }

        static FakeDeviceSpec inputsOnly()
        {
            FakeDeviceSpec s;
            s.numOutputs = 0;
            return s;
        }

        // Keyed by backend name, for example "ALSA". Asking with a name that startWith was not
        // given would insert an empty entry, and using that entry would dereference null.
        std::map<juce::String, std::shared_ptr<FakeWorld>> worlds;
        std::map<juce::String, FakeDeviceType*> fakeTypes;
    };

    // The expected order differs from the registration order: ASIO was given last but follows "OBS
    // Audio" directly, and its two devices are swapped. The DirectSound "Mic" is absent, and
    // "Onboard ASIO" has no suffix because its name already contains the backend's.
    TEST_F (DeviceFacade, ListsObsAudioThenTheHardwareBackendsInOrder)
    {
        startWith ({ { "Windows Audio", { { "Mic", inputsOnly() }, { "Speakers", outputsOnly() } } },
                     { "DirectSound", { { "Mic", inputsOnly() } } },
                     { "ASIO", { { "USB Interface", outputsOnly() }, { "Onboard ASIO", {} } } } });

        ModuleAudioIODeviceType type ("PluginHost2 Audio");
        type.scanForDevices();
        const juce::StringArray expected { "OBS Audio", "Onboard ASIO", "USB Interface (ASIO)", "Mic (Windows Audio)",
                                           "Speakers (Windows Audio)" };
        EXPECT_EQ (type.getDeviceNames (true), expected);
        EXPECT_EQ (type.getDeviceNames (false), expected);
        // There is no default device to fall back on: -1 means that one has to be chosen by name.
        EXPECT_EQ (type.getDefaultDeviceIndex (false), -1);
        EXPECT_FALSE (type.hasSeparateInputsAndOutputs());

        HardwareAudioType hardware;
        hardware.scanForDevices();
        // Skips the first entry, "OBS Audio", and expects the other four in the same order.
        EXPECT_EQ (hardware.getDeviceNames(), juce::StringArray (expected.begin() + 1, expected.size() - 1));

        struct Case
        {
            const char* output;
            const char* input;
            const char* created; // empty: no device
        };
        // The output name decides when it is given, and the input name serves when the output is
        // empty. A bare "Mic" is not a listed name and yields no device, and an unknown output is
        // not rescued by a valid input.
        const Case cases[] = {
            { "", "OBS Audio", "OBS Audio" },
            { "Mic", "", "" },
            { "Mic (Windows Audio)", "", "Mic (Windows Audio)" },
            { "Nothing", "OBS Audio", "" },
        };
        for (const auto& c : cases)
        {
            // createDevice hands ownership to the caller, so each result goes straight into a
            // unique_ptr.
            std::unique_ptr<juce::AudioIODevice> device (type.createDevice (c.output, c.input));
            if (juce::String (c.created).isEmpty())
                EXPECT_EQ (device, nullptr) << c.output;
            else
            {
                ASSERT_NE (device, nullptr) << c.output;
                EXPECT_EQ (device->getName(), juce::String (c.created));
                EXPECT_EQ (device->getTypeName(), juce::String ("PluginHost2 Audio"));
                // The index is the position in the full list, so "Mic (Windows Audio)" must be
                // found at 3.
                EXPECT_EQ (type.getIndexOfDevice (device.get(), false), expected.indexOf (c.created));
            }
        }
        std::unique_ptr<juce::AudioIODevice> mic (type.createDevice ("Mic (Windows Audio)", ""));
        // The server's key joins backend and bare device name with a bar, in the opposite order to
        // the listed name "Mic (Windows Audio)".
        EXPECT_EQ (dynamic_cast<ModuleAudioServerDevice*> (mic.get())->getServerDeviceKey(), juce::String ("Windows Audio|Mic"));
    }

    // Follows one server device from creation through open, start and reopen to close, checking
    // both the JUCE side and the fake hardware behind it.
    TEST_F (DeviceFacade, ServerDeviceRunsInsideTheHardwareCallback)
    {
        startWithOneDevice();
        ModuleAudioIODeviceType type ("DeviceIo2 Audio");
        type.scanForDevices();
        std::unique_ptr<juce::AudioIODevice> device (type.createDevice ("Fake A (ALSA)", ""));
        ASSERT_NE (device, nullptr);

        // Creating it prepares the hardware device, so its format becomes known.
        juce::AudioDeviceManager::AudioDeviceSetup cached;
        // The format arrives through the message loop, so messages have to run before the channel
        // names below can be relied on.
        ASSERT_TRUE (runMessagesUntil ([&] { return server->getCachedDeviceInfo ("ALSA|Fake A", cached); }, 3000));
        EXPECT_EQ (device->getInputChannelNames().size(), 2);

        // A first open takes the device's own format, whatever is asked for.
        EXPECT_EQ (device->open (bits (8), bits (2), 96000.0, 0), juce::String());
        // Eight inputs were asked for, but the device has two, so two are active.
        EXPECT_EQ (device->getActiveInputChannels().countNumberOfSetBits(), 2);
        auto* handler = server->getDeviceHandler ("ALSA|Fake A");
        ASSERT_NE (handler, nullptr);

        ConstantCallback callback;
        device->start (&callback);
        auto* hardware = fakeTypes["ALSA"]->lastCreatedDevice();
        // The device is looked up afresh on each poll, since the type may create another one while
        // messages run. The wait ends once 0.8, the level of the second output, has reached the
        // hardware.
        ASSERT_TRUE (runMessagesUntil ([&] { return callback.calls > 3 && near (fakeTypes["ALSA"]->lastCreatedDevice()->lastOut1, 0.8f); }, 3000));
        hardware = fakeTypes["ALSA"]->lastCreatedDevice();
        EXPECT_TRUE (near (hardware->lastOut0, 0.7f));
        EXPECT_TRUE (near (callback.firstInput, 0.1f));
        EXPECT_TRUE (near (callback.secondInput, 0.2f));
        EXPECT_EQ (callback.starts.load(), 1);
        // A different thread id shows that the audio is not being driven by the test's own message
        // loop.
        EXPECT_NE (callback.thread.load(), juce::Thread::getCurrentThreadId());
        // 96000 was requested at the first open, yet the device runs at its own 48000 with 256
        // samples.
        EXPECT_EQ (device->getCurrentSampleRate(), 48000.0);
        EXPECT_EQ (device->getCurrentBufferSizeSamples(), 256);

        // Asking an open device for another rate reopens it with that rate.
        EXPECT_EQ (device->open (bits (2), bits (2), 96000.0, 0), juce::String());
        EXPECT_EQ (handler->getPreferredSetup().sampleRate, 96000.0);
        // Reopening has to stop the running callback at least once; how many stops it takes is
        // left open.
        EXPECT_GE (callback.stops.load(), 1);

        // The callback is destroyed before the device, as locals go in reverse order, so the
        // device must let go of it here. The last check confirms that the server holds no direct
        // callback for the key.
        device->close();
        EXPECT_FALSE (device->isOpen());
        EXPECT_FALSE (server->hasDirectCallbacks ("ALSA|Fake A"));
    }

    // startWith is not called here, so no server exists when the test begins.
    TEST_F (DeviceFacade, ServerDeviceWithoutARunningServerFailsToOpen)
    {
        auto coordinator = std::make_shared<ModuleDeviceCoordinator>();
        ASSERT_EQ (AudioServer::getInstanceWithoutCreating(), nullptr);
        ModuleAudioServerDevice device ("Fake A (ALSA)", "Fake A", "ALSA", coordinator, "DeviceIo2 Audio");
        // With no server to ask for a format, a single size of 512 is offered and the default size
        // is 0.
        EXPECT_EQ (device.getAvailableBufferSizes(), juce::Array<int> ({ 512 }));
        EXPECT_EQ (device.getDefaultBufferSize(), 0);

        // Opening makes a server, but one that was never initialised cannot carry it.
        EXPECT_EQ (device.open (bits (2), bits (2), 0.0, 0), juce::String ("Failed to register with AudioServer"));
        EXPECT_FALSE (device.isOpen());
        EXPECT_NE (AudioServer::getInstanceWithoutCreating(), nullptr);
    }

    // Both devices come from one type and compete when started, not when opened. The second is
    // refused while the first plays and gets its turn after the first has stopped.
    TEST_F (DeviceFacade, OnlyOneDeviceOfATypeRunsAtATime)
    {
        startWithOneDevice();
        ModuleAudioIODeviceType type ("PluginHost2 Audio");
        type.scanForDevices();
        std::unique_ptr<juce::AudioIODevice> first (type.createDevice ("OBS Audio", "")),
            second (type.createDevice ("OBS Audio", ""));
        auto* firstObs = dynamic_cast<ModuleOBSAudioDevice*> (first.get());
        auto* secondObs = dynamic_cast<ModuleOBSAudioDevice*> (second.get());
        ConstantCallback a, b;
        first->open (bits (2), bits (2), 0.0, 0);
        second->open (bits (2), bits (2), 0.0, 0);
        first->start (&a);
        second->start (&b);
        EXPECT_FALSE (second->isPlaying());

        ObsBlock block (2);
        // Read and write pointers address the same buffer, as in OBS's in-place processing. The
        // refused device must still overwrite the 0.1 and 0.2 with silence, or the input would
        // leak through as output.
        secondObs->processObsAudio (block.audio.getArrayOfReadPointers(), 2, block.audio.getArrayOfWritePointers(), 2, 480, 48000.0);
        EXPECT_EQ (b.calls.load(), 0);
        EXPECT_EQ (block.audio.getMagnitude (0, 480), 0.0f);

        first->stop();
        EXPECT_EQ (a.stops.load(), 1);
        // Started again now that the first has given up its place.
        second->start (&b);
        ObsBlock again (2);
        secondObs->processObsAudio (again.audio.getArrayOfReadPointers(), 2, again.audio.getArrayOfWritePointers(), 2, 480, 48000.0);
        EXPECT_EQ (b.calls.load(), 1);
        // 0.8 instead of the 0.2 that went in shows the callback's own output, and the last sample
        // shows that the block was filled to its end.
        EXPECT_TRUE (near (again.audio.getSample (1, 479), 0.8f));
        (void) firstObs;
    }

    // Covers the channel mapping of a block wider than the device, then a block too long for it.
    TEST_F (DeviceFacade, ObsDeviceFillsItsActiveOutputsAndClearsTheRest)
    {
        startWithOneDevice();
        auto coordinator = std::make_shared<ModuleDeviceCoordinator>();
        ModuleOBSAudioDevice device ("OBS Audio", coordinator, "PluginHost2 Audio");
        ASSERT_EQ (device.getNumChannels(), 2); // no OBS audio output here: the stereo default
        EXPECT_EQ (device.getInputChannelNames(), juce::StringArray ({ "Input 1", "Input 2" }));

        ConstantCallback callback;
        device.open (bits (2), bits (2), 0.0, 0);
        device.start (&callback);
        EXPECT_EQ (callback.starts.load(), 1);

        // A six-channel block: the two active outputs go through spare buffers.
        juce::AudioBuffer<float> in (6, 480), out (6, 480);
        for (int ch = 0; ch < 6; ++ch)
        {
            juce::FloatVectorOperations::fill (in.getWritePointer (ch), 0.05f * (float) (ch + 1), 480);
            // 9.0 is a level that neither the input nor the callback produces, so a channel that
            // was not written stands out.
            juce::FloatVectorOperations::fill (out.getWritePointer (ch), 9.0f, 480);
        }
        device.processObsAudio (in.getArrayOfReadPointers(), 6, out.getArrayOfWritePointers(), 6, 480, 48000.0);
        // Six channels come in, but the callback is given the two active ones.
        EXPECT_EQ (callback.lastNumInputs.load(), 2);
        EXPECT_EQ (callback.lastNumOutputs.load(), 2);
        EXPECT_TRUE (near (callback.firstInput, 0.05f));
        EXPECT_TRUE (near (out.getSample (0, 0), 0.7f));
        EXPECT_TRUE (near (out.getSample (1, 479), 0.8f));
        for (int ch = 2; ch < 6; ++ch)
            EXPECT_EQ (out.getMagnitude (ch, 0, 480), 0.0f) << ch;

        // Not started, or a block beyond what was prepared: silence.
        juce::AudioBuffer<float> big (2, ModuleOBSAudioDevice::maxBlockSize + 1);
        // A new JUCE buffer is not initialised; the zero gain gives both channels a known content
        // before the first is raised to 1.0.
        big.applyGain (0.0f);
        juce::FloatVectorOperations::fill (big.getWritePointer (0), 1.0f, big.getNumSamples());
        device.processObsAudio (big.getArrayOfReadPointers(), 2, big.getArrayOfWritePointers(), 2, big.getNumSamples(), 48000.0);
        EXPECT_EQ (big.getMagnitude (0, big.getNumSamples()), 0.0f);

        device.stop();
        EXPECT_EQ (callback.stops.load(), 1);
    }

    // Prepares by running one OBS block on another thread and waiting for it,
    // as a graph being prepared while OBS keeps calling would.
    struct BlockDuringPrepare : ConstantCallback
    {
        // Joining here keeps start from returning until the block has been handled. If start held
        // a lock that processObsAudio waits for, neither thread could go on.
        void audioDeviceAboutToStart (juce::AudioIODevice*) override
        {
            std::thread obsThread ([this] {
                juce::AudioBuffer<float> block (2, 480);
                juce::FloatVectorOperations::fill (block.getWritePointer (0), 1.0f, 480);
                device->processObsAudio (block.getArrayOfReadPointers(), 2, block.getArrayOfWritePointers(), 2, 480, 48000.0);
                // A plain bool is enough, because the join orders this write before the test reads
                // it.
                silentDuringPrepare = block.getMagnitude (0, 480) == 0.0f;
            });
            obsThread.join();
            ++starts;
        }
        // Has to be set before the device is started, as the OBS thread dereferences it without a
        // check.
        ModuleOBSAudioDevice* device = nullptr;
        bool silentDuringPrepare = false;
    };

    TEST_F (DeviceFacade, ObsDeviceIsNeverHeldUpByItsCallbackPreparing)
    {
        ModuleOBSAudioDevice device ("OBS Audio", std::make_shared<ModuleDeviceCoordinator>(), "PluginHost2 Audio");
        BlockDuringPrepare callback;
        callback.device = &device;
        device.open (bits (2), bits (2), 0.0, 0);
        device.start (&callback); // would never return if the block waited for the preparation
        EXPECT_EQ (callback.starts.load(), 1);
        // The callback is not ready while it prepares, so the block has to come out silent instead
        // of reaching it.
        EXPECT_TRUE (callback.silentDuringPrepare);
        EXPECT_TRUE (device.isPlaying());
    }

    // Moves from no device to OBS, to a hardware device and back, with the same callback
    // registered throughout.
    TEST_F (DeviceFacade, ModuleDeviceManagerFollowsTheSelectedDevice)
    {
        startWithOneDevice();
        juce::AudioDeviceManager juceManager;
        ModuleDeviceManager manager (std::make_unique<ModuleAudioIODeviceType> ("PluginHost2 Audio"), juceManager);
        ASSERT_TRUE (manager.initialise());

        Doubler doubler;
        // Registered with the JUCE manager and not with a device, so it carries over to whichever
        // device is opened next.
        juceManager.addAudioCallback (&doubler);

        ObsBlock before (2);
        manager.processObsAudio (before.audio.getArrayOfWritePointers(), 2, 480, 48000.0);
        // No device has been opened yet, so the block is silenced although a callback is waiting.
        EXPECT_EQ (before.audio.getMagnitude (0, 480), 0.0f);

        ASSERT_TRUE (manager.openObsDevice());
        ObsBlock block (2);
        manager.processObsAudio (block.audio.getArrayOfWritePointers(), 2, 480, 48000.0);
        // The inputs 0.1 and 0.2 are doubled to 0.2 and 0.4.
        EXPECT_TRUE (near (block.audio.getSample (0, 0), 0.2f));
        EXPECT_TRUE (near (block.audio.getSample (1, 479), 0.4f));
        EXPECT_EQ (doubler.calls.load(), 1);

        // A server device selected: OBS blocks are silent and the graph runs on
        // the hardware device's thread.
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        // Both names are set alike because the type reports no separate inputs and outputs.
        setup.outputDeviceName = setup.inputDeviceName = "Fake A (ALSA)";
        ASSERT_EQ (juceManager.setAudioDeviceSetup (setup, true), juce::String());
        // The count stands at 1 from the OBS block, so passing 5 takes at least five calls from
        // the hardware.
        ASSERT_TRUE (runMessagesUntil ([&] { return doubler.calls > 5; }, 3000));
        EXPECT_NE (doubler.thread.load(), juce::Thread::getCurrentThreadId());
        ObsBlock silenced (2);
        manager.processObsAudio (silenced.audio.getArrayOfWritePointers(), 2, 480, 48000.0);
        EXPECT_EQ (silenced.audio.getMagnitude (0, 480), 0.0f);

        ASSERT_TRUE (manager.openObsDevice());
        ASSERT_TRUE (runMessagesPostedSoFar (5000)); // the hardware device's close
        ObsBlock restored (2);
        manager.processObsAudio (restored.audio.getArrayOfWritePointers(), 2, 480, 48000.0);
        // 0.1 doubled again: OBS blocks reach the callback once more.
        EXPECT_TRUE (near (restored.audio.getSample (0, 0), 0.2f));

        // The callback is removed first because it is destroyed before the JUCE manager. The
        // module's manager is then shut down while the JUCE manager it refers to still exists.
        juceManager.removeAudioCallback (&doubler);
        manager.shutdown();
        juceManager.closeAudioDevice();
    }

    // A saved setup that names an unplugged device is kept until that device appears, and is then
    // opened without a further request.
    TEST_F (DeviceFacade, ParkedSetupWaitsUntilItsDeviceIsListed)
    {
        startWithOneDevice();
        juce::AudioDeviceManager juceManager;
        MidiClient external;
        // The MIDI client is passed by address and used in place, as the next check shows, so it
        // is declared first in order to outlive the manager.
        ModuleDeviceManager manager (std::make_unique<ModuleAudioIODeviceType> ("PluginHost2 Audio"), juceManager, &external);
        EXPECT_EQ (&manager.getMidiClient(), &external);
        ASSERT_TRUE (manager.initialise());
        ASSERT_TRUE (manager.openObsDevice());

        // Same element and attribute names that JUCE's AudioDeviceManager uses for its saved
        // state.
        juce::XmlElement saved ("DEVICESETUP");
        saved.setAttribute ("deviceType", "PluginHost2 Audio");
        saved.setAttribute ("audioOutputDeviceName", "Fake B (ALSA)");
        saved.setAttribute ("audioInputDeviceName", "");
        manager.parkDeviceSetup (saved);
        EXPECT_TRUE (manager.hasParkedSetup());
        // Parking also closes the OBS device opened above, so nothing plays in place of the
        // missing one.
        EXPECT_EQ (juceManager.getCurrentAudioDevice(), nullptr);

        // Plugged in before the change is announced, so that a scan set off by the announcement
        // already finds it.
        worlds["ALSA"]->setPlugged ("Fake B", true);
        fakeTypes["ALSA"]->announceChange();
        // The parked setup is taken up through the message loop, so the test has to run messages
        // instead of checking at once.
        ASSERT_TRUE (runMessagesUntil ([&] { return ! manager.hasParkedSetup(); }, 3000));
        ASSERT_NE (juceManager.getCurrentAudioDevice(), nullptr);
        EXPECT_EQ (juceManager.getCurrentAudioDevice()->getName(), juce::String ("Fake B (ALSA)"));

        manager.shutdown();
        juceManager.closeAudioDevice();
    }
} // namespace
} // namespace zel::test
