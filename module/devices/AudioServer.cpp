/*
 * Keeps one handler per device key and connects clients' channel subscriptions to them. Calls that
 * change what is wanted mostly record it and kick the timer; the tick on the message thread then
 * scans, opens, reopens or closes devices. When the device list changed or a device came back, the
 * same tick reapplies the stored client states, which creates buffers on the open devices and
 * hands each affected client a new plan. initialize has to come first, since registration and
 * subscription calls do nothing before it.
 */
#include "module/devices/AudioServer.h"

#include "module/core/Log.h"
#include "module/core/ThreadPlatform.h"
#include "module/devices/LibraryMessages.h"
#include "module/devices/AudioClient.h"
#include "module/devices/AudioDeviceHandler.h"
#include "module/devices/JackAudioIODeviceType.h"
#include "module/devices/SyncBuffer.h"

#include <set>

namespace zel
{
JUCE_IMPLEMENT_SINGLETON (AudioServer)

namespace
{
    // Asks for the message manager without creating one, so a call made when none exists has no
    // side effect and simply answers false.
    bool onMessageThread()
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        return mm != nullptr && mm->isThisTheMessageThread();
    }

    juce::String nameOfKey (const juce::String& key)
    {
        // Cuts at the first bar only: "a|b|c" gives "b|c". A key without a bar is taken whole as
        // the name.
        return key.containsChar ('|') ? key.fromFirstOccurrenceOf ("|", false, false) : key;
    }

    // Channels a crafted state may name but the open device does not have are
    // dropped here, so that no buffer is ever sized from them.
    std::vector<ChannelSubscription> validChannels (const std::vector<ChannelSubscription>& subs, int deviceChannels)
    {
        std::vector<ChannelSubscription> kept;
        kept.reserve (subs.size());
        // The order of the kept entries is unchanged: for a 2-channel device, channels 1, 5, 0
        // become 1, 0.
        for (const auto& sub : subs)
            if (sub.channel >= 0 && sub.channel < deviceChannels)
                kept.push_back (sub);
        return kept;
    }
} // namespace

AudioServer::AudioServer() = default;

// shutdown does its work only on the message thread, so the server has to be destroyed there;
// after an earlier shutdown the second call returns at once. Clearing the singleton pointer keeps
// later users from reaching the destroyed object.
AudioServer::~AudioServer()
{
    logInfo ("AudioServer::dtor", "begin");
    shutdown();
    clearSingletonInstance();
    logInfo ("AudioServer::dtor", "completed");
}

// A manager passed in is used as it is, together with the caller's watch factories. With a null
// manager the ALSA and JACK backends are set up here and the watched argument is overwritten. A
// second call while initialized changes nothing.
void AudioServer::initialize (std::unique_ptr<juce::AudioDeviceManager> manager, DeviceListWatch::Factories watched)
{
    if (! onMessageThread())
    {
        logError ("AudioServer::initialize", "initialization requires the message thread");
        return;
    }
    if (initialized.load())
        return;

    logInfo ("AudioServer::initialize", "begin");
    // Emptied first, so that factories from an earlier run with the built-in backends do not serve
    // a manager that is passed in now.
    rescanFactories.clear();
    rescannedTypes.clear();
    if (manager == nullptr)
    {
        // JACK is our own backend: JUCE's leaves libjack calling into a device
        // whose server went away.
        manager = std::make_unique<juce::AudioDeviceManager>();
        manager->addAudioDeviceType (std::unique_ptr<juce::AudioIODeviceType> (juce::AudioIODeviceType::createAudioIODeviceType_ALSA()));
        manager->addAudioDeviceType (std::make_unique<JackAudioIODeviceType>());
        rescanFactories["ALSA"] = [] { return juce::AudioIODeviceType::createAudioIODeviceType_ALSA(); };
        // Neither sends hot-plug messages (JACK only through a device of ours
        // that is open): the watch notices what comes and goes.
        watched = rescanFactories;
        // Added after the copy, so JACK is watched but gets no entry in rescanFactories.
        watched["JACK"] = [] { return new JackAudioIODeviceType(); };
        LibraryMessages::route();
    }

    {
        const std::lock_guard<std::mutex> lock (deviceManagerLock);
        // The old manager is destroyed by the assignment below, so this listener is detached from
        // it beforehand.
        if (deviceManager != nullptr)
            deviceManager->removeChangeListener (this);
        deviceManager = std::move (manager);
        deviceManager->addChangeListener (this);
    }

    initialized = true;
    // Cleared before the watch starts, because its callback goes through kickTimer, which ignores
    // requests while this flag is set.
    periodicWorkStopped = false;
    startTimer (100);
    watch = std::make_unique<DeviceListWatch> (std::move (watched), [this]
    {
        logDebug ("AudioServer::deviceListWatch", "the backends list other devices");
        // The callback just leaves a request; the scan itself is run by timerCallback.
        scanRequested = true;
        kickTimer();
    });
    watch->start();
    logInfo ("AudioServer::initialize", "completed");
}

// Tears down in dependency order: the flag turns new calls away, the timer and the watch stop
// producing work, then the handlers go before the device manager. Off the message thread, or when
// not initialized, nothing is released.
void AudioServer::shutdown()
{
    if (! onMessageThread())
    {
        logError ("AudioServer::shutdown", "shutdown requires the message thread");
        return;
    }
    if (! initialized.load())
        return;

    logInfo ("AudioServer::shutdown", "begin");
    initialized = false;
    stopTimer();
    if (watch != nullptr && ! watch->stop())
    {
        // Its thread is still in a backend: the watch stays with it, and so
        // does the module's code.
        platform::keepModuleLoaded();
        (void) watch.release();
    }
    // Destroys the watch only when stop succeeded; after the release above the pointer is already
    // empty.
    watch.reset();

    {
        std::unordered_map<juce::String, std::shared_ptr<AudioDeviceHandler>> released;
        {
            const std::lock_guard<std::mutex> lock (handlerRegistryLock);
            // The handlers are taken out under the lock but dropped after it, so their destructors
            // run without the registry lock held. A handler that somebody else still shares lives
            // on until that pointer goes too.
            released.swap (handlers);
        }
        released.clear();
    }
    {
        const std::lock_guard<std::mutex> lock (clientRegistryLock);
        clientRegistry.clear();
    }
    {
        const std::lock_guard<std::mutex> lock (channelInfoLock);
        inputChannelNames.clear();
        outputChannelNames.clear();
    }
    {
        const std::lock_guard<std::mutex> lock (nameResolutionLock);
        nameMap.clear();
    }
    {
        // Declared outside the locked block, so the manager is destroyed at the end of this scope:
        // without the lock, after its listener is removed and after rescannedTypes is emptied.
        std::unique_ptr<juce::AudioDeviceManager> manager;
        {
            const std::lock_guard<std::mutex> lock (deviceManagerLock);
            manager = std::move (deviceManager);
        }
        if (manager != nullptr)
            manager->removeChangeListener (this);
        rescannedTypes.clear();
    }
    // Reset so that a later initialize does not inherit a scan or a reapply requested in this run.
    catalogScanned = false;
    scanRequested = false;
    catalogChanged = false;
    deviceRecovered = false;
    {
        const std::lock_guard<std::mutex> lock (catalogLock);
        inputCatalog.clear();
        outputCatalog.clear();
    }
    {
        const std::lock_guard<std::mutex> lock (formatLock);
        negotiatedSetups.clear();
        sampleRates.clear();
        bufferSizes.clear();
    }
    LibraryMessages::drainToLog();
    // ALSA must not call into the module's code once it is unloaded.
    LibraryMessages::stopRouting();
    const auto totals = getScanTotals();
    logInfo ("AudioServer::shutdown", "message-thread device scans: " + juce::String (totals.scans) + " in "
                                          + juce::String (totals.milliseconds, 3) + " ms");
    logInfo ("AudioServer::shutdown", "completed");
}

void AudioServer::addListener (Listener* listener)
{
    listeners.add (listener);
    listenerEverAdded = true;
}

void AudioServer::removeListener (Listener* listener)
{
    // Until the first add there is nothing to remove, and the list is not touched. The flag is no
    // count: it stays set after the last listener has left.
    if (listenerEverAdded)
        listeners.remove (listener);
}

// Ends ticks and the watch but leaves devices, handlers and clients as they are. initialize clears
// the flag again, but it returns early while the server is still initialized, so a shutdown has to
// come in between.
void AudioServer::stopPeriodicWork()
{
    if (! onMessageThread())
    {
        logError ("AudioServer::stopPeriodicWork", "requires the message thread");
        return;
    }
    // Set before the timer stops, so that a later kick does not start it again.
    periodicWorkStopped = true;
    stopTimer();
    if (watch != nullptr)
        watch->stop();
}

// Brings the next tick forward by dropping the interval from 100 ms to 1 ms; timerCallback sets it
// back.
void AudioServer::kickTimer()
{
    if (periodicWorkStopped.load())
        return;

    // Restarting an already kicked timer would push its tick back again: a
    // caller that keeps asking could then keep the tick from ever running.
    if (! isTimerRunning() || getTimerInterval() != 1)
        startTimer (1);
}

void AudioServer::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    bool fromManager = false;
    {
        const std::lock_guard<std::mutex> lock (deviceManagerLock);
        // Compared under the lock because initialize and shutdown replace the pointer. Change
        // messages from any other source are ignored.
        fromManager = source != nullptr && source == deviceManager.get();
    }
    if (fromManager)
    {
        scanRequested = true;
        kickTimer();
    }
}

// One round of deferred work. The order matters: the scan and the recovery come before the two
// flags are read, so a device opened in this tick gets its clients reapplied in this tick as well.
void AudioServer::timerCallback()
{
    // inTimerCallback turns away a nested tick, should the work below let the message loop run.
    if (! initialized.load() || inTimerCallback || periodicWorkStopped.load())
        return;

    const juce::ScopedValueSetter<bool> inTick (inTimerCallback, true);
    // Restored at the start rather than at the end, so that a kick made during this tick keeps its
    // 1 ms interval.
    startTimer (100);

    LibraryMessages::drainToLog();
    // The flag is cleared before the scan runs, so a request that arrives meanwhile is kept for
    // the next tick.
    if (scanRequested.exchange (false))
        scanDeviceCatalog();

    attemptPendingDeviceRecovery ("message_thread");

    const bool changed = catalogChanged.exchange (false);
    const bool recovered = deviceRecovered.exchange (false);
    if (! (changed || recovered))
        return;

    // Copied under the lock and applied after it: updateClientSubscriptions takes
    // clientRegistryLock itself, and a std::mutex must not be locked twice by one thread.
    std::vector<std::pair<AudioClient*, AudioClientState>> copies;
    {
        const std::lock_guard<std::mutex> lock (clientRegistryLock);
        copies.reserve (clientRegistry.size());
        for (const auto& [client, record] : clientRegistry)
        {
            auto state = record.state != nullptr ? record.state->load() : nullptr;
            copies.emplace_back (client, state != nullptr ? *state : AudioClientState {});
        }
    }
    for (const auto& [client, state] : copies)
        updateClientSubscriptions (client, state);

    if (listenerEverAdded)
        listeners.call ([] (Listener& l) { l.audioServerDeviceListChanged(); });
}

// Any one of the three reasons is enough. The answer is used both ways: an open device without a
// reason is closed, and a closed one without a reason is not opened.
bool AudioServer::isWanted (AudioDeviceHandler& handler) const
{
    return handler.openRequested.load() || handler.isInUse() || handler.isRequested();
}

// Decides whether a wanted device should be opened or reopened. It says yes when the device is
// flagged, closed, or running an older setup, for instance applied generation 3 against setup
// generation 4. When all of that matches, the native device's own report decides.
bool AudioServer::deviceNeedsAttention (AudioDeviceHandler& handler) const
{
    if (! isWanted (handler))
        return false;
    if (handler.needsOpenFlag())
        return true;
    if (handler.getAppliedGeneration() == handler.getSetupGeneration() && handler.isOpen() && handler.device != nullptr)
        return handler.deviceReportsClosed();
    return true;
}

void AudioServer::attemptPendingDeviceRecovery (const juce::String& reason)
{
    if (! initialized.load())
        return;

    // Shared copies keep the handlers alive and let the registry lock go before any device is
    // opened or closed, which can take long.
    std::vector<std::shared_ptr<AudioDeviceHandler>> copies;
    {
        const std::lock_guard<std::mutex> lock (handlerRegistryLock);
        for (const auto& [key, handler] : handlers)
            copies.push_back (handler);
    }
    const double now = juce::Time::getMillisecondCounterHiRes();

    for (const auto& handler : copies)
    {
        // Tested again for each handler, so the loop ends if the server was shut down while the
        // previous device was being handled.
        if (! initialized.load())
            break;

        // Done on each pass, whether or not the device needs attention, because the device thread
        // may not allocate what a new callback needs.
        handler->prepareDirectCallbacks();

        // A device nobody wants any more is released: ALSA devices are exclusive.
        if (handler->isOpen() && ! isWanted (*handler))
        {
            logInfo ("AudioServer::attemptPendingDeviceRecovery", "closing idle device \"" + handler->getDeviceName() + "\"");
            handler->closeDevice (true);
            handler->clearNeedsOpen();
            // The catalog kept it listed while it was open (a busy device does
            // not show in a scan): the next tick looks whether it is still there.
            scanRequested = true;
            continue;
        }

        // The need is tested first, so the retry interval is consulted only for devices that have
        // something to do.
        if (deviceNeedsAttention (*handler) && handler->shouldAttemptRecovery (now, recoveryIntervalMs))
        {
            logDebug ("AudioServer::attemptPendingDeviceRecovery",
                      "attempting recovery for \"" + handler->getDeviceName() + "\" reason=" + reason);

            // A browse request is answered by one attempt: it is not a reason
            // to keep a device open or to retry it.
            handler->openRequested = false;

            const bool wasOpen = handler->isOpen();
            if (wasOpen)
                handler->closeDevice();

            if (handler->openDevice())
            {
                handler->resetClientBuffers();
                // Makes timerCallback reapply the client states, which creates the buffers that
                // could not be made while the device was closed.
                deviceRecovered = true;
                logInfo ("AudioServer::attemptPendingDeviceRecovery", "recovered device \"" + handler->getDeviceName() + "\"");
            }
            else if (wasOpen)
            {
                // A device lost while open was kept in the catalog; whether it
                // is still there is for a scan to say.
                scanRequested = true;
            }
        }

        // An open device has answered any browse request: what it offers is cached.
        if (handler->isOpen())
            handler->openRequested = false;
    }
}

// Registering a known client again replaces its state and buffer size. The record has to exist
// first, as updateClientSubscriptions ignores unknown clients. Since the state is already stored,
// that call sees it as unchanged and goes on only if a buffer is missing; a client without
// subscriptions ends there.
void AudioServer::registerClient (AudioClient* client, const AudioClientState& state, int bufferSize)
{
    if (! initialized.load() || client == nullptr)
        return;

    {
        const std::lock_guard<std::mutex> lock (clientRegistryLock);
        auto& record = clientRegistry[client];
        record.client = client;
        record.state = std::make_unique<SnapshotSlot<AudioClientState>>();
        record.state->store (std::make_shared<AudioClientState> (state));
        record.bufferSize = bufferSize;
    }
    updateClientSubscriptions (client, state);
}

// Removes both directions from each handler before the record goes. The two locks are taken one
// after the other, and the kicked tick closes a device that nobody wants any more.
void AudioServer::unregisterClient (AudioClient* client)
{
    if (! initialized.load() || client == nullptr)
        return;

    {
        const std::lock_guard<std::mutex> lock (handlerRegistryLock);
        for (auto& [key, handler] : handlers)
        {
            handler->removeClientSubscription (client, true);
            handler->removeClientSubscription (client, false);
        }
    }
    {
        const std::lock_guard<std::mutex> lock (clientRegistryLock);
        clientRegistry.erase (client);
    }
    kickTimer();
}

// Returns a copy, so the caller holds no lock. An unknown client and an uninitialized server both
// give a default state.
AudioClientState AudioServer::getClientState (AudioClient* client) const
{
    if (! initialized.load() || client == nullptr)
        return {};

    const std::lock_guard<std::mutex> lock (clientRegistryLock);
    const auto found = clientRegistry.find (client);
    if (found == clientRegistry.end() || found->second.state == nullptr)
        return {};
    auto state = found->second.state->load();
    return state != nullptr ? *state : AudioClientState {};
}

namespace
{
    // A new buffer between a device and one client, its ring sized here (the
    // message thread) rather than on the real-time thread that first reads it.
    std::shared_ptr<SyncBuffer> makeClientBuffer (const juce::String& name, const std::vector<ChannelSubscription>& subs)
    {
        auto buffer = std::make_shared<SyncBuffer> (name);
        buffer->reserve (highestChannelCount (subs));
        buffer->expectRestart (UnderrunCause::newSubscription);
        return buffer;
    }
} // namespace

// Brings the device tables in line with a client's state: sorts the subscriptions by device,
// visits the devices the client names or still holds, makes or drops buffers there, and finally
// rebuilds the client's plan. A closed device gets just a request record and a mark to open it;
// once it is open, the tick calls here again to finish.
void AudioServer::updateClientSubscriptions (AudioClient* client, const AudioClientState& state)
{
    constexpr const char* category = "AudioServer::updateClientSubscriptions";
    if (! initialized.load() || client == nullptr)
        return;

    bool unchanged = false;
    {
        const std::lock_guard<std::mutex> lock (clientRegistryLock);
        const auto found = clientRegistry.find (client);
        if (found == clientRegistry.end())
            return;
        auto stored = found->second.state->load();
        // A new state is stored before any device is touched, so a later tick can apply it even if
        // the device cannot be opened now.
        unchanged = stored != nullptr && *stored == state;
        if (! unchanged)
            found->second.state->store (std::make_shared<AudioClientState> (state));
    }

    logDebug (category, "applying updated client subscriptions");
    // Held to the end of the method: getOrCreateDeviceHandler and rebuildClientPlan both use the
    // handler table without locking it themselves.
    const std::lock_guard<std::mutex> registryLock (handlerRegistryLock);

    if (unchanged)
    {
        // An equal state is skipped only if each subscription has live buffers on its device. One
        // without a handler counts as missing, which is how a reapply after a device opens gets
        // through.
        bool allLive = true;
        auto check = [&] (const std::vector<ChannelSubscription>& subs, bool isInput)
        {
            for (const auto& sub : subs)
            {
                if (! allLive)
                    return;
                const auto key = keyForSubscription (sub);
                const auto found = handlers.find (key);
                allLive = found != handlers.end() && found->second->hasLiveBuffers (client, isInput);
            }
        };
        check (state.inputs, true);
        check (state.outputs, false);
        if (allLive)
        {
            logDebug (category, "skipped (state unchanged)");
            return;
        }
        logDebug (category, "forcing reapply (state unchanged but runtime buffers missing)");
    }

    // Two inputs on device A and one output on device B give two entries under A in insByKey, one
    // under B in outsByKey, and both keys in affected. Subscriptions without a key are left out.
    std::unordered_map<juce::String, std::vector<ChannelSubscription>> insByKey, outsByKey;
    std::set<juce::String> affected;
    for (const auto& sub : state.inputs)
        if (const auto key = keyForSubscription (sub); key.isNotEmpty())
        {
            insByKey[key].push_back (sub);
            affected.insert (key);
        }
    for (const auto& sub : state.outputs)
        if (const auto key = keyForSubscription (sub); key.isNotEmpty())
        {
            outsByKey[key].push_back (sub);
            affected.insert (key);
        }
    // A device the client only asked for (never opened) holds just a request
    // record; it must be visited too, or the request would outlive the
    // subscription and keep a failing device retried forever.
    for (const auto& [key, handler] : handlers)
    {
        const std::lock_guard<std::mutex> lock (handler->clientsLock);
        if (handler->clients.count (client) != 0 || handler->requested.count (client) != 0)
            affected.insert (key);
    }

    bool released = false;
    for (const auto& key : affected)
    {
        // Walking affected instead of the handler table allows new handlers to be inserted here. A
        // device the client is leaving finds no subscriptions below and so gets two empty lists.
        auto* handler = getOrCreateDeviceHandler (key);
        auto ins = insByKey[key];
        auto outs = outsByKey[key];

        const std::lock_guard<std::mutex> lock (handler->clientsLock);

        // Recorded from the unfiltered lists, before channels are checked, so the wish for a
        // device stands while it is closed or lacks the channels.
        if (! ins.empty() || ! outs.empty())
            handler->requested[client] = { ! ins.empty(), ! outs.empty() };
        else
            handler->requested.erase (client);

        // Once the device is open its channel counts are known: channels it
        // does not have never reach the tables the callbacks read.
        if (handler->isOpen())
        {
            ins = validChannels (ins, handler->getNumChannels (true));
            outs = validChannels (outs, handler->getNumChannels (false));
        }

        auto entryIt = handler->clients.find (client);
        bool changed = false;
        if (entryIt != handler->clients.end())
        {
            auto& entry = entryIt->second;
            if (ins.empty() && outs.empty())
            {
                // Nothing is left on this device: the entry goes, and the rebuilt snapshot no
                // longer hands it to the device callback.
                handler->clients.erase (entryIt);
                handler->rebuildDeviceSnapshot();
                released = true;
                continue;
            }
            // The lists are refilled below, while the buffer of a direction still in use is kept,
            // so a changed channel choice does not start a new one.
            entry.inputSubscriptions.clear();
            entry.outputSubscriptions.clear();
            if (ins.empty() && entry.inputBuffer != nullptr)
            {
                entry.inputBuffer.reset();
                changed = true;
            }
            if (outs.empty() && entry.outputBuffer != nullptr)
            {
                entry.outputBuffer.reset();
                changed = true;
            }
        }
        else if (ins.empty() && outs.empty())
        {
            continue;
        }

        if (! ins.empty())
        {
            if (! handler->isOpen())
            {
                // One mark serves both directions, so skipping the output part loses nothing: the
                // reapply after opening handles inputs and outputs.
                handler->markNeedsOpen();
                kickTimer();
                continue;
            }
            auto& entry = handler->clients[client];
            entry.inputSubscriptions = ins;
            if (entry.inputBuffer == nullptr)
                entry.inputBuffer = makeClientBuffer (client->getReportName() + " from device '" + handler->getDeviceName() + "'", ins);
            handler->running = true;
            changed = true;
        }

        if (! outs.empty())
        {
            if (! handler->isOpen())
            {
                handler->markNeedsOpen();
                kickTimer();
                continue;
            }
            auto& entry = handler->clients[client];
            entry.outputSubscriptions = outs;
            if (entry.outputBuffer == nullptr)
                entry.outputBuffer = makeClientBuffer (client->getReportName() + " to device '" + handler->getDeviceName() + "'", outs);
            handler->running = true;
            // This rebuild also publishes the input changes made above; the branch below is for a
            // device where only inputs were set or a buffer was dropped.
            handler->rebuildDeviceSnapshot();
        }
        else if (changed)
        {
            handler->rebuildDeviceSnapshot();
        }
    }

    rebuildClientPlan (client);
    logDebug (category, "completed");

    // Lets the next tick close devices this client no longer needs.
    if (released)
        kickTimer();
}

// Builds a new plan from the stored state and the device tables, and hands it to the client whole.
// The caller holds handlerRegistryLock. Subscriptions whose device or buffer is not there yet are
// left out of the bound lists, though plan->state still holds them.
void AudioServer::rebuildClientPlan (AudioClient* client)
{
    AudioClientState state;
    {
        const std::lock_guard<std::mutex> lock (clientRegistryLock);
        const auto found = clientRegistry.find (client);
        if (found == clientRegistry.end())
            return;
        if (auto stored = found->second.state->load())
            state = *stored;
    }

    auto plan = std::make_shared<AudioClient::BufferSnapshot>();
    plan->state = state;

    auto bind = [&] (const std::vector<ChannelSubscription>& subs, bool isInput,
                     std::vector<AudioClient::BoundSubscription>& bound, std::vector<AudioClient::BufferGroup>& groups)
    {
        std::unordered_map<SyncBuffer*, size_t> groupIndex;
        for (size_t i = 0; i < subs.size(); ++i)
        {
            const auto& sub = subs[i];
            const auto key = keyForSubscription (sub);
            if (key.isEmpty())
                continue;
            const auto found = handlers.find (key);
            if (found == handlers.end())
                continue;
            auto& handler = *found->second;

            const std::lock_guard<std::mutex> lock (handler.clientsLock);
            const auto entryIt = handler.clients.find (client);
            if (entryIt == handler.clients.end())
                continue;
            const auto& buffer = isInput ? entryIt->second.inputBuffer : entryIt->second.outputBuffer;
            if (buffer == nullptr)
                continue;

            // Bound only when the device table holds the subscription: that is
            // where out-of-range channels were left out.
            const auto& accepted = isInput ? entryIt->second.inputSubscriptions : entryIt->second.outputSubscriptions;
            if (std::find (accepted.begin(), accepted.end(), sub) == accepted.end())
                continue;

            bound.push_back ({ sub.deviceName, sub.deviceType, sub.channel, sub.isInput, buffer, sub.channel });

            // Subscriptions that share a buffer form one group. emplace inserts only at the first
            // sight of a buffer, with the index its group is about to get, and otherwise finds the
            // existing group.
            auto [it, inserted] = groupIndex.emplace (buffer.get(), groups.size());
            if (inserted)
                groups.push_back ({ buffer.get(), 0, {} });
            auto& group = groups[it->second];
            group.highestChannel = juce::jmax (group.highestChannel, sub.channel);
            // i counts in the state's list, not in bound: for channels 0, 9, 1 with 9 refused, the
            // pairs are (0, 0) and (2, 1), highestChannel is 1, and bound has two entries.
            group.channelPairs.emplace_back ((int) i, sub.channel);
        }
    };

    bind (state.inputs, true, plan->inputs, plan->inputGroups);
    bind (state.outputs, false, plan->outputs, plan->outputGroups);

    // Takes the widest of all open devices, not just those of this client, and asks for the
    // capacity before the plan is handed over.
    int widest = 0;
    for (const auto& [key, handler] : handlers)
        if (handler->isOpen())
            widest = juce::jmax (widest, handler->getNumChannels());
    if (widest > 0)
        client->ensureCapacity (widest, 2048);

    client->setBufferSnapshot (std::move (plan));
}

// Expects a finished key and does not resolve names. The request is a flag on the handler, which
// the tick clears with its first attempt or when it finds the device open.
void AudioServer::prepareDevice (const juce::String& key)
{
    if (! initialized.load() || key.isEmpty())
        return;
    {
        const std::lock_guard<std::mutex> lock (handlerRegistryLock);
        getOrCreateDeviceHandler (key)->openRequested = true;
    }
    kickTimer();
}

// Resolves the name before taking the registry lock. The shared pointer keeps the handler alive
// after the lock is released, even if the registry drops it.
std::shared_ptr<AudioDeviceHandler> AudioServer::findHandler (const juce::String& deviceName) const
{
    const auto key = resolveDeviceKey (deviceName);
    const std::lock_guard<std::mutex> lock (handlerRegistryLock);
    const auto found = handlers.find (key);
    return found != handlers.end() ? found->second : nullptr;
}

bool AudioServer::registerDirectCallback (const juce::String& deviceName, juce::AudioIODeviceCallback* callback,
                                          const juce::AudioDeviceManager::AudioDeviceSetup& preferred)
{
    constexpr const char* category = "AudioServer::registerDirectCallback";
    if (! initialized.load())
    {
        logWarning (category, "rejected: server not initialized");
        return false;
    }
    if (callback == nullptr)
    {
        logWarning (category, "rejected: callback is null");
        return false;
    }

    const auto key = resolveDeviceKey (deviceName);
    std::shared_ptr<AudioDeviceHandler> handler;
    {
        const std::lock_guard<std::mutex> lock (handlerRegistryLock);
        getOrCreateDeviceHandler (key);
        // The raw pointer returned above is not kept: the shared copy stays valid once the lock is
        // gone.
        handler = handlers[key];
    }
    if (handler == nullptr)
    {
        logWarning (category, juce::String ("failed to get handler for \"%s\"").replace ("%s", key));
        return false;
    }
    if (! handler->registerDirectCallback (callback))
        return false;

    const bool open = handler->isOpen();
    // Zero in a field means no preference. With a device open at 48000 Hz and 256 samples, a
    // preferred 48000 and 0 leaves the setup alone, while 44100 stores the whole preferred setup.
    // A closed device takes it in any case.
    if (! open || (preferred.sampleRate > 0.0 && preferred.sampleRate != handler->getCurrentSampleRate())
        || (preferred.bufferSize > 0 && preferred.bufferSize != handler->getCurrentBufferSize()))
        handler->setPreferredSetup (preferred);
    if (! open)
        handler->markNeedsOpen();

    kickTimer();
    logInfo (category, "registered direct callback for \"" + deviceName + "\"");
    return true;
}

void AudioServer::unregisterDirectCallback (const juce::String& deviceName, juce::AudioIODeviceCallback* callback)
{
    if (auto handler = findHandler (deviceName))
    {
        // The wait for the device thread happens here, after findHandler has released the registry
        // lock, so other users of the registry are not held up.
        handler->unregisterDirectCallback (callback);
        kickTimer();
    }
}

bool AudioServer::hasDirectCallbacks (const juce::String& deviceName) const
{
    auto handler = findHandler (deviceName);
    return handler != nullptr && handler->hasDirectCallbacks();
}

AudioDeviceHandler* AudioServer::getDeviceHandler (const juce::String& deviceName) const
{
    // The temporary shared pointer ends here, so the result is valid only as long as something
    // else, normally the registry, holds the handler. Do not keep it across a shutdown.
    return findHandler (deviceName).get();
}

// The caller holds handlerRegistryLock, since the table may be changed here. A new handler is only
// entered; opening its device is left to the tick.
AudioDeviceHandler* AudioServer::getOrCreateDeviceHandler (const juce::String& key)
{
    constexpr const char* category = "AudioServer::getOrCreateDeviceHandler";
    if (const auto found = handlers.find (key); found != handlers.end())
    {
        logDebug (category, juce::String ("reusing handler \"%s\"").replace ("%s", key));
        return found->second.get();
    }
    logDebug (category, juce::String ("creating handler \"%s\"").replace ("%s", key));
    auto handler = std::make_shared<AudioDeviceHandler> (nameOfKey (key), key);
    // Read before the move below empties the shared pointer.
    auto* raw = handler.get();
    handlers.emplace (key, std::move (handler));
    return raw;
}

// Returns true when the rate is accepted, not when it is in effect: the device is reopened by a
// later tick. An empty list of rates refuses nothing, since it says nothing about what the device
// offers.
bool AudioServer::setDeviceSampleRate (const juce::String& deviceName, double sampleRate)
{
    if (sampleRate <= 0.0)
        return false;
    const auto rates = getAvailableSampleRates (deviceName);
    if (! rates.isEmpty() && ! rates.contains (sampleRate))
        return false;

    auto handler = findHandler (deviceName);
    if (handler == nullptr)
    {
        logWarning ("AudioServer::setDeviceSampleRate", "handler not found for \"" + deviceName + "\"");
        return false;
    }
    auto setup = handler->getPreferredSetup();
    setup.sampleRate = sampleRate;
    handler->setPreferredSetup (setup);
    handler->markNeedsOpen();
    kickTimer();
    return true;
}

bool AudioServer::setDeviceBufferSize (const juce::String& deviceName, int bufferSize)
{
    if (bufferSize < 1)
        return false;
    const auto sizes = getAvailableBufferSizes (deviceName);
    if (! sizes.isEmpty() && ! sizes.contains (bufferSize))
        return false;

    auto handler = findHandler (deviceName);
    if (handler == nullptr)
    {
        logWarning ("AudioServer::setDeviceBufferSize", "handler not found for \"" + deviceName + "\"");
        return false;
    }
    // Starts from the stored setup so that the other fields survive: choosing 96000 Hz and then
    // 128 samples leaves both in the setup.
    auto setup = handler->getPreferredSetup();
    setup.bufferSize = bufferSize;
    handler->setPreferredSetup (setup);
    handler->markNeedsOpen();
    kickTimer();
    return true;
}
} // namespace zel
