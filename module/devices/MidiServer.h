#pragma once

#include "module/devices/MidiClientState.h"
#include "module/devices/MidiDeviceIo.h"
#include "module/devices/MidiMessageQueue.h"
#include "module/devices/MidiOutputQueue.h"
#include "module/devices/SnapshotSlot.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <optional>
#include <semaphore>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zel
{
class MidiClient;
class MidiServer;

// Sends what clients queue for output; owned by the server between initialize and shutdown.
class MidiOutboundSenderThread final : public juce::Thread
{
public:
    explicit MidiOutboundSenderThread (MidiServer& owner);
    ~MidiOutboundSenderThread() override;

    void run() override;

private:
    MidiServer& server;
    std::vector<MidiOutputQueue::Entry> scratch;
};

// The one owner of every MIDI input and output the module uses. Clients
// subscribe by device name and identifier; an input is open while some client
// routes to it, every message from it is copied into each subscribed client's
// incoming queue, and what clients queue for output leaves on the
// "MidiOutboundSender" thread.
//
// Threading contract:
// - Message thread: getInstance, deleteInstance, setDeviceIo, initialize,
//   shutdown, registerClient, unregisterClient, setClientState, drainMonitor
//   (one reader at a time), the device name lists and the 500 ms device sync.
//   Only this thread opens and closes inputs and publishes the open-input table.
// - Input threads (one per open device): handleIncomingDeviceMessage. They read
//   only the two published snapshots (routes and open inputs) and push into the
//   clients' queues under those queues' short spin locks; they never take the
//   server lock and never wait for another thread.
// - Sender thread: flushes the outgoing queues, opens outputs on demand and
//   sends under the server lock.
// - Any thread: getInstanceWithoutCreating, getClientState (takes the server
//   lock), wakeSender (lock-free; safe on the audio thread).
// The server lock guards the client table, the open outputs and every store of
// the route snapshot; it is never held while a device is opened.
class MidiServer final : public juce::DeletedAtShutdown,
                         private MidiInputSink,
                         private juce::Timer
{
public:
    struct ClientEntry
    {
        MidiClientState state;                      // always the resolved form
        std::shared_ptr<MidiMessageQueue> incoming;
        std::shared_ptr<MidiOutputQueue> outgoing;
    };

    // Routing table of the input threads; immutable once published.
    struct DeviceSnapshot
    {
        std::unordered_map<juce::String, std::vector<std::shared_ptr<MidiMessageQueue>>> inputRoutes;
        std::unordered_set<juce::String> outputKeys;
    };

    // The open inputs as the input threads see them: (device key, device name)
    // in the order they were opened; immutable once published.
    using OpenInputTable = std::vector<std::pair<juce::String, juce::String>>;

    static constexpr int monitorCapacity = 65536;
    static constexpr int syncIntervalMs = 500;

    JUCE_DECLARE_SINGLETON (MidiServer, false)

    ~MidiServer() override;

    // Replaces the device layer (the system's devices by default). Refused,
    // with a log line, while the server is initialised.
    bool setDeviceIo (std::unique_ptr<MidiDeviceIo> io);

    void initialize();
    void shutdown();

    // OBS is exiting: the periodic device synchronisation stops now (until
    // the next initialize); open devices and the sender run on until
    // shutdown. Message thread.
    void stopPeriodicWork();
    bool isInitialized() const noexcept { return initialized.load (std::memory_order_acquire); }

    void registerClient (MidiClient* client, const MidiClientState& state,
                         std::shared_ptr<MidiMessageQueue> incoming,
                         std::shared_ptr<MidiOutputQueue> outgoing);
    void unregisterClient (MidiClient* client);
    void setClientState (MidiClient* client, const MidiClientState& state);
    MidiClientState getClientState (MidiClient* client) const;

    static juce::StringArray getAvailableInputNames();
    static juce::StringArray getAvailableOutputNames();

    void drainMonitor (std::vector<MidiMessageQueue::Entry>& out, int numSamples);
    std::uint64_t getMonitorDroppedCount() const noexcept { return monitorQueue->getDroppedCount(); }

    void wakeSender() noexcept;

private:
    friend class MidiOutboundSenderThread;

    MidiServer();

    void handleIncomingDeviceMessage (const juce::String& deviceName, const juce::MidiMessage& message) override;
    void timerCallback() override;

    void syncDevices();
    void syncMidiInputDevices();
    void syncMidiOutputDevices();
    void rebuildDeviceSnapshot();
    void publishOpenInputs();
    void stopSenderThread();

    void flushOutputQueues (std::vector<MidiOutputQueue::Entry>& scratch);
    void dispatchOutputEntry (const MidiOutputQueue::Entry& entry, const MidiClientState& state);
    void dispatchMidiToOutput (const MidiOutputQueue::Entry& entry, const juce::String& key);
    bool sendToOpenOutput (const juce::String& key, const juce::MidiMessage& message);
    void waitForSendRequest (int timeoutMs);
    void releaseSendRequest() noexcept;

    using DeviceList = juce::Array<juce::MidiDeviceInfo>;
    using WantedDevices = std::vector<std::pair<juce::String, juce::String>>;

    static std::optional<std::pair<juce::String, juce::String>> findAvailableDevice (const DeviceList& list, const juce::String& key);
    static juce::String resolveIdentifier (const DeviceList& list, const juce::String& name, const juce::String& storedIdentifier);
    MidiClientState resolveClientState (const MidiClientState& state);
    template <typename Keys>
    static WantedDevices wantedDevices (const DeviceList& available, const Keys& routingKeys);

    ClientEntry* findClient (MidiClient* client);
    const ClientEntry* findClient (MidiClient* client) const;

    std::unique_ptr<MidiDeviceIo> deviceIo;

    // Message thread only.
    std::unordered_map<juce::String, std::unique_ptr<MidiInputDevice>> openInputs;
    OpenInputTable openInputNames;

    juce::CriticalSection serverLock;
    // Registration order is the table's iteration order: routes and flushes follow it.
    std::vector<std::pair<MidiClient*, ClientEntry>> clients;
    std::unordered_map<juce::String, std::unique_ptr<MidiOutputDevice>> openOutputs;

    SnapshotSlot<DeviceSnapshot> deviceSnapshot;
    SnapshotSlot<OpenInputTable> openInputSnapshot;

    const std::shared_ptr<MidiMessageQueue> monitorQueue;
    std::unique_ptr<MidiOutboundSenderThread> senderThread;

    // Wake-up of the sender thread: one pending request at most, so that the
    // audio thread posts it without a lock and the semaphore never overflows.
    std::binary_semaphore sendRequest { 0 };
    std::atomic<bool> sendRequested { false };

    std::atomic<bool> initialized { false };

    JUCE_DECLARE_NON_COPYABLE (MidiServer)
};
} // namespace zel
