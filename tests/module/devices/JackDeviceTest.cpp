// The module's JACK device on a JACK server of the test's own (dummy
// backend): what it reports, and a server that goes away under an open device
// and comes back.

#include "AudioServerTestSupport.h"
#include "JackTestSupport.h"
#include "tests/support/JackDummyServer.h"

#include "module/devices/AudioClient.h"
#include "module/devices/AudioDeviceHandler.h"
#include "module/devices/JackAudioIODeviceType.h"
#include "module/devices/JackClientLink.h"
#include "module/devices/LibraryMessages.h"

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace zel::test
{
namespace
{

    // Counts what the device hands it and remembers the first input sample.
    struct CountingCallback : juce::AudioIODeviceCallback
    {
        void audioDeviceIOCallbackWithContext (const float* const*, int ins, float* const* outs, int numOuts, int n,
                                               const juce::AudioIODeviceCallbackContext&) override
        {
            inputs = ins;
            for (int ch = 0; ch < numOuts; ++ch)
                juce::FloatVectorOperations::fill (outs[ch], 0.5f, n);
            blocks.fetch_add (1);
        }
        void audioDeviceAboutToStart (juce::AudioIODevice*) override { ++starts; }
        void audioDeviceStopped() override { ++stops; }

        std::atomic<int> blocks { 0 }, inputs { -1 };
        int starts = 0, stops = 0;
    };

    class JackDevice : public ServerFixture
    {
    protected:
        void SetUp() override
        {
            jack = std::make_unique<JackDummyServer> (48000, jackPeriod);
            ASSERT_TRUE (jack->isReady()) << "jackd (dummy backend) did not come up";
        }

        void TearDown() override
        {
            ServerFixture::TearDown();
            jack.reset();
        }

        static juce::BigInteger firstChannel()
        {
            juce::BigInteger first;
            first.setBit (0);
            return first;
        }

        // The "system" device of a fresh scan, open on its first input and output.
        std::unique_ptr<juce::AudioIODevice> openSystemDevice (JackAudioIODeviceType& type)
        {
            type.scanForDevices();
            std::unique_ptr<juce::AudioIODevice> device (type.createDevice ("system", "system"));
            if (device != nullptr)
                EXPECT_EQ (device->open (firstChannel(), firstChannel(), 48000.0, jackPeriod), "");
            return device;
        }

        std::unique_ptr<JackDummyServer> jack;
    };

    TEST_F (JackDevice, ListsTheServersClientsAndTakesItsFormat)
    {
        JackAudioIODeviceType type;
        type.scanForDevices();
        EXPECT_EQ (type.getDeviceNames (true), juce::StringArray ("system"));
        EXPECT_EQ (type.getDeviceNames (false), juce::StringArray ("system"));
        EXPECT_EQ (type.getTypeName(), "JACK");

        std::unique_ptr<juce::AudioIODevice> device (type.createDevice ("system", "system"));
        ASSERT_NE (device, nullptr);
        EXPECT_EQ (device->getName(), "system");
        EXPECT_EQ (device->getTypeName(), "JACK");
        EXPECT_EQ (device->getInputChannelNames(), juce::StringArray ("capture_1", "capture_2"));
        EXPECT_EQ (device->getOutputChannelNames(), juce::StringArray ("playback_1", "playback_2"));
        EXPECT_EQ (device->getCurrentSampleRate(), 48000.0);
        EXPECT_EQ (device->getCurrentBufferSizeSamples(), jackPeriod);

        // The module's own client is no device of its own.
        type.scanForDevices();
        EXPECT_EQ (type.getDeviceNames (true), juce::StringArray ("system"));

        EXPECT_EQ (type.createDevice ("nobody", "nobody"), nullptr);
    }

    // A scan whose own client the server refuses while it runs (too busy to
    // take a client in time on a loaded machine).
    struct RefusedScanType : JackAudioIODeviceType
    {
        bool refuse = false;
        std::shared_ptr<JackClientLink> openScanClient() override
        {
            return refuse ? nullptr : JackAudioIODeviceType::openScanClient();
        }
    };

    TEST_F (JackDevice, AScanClientRefusedWhileTheOpenDeviceHearsItsServerKeepsTheDevicesListed)
    {
        RefusedScanType type;
        auto device = openSystemDevice (type);
        ASSERT_TRUE (device != nullptr && device->isOpen());

        type.refuse = true;
        type.scanForDevices();
        EXPECT_EQ (type.getDeviceNames (true), juce::StringArray ("system"));
        EXPECT_EQ (type.getDeviceNames (false), juce::StringArray ("system"));

        // Once the device heard its server go, a refused scan lists nothing.
        jack->stop();
        ASSERT_TRUE (runMessagesUntil ([&] { return ! device->isOpen(); }, 5000)) << "the device never saw its server go";
        type.scanForDevices();
        EXPECT_TRUE (type.getDeviceNames (true).isEmpty());
        EXPECT_TRUE (type.getDeviceNames (false).isEmpty());

        // With no device of ours on a server, nothing says it runs.
        device.reset();
        EXPECT_TRUE (runMessagesPostedSoFar (5000));
        ASSERT_TRUE (jack->start());
        type.refuse = false;
        type.scanForDevices();
        EXPECT_EQ (type.getDeviceNames (true), juce::StringArray ("system"));
        type.refuse = true;
        type.scanForDevices();
        EXPECT_TRUE (type.getDeviceNames (true).isEmpty());
    }

    // The device-list watch scans on its own thread while the catalog scans
    // on the message thread: every scan must reach the server (a failed one
    // lists no JACK device at all, which reads as the devices leaving and
    // coming back), and none may hang (libjack deadlocks when one of our
    // clients closes while it takes in another's open or close). Four threads
    // make overlapping scans common.
    TEST_F (JackDevice, ScansOnSeveralThreadsAtOnceEachListTheServer)
    {
        constexpr int threads = 4, scansPerThread = 40;
        std::atomic<int> empty { 0 };
        auto scan = [&]
        {
            for (int i = 0; i < scansPerThread; ++i)
            {
                JackAudioIODeviceType type;
                type.scanForDevices();
                if (type.getDeviceNames (false) != juce::StringArray ("system"))
                    empty.fetch_add (1);
            }
        };
        std::vector<std::thread> others;
        for (int t = 1; t < threads; ++t)
            others.emplace_back (scan);
        scan();
        for (auto& t : others)
            t.join();
        EXPECT_EQ (empty.load(), 0) << "of " << threads * scansPerThread << " scans";
    }

    // libjack frees every client it has, on any server, inside the next open
    // once one client has seen its server go: a client of a server that runs
    // on is freed too, before (or without) any notice of its own. Every link
    // then counts as gone, so the module never touches a freed client (the
    // device's close would call jack_deactivate on it).
    TEST_F (JackDevice, ClientsLibjackFreesWithADeadServersOnesCountAsGone)
    {
        LibraryMessages::route();
        JackDummyServer other (48000, jackPeriod);
        ASSERT_TRUE (other.isReady());

        ::setenv ("JACK_DEFAULT_SERVER", jack->getName().toRawUTF8(), 1);
        auto dying = JackClientLink::open ("StagelinkTestDying");
        ::setenv ("JACK_DEFAULT_SERVER", other.getName().toRawUTF8(), 1);
        auto living = JackClientLink::open ("StagelinkTestLiving");
        ASSERT_TRUE (dying != nullptr && living != nullptr);
        dying->listen();
        living->listen();

        jack->stop();
        ASSERT_TRUE (runMessagesUntil ([&] { return dying->serverGone(); }, 5000)) << "the dead server's client never heard";
        EXPECT_FALSE (living->serverGone());

        auto next = JackClientLink::open ("StagelinkTestNext");
        ASSERT_NE (next, nullptr) << "the living server took no new client";
        EXPECT_TRUE (living->serverGone()) << "libjack freed the living server's client, and its link does not know";
        EXPECT_FALSE (next->serverGone());

        JackClientLink::release (std::move (dying));
        JackClientLink::release (std::move (living));
        JackClientLink::release (std::move (next));
        EXPECT_TRUE (runMessagesPostedSoFar (5000));
        LibraryMessages::stopRouting();
    }

    TEST_F (JackDevice, AServerGoingAwayStopsAndClosesTheOpenDeviceWhichStaysSafeUnderTheNextServer)
    {
        JackAudioIODeviceType type;
        auto device = openSystemDevice (type);
        ASSERT_TRUE (device != nullptr && device->isOpen());
        const auto first = firstChannel();
        EXPECT_EQ (device->getActiveInputChannels(), first);
        CountingCallback callback;
        device->start (&callback);
        ASSERT_TRUE (runMessagesUntil ([&] { return callback.blocks.load() > 10; }, 5000));
        EXPECT_EQ (callback.inputs.load(), 1);
        EXPECT_EQ (callback.starts, 1);

        jack->stop();
        ASSERT_TRUE (runMessagesUntil ([&] { return ! device->isOpen(); }, 5000)) << "the device never saw its server go";
        EXPECT_FALSE (device->isPlaying());
        EXPECT_EQ (callback.stops, 1);
        EXPECT_NE (device->open (first, first, 48000.0, jackPeriod), "");

        // A new server, and a client opened on it (libjack frees the dead
        // server's clients then): the device kept from before is still safe
        // to ask, close and free.
        ASSERT_TRUE (jack->start()) << "jackd did not come back";
        type.scanForDevices();
        EXPECT_EQ (type.getDeviceNames (false), juce::StringArray ("system"));
        EXPECT_TRUE (runMessagesPostedSoFar (5000)); // what the server's loss and return queued
        EXPECT_NE (device->open (first, first, 48000.0, jackPeriod), "");
        EXPECT_EQ (device->getOutputLatencyInSamples(), 0);
        device->close();
        device.reset();
        EXPECT_TRUE (runMessagesPostedSoFar (5000));

        // A device of the new server plays.
        device.reset (type.createDevice ("system", "system"));
        ASSERT_NE (device, nullptr);
        ASSERT_EQ (device->open (first, first, 48000.0, jackPeriod), "");
        CountingCallback again;
        device->start (&again);
        EXPECT_TRUE (runMessagesUntil ([&] { return again.blocks.load() > 10; }, 5000));
        device.reset();
        EXPECT_EQ (again.stops, 1);
    }

    TEST_F (JackDevice, TheServersRecoveryReopensItOnANewServerAndAudioFlowsAgain)
    {
        std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
        types.emplace_back (std::make_unique<JackAudioIODeviceType>());
        // As the module's own server does: its watch notices the new server.
        startServer (std::move (types), { { "JACK", [] { return new JackAudioIODeviceType(); } } });

        AudioClient sender, listener;
        sender.setSubscriptions (stateFrom ("IN:0;OUT:1;JACK|system:0:out"));
        listener.setSubscriptions (stateFrom ("IN:1;JACK|system:0:in;OUT:0"));
        ASSERT_TRUE (runMessagesUntil ([&] { return sender.getNumOutputSubscriptions() == 1
                                                     && listener.getNumInputSubscriptions() == 1; }, 5000));

        std::atomic<float> heard { -1.0f };
        juce::AudioBuffer<float> out (1, 1024), in (1, 1024);
        juce::FloatVectorOperations::fill (out.getWritePointer (0), 0.25f, 1024);
        PacedAudioThread obs (1024, 48000.0, [&] (int n, double rate) {
            sender.pushOutputs (out, n, rate);
            listener.pullInputs (in, n, rate);
            heard = in.getSample (0, n - 1);
        });
        auto hearsTheSender = [&] {
            return runMessagesUntil ([&] { return std::abs (heard.load() - 0.25f) < 1.0e-3f; }, 10000);
        };

        auto* handler = server->getDeviceHandler (jackKey);
        ASSERT_NE (handler, nullptr);
        ASSERT_TRUE (runMessagesUntil ([&] { return handler->isOpen(); }, 5000));
        ASSERT_TRUE (jack->connect ("JUCEJack:out_1", "JUCEJack:in_1"));
        ASSERT_TRUE (hearsTheSender()) << "heard " << heard.load();

        for (int restart = 1; restart <= 2; ++restart)
        {
            SCOPED_TRACE ("restart " + std::to_string (restart));
            jack->stop();
            ASSERT_TRUE (runMessagesUntil ([&] { return ! handler->isOpen(); }, 8000)) << "the server's loss went unseen";
            runMessagesFor (500); // a while without a server: the handler's retries find none

            ASSERT_TRUE (jack->start()) << "jackd did not come back";
            ASSERT_TRUE (runMessagesUntil ([&] { return handler->isOpen() && handler->isRunning(); }, 15000))
                << "the device was not reopened on the new server";
            EXPECT_EQ (server->getCurrentBufferSize (jackKey), jackPeriod);
            heard = -1.0f;
            ASSERT_TRUE (jack->connect ("JUCEJack:out_1", "JUCEJack:in_1"));
            EXPECT_TRUE (hearsTheSender()) << "heard " << heard.load();
        }
    }
} // namespace
} // namespace zel::test
