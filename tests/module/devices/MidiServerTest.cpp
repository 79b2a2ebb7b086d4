/*
 * Runs MidiServer and MidiClient against virtual devices that can be plugged, unplugged and
 * inspected, and once against the system's own. Input flows from a device through the server into
 * the queue of each subscribed client, which the client drains; output flows from a client's queue
 * to a sender thread and on to the device. Client subscriptions decide which devices are open, and
 * a periodic sync on the message loop follows devices that come and go. The server must be
 * initialized before a client is made, or that client stays unregistered.
 */
#include "module/devices/MidiClient.h"
#include "module/devices/MidiServer.h"

#include "tests/support/VirtualMidiDevices.h"
#include "tests/support/JuceMessageLoop.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zel
{
namespace
{
using test::VirtualMidiRig;

// An empty identifier stands for a device known by name only.
struct Device
{
    juce::String name, identifier;
};

// Adds an identifier slot for every device, even an empty one, so the name and identifier lists
// keep equal lengths and pair up by index.
MidiClientState subscription (std::initializer_list<Device> ins, std::initializer_list<Device> outs = {})
{
    MidiClientState state;
    for (const auto& d : ins)
    {
        state.inputDeviceNames.add (d.name);
        state.inputDeviceIdentifiers.add (d.identifier);
    }
    for (const auto& d : outs)
    {
        state.outputDeviceNames.add (d.name);
        state.outputDeviceIdentifiers.add (d.identifier);
    }
    return state;
}

juce::MidiMessage note (int number) { return juce::MidiMessage::noteOn (1, number, (juce::uint8) 90); }

juce::MidiMessage sysex (int length)
{
    // Bytes step by 7 modulo 128, which keeps them valid as SysEx data and makes a shifted or cut
    // body fail the comparison.
    std::vector<juce::uint8> body ((size_t) length);
    for (int i = 0; i < length; ++i)
        body[(size_t) i] = (juce::uint8) ((i * 7) % 128);
    return juce::MidiMessage::createSysExMessage (body.data(), length);
}

// Sizes are compared first, so memcmp never reads past the end of the shorter message.
bool sameBytes (const juce::MidiMessage& a, const juce::MidiMessage& b)
{
    return a.getRawDataSize() == b.getRawDataSize()
        && std::memcmp (a.getRawData(), b.getRawData(), (size_t) a.getRawDataSize()) == 0;
}

std::vector<MidiMessageQueue::Entry> drain (MidiClient& client)
{
    std::vector<MidiMessageQueue::Entry> out;
    client.receiveMessages (out, 4096, 48000.0);
    return out;
}

// Sends from an input on a thread of its own, as a device's input thread would.
void sendFromInputThread (VirtualMidiRig& rig, const juce::String& identifier, std::vector<juce::MidiMessage> messages)
{
    // The lambda uses the parameters by reference, which holds because join runs before the
    // function returns. By then every message has been handed over, so a test can drain straight
    // after the call.
    std::thread input ([&]
    {
        for (const auto& m : messages)
            EXPECT_TRUE (rig.sendFromInput (identifier, m)) << identifier;
    });
    input.join();
}

juce::MidiBuffer bufferOf (std::initializer_list<juce::MidiMessage> messages)
{
    juce::MidiBuffer buffer;
    // Ascending positions keep the events in the order given.
    int position = 0;
    for (const auto& m : messages)
        buffer.addEvent (m, position++);
    return buffer;
}

class MidiServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = MidiServer::getInstance();
        ASSERT_NE (server, nullptr);
        // Set before initialize, so that the server starts on the virtual devices and not on the
        // system's.
        ASSERT_TRUE (server->setDeviceIo (rig->createDeviceIo()));
        server->initialize();
        ASSERT_TRUE (server->isInitialized());
    }

    void TearDown() override
    {
        // The test's local clients are gone by now. A test may have deleted the server already,
        // which makes this a repeated call. Once the server is gone, no device may remain open.
        MidiServer::deleteInstance();
        EXPECT_EQ (rig->numOpenDevices(), 0);
    }

    // Declared first, so it is constructed before the other members and destroyed after them,
    // which keeps JUCE initialized for as long as they exist.
    juce::ScopedJuceInitialiser_GUI juce;
    std::shared_ptr<VirtualMidiRig> rig = std::make_shared<VirtualMidiRig>();
    // Not owned: the singleton is released through deleteInstance, and this pointer must not be
    // used after that.
    MidiServer* server = nullptr;
};

TEST_F (MidiServerTest, DeviceOpensWithTheFirstSubscriberAndClosesWithTheLast)
{
    rig->plugInput ("Keys", "20:0");
    rig->plugOutput ("Synth", "30:0");

    // Held by pointer so that the test can destroy it halfway: destroying a client must release
    // its subscriptions just as setting an empty state does.
    auto a = std::make_unique<MidiClient>();
    MidiClient b;
    EXPECT_EQ (rig->numOpenDevices(), 0);

    a->setState (subscription ({ { "Keys", "20:0" } }, { { "Synth", "30:0" } }));
    EXPECT_TRUE (rig->isInputOpen ("20:0"));
    EXPECT_TRUE (rig->isOutputOpen ("30:0"));

    // Named without identifiers, yet resolved to the same two devices, so the count stays at 2.
    b.setState (subscription ({ { "Keys", {} } }, { { "Synth", {} } }));
    EXPECT_EQ (rig->numOpenDevices(), 2) << "a second subscriber shares the open devices";

    a.reset();
    EXPECT_EQ (rig->numOpenDevices(), 2) << "one subscriber is left";

    b.setState ({});
    EXPECT_EQ (rig->numOpenDevices(), 0);
}

TEST_F (MidiServerTest, IncomingMessageReachesEverySubscriberOnceAndNoOther)
{
    rig->plugInput ("Keys", "20:0");
    rig->plugInput ("Pads", "21:0");

    MidiClient keysOnly, both, padsOnly, nothing;
    keysOnly.setState (subscription ({ { "Keys", "20:0" } }));
    // Subscribed as Pads, then Keys, but messages come out in order of arrival: 60, then 61.
    both.setState (subscription ({ { "Pads", {} }, { "Keys", {} } }));
    padsOnly.setState (subscription ({ { "Pads", "21:0" } }));

    sendFromInputThread (*rig, "20:0", { note (60) });
    sendFromInputThread (*rig, "21:0", { note (61) });

    const auto k = drain (keysOnly), b = drain (both), p = drain (padsOnly), n = drain (nothing);
    ASSERT_EQ (k.size(), 1u);
    EXPECT_EQ (k[0].message.getNoteNumber(), 60);
    EXPECT_EQ (k[0].deviceName, "Keys");
    ASSERT_EQ (b.size(), 2u);
    EXPECT_EQ (b[0].message.getNoteNumber(), 60);
    EXPECT_EQ (b[1].message.getNoteNumber(), 61);
    EXPECT_EQ (b[1].samplePosition, 1) << "arrivals take increasing positions";
    ASSERT_EQ (p.size(), 1u);
    EXPECT_EQ (p[0].deviceName, "Pads");
    EXPECT_TRUE (n.empty());

    // The monitor holds an incoming message once, however many clients get it: notes 60 and 61
    // went to two clients each, yet 2 entries come out and not 4.
    std::vector<MidiMessageQueue::Entry> monitor;
    server->drainMonitor (monitor, 64);
    EXPECT_EQ (monitor.size(), 2u);
}

// One client routes the device under its identifier; another subscribed while
// the device was absent and routes it by name only. Both are subscribers.
TEST_F (MidiServerTest, NameOnlySubscriberIsServedBesideAnIdentifierRoute)
{
    MidiClient byName;
    byName.setState (subscription ({ { "Keys", {} } }));
    EXPECT_TRUE (byName.getState().inputDeviceIdentifiers[0].isEmpty()) << "absent: nothing to resolve";

    rig->plugInput ("Keys", "20:0");
    // The state of byName is not applied again after the device appears, so it keeps an empty
    // identifier while this client has 20:0. Serving both takes a match by name as well as by
    // identifier.
    MidiClient byIdentifier;
    byIdentifier.setState (subscription ({ { "Keys", "20:0" } }));
    ASSERT_TRUE (rig->isInputOpen ("20:0"));

    sendFromInputThread (*rig, "20:0", { note (60), note (62) });
    EXPECT_EQ (drain (byIdentifier).size(), 2u);
    EXPECT_EQ (drain (byName).size(), 2u);
}

TEST_F (MidiServerTest, DeviceRoutedByIdentifierIsFoundByNameAfterItsIdentifierChanges)
{
    rig->plugInput ("Keys", "20:0");
    MidiClient client;
    client.setState (subscription ({ { "Keys", "20:0" } }));
    ASSERT_EQ (client.getState().inputDeviceIdentifiers, juce::StringArray ("20:0"));
    ASSERT_TRUE (rig->isInputOpen ("20:0"));

    rig->unplugInput ("20:0");
    // The sync needs the message loop to run, so the wait pumps it, for 3000 ms at most; merely
    // sleeping here would let nothing happen.
    ASSERT_TRUE (test::runMessagesUntil ([&] { return ! rig->isInputOpen ("20:0"); }, 3000))
        << "the periodic sync closes a device that left";

    // Same name, new identifier: 20:0 no longer leads anywhere, and only the name still finds the
    // device.
    rig->plugInput ("Keys", "24:0");
    ASSERT_TRUE (test::runMessagesUntil ([&] { return rig->isInputOpen ("24:0"); }, 3000))
        << "the periodic sync reopens it under its new identifier";

    sendFromInputThread (*rig, "24:0", { note (64) });
    const auto received = drain (client);
    ASSERT_EQ (received.size(), 1u);
    EXPECT_EQ (received[0].message.getNoteNumber(), 64);
    EXPECT_EQ (client.getState().inputDeviceIdentifiers, juce::StringArray ("20:0"))
        << "the stored identifier stays until the state is applied again";
}

TEST_F (MidiServerTest, OutputOfTwoClientsLeavesInOrderOnTheSenderThread)
{
    rig->plugOutput ("Synth", "30:0");
    MidiClient first, second;
    first.setState (subscription ({}, { { "Synth", "30:0" } }));
    second.setState (subscription ({}, { { "Synth", {} } }));

    constexpr int perClient = 40;
    // Note numbers tell the clients apart: the first sends 0 to 39, the second 64 to 103. Order is
    // checked within each client only, since how the two interleave is not fixed.
    for (int i = 0; i < perClient; ++i)
    {
        first.sendMidi (bufferOf ({ note (i) }));
        second.sendMidi (bufferOf ({ note (64 + i) }));
    }
    // Sending is asynchronous, so the list is read only after all 80 messages have gone out.
    ASSERT_TRUE (rig->waitForSent ("30:0", 2 * perClient, 3000));

    int nextFirst = 0, nextSecond = 64;
    for (const auto& s : rig->sentTo ("30:0"))
    {
        EXPECT_EQ (s.threadName, "MidiOutboundSender");
        const int n = s.message.getNoteNumber();
        if (n < 64)
            EXPECT_EQ (n, nextFirst++);
        else
            EXPECT_EQ (n, nextSecond++);
    }
    EXPECT_EQ (nextFirst, perClient);
    EXPECT_EQ (nextSecond, 64 + perClient);
}

TEST_F (MidiServerTest, OutputAddressedByNameOpensOnDemandAndIsClosedAsStale)
{
    rig->plugOutput ("Lights", "31:0");
    // No setState here: the client subscribes to nothing and sends by name alone.
    MidiClient client;
    client.sendMidiTo (bufferOf ({ note (10) }), "Lights");
    ASSERT_TRUE (rig->waitForSent ("31:0", 1, 3000));
    EXPECT_EQ (rig->sentTo ("31:0")[0].message.getNoteNumber(), 10);

    ASSERT_TRUE (test::runMessagesUntil ([&] { return ! rig->isOutputOpen ("31:0"); }, 3000))
        << "no client subscribes it, so the next sync closes it";

    client.sendMidiTo (bufferOf ({ note (11) }), "Absent");   // neither open nor present: dropped
    client.sendMidiTo (bufferOf ({ note (12) }), "Lights");
    // The 2 counts from the start of the test: note 10, then note 12. Had note 11 reached this
    // device, it would sit at index 1.
    ASSERT_TRUE (rig->waitForSent ("31:0", 2, 3000));
    EXPECT_EQ (rig->sentTo ("31:0")[1].message.getNoteNumber(), 12);
}

TEST_F (MidiServerTest, FullIncomingQueueDropsAndCountsForThatClientOnly)
{
    rig->plugInput ("Keys", "20:0");
    // A capacity of 8 holds 7 messages, so out of 20 the small client keeps 7 and drops 13, while
    // the large one takes all 20.
    MidiClient small (8), large;
    small.setState (subscription ({ { "Keys", {} } }));
    large.setState (subscription ({ { "Keys", {} } }));

    std::vector<juce::MidiMessage> burst;
    for (int i = 0; i < 20; ++i)
        burst.push_back (note (i));
    sendFromInputThread (*rig, "20:0", burst);   // returns: the input thread never waits for a reader

    EXPECT_EQ (drain (small).size(), 7u);
    EXPECT_EQ (small.getDroppedIncomingCount(), 13u);
    EXPECT_EQ (drain (large).size(), 20u);
    EXPECT_EQ (large.getDroppedIncomingCount(), 0u);
}

TEST_F (MidiServerTest, SysexLongerThanAShortMessageSurvivesBothWays)
{
    rig->plugInput ("Keys", "20:0");
    rig->plugOutput ("Synth", "30:0");
    MidiClient client;
    client.setState (subscription ({ { "Keys", "20:0" } }, { { "Synth", "30:0" } }));

    // Different lengths for the two directions, both far above the three bytes that a short MIDI
    // message takes at most.
    const auto in = sysex (200), out = sysex (513);
    sendFromInputThread (*rig, "20:0", { in });
    const auto received = drain (client);
    ASSERT_EQ (received.size(), 1u);
    EXPECT_TRUE (sameBytes (received[0].message, in));

    juce::MidiBuffer buffer;
    buffer.addEvent (out, 0);
    client.sendMidi (buffer);
    ASSERT_TRUE (rig->waitForSent ("30:0", 1, 3000));
    EXPECT_TRUE (sameBytes (rig->sentTo ("30:0")[0].message, out));
}

TEST_F (MidiServerTest, InputsKeepDeliveringWhileSubscriptionsAndDevicesChange)
{
    rig->plugInput ("Keys", "20:0");
    MidiClient steady, flapping;
    steady.setState (subscription ({ { "Keys", "20:0" } }));

    std::atomic<bool> stop { false };
    std::atomic<int> delivered { 0 };
    std::thread input ([&]
    {
        // A send fails while the device is closed, so only accepted messages are counted, and the
        // thread keeps trying without a pause.
        while (! stop.load())
            if (rig->sendFromInput ("20:0", note (1)))
                delivered.fetch_add (1);
    });

    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    // Goes on until there have been both 200 changes and 2000 deliveries, with five seconds as the
    // limit, so that a stall ends in a failed check instead of a hang.
    for (int i = 0; (i < 200 || delivered.load() < 2000) && juce::Time::getMillisecondCounter() < deadline; ++i)
    {
        flapping.setState (i % 2 == 0 ? subscription ({ { "Keys", {} } }) : MidiClientState());
        // True at i = 25, 75, 125 and so on. These are odd, so flapping has just been cleared, and
        // clearing steady as well leaves the device without a subscriber: it closes and reopens
        // while the input thread is sending.
        if (i % 50 == 25)
        {
            steady.setState ({});
            steady.setState (subscription ({ { "Keys", "20:0" } }));
        }
        drain (flapping);
    }
    // The thread uses locals of this test by reference, so it has to end before they do. After the
    // join, delivered no longer changes and can be compared.
    stop = true;
    input.join();

    EXPECT_GE (delivered.load(), 2000);
    // An upper bound and not an equality, since steady is briefly unsubscribed at times. Exceeding
    // it would mean that a message was counted twice.
    EXPECT_LE (drain (steady).size() + steady.getDroppedIncomingCount(), (size_t) delivered.load());
}

TEST_F (MidiServerTest, ShutdownSendsQueuedOutputAndClosesEveryDeviceWithClientsLeft)
{
    rig->plugInput ("Keys", "20:0");
    rig->plugOutput ("Synth", "30:0");
    auto client = std::make_unique<MidiClient>();
    client->setState (subscription ({ { "Keys", "20:0" } }, { { "Synth", "30:0" } }));

    juce::MidiBuffer buffer;
    for (int i = 0; i < 100; ++i)
        buffer.addEvent (note (i % 128), i);
    client->sendMidi (buffer);
    // Deleted straight after sendMidi and with the client still alive, so the 100 notes may well
    // be waiting in the queue when shutdown begins.
    MidiServer::deleteInstance();

    EXPECT_EQ (MidiServer::getInstanceWithoutCreating(), nullptr);
    EXPECT_EQ (rig->sentTo ("30:0").size(), 100u) << "the sender's last flush went out before the outputs closed";
    EXPECT_EQ (rig->numOpenDevices(), 0);
    EXPECT_FALSE (rig->sendFromInput ("20:0", note (1)));

    // The client outlives the server: it still works on its own queues.
    client->sendMidi (buffer);
    EXPECT_TRUE (client->getState().inputDeviceNames.isEmpty());
    // Destroying a client with no server left has to work too, as does the second deleteInstance
    // in TearDown.
    client.reset();
}

TEST_F (MidiServerTest, ClientOfAServerThatIsNotRunningIsNeverRegistered)
{
    rig->plugOutput ("Synth", "30:0");
    // Stops the server but keeps the instance, so the client below is created while a server
    // exists that is not initialized.
    server->shutdown();

    // The capacity applies to the outgoing queue as well. No sender empties it, so 10 events into
    // 3 places lose 7.
    MidiClient client (4);
    client.setState (subscription ({}, { { "Synth", "30:0" } }));
    EXPECT_TRUE (client.getState().outputDeviceNames.isEmpty());

    juce::MidiBuffer buffer;
    for (int i = 0; i < 10; ++i)
        buffer.addEvent (note (i), i);
    client.sendMidi (buffer);
    EXPECT_EQ (client.getDroppedOutgoingCount(), 7u) << "three fit; the failed event and the rest are counted";

    server->initialize();
    client.sendMidi (buffer);
    test::runMessagesFor (20); // nothing may be sent meanwhile
    EXPECT_TRUE (rig->sentTo ("30:0").empty()) << "a later initialize does not register it";
    EXPECT_EQ (rig->numOpenDevices(), 0);
}

TEST (MidiClient, InjectedEventsKeepOrTakeTheirPositions)
{
    juce::ScopedJuceInitialiser_GUI juce;
    MidiClient client;   // no server running: the queues still work
    juce::MidiBuffer injected;
    injected.addEvent (note (1), 0);
    injected.addEvent (note (2), 10);
    client.injectMidi (injected);
    client.injectMidi (bufferOf ({ note (3) }));

    juce::MidiBuffer block;
    client.receiveMidi (block, 64, 48000.0);
    std::vector<std::pair<int, int>> placed;
    for (const auto m : block)
        placed.emplace_back (m.getMessage().getNoteNumber(), m.samplePosition);
    // Note 1 has position 0 and takes arrival index 0, note 2 keeps its 10 and uses up no index,
    // so note 3 gets 1. The buffer sorts by position, which puts note 3 before note 2.
    EXPECT_EQ (placed, (std::vector<std::pair<int, int>> { { 1, 0 }, { 3, 1 }, { 2, 10 } }));
    // The client is still in scope here and is destroyed only after this call.
    MidiServer::deleteInstance();
}
} // namespace
} // namespace zel

namespace zel
{
namespace
{
// The system's devices through JUCE: this machine may have no sequencer at
// all, and then every list is empty and nothing is opened, without failing.
TEST (MidiServerSystemDevices, RunsWithWhateverTheSystemOffers)
{
    juce::ScopedJuceInitialiser_GUI juce;
    auto* server = MidiServer::getInstance();
    ASSERT_NE (server, nullptr);
    server->initialize();
    {
        // The results depend on the machine and are not checked; the calls only have to return.
        MidiServer::getAvailableInputNames();
        MidiServer::getAvailableOutputNames();

        // Lives in an inner scope, so it is destroyed before the server is deleted.
        MidiClient client;
        client.setState (subscription ({ { "No Such Keyboard", "999:0" } }, { { "No Such Synth", "998:0" } }));
        // A StringArray made from "" holds one empty string, so this also checks that the slot
        // exists; an array without elements would not match.
        EXPECT_EQ (client.getState().inputDeviceIdentifiers, juce::StringArray (""))
            << "an absent device resolves to no identifier";
        client.sendMidi (bufferOf ({ note (1) }));
        client.sendMidiTo (bufferOf ({ note (2) }), "No Such Synth");
        test::runMessagesFor (30); // whatever the sends queued runs without a device, and harms nothing
    }
    MidiServer::deleteInstance();
}
} // namespace
} // namespace zel
