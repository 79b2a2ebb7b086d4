/*
 * Routes MIDI between devices and registered clients. Client subscriptions are resolved against
 * the device list and published as a routing snapshot; a sync then opens and closes devices to
 * match it, after a client change and on a timer. An incoming message is looked up in the
 * published snapshots and pushed to the monitor queue and to the subscribers' queues. Outgoing
 * messages are drained from the clients' queues by the sender thread, which opens a missing output
 * on demand. initialize has to run first: until then registrations, state changes and incoming
 * messages are ignored.
 */
#include "module/devices/MidiServer.h"

#include "module/core/Log.h"

#include <algorithm>

namespace zel
{
namespace
{
juce::String quoted (const juce::String& text) { return "\"" + text + "\""; }

// Names and identifiers are parallel lists, but the identifier list may be the shorter one; a
// missing identifier counts as empty.
juce::String identifierAt (const juce::StringArray& identifiers, int index)
{
    return index < identifiers.size() ? identifiers[index] : juce::String();
}

// The keys under which one subscribed entry routes: its identifier, and its
// name when that differs.
template <typename Add>
void forEachRoutingKey (const juce::StringArray& names, const juce::StringArray& identifiers, Add&& add)
{
    for (int i = 0; i < names.size(); ++i)
    {
        const auto& name = names[i];
        const auto identifier = identifierAt (identifiers, i);
        if (identifier.isNotEmpty())
            add (identifier);
        // An identifier equal to the name gives one key, not two; otherwise this entry would put
        // the same queue on that route twice.
        if (name.isNotEmpty() && name != identifier)
            add (name);
    }
}
} // namespace

//==============================================================================
MidiOutboundSenderThread::MidiOutboundSenderThread (MidiServer& owner)
    : juce::Thread ("MidiOutboundSender"), server (owner)
{
}

MidiOutboundSenderThread::~MidiOutboundSenderThread() = default;

void MidiOutboundSenderThread::run()
{
    while (! threadShouldExit())
    {
        // Flushing before waiting sends output that was queued before the thread got going. The 1
        // ms limit on the wait means the queues are looked at again even when no wake-up arrives.
        server.flushOutputQueues (scratch);
        server.waitForSendRequest (1);
    }
    // Output queued before the shut-down still reaches the outputs that are open.
    server.flushOutputQueues (scratch);
}

//==============================================================================
JUCE_IMPLEMENT_SINGLETON (MidiServer)

MidiServer::MidiServer()
    : deviceIo (createSystemMidiDeviceIo()),
      monitorQueue (std::make_shared<MidiMessageQueue> (monitorCapacity))
{
    // Empty tables are published at once because the readers dereference the loaded snapshots
    // without a null check.
    deviceSnapshot.store (std::make_shared<DeviceSnapshot>());
    openInputSnapshot.store (std::make_shared<OpenInputTable>());
}

MidiServer::~MidiServer()
{
    // Nobody may reach a server that is going away (JUCE's shut-down deletes it
    // without going through deleteInstance).
    clearSingletonInstance();

    // Returns at once if the server was already shut down; otherwise it ends the sender thread and
    // stops the inputs before the members they use are destroyed.
    shutdown();
}

bool MidiServer::setDeviceIo (std::unique_ptr<MidiDeviceIo> io)
{
    // A null layer is refused too, since later calls use deviceIo unchecked. While the server is
    // initialised, open devices may still belong to the current layer.
    if (isInitialized() || io == nullptr)
    {
        logWarning ("MidiServer::setDeviceIo", "device layer can only be replaced while shut down");
        return false;
    }
    deviceIo = std::move (io);
    return true;
}

//==============================================================================
void MidiServer::initialize()
{
    if (isInitialized())
        return;

    logInfo ("MidiServer::initialize", "begin");
    initialized.store (true, std::memory_order_release);

    senderThread = std::make_unique<MidiOutboundSenderThread> (*this);
    // The timer starts only once the sender runs. If the thread can't start, the flag is taken
    // back below, so a later initialize can try again.
    if (senderThread->startThread (juce::Thread::Priority::high))
    {
        startTimer (syncIntervalMs);
        logInfo ("MidiServer::initialize", "completed");
        return;
    }

    senderThread.reset();
    initialized.store (false, std::memory_order_release);
    logWarning ("MidiServer::initialize", "failed to start outbound sender thread");
}

void MidiServer::stopSenderThread()
{
    if (senderThread == nullptr)
        return;

    senderThread->signalThreadShouldExit();
    // Wakes the sender out of its wait so that it sees the exit flag without waiting for the
    // timeout.
    releaseSendRequest();
    if (! senderThread->waitForThreadToExit (1000))
    {
        // The thread works on this server's tables: it is never killed or left
        // running, however long a driver holds it up.
        logWarning ("MidiServer::shutdown", "outbound sender thread is late; waiting for it to end");
        senderThread->waitForThreadToExit (-1);
    }
    senderThread.reset();
}

void MidiServer::shutdown()
{
    if (! isInitialized())
        return;

    logInfo ("MidiServer::shutdown", "begin");
    // The order matters: with the timer stopped no sync reopens a device during the teardown, and
    // the sender has to end while the clients and open outputs are still in place, because its
    // last flush needs both.
    stopTimer();
    stopSenderThread();

    std::unordered_map<juce::String, std::unique_ptr<MidiOutputDevice>> outputs;
    {
        const juce::ScopedLock sl (serverLock);
        outputs.swap (openOutputs);
        clients.clear();
    }
    // The outputs were swapped out under the lock and are closed here without it, so a slow driver
    // doesn't block other users of the lock.
    outputs.clear();

    // The input threads first lose sight of the inputs, then each input is
    // stopped (which waits out a callback in flight) and closed.
    openInputNames.clear();
    publishOpenInputs();
    for (auto& [key, input] : openInputs)
        if (input != nullptr)
            input->stop();
    openInputs.clear();

    initialized.store (false, std::memory_order_release);
    logInfo ("MidiServer::shutdown", "completed");
}

//==============================================================================
MidiServer::ClientEntry* MidiServer::findClient (MidiClient* client)
{
    // The caller must hold serverLock for as long as it uses the result: the pointer leads into a
    // vector, and adding or removing a client can invalidate it.
    for (auto& [identity, entry] : clients)
        if (identity == client)
            return &entry;
    return nullptr;
}

const MidiServer::ClientEntry* MidiServer::findClient (MidiClient* client) const
{
    return const_cast<MidiServer*> (this)->findClient (client);
}

void MidiServer::registerClient (MidiClient* client, const MidiClientState& state,
                                 std::shared_ptr<MidiMessageQueue> incoming,
                                 std::shared_ptr<MidiOutputQueue> outgoing)
{
    if (! isInitialized() || client == nullptr)
        return;

    {
        const juce::ScopedLock sl (serverLock);
        // Registering a client twice keeps the first entry with its state and queues; the new
        // arguments are dropped.
        if (findClient (client) == nullptr)
            clients.emplace_back (client, ClientEntry { resolveClientState (state), std::move (incoming), std::move (outgoing) });
        rebuildDeviceSnapshot();
    }
    // Runs after the lock is released, because the sync opens devices and the sender thread needs
    // the same lock to send.
    syncDevices();
}

void MidiServer::unregisterClient (MidiClient* client)
{
    if (! isInitialized() || client == nullptr)
        return;

    {
        const juce::ScopedLock sl (serverLock);
        // An input thread that still holds the previous snapshot may push into this client's queue
        // a little longer; shared ownership keeps the queue alive until that snapshot is gone.
        clients.erase (std::remove_if (clients.begin(), clients.end(),
                                       [client] (const auto& c) { return c.first == client; }),
                       clients.end());
        rebuildDeviceSnapshot();
    }
    syncDevices();
}

void MidiServer::setClientState (MidiClient* client, const MidiClientState& state)
{
    if (! isInitialized() || client == nullptr)
        return;

    {
        const juce::ScopedLock sl (serverLock);
        auto resolved = resolveClientState (state);
        auto* entry = findClient (client);
        // Both sides are in resolved form, so like is compared with like. An unknown client or an
        // unchanged state returns here and skips the rebuild and the device sync.
        if (entry == nullptr || entry->state == resolved)
            return;

        entry->state = std::move (resolved);
        rebuildDeviceSnapshot();
    }
    syncDevices();
}

MidiClientState MidiServer::getClientState (MidiClient* client) const
{
    const juce::ScopedLock sl (serverLock);
    // Gives the resolved state, whose identifiers can differ from those the client passed in; an
    // unknown client gets a default state.
    if (const auto* entry = findClient (client))
        return entry->state;
    return {};
}

juce::StringArray MidiServer::getAvailableInputNames()
{
    auto* server = getInstanceWithoutCreating();
    // Asks the server's own device layer if a server exists, otherwise a temporary system layer,
    // so listing names never creates the server.
    const auto devices = server != nullptr ? server->deviceIo->getAvailableInputs()
                                           : createSystemMidiDeviceIo()->getAvailableInputs();
    juce::StringArray names;
    for (const auto& d : devices)
        names.add (d.name);
    return names;
}

juce::StringArray MidiServer::getAvailableOutputNames()
{
    auto* server = getInstanceWithoutCreating();
    const auto devices = server != nullptr ? server->deviceIo->getAvailableOutputs()
                                           : createSystemMidiDeviceIo()->getAvailableOutputs();
    juce::StringArray names;
    for (const auto& d : devices)
        names.add (d.name);
    return names;
}

void MidiServer::drainMonitor (std::vector<MidiMessageQueue::Entry>& out, int numSamples)
{
    monitorQueue->popAll (out, numSamples);
}

//==============================================================================
std::optional<std::pair<juce::String, juce::String>> MidiServer::findAvailableDevice (const DeviceList& list, const juce::String& key)
{
    if (key.isEmpty())
        return std::nullopt;
    // The key may be an identifier or a name, and the first device in list order that matches
    // either wins. The pair returned is the key for the open-device tables and the name; a device
    // without an identifier is keyed by its name.
    for (const auto& d : list)
        if (d.identifier == key || d.name == key)
            return std::make_pair (d.identifier.isNotEmpty() ? d.identifier : d.name, d.name);
    return std::nullopt;
}

juce::String MidiServer::resolveIdentifier (const DeviceList& list, const juce::String& name, const juce::String& storedIdentifier)
{
    // A stored identifier that is still listed wins over the name. If it is gone, the name
    // decides: stored id-1 with name Keys becomes id-7 when Keys is now listed as id-7. With
    // neither present the result is empty and the entry routes by name alone.
    if (storedIdentifier.isNotEmpty())
        for (const auto& d : list)
            if (d.identifier == storedIdentifier)
                return storedIdentifier;

    if (name.isNotEmpty())
        for (const auto& d : list)
            if (d.name == name)
                return d.identifier;

    return {};
}

MidiClientState MidiServer::resolveClientState (const MidiClientState& state)
{
    const auto inputs = deviceIo->getAvailableInputs();
    const auto outputs = deviceIo->getAvailableOutputs();

    auto resolve = [] (const DeviceList& list, const juce::StringArray& names, const juce::StringArray& identifiers)
    {
        juce::StringArray resolved;
        // Adds one identifier per name, empty ones included, so the result stays index-aligned
        // with the names; surplus identifiers are dropped.
        for (int i = 0; i < names.size(); ++i)
            resolved.add (resolveIdentifier (list, names[i], identifierAt (identifiers, i)));
        return resolved;
    };

    MidiClientState result (state);
    result.inputDeviceIdentifiers = resolve (inputs, state.inputDeviceNames, state.inputDeviceIdentifiers);
    result.outputDeviceIdentifiers = resolve (outputs, state.outputDeviceNames, state.outputDeviceIdentifiers);
    return result;
}

void MidiServer::rebuildDeviceSnapshot()
{
    // The caller holds serverLock. A fresh table is filled and then swapped in whole, so an input
    // thread sees either the old routes or the new ones, never a half-built set.
    auto snapshot = std::make_shared<DeviceSnapshot>();
    for (const auto& client : clients)
    {
        const auto& entry = client.second;
        forEachRoutingKey (entry.state.inputDeviceNames, entry.state.inputDeviceIdentifiers,
                           [&] (const juce::String& key) { snapshot->inputRoutes[key].push_back (entry.incoming); });
        forEachRoutingKey (entry.state.outputDeviceNames, entry.state.outputDeviceIdentifiers,
                           [&] (const juce::String& key) { snapshot->outputKeys.insert (key); });
    }
    deviceSnapshot.store (std::move (snapshot));
}

void MidiServer::publishOpenInputs()
{
    // Publishes a copy, so the message thread can go on editing openInputNames while input threads
    // read the published table.
    openInputSnapshot.store (std::make_shared<OpenInputTable> (openInputNames));
}

template <typename Keys>
MidiServer::WantedDevices MidiServer::wantedDevices (const DeviceList& available, const Keys& routingKeys)
{
    WantedDevices wanted;
    // Several keys can mean one device: id-1 and Keys both lead to id-1, which is listed once.
    // Keys of absent devices are skipped and looked up again at the next sync.
    for (const auto& key : routingKeys)
        if (auto found = findAvailableDevice (available, key))
            if (std::none_of (wanted.begin(), wanted.end(), [&] (const auto& w) { return w.first == found->first; }))
                wanted.push_back (std::move (*found));
    return wanted;
}

//==============================================================================
void MidiServer::syncDevices()
{
    syncMidiInputDevices();
    syncMidiOutputDevices();
}

void MidiServer::syncMidiInputDevices()
{
    const auto available = deviceIo->getAvailableInputs();
    const auto snapshot = deviceSnapshot.load();

    std::vector<juce::String> routingKeys;
    for (const auto& [key, queues] : snapshot->inputRoutes)
        routingKeys.push_back (key);
    const auto wanted = wantedDevices (available, routingKeys);

    auto isOpen = [this] (const juce::String& key)
    {
        return std::any_of (openInputNames.begin(), openInputNames.end(), [&] (const auto& e) { return e.first == key; });
    };

    for (const auto& [key, name] : wanted)
    {
        // An input that is already open is left running, so repeated syncs don't interrupt it.
        if (isOpen (key))
            continue;

        auto input = deviceIo->openInput (key, *this);
        // A failed input enters neither table, so the next sync tries to open it again.
        if (input == nullptr)
        {
            logWarning ("MidiServer::syncMidiInputDevices", "failed to open MIDI input: " + name);
            continue;
        }

        // An input still stored under this key has to be stopped before the assignment below
        // destroys it.
        if (auto stale = openInputs.find (key); stale != openInputs.end() && stale->second != nullptr)
            stale->second->stop();
        auto& stored = openInputs[key];
        stored = std::move (input);
        // Published before the input starts, so its first message already finds its key.
        openInputNames.emplace_back (key, name);
        publishOpenInputs();
        stored->start();
        logDebug ("MidiServer::syncMidiInputDevices", "enabled MIDI input " + quoted (name));
    }

    std::vector<std::pair<juce::String, juce::String>> unwanted;
    // An open input is unwanted when no client routes to it any longer or when its device has left
    // the available list.
    for (const auto& entry : openInputNames)
        if (std::none_of (wanted.begin(), wanted.end(), [&] (const auto& w) { return w.first == entry.first; }))
            unwanted.push_back (entry);
    if (unwanted.empty())
        return;

    // Out of the input threads' table first; only then stopped and closed.
    openInputNames.erase (std::remove_if (openInputNames.begin(), openInputNames.end(),
                                          [&] (const auto& e)
                                          {
                                              return std::any_of (unwanted.begin(), unwanted.end(),
                                                                  [&] (const auto& u) { return u.first == e.first; });
                                          }),
                          openInputNames.end());
    publishOpenInputs();

    for (const auto& [key, name] : unwanted)
    {
        if (auto it = openInputs.find (key); it != openInputs.end())
        {
            // Taken out of the map but kept alive by the local pointer, so that it is stopped
            // before it is destroyed at the end of this block.
            auto input = std::move (it->second);
            openInputs.erase (it);
            if (input != nullptr)
                input->stop();
        }
        logDebug ("MidiServer::syncMidiInputDevices", "disabled MIDI input " + quoted (name));
    }
}

void MidiServer::syncMidiOutputDevices()
{
    const auto available = deviceIo->getAvailableOutputs();
    const auto snapshot = deviceSnapshot.load();
    const auto wanted = wantedDevices (available, snapshot->outputKeys);

    // Collects outputs to close. They leave the table under the lock, which stops the sender from
    // finding them, and are destroyed after it is released, so that closing a device doesn't hold
    // up sending.
    std::vector<std::unique_ptr<MidiOutputDevice>> stale;
    juce::StringArray staleKeys;
    {
        const juce::ScopedLock sl (serverLock);
        for (auto it = openOutputs.begin(); it != openOutputs.end();)
        {
            const bool isWanted = std::any_of (wanted.begin(), wanted.end(), [&] (const auto& w) { return w.first == it->first; });
            if (isWanted)
            {
                ++it;
                continue;
            }
            staleKeys.add (it->first);
            stale.push_back (std::move (it->second));
            it = openOutputs.erase (it);
        }
    }
    stale.clear();
    for (const auto& key : staleKeys)
        logDebug ("MidiServer::syncMidiOutputDevices", "removed stale MIDI output endpoint " + quoted (key));

    for (const auto& wantedOutput : wanted)
    {
        const auto& key = wantedOutput.first;
        {
            // The lock covers just this check and is released before the device is opened. The
            // sender may therefore open the same output in between, which is why the slot is
            // tested again below.
            const juce::ScopedLock sl (serverLock);
            if (openOutputs.count (key) != 0)
                continue;
        }

        auto device = std::find_if (available.begin(), available.end(),
                                    [&] (const auto& d) { return d.identifier == key || d.name == key; });
        if (device == available.end())
            continue;

        auto output = deviceIo->openOutput (device->identifier);
        // Nothing is stored on failure, so the key still counts as not open and the next sync
        // tries again.
        if (output == nullptr)
            continue;

        // Declared outside the locked block so that a surplus output is closed after the lock is
        // released.
        std::unique_ptr<MidiOutputDevice> loser;
        {
            const juce::ScopedLock sl (serverLock);
            auto& slot = openOutputs[key];
            // The sender thread may have opened it meanwhile: its output stays.
            if (slot == nullptr)
                slot = std::move (output);
            else
                loser = std::move (output);
        }
        if (loser == nullptr)
            logDebug ("MidiServer::syncMidiOutputDevices", "opened MIDI output " + quoted (device->name));
    }
}

void MidiServer::stopPeriodicWork()
{
    // Only the timer ends here; a client change still runs a sync.
    stopTimer();
}

void MidiServer::timerCallback()
{
    if (isInitialized())
        syncDevices();
}

//==============================================================================
void MidiServer::handleIncomingDeviceMessage (const juce::String& deviceName, const juce::MidiMessage& message)
{
    if (! isInitialized())
        return;

    juce::String key;
    {
        const auto openTable = openInputSnapshot.load();
        for (const auto& [openKey, openName] : *openTable)
        {
            // The callback brings just the device name, so the key is found by comparing names;
            // the first match in the table decides. With no match the key stays empty and only the
            // route by name is tried.
            if (openName == deviceName)
            {
                key = openKey;
                break;
            }
        }
    }

    // The monitor gets the message before any routing, so it also records input that no client
    // receives. Position 0 asks the queue for the next arrival index.
    monitorQueue->push (message, 0, deviceName, {});

    const auto snapshot = deviceSnapshot.load();
    const auto& routes = snapshot->inputRoutes;
    // Yields null for an empty key or one without a route. The pointer leads into the snapshot,
    // which the local shared pointer keeps alive until this method returns.
    auto findRoute = [&routes] (const juce::String& routingKey) -> const std::vector<std::shared_ptr<MidiMessageQueue>>*
    {
        auto it = routingKey.isNotEmpty() ? routes.find (routingKey) : routes.end();
        return it != routes.end() ? &it->second : nullptr;
    };
    const auto* byKey = findRoute (key);
    const auto* byName = deviceName != key ? findRoute (deviceName) : nullptr;

    auto push = [&] (const std::shared_ptr<MidiMessageQueue>& queue)
    {
        if (queue != nullptr)
            queue->push (message, 0, deviceName, {});
    };

    // Example: client A subscribed with id-1 and name Keys, client B with the name alone. Route
    // id-1 holds A, route Keys holds A and B. A is served here; the loop below finds A in the
    // first route, skips it and serves B.
    if (byKey != nullptr)
        for (const auto& queue : *byKey)
            push (queue);

    // A client that subscribed by name alone (its device was absent then) is
    // still a subscriber when another client routes the device by identifier;
    // clients on the identifier route, which also route by name, get it once.
    if (byName != nullptr)
        for (const auto& queue : *byName)
            if (byKey == nullptr || std::find (byKey->begin(), byKey->end(), queue) == byKey->end())
                push (queue);
}

//==============================================================================
void MidiServer::wakeSender() noexcept
{
    // Only the caller that turns the flag from false to true releases the semaphore: three
    // wake-ups before the sender reacts make one release.
    if (! sendRequested.exchange (true, std::memory_order_acq_rel))
        sendRequest.release();
}

void MidiServer::releaseSendRequest() noexcept
{
    wakeSender();
}

void MidiServer::waitForSendRequest (int timeoutMs)
{
    // The flag is cleared after the acquire, not before: otherwise a wake-up in between could
    // release a semaphore whose count is still 1. Output queued before a wake-up that falls
    // between these two steps is picked up by the flush that follows.
    if (sendRequest.try_acquire_for (std::chrono::milliseconds (timeoutMs)))
        sendRequested.store (false, std::memory_order_release);
}

void MidiServer::flushOutputQueues (std::vector<MidiOutputQueue::Entry>& scratch)
{
    // Queues and states are copied under the lock and worked on without it, since dispatching may
    // open devices. The shared pointer keeps a queue alive if its client unregisters meanwhile.
    std::vector<std::pair<std::shared_ptr<MidiOutputQueue>, MidiClientState>> pending;
    {
        const juce::ScopedLock sl (serverLock);
        for (const auto& [identity, entry] : clients)
            if (entry.outgoing != nullptr && entry.outgoing->getNumReady() > 0)
                pending.emplace_back (entry.outgoing, entry.state);
    }

    for (const auto& [queue, state] : pending)
    {
        // Clearing keeps the vector's capacity, so the sender reuses one buffer from queue to
        // queue and from flush to flush.
        scratch.clear();
        queue->popAll (scratch);
        for (const auto& entry : scratch)
            dispatchOutputEntry (entry, state);
    }
    scratch.clear();
}

void MidiServer::dispatchOutputEntry (const MidiOutputQueue::Entry& entry, const MidiClientState& state)
{
    // A named target gets the message alone, whether or not the client subscribes to that device.
    if (entry.targetDevice.isNotEmpty())
    {
        dispatchMidiToOutput (entry, entry.targetDevice);
        return;
    }

    for (int i = 0; i < state.outputDeviceNames.size(); ++i)
    {
        // The identifier is preferred because open outputs are keyed by it; the name stands in
        // while the identifier is unresolved.
        const auto identifier = identifierAt (state.outputDeviceIdentifiers, i);
        dispatchMidiToOutput (entry, identifier.isNotEmpty() ? identifier : state.outputDeviceNames[i]);
    }
}

bool MidiServer::sendToOpenOutput (const juce::String& key, const juce::MidiMessage& message)
{
    // The lock is held during the send so that a sync can't remove and close this output in the
    // middle of it.
    const juce::ScopedLock sl (serverLock);
    auto it = openOutputs.find (key);
    if (it == openOutputs.end() || it->second == nullptr)
        return false;
    it->second->sendMessageNow (message);
    return true;
}

void MidiServer::dispatchMidiToOutput (const MidiOutputQueue::Entry& entry, const juce::String& key)
{
    // Usual path: the key matches an open output directly, and no device list has to be fetched.
    if (key.isEmpty() || sendToOpenOutput (key, entry.message))
        return;

    const auto available = deviceIo->getAvailableOutputs();
    // The key may be a name while the output is open under its identifier: Keys fails above, is
    // translated to id-1 here and is tried once more below. If the device is absent, the message
    // is discarded.
    const auto found = findAvailableDevice (available, key);
    if (! found.has_value())
        return;

    const auto& deviceKey = found->first;
    if (sendToOpenOutput (deviceKey, entry.message))
        return;

    auto device = std::find_if (available.begin(), available.end(),
                                [&] (const auto& d) { return d.identifier == deviceKey || d.name == deviceKey; });
    if (device == available.end())
        return;

    // Opened without the lock, so the message thread can use the tables meanwhile. An output
    // opened here for a device that no client subscribes to is closed by the next output sync.
    auto output = deviceIo->openOutput (device->identifier);
    if (output == nullptr)
        return;

    std::unique_ptr<MidiOutputDevice> loser;
    {
        const juce::ScopedLock sl (serverLock);
        auto& slot = openOutputs[deviceKey];
        // The output sync may have opened it meanwhile: its output stays.
        if (slot == nullptr)
            slot = std::move (output);
        else
            loser = std::move (output);
        // Sent under the same lock that settled the slot, so the message goes through whichever
        // output was kept and can't meet a closed one. The surplus output is closed when the
        // method returns, after the lock is released.
        slot->sendMessageNow (entry.message);
    }
    if (loser == nullptr)
        logDebug ("MidiServer::dispatchMidiToOutput", "opened MIDI output " + quoted (device->name));
}
} // namespace zel
