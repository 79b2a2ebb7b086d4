// The audio server against devices of our own: binding, unplug and replug,
// failing opens, browsing, idle release, crafted channels and direct callbacks.

#include "tests/support/FakeAudioDevices.h"
#include "AudioServerTestSupport.h"

#include "module/devices/AudioClient.h"
#include "module/devices/AudioDeviceHandler.h"

#include <cmath>

namespace zel::test
{
namespace
{
    constexpr int obsBlock = 1024;
    constexpr const char* fakeKey = "ALSA|Fake A";

    // Plays one client on a paced thread: pulls its inputs and pushes a constant.
    class ClientPlayer
    {
    public:
        ClientPlayer (AudioClient& c, int numInputChannels, float outputValue)
            : client (c), inputs (numInputChannels, obsBlock), outputs (1, obsBlock)
        {
            outputs.clear();
            juce::FloatVectorOperations::fill (outputs.getWritePointer (0), outputValue, obsBlock);
            thread = std::make_unique<PacedAudioThread> (obsBlock, 48000.0, [this] (int n, double rate) {
                client.pullInputs (inputs, n, rate);
                for (int ch = 0; ch < inputs.getNumChannels() && ch < 4; ++ch)
                    last[ch] = inputs.getSample (ch, n - 1);
                client.pushOutputs (outputs, n, rate);
            });
        }

        ~ClientPlayer() { thread.reset(); }

        float lastInput (int ch) const { return last[ch].load(); }

    private:
        AudioClient& client;
        juce::AudioBuffer<float> inputs, outputs;
        std::atomic<float> last[4] {};
        std::unique_ptr<PacedAudioThread> thread;
    };

    bool near (float value, float wanted) { return std::abs (value - wanted) < 1.0e-3f; }

    AudioClientState stateFrom (const char* text)
    {
        AudioClientState state;
        state.deserialize (text);
        return state;
    }

    class AudioServerDeviceLife : public ServerFixture
    {
    protected:
        void SetUp() override
        {
            world->add ("Fake A", {});
            FakeDeviceSpec broken;
            broken.failOpen = true;
            world->add ("Broken", broken);
            auto type = std::make_unique<FakeDeviceType> ("ALSA", world);
            fakeType = type.get();
            std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
            types.push_back (std::move (type));
            // The watch polls fresh objects of the same backend, as it does ALSA's.
            startServer (std::move (types), { { "ALSA", [w = world] { return new FakeDeviceType ("ALSA", w); } } });
        }

        AudioDeviceHandler* handler (const char* key) { return server->getDeviceHandler (key); }

        LogCapture log;
        std::shared_ptr<FakeWorld> world = std::make_shared<FakeWorld>();
        FakeDeviceType* fakeType = nullptr;
    };

    TEST_F (AudioServerDeviceLife, SubscribedChannelsCarryAudioBothWays)
    {
        AudioClient client;
        EXPECT_EQ (log.count ("skipped (state unchanged)"), 1);
        EXPECT_EQ (client.getNumInputSubscriptions(), 0);

        client.setSubscriptions (stateFrom ("IN:1;ALSA|Fake A:1:in;OUT:1;ALSA|Fake A:1:out"));
        ClientPlayer player (client, 1, 0.5f);

        // The device opens on the next tick, which rebinds the client.
        ASSERT_TRUE (runMessagesUntil ([&] { return client.getNumInputSubscriptions() == 1; }, 3000));
        EXPECT_GE (log.count ("forcing reapply (state unchanged but runtime buffers missing)"), 1);
        EXPECT_EQ (client.getNumOutputSubscriptions(), 1);
        EXPECT_EQ (client.getSubscriptions(), stateFrom ("IN:1;ALSA|Fake A:1:in;OUT:1;ALSA|Fake A:1:out"));

        auto* device = fakeType->lastCreatedDevice();
        ASSERT_NE (device, nullptr);
        ASSERT_TRUE (runMessagesUntil ([&] { return near (player.lastInput (0), 0.2f) && near (device->lastOut1, 0.5f); }, 5000));
        EXPECT_EQ (device->lastOut0.load(), 0.0f);

        // Applying the same state again with the device open changes nothing.
        const int skippedBefore = log.count ("skipped (state unchanged)");
        client.setSubscriptions (client.getSubscriptions());
        EXPECT_EQ (log.count ("skipped (state unchanged)"), skippedBefore + 1);
    }

    TEST_F (AudioServerDeviceLife, ChannelsTheDeviceLacksAreDroppedWhenBound)
    {
        AudioClient client;
        // Saved state naming channels far beyond the two the device has.
        client.setSubscriptions (stateFrom ("IN:3;ALSA|Fake A:-1:in;ALSA|Fake A:2147483647:in;ALSA|Fake A:1:in;"
                                            "OUT:2;ALSA|Fake A:99999999:out;ALSA|Fake A:-5:out"));
        ClientPlayer player (client, 3, 0.5f);

        ASSERT_TRUE (runMessagesUntil ([&] { return client.getNumInputSubscriptions() == 1; }, 3000));
        EXPECT_EQ (client.getNumOutputSubscriptions(), 0);

        auto snapshot = handler (fakeKey)->getDeviceSnapshot();
        ASSERT_NE (snapshot, nullptr);
        ASSERT_EQ (snapshot->clients.size(), 1u);
        EXPECT_EQ (snapshot->clients[0].inputChannels, 2);
        EXPECT_EQ (snapshot->clients[0].entry.outputBuffer, nullptr);

        // The valid subscription keeps its place: client channel 2.
        ASSERT_TRUE (runMessagesUntil ([&] { return near (player.lastInput (2), 0.2f); }, 5000));
        EXPECT_EQ (player.lastInput (0), 0.0f);
        EXPECT_EQ (player.lastInput (1), 0.0f);
    }

    TEST_F (AudioServerDeviceLife, GrowingAClientWhileItRunsLeavesItsAudioAlone)
    {
        FakeDeviceSpec wide;
        wide.numInputs = wide.numOutputs = 16;
        world->add ("Wide", wide);
        fakeType->announceChange();
        ASSERT_TRUE (runMessagesUntil ([&] { return server->getInputDevices()["ALSA"].contains ("Wide"); }, 3000));

        AudioClient client;
        client.setSubscriptions (stateFrom ("IN:1;ALSA|Fake A:0:in;OUT:0"));
        ClientPlayer player (client, 2, 0.0f);
        ASSERT_TRUE (runMessagesUntil ([&] { return near (player.lastInput (0), 0.1f); }, 5000));

        // A sixteen-channel device joins while the client's audio thread runs:
        // its scratch grows in the new plan, never under the running one.
        client.setSubscriptions (stateFrom ("IN:2;ALSA|Fake A:0:in;ALSA|Wide:15:in;OUT:0"));
        ASSERT_TRUE (runMessagesUntil ([&] { return near (player.lastInput (1), 1.6f); }, 5000));
        // Read over a bounded wait, not at one instant: on a loaded machine one
        // late block of the paced thread can land on the sampled moment.
        EXPECT_TRUE (runMessagesUntil ([&] { return near (player.lastInput (0), 0.1f); }, 2000))
            << "first channel reads " << player.lastInput (0);
    }

    TEST_F (AudioServerDeviceLife, UnplugAndReplugRecoverTheSubscriptions)
    {
        AudioClient client;
        client.setSubscriptions (stateFrom ("IN:1;ALSA|Fake A:0:in;OUT:0"));
        ClientPlayer player (client, 1, 0.0f);
        ASSERT_TRUE (runMessagesUntil ([&] { return near (player.lastInput (0), 0.1f); }, 5000));

        world->setPlugged ("Fake A", false);
        fakeType->announceChange();

        // Typed subscriptions stay bound and read silence while the device is gone.
        ASSERT_TRUE (runMessagesUntil ([&] { return player.lastInput (0) == 0.0f && ! handler (fakeKey)->isOpen(); }, 5000));
        EXPECT_EQ (client.getNumInputSubscriptions(), 1);
        EXPECT_TRUE (server->getChannelNames (fakeKey, true).isEmpty());
        EXPECT_TRUE (runMessagesUntil ([&] { return log.count ("failed to create device \"Fake A\"") >= 1; }, 5000));

        const int recoveredBefore = log.count ("recovered device \"Fake A\"");
        world->setPlugged ("Fake A", true);
        fakeType->announceChange();
        ASSERT_TRUE (runMessagesUntil ([&] { return near (player.lastInput (0), 0.1f); }, 5000));
        EXPECT_EQ (log.count ("recovered device \"Fake A\""), recoveredBefore + 1);
        EXPECT_EQ (client.getNumInputSubscriptions(), 1);
    }

    TEST_F (AudioServerDeviceLife, FailingOpenIsRetriedOncePerSecondWhileWanted)
    {
        AudioClient client;
        client.setSubscriptions (stateFrom ("IN:1;ALSA|Broken:0:in;OUT:0"));

        ASSERT_TRUE (runMessagesUntil ([&] { return world->openAttempts ("Broken").size() >= 3; }, 6000));
        const auto attempts = world->openAttempts ("Broken");
        for (size_t i = 1; i < attempts.size(); ++i)
            EXPECT_GE (attempts[i] - attempts[i - 1], 999.0) << "attempt " << i;
        EXPECT_GE (log.count ("attempting recovery for \"Broken\" reason=message_thread"), 3);
        EXPECT_GE (log.count ("failed to open device \"Broken\": device refused"), 3);
        EXPECT_EQ (client.getNumInputSubscriptions(), 0);

        // Once nothing wants it, it is left alone.
        client.setSubscriptions ({});
        const auto settled = world->openAttempts ("Broken").size();
        runMessagesFor (1300); // longer than the attempts' second: none may follow
        EXPECT_EQ (world->openAttempts ("Broken").size(), settled);
    }

    TEST_F (AudioServerDeviceLife, ABrowsedDeviceIsOpenedOnceThenReleased)
    {
        server->prepareDevice (fakeKey);
        ASSERT_TRUE (runMessagesUntil ([&] { return server->getChannelNames (fakeKey, true).size() == 2; }, 3000));
        ASSERT_TRUE (runMessagesUntil ([&] { return world->openDevices == 0 && ! handler (fakeKey)->isOpen(); }, 3000));
        // What it offers stays known while it is closed, for the settings tree.
        EXPECT_EQ (server->getChannelNames (fakeKey, false).size(), 2);
        EXPECT_EQ (world->openAttempts ("Fake A").size(), 1u);

        server->prepareDevice ("ALSA|Broken");
        ASSERT_TRUE (runMessagesUntil ([&] { return world->openAttempts ("Broken").size() >= 1; }, 5000));
        runMessagesFor (2300); // two retry intervals: no retry may follow for a device only browsed
        EXPECT_EQ (world->openAttempts ("Broken").size(), 1u);
    }

    TEST_F (AudioServerDeviceLife, UnsubscribingTheLastChannelClosesTheDevice)
    {
        AudioClient first, second;
        first.setSubscriptions (stateFrom ("IN:1;ALSA|Fake A:0:in;OUT:0"));
        second.setSubscriptions (stateFrom ("IN:0;OUT:1;ALSA|Fake A:1:out"));
        ASSERT_TRUE (runMessagesUntil ([&] { return first.getNumInputSubscriptions() == 1 && second.getNumOutputSubscriptions() == 1; }, 3000));

        first.setSubscriptions ({});
        ASSERT_TRUE (runMessagesUntil ([&] { return first.getNumInputSubscriptions() == 0; }, 5000));
        runMessagesFor (300); // the device may not close while the second client wants it
        EXPECT_TRUE (handler (fakeKey)->isOpen());
        EXPECT_EQ (first.getNumInputSubscriptions(), 0);

        second.setSubscriptions ({});
        ASSERT_TRUE (runMessagesUntil ([&] { return ! handler (fakeKey)->isOpen() && world->openDevices == 0; }, 3000));
    }

    // Writes a constant to output 0 and lingers a little inside each call, so
    // that unregistration often meets a call in flight.
    struct LingeringCallback : juce::AudioIODeviceCallback
    {
        void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                               int numSamples, const juce::AudioIODeviceCallbackContext&) override
        {
            inside = true;
            if (numOutputs > 0)
                juce::FloatVectorOperations::fill (outputs[0], 0.25f, numSamples);
            const auto until = juce::Time::getMillisecondCounterHiRes() + 1.0;
            while (juce::Time::getMillisecondCounterHiRes() < until) {}
            ++calls;
            inside = false;
        }
        void audioDeviceAboutToStart (juce::AudioIODevice*) override { ++starts; }
        void audioDeviceStopped() override {}

        std::atomic<bool> inside { false };
        std::atomic<int> calls { 0 }, starts { 0 };
    };

    TEST_F (AudioServerDeviceLife, DirectCallbacksUnregisterSafelyWhileRunning)
    {
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        LingeringCallback keeper; // keeps the device running between the rounds
        ASSERT_TRUE (server->registerDirectCallback (fakeKey, &keeper, setup));
        EXPECT_FALSE (server->registerDirectCallback (fakeKey, &keeper, setup));
        EXPECT_EQ (log.count ("duplicate direct callback for device \"Fake A\""), 1);
        ASSERT_TRUE (runMessagesUntil ([&] { return keeper.calls > 2; }, 3000));
        EXPECT_EQ (keeper.starts.load(), 1);

        for (int round = 0; round < 5; ++round)
        {
            auto callback = std::make_unique<LingeringCallback>();
            ASSERT_TRUE (server->registerDirectCallback (fakeKey, callback.get(), setup));
            ASSERT_TRUE (runMessagesUntil ([&] { return callback->calls > 3; }, 3000));
            EXPECT_EQ (callback->starts.load(), 1);

            server->unregisterDirectCallback (fakeKey, callback.get());
            EXPECT_FALSE (callback->inside.load());
            const int calls = callback->calls;
            juce::Thread::sleep (20);
            EXPECT_EQ (callback->calls.load(), calls);
        }

        // Direct-callback outputs are mixed into the device's outputs.
        auto* device = fakeType->lastCreatedDevice();
        ASSERT_NE (device, nullptr);
        EXPECT_TRUE (runMessagesUntil ([&] { return near (device->lastOut0, 0.25f); }, 2000));

        server->unregisterDirectCallback (fakeKey, &keeper);
        server->unregisterDirectCallback (fakeKey, &keeper); // not registered any more: ignored
        ASSERT_TRUE (runMessagesUntil ([&] { return ! handler (fakeKey)->isOpen(); }, 3000));
    }

    struct ListChangeCounter : AudioServer::Listener
    {
        void audioServerDeviceListChanged() override { ++count; }
        int count = 0;
    };

    // The backends send no hot-plug message: the watch notices the arrival
    // and the departure off the message thread, and each is one scan there.
    TEST_F (AudioServerDeviceLife, ArrivalsAndDeparturesWithoutHotPlugMessagesAreFoundByTheWatch)
    {
        ListChangeCounter counter;
        server->addListener (&counter);
        const auto scansBefore = log.count ("native scan begin");
        constexpr int bound = DeviceListWatch::defaultIntervalMs * 3;

        world->add ("Late", {});
        ASSERT_TRUE (runMessagesUntil ([&] { return server->getInputDevices()["ALSA"].contains ("Late"); }, bound));
        EXPECT_EQ (counter.count, 1);
        EXPECT_EQ (server->resolveDeviceKey ("Late"), juce::String ("ALSA|Late"));

        world->setPlugged ("Late", false);
        ASSERT_TRUE (runMessagesUntil ([&] { return ! server->getInputDevices()["ALSA"].contains ("Late"); }, bound));
        EXPECT_EQ (counter.count, 2);
        EXPECT_EQ (log.count ("native scan begin") - scansBefore, 2) << "one scan per change";
        server->removeListener (&counter);
    }

    // Nothing comes or goes: the message thread scans nothing, however long
    // OBS sits idle (it used to rescan every three seconds).
    TEST_F (AudioServerDeviceLife, AnIdleServerScansOnlyWhenTheDevicesChange)
    {
        ListChangeCounter counter;
        server->addListener (&counter);
        const auto scansBefore = log.count ("native scan begin");
        const auto totalsBefore = AudioServer::getScanTotals();

        runMessagesUntil ([] { return false; }, DeviceListWatch::defaultIntervalMs * 2 + 1500);
        EXPECT_EQ (log.count ("native scan begin") - scansBefore, 0);
        EXPECT_EQ (AudioServer::getScanTotals().scans - totalsBefore.scans, 0);
        EXPECT_EQ (counter.count, 0);

        // A backend's own message still starts a scan at once; one that
        // finds the same lists tells no listener.
        fakeType->announceChange();
        ASSERT_TRUE (runMessagesUntil ([&] { return log.count ("native scan begin") - scansBefore == 1; }, 2000));
        runMessagesFor (300); // no listener may be told
        EXPECT_EQ (counter.count, 0);
        server->removeListener (&counter);
    }

    TEST_F (AudioServerDeviceLife, ClientsOfAServerThatWasShutDownReadSilence)
    {
        AudioClient client;
        client.setSubscriptions (stateFrom ("IN:1;ALSA|Fake A:0:in;OUT:0"));
        ClientPlayer player (client, 1, 0.0f);
        ASSERT_TRUE (runMessagesUntil ([&] { return near (player.lastInput (0), 0.1f); }, 5000));

        server->shutdown();
        EXPECT_EQ (world->openDevices.load(), 0);
        ASSERT_TRUE (runMessagesUntil ([&] { return player.lastInput (0) == 0.0f; }, 2000));
        EXPECT_TRUE (server->getInputDevices().empty());
    }
    // The module's own start-up: no manager given, so the server makes one with
    // the platform's backends; a second start and a second stop do nothing.
    TEST (AudioServerLifecycle, StartsWithItsOwnManagerAndStopsOnce)
    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        LogCapture log;
        auto* server = AudioServer::getInstance();
        ASSERT_NE (server, nullptr);
        EXPECT_EQ (AudioServer::getInstance(), server);

        server->initialize (nullptr);
        ASSERT_TRUE (server->isInitialized());
        ASSERT_NE (server->getAudioDeviceManager(), nullptr);
        server->initialize (std::make_unique<juce::AudioDeviceManager>());
        EXPECT_EQ (log.count ("[AudioServer::initialize] begin"), 1);

        server->shutdown();
        server->shutdown();
        EXPECT_EQ (log.count ("[AudioServer::shutdown] begin"), 1);
        EXPECT_EQ (server->getAudioDeviceManager(), nullptr);

        // Clients made while no server runs are never registered and stay silent.
        AudioClient client;
        AudioClientState state;
        state.deserialize ("IN:1;ALSA|Fake A:0:in;OUT:0");
        client.setSubscriptions (state);
        EXPECT_EQ (server->getClientState (&client), AudioClientState {});

        AudioServer::deleteInstance();
        EXPECT_EQ (AudioServer::getInstanceWithoutCreating(), nullptr);
        EXPECT_EQ (log.count ("[AudioServer::dtor] completed"), 1);
    }
} // namespace
} // namespace zel::test
