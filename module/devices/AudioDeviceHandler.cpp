/*
 * Runs one hardware device for the audio server and shares it between clients and direct
 * callbacks. openDevice creates the native device and starts it with this object as its callback;
 * audioDeviceAboutToStart then sizes the working memory, and each block passes through
 * audioDeviceIOCallbackWithContext. Non-real-time methods change the client and callback maps
 * under their locks and publish snapshots, which the audio callback loads instead of taking those
 * locks. Direct callbacks also carry atomic flags, so that one can be withdrawn while blocks are
 * running.
 */
#include "module/devices/AudioDeviceHandler.h"

#include "module/core/Log.h"
#include "module/devices/AudioServer.h"
#include "module/devices/SyncBuffer.h"

#include <thread>

namespace zel
{
namespace
{
    constexpr const char* openCategory = "AudioDeviceHandler::openDevice";

    // A count of 3 sets bits 0 to 2. A count of 0 gives an empty mask, which leaves that direction
    // unopened.
    juce::BigInteger allChannels (int count)
    {
        juce::BigInteger mask;
        if (count > 0)
            mask.setRange (0, count, true);
        return mask;
    }
} // namespace

AudioDeviceHandler::AudioDeviceHandler (const juce::String& name, const juce::String& deviceKey)
    : deviceName (name), key (deviceKey)
{
}

AudioDeviceHandler::~AudioDeviceHandler()
{
    // The driver holds this object as its callback, so the device has to be stopped before the
    // object goes away.
    closeDevice();
}

bool AudioDeviceHandler::openDevice()
{
    if (isOpen())
    {
        clearNeedsOpen();
        return true;
    }

    logDebug (openCategory, "opening device \"" + deviceName + "\"");

    auto* server = AudioServer::getInstanceWithoutCreating();
    if (server == nullptr)
    {
        logWarning (openCategory, "AudioServer instance not available");
        // Each failing path sets the flag again, so a failed open stays recorded as work to be
        // done; only success clears it.
        markNeedsOpen();
        return false;
    }

    // The old device object is released before the new one is created, so the two do not exist
    // side by side.
    device.reset();
    device = server->createNativeDevice (key);
    if (device == nullptr)
    {
        logWarning (openCategory, "failed to create device \"" + deviceName + "\"");
        markNeedsOpen();
        return false;
    }

    // The generation is read before the setup it stands for. If it is 4 here and a new preference
    // raises it to 5 while the driver opens, 4 is recorded as applied and the newer preference
    // still shows as pending. Read afterwards, 5 could be recorded for a setup that was never
    // opened.
    const auto generation = setupGeneration.load();
    const auto preferred = getPreferredSetup();
    // A rate or size that is zero or negative means no preference, and the device's own current
    // rate or default size is used.
    const double rate = preferred.sampleRate > 0.0 ? preferred.sampleRate : device->getCurrentSampleRate();
    const int size = preferred.bufferSize >= 1 ? preferred.bufferSize : device->getDefaultBufferSize();

    const auto inputMask = allChannels (device->getInputChannelNames().size());
    const auto outputMask = allChannels (device->getOutputChannelNames().size());

    logInfo (openCategory, "driver open begin: " + key);
    const auto error = device->open (inputMask, outputMask, rate, size);
    logInfo (openCategory, "driver open completed: " + key + " error=" + error);

    if (error.isNotEmpty())
    {
        logWarning (openCategory, "failed to open device \"" + deviceName + "\": " + error);
        device.reset();
        markNeedsOpen();
        return false;
    }

    device->start (this);
    cacheInfoFromDevice();

    // start returns no result, so whether the device is playing decides if the open succeeded.
    if (device->isPlaying())
    {
        logInfo (openCategory, "opened device \"" + deviceName + "\"");
        // The driver may have settled on other values than those requested, so the actual ones are
        // read back from the device.
        currentSampleRate = device->getCurrentSampleRate();
        currentBufferSize = device->getCurrentBufferSizeSamples();
        numChannels = juce::jmax (inputMask.countNumberOfSetBits(), outputMask.countNumberOfSetBits());
        deviceOpen = true;
        reportNegotiatedSetup ("open");
        {
            const std::lock_guard<std::mutex> lock (setupLock);
            appliedGeneration = generation;
        }
        clearNeedsOpen();
        return true;
    }

    logWarning (openCategory, "device \"" + deviceName + "\" failed to start playing");
    device->close();
    device.reset();
    markNeedsOpen();
    return false;
}

void AudioDeviceHandler::closeDevice (bool keepDeviceInfo)
{
    deviceOpen = false;
    if (device == nullptr)
        return;

    // Stopping comes first so that the driver is done with this object's callback before the
    // device is closed and deleted.
    device->stop();
    device->close();
    device.reset();
    currentSampleRate = 0.0;
    currentBufferSize = 0;
    numChannels = 0;
    numInputChannels = 0;
    numOutputChannels = 0;

    // Unless the caller asks to keep it, the server's cached information for this device is
    // dropped as well, so names and rates from before the close are not reused.
    if (! keepDeviceInfo)
        if (auto* server = AudioServer::getInstanceWithoutCreating())
            server->invalidateDeviceCache (key);
}

void AudioDeviceHandler::cacheInfoFromDevice()
{
    if (device == nullptr)
        return;
    if (auto* server = AudioServer::getInstanceWithoutCreating())
        server->cacheDeviceInfo (key, device->getInputChannelNames(), device->getOutputChannelNames(),
                                 device->getAvailableSampleRates(), device->getAvailableBufferSizes());
}

void AudioDeviceHandler::setPreferredSetup (const juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    const std::lock_guard<std::mutex> lock (setupLock);

    // Only a positive rate or size that differs from the stored one raises the generation. With
    // 48000 Hz and 256 samples stored, a setup of 0 Hz and 512 samples raises it once and keeps
    // 48000; passing the same values again, or changing only channels or names, does not raise it.
    if ((setup.sampleRate > 0.0 && setup.sampleRate != preferredSetup.sampleRate)
        || (setup.bufferSize > 0 && setup.bufferSize != preferredSetup.bufferSize))
        ++setupGeneration;

    // Later setups are merged into the first: a missing rate, size or name keeps the stored value,
    // while the channel masks and their default flags are always replaced.
    if (hasPreferredSetup)
    {
        if (setup.sampleRate > 0.0)
            preferredSetup.sampleRate = setup.sampleRate;
        if (setup.bufferSize > 0)
            preferredSetup.bufferSize = setup.bufferSize;
        preferredSetup.inputChannels = setup.inputChannels;
        preferredSetup.outputChannels = setup.outputChannels;
        preferredSetup.useDefaultInputChannels = setup.useDefaultInputChannels;
        preferredSetup.useDefaultOutputChannels = setup.useDefaultOutputChannels;
        if (setup.inputDeviceName.isNotEmpty())
            preferredSetup.inputDeviceName = setup.inputDeviceName;
        if (setup.outputDeviceName.isNotEmpty())
            preferredSetup.outputDeviceName = setup.outputDeviceName;
    }
    else
    {
        preferredSetup = setup;
        hasPreferredSetup = true;
    }
}

juce::AudioDeviceManager::AudioDeviceSetup AudioDeviceHandler::getPreferredSetup() const
{
    const std::lock_guard<std::mutex> lock (setupLock);
    if (hasPreferredSetup)
        return preferredSetup;

    // Zero rate and size make openDevice fall back to what the device itself offers.
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.sampleRate = 0.0;
    setup.bufferSize = 0;
    setup.useDefaultInputChannels = true;
    setup.useDefaultOutputChannels = true;
    return setup;
}

void AudioDeviceHandler::markNeedsOpen()
{
    const std::lock_guard<std::mutex> lock (setupLock);
    needsOpen = true;
}

void AudioDeviceHandler::clearNeedsOpen()
{
    const std::lock_guard<std::mutex> lock (setupLock);
    needsOpen = false;
}

bool AudioDeviceHandler::needsOpenFlag() const
{
    const std::lock_guard<std::mutex> lock (setupLock);
    return needsOpen;
}

juce::uint64 AudioDeviceHandler::getAppliedGeneration() const
{
    const std::lock_guard<std::mutex> lock (setupLock);
    return appliedGeneration;
}

bool AudioDeviceHandler::deviceReportsClosed() const
{
    // True when the handler still counts the device as open but the driver has closed it by
    // itself, for example after it was unplugged.
    return isOpen() && device != nullptr && ! device->isOpen();
}

bool AudioDeviceHandler::shouldAttemptRecovery (double nowMs, double intervalMs)
{
    // Limits attempts to one per interval. With an interval of 2000 and the last attempt at 10000,
    // a call at 11999 is refused and one at 12000 is allowed. A refused call leaves lastAttempt
    // alone, so frequent polling does not push the next attempt back.
    if (intervalMs > nowMs - lastAttempt)
        return false;
    lastAttempt = nowMs;
    return true;
}

bool AudioDeviceHandler::isInUse() const
{
    const std::lock_guard<std::mutex> lock (clientsLock);
    // hasDirectCallbacks takes directCallbackLock while clientsLock is held. Code that needs both
    // must take them in this order; the reverse order on another thread could deadlock.
    return ! clients.empty() || hasDirectCallbacks();
}

bool AudioDeviceHandler::isRequested() const
{
    const std::lock_guard<std::mutex> lock (clientsLock);
    // requested records which directions a client asked for, while clients holds the buffers
    // actually attached. A client can therefore be requested here without the device being in use.
    return ! requested.empty() || hasDirectCallbacks();
}

bool AudioDeviceHandler::hasDirectCallbacks() const
{
    const std::lock_guard<std::mutex> lock (directCallbackLock);
    return ! directCallbacks.empty();
}

bool AudioDeviceHandler::hasLiveBuffers (AudioClient* client, bool isInput) const
{
    const std::lock_guard<std::mutex> lock (clientsLock);
    const auto request = requested.find (client);
    if (request == requested.end())
        return false;
    // A direction the client did not ask for counts as satisfied: for a client that wants only
    // outputs, asking about inputs gives true. A client with no request at all gives false above.
    if (! (isInput ? request->second.input : request->second.output))
        return true;

    const auto entry = clients.find (client);
    if (entry == clients.end())
        return false;
    // A requested direction needs both a buffer and at least one subscription to count as live.
    const auto& e = entry->second;
    return isInput ? (e.inputBuffer != nullptr && ! e.inputSubscriptions.empty())
                   : (e.outputBuffer != nullptr && ! e.outputSubscriptions.empty());
}

void AudioDeviceHandler::removeClientSubscription (AudioClient* client, bool isInput)
{
    const std::lock_guard<std::mutex> lock (clientsLock);

    if (auto entry = clients.find (client); entry != clients.end())
    {
        auto& e = entry->second;
        if (isInput)
        {
            e.inputBuffer.reset();
            e.inputSubscriptions.clear();
        }
        else
        {
            e.outputBuffer.reset();
            e.outputSubscriptions.clear();
        }
        // The entry stays while the other direction still has a buffer, so dropping a client's
        // inputs does not disturb its outputs.
        if (e.inputBuffer == nullptr && e.outputBuffer == nullptr)
            clients.erase (entry);
    }

    if (auto request = requested.find (client); request != requested.end())
    {
        (isInput ? request->second.input : request->second.output) = false;
        if (! request->second.input && ! request->second.output)
            requested.erase (request);
    }

    // The audio callback reads only the snapshot, so without this it would go on using the removed
    // buffer.
    rebuildDeviceSnapshot();
}

void AudioDeviceHandler::resetClientBuffers()
{
    const std::lock_guard<std::mutex> lock (clientsLock);
    for (auto& [client, entry] : clients)
    {
        // The buffers stay attached and are reset in place. The published snapshot shares them, so
        // it need not be rebuilt.
        for (auto* buffer : { entry.inputBuffer.get(), entry.outputBuffer.get() })
            if (buffer != nullptr)
            {
                buffer->expectRestart (UnderrunCause::deviceRestart);
                buffer->reset();
            }
    }
}

// Reads clients without locking, so the caller must hold clientsLock, as removeClientSubscription
// does. Entries are copied, and with them their shared hold on the buffers, so a block still
// working from the old snapshot keeps valid buffers after the map has changed.
void AudioDeviceHandler::rebuildDeviceSnapshot()
{
    auto snapshot = std::make_shared<DeviceSnapshot>();
    snapshot->clients.reserve (clients.size());
    for (const auto& [client, entry] : clients)
    {
        DeviceSnapshot::Client record;
        record.client = client;
        record.entry = entry;
        // The width is worked out here once, not in every block. Subscriptions to device channels
        // 0 and 5 give 6, because the buffers carry all channels up to the highest.
        record.inputChannels = highestChannelCount (entry.inputSubscriptions);
        record.outputChannels = highestChannelCount (entry.outputSubscriptions);
        snapshot->clients.push_back (std::move (record));
    }
    deviceSnapshot.store (std::move (snapshot));
}

// The caller must hold directCallbackLock. The snapshot shares the info records instead of copying
// them, so clearing active also reaches a block that is still using an older snapshot.
void AudioDeviceHandler::publishDirectCallbacks()
{
    auto snapshot = std::make_shared<DirectCallbackSnapshot>();
    snapshot->callbacks.reserve (directCallbacks.size());
    for (const auto& [callback, info] : directCallbacks)
        snapshot->callbacks.push_back (info);
    directCallbackSnapshot.store (std::move (snapshot));
}

bool AudioDeviceHandler::registerDirectCallback (juce::AudioIODeviceCallback* callback)
{
    if (callback == nullptr)
        return false;

    auto info = std::make_shared<DirectCallbackInfo> (callback);
    const std::lock_guard<std::mutex> lock (directCallbackLock);
    // A callback may be registered once per device. A second entry would have it rendered and
    // mixed twice in each block.
    if (directCallbacks.count (callback) != 0)
    {
        logWarning ("AudioDeviceHandler::registerDirectCallback",
                    "duplicate direct callback for device \"" + deviceName + "\"");
        return false;
    }
    directCallbacks.emplace (callback, std::move (info));
    // The new record is published at once, but the audio callback passes over it until prepared is
    // set.
    publishDirectCallbacks();
    return true;
}

void AudioDeviceHandler::unregisterDirectCallback (juce::AudioIODeviceCallback* callback)
{
    if (callback == nullptr)
        return;

    const std::lock_guard<std::mutex> lock (directCallbackLock);
    const auto found = directCallbacks.find (callback);
    if (found == directCallbacks.end())
        return;

    // This reference keeps the record alive after the erase, because the wait below still reads
    // its counter.
    auto info = found->second;
    // The flag is cleared before the counter is read, and the audio callback raises the counter
    // before it reads the flag. With sequentially consistent order on both sides, either the audio
    // thread sees the flag cleared or this thread sees the block in flight.
    info->active.store (false, std::memory_order_seq_cst);
    logDebug ("AudioDeviceHandler::unregisterDirectCallback", "removed direct callback for device \"" + deviceName + "\"");
    directCallbacks.erase (found);
    publishDirectCallbacks();

    // Once this loop ends no block is inside the callback, so its owner may delete it. Calling
    // this method from within that callback's own audio block would wait forever, since the block
    // counts as in flight until it returns.
    while (info->inFlight.load (std::memory_order_seq_cst) != 0)
        std::this_thread::yield();
}

void AudioDeviceHandler::prepareInfo (DirectCallbackInfo& info, int numOutputs, int blockSize)
{
    // The memory is sized outside the block because the audio callback does not grow it; it skips
    // a record whose scratch is too small for the block.
    info.scratch.setSize (juce::jmax (0, numOutputs), juce::jmax (0, blockSize), false, true, true);
    info.outputPointers.assign ((size_t) juce::jmax (0, numOutputs), nullptr);
}

void AudioDeviceHandler::prepareDirectCallbacks()
{
    if (! isOpen() || device == nullptr)
        return;

    const std::lock_guard<std::mutex> lock (directCallbackLock);
    for (auto& [callback, info] : directCallbacks)
    {
        // This serves callbacks registered while the device is already running. Those prepared at
        // device start or by an earlier call are skipped, so they do not get a second start
        // notice.
        if (info->prepared.load())
            continue;
        prepareInfo (*info, numOutputChannels.load(), currentBufferSize.load());
        callback->audioDeviceAboutToStart (device.get());
        // Set last, with release order: an audio thread that sees it through its acquire load also
        // sees the finished scratch and pointers.
        info->prepared.store (true, std::memory_order_release);
    }
}

void AudioDeviceHandler::reportNegotiatedSetup (const juce::String& reason)
{
    if (device == nullptr)
        return;

    const auto sizes = device->getAvailableBufferSizes();
    const int first = sizes.isEmpty() ? 0 : sizes.getFirst();
    const int last = sizes.isEmpty() ? 0 : sizes.getLast();
    logInfo ("AudioDeviceHandler::reportNegotiatedSetup",
             "\"" + deviceName + "\" (" + reason + ") negotiated " + juce::String (getCurrentSampleRate(), 2)
                 + " Hz / " + juce::String (getCurrentBufferSize()) + " samples, available sizes ["
                 + juce::String (first) + ".." + juce::String (last) + "]");
}

void AudioDeviceHandler::audioDeviceAboutToStart (juce::AudioIODevice* startingDevice)
{
    const int outs = startingDevice->getActiveOutputChannels().countNumberOfSetBits();
    const int ins = startingDevice->getActiveInputChannels().countNumberOfSetBits();
    const int size = startingDevice->getCurrentBufferSizeSamples();
    const double rate = startingDevice->getCurrentSampleRate();
    // Scratch and pointer arrays serve both directions, so they take the larger count: 2 inputs
    // and 8 outputs give 8.
    const int widest = juce::jmax (ins, outs);

    currentSampleRate = rate;
    currentBufferSize = size;
    numChannels = widest;
    numInputChannels = ins;
    numOutputChannels = outs;

    mixScratch.setSize (widest, juce::jmax (0, size), false, false, true);
    outputPointers.assign ((size_t) widest, nullptr);
    inputPointers.assign ((size_t) widest, nullptr);

    {
        const std::lock_guard<std::mutex> lock (directCallbackLock);
        // All callbacks are prepared again, including those already marked, because a restart can
        // bring another block size or channel count.
        for (auto& [callback, info] : directCallbacks)
        {
            prepareInfo (*info, outs, size);
            callback->audioDeviceAboutToStart (startingDevice);
            info->prepared.store (true, std::memory_order_release);
        }
        publishDirectCallbacks();
    }

    if (auto* server = AudioServer::getInstanceWithoutCreating())
    {
        server->cacheDeviceInfo (key, startingDevice->getInputChannelNames(), startingDevice->getOutputChannelNames(),
                                 startingDevice->getAvailableSampleRates(), startingDevice->getAvailableBufferSizes());

        juce::AudioDeviceManager::AudioDeviceSetup setup;
        // A direction without active channels gets an empty device name, so an output-only device
        // is stored without an input name.
        setup.outputDeviceName = outs > 0 ? deviceName : juce::String();
        setup.inputDeviceName = ins > 0 ? deviceName : juce::String();
        setup.sampleRate = rate;
        setup.bufferSize = size;
        setup.inputChannels = startingDevice->getActiveInputChannels();
        setup.outputChannels = startingDevice->getActiveOutputChannels();
        setup.useDefaultInputChannels = true;
        setup.useDefaultOutputChannels = true;
        server->storeNegotiatedSetup (key, setup);
    }

    const std::lock_guard<std::mutex> lock (clientsLock);
    if (! clients.empty())
        running = true;
}

void AudioDeviceHandler::audioDeviceStopped()
{
    {
        const std::lock_guard<std::mutex> lock (directCallbackLock);
        for (auto& [callback, info] : directCallbacks)
            callback->audioDeviceStopped();
    }
    running = false;
}

// Handles one block in a fixed order: device inputs go to the client buffers, the outputs are
// cleared, client outputs are mixed in, and the direct callbacks are added last. It takes none of
// the handler's locks; it works from snapshots and from memory sized before the block.
void AudioDeviceHandler::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                                           float* const* outputs, int numOutputs, int numSamples,
                                                           const juce::AudioIODeviceCallbackContext& context)
{
    const double now = SyncBuffer::getCurrentTimeSeconds();
    auto snapshot = deviceSnapshot.load();
    const bool serveClients = running.load (std::memory_order_acquire) && snapshot != nullptr;
    const double rate = currentSampleRate.load (std::memory_order_relaxed);

    // Device inputs go out before the outputs are cleared: some backends hand
    // the same memory for an input and an output channel.
    if (serveClients && inputs != nullptr)
    {
        for (const auto& record : snapshot->clients)
        {
            if (record.entry.inputBuffer == nullptr)
                continue;
            // The driver may deliver fewer channels than the client's highest subscription needs:
            // with 2 delivered and 6 wanted, only 2 are written.
            const int n = juce::jmin (numInputs, record.inputChannels);
            if (n <= 0 || (int) inputPointers.size() < n)
                continue;
            for (int ch = 0; ch < n; ++ch)
                inputPointers[(size_t) ch] = inputs[ch];
            record.entry.inputBuffer->write (inputPointers.data(), n, numSamples, rate, now);
        }
    }

    // Everything after this adds to the outputs, so they have to start from silence; a block
    // without any source then plays silence.
    if (outputs != nullptr)
        for (int ch = 0; ch < numOutputs; ++ch)
            if (outputs[ch] != nullptr)
                juce::FloatVectorOperations::clear (outputs[ch], numSamples);

    if (serveClients && outputs != nullptr)
    {
        for (const auto& record : snapshot->clients)
        {
            if (record.entry.outputBuffer == nullptr)
                continue;
            const int n = juce::jmin (numOutputs, record.outputChannels);
            // A block larger than the prepared scratch leaves this client out of the mix, because
            // growing the scratch would allocate on the audio thread.
            if (n <= 0 || mixScratch.getNumChannels() < n || mixScratch.getNumSamples() < numSamples
                || (int) outputPointers.size() < n)
                continue;
            for (int ch = 0; ch < n; ++ch)
                outputPointers[(size_t) ch] = mixScratch.getWritePointer (ch);
            // Reading goes through scratch because several clients can share a channel. Their
            // samples are summed without scaling, so 0.25 from one and 0.5 from another give 0.75.
            if (record.entry.outputBuffer->read (outputPointers.data(), n, numSamples, rate, now))
                for (int ch = 0; ch < n; ++ch)
                    if (outputs[ch] != nullptr)
                        juce::FloatVectorOperations::add (outputs[ch], outputPointers[(size_t) ch], numSamples);
        }
    }
    // The client buffers are no longer needed, so the snapshot is let go before the direct
    // callbacks run for an unknown time.
    snapshot.reset();

    auto callbacks = directCallbackSnapshot.load();
    if (callbacks == nullptr)
        return;

    for (const auto& info : callbacks->callbacks)
    {
        // Raised before active is read, which is the order unregisterDirectCallback relies on when
        // it waits for the counter to reach zero.
        info->inFlight.fetch_add (1, std::memory_order_seq_cst);
        if (info->active.load (std::memory_order_seq_cst) && info->prepared.load (std::memory_order_acquire)
            && info->callback != nullptr && info->scratch.getNumChannels() >= numOutputs
            && info->scratch.getNumSamples() >= numSamples && (int) info->outputPointers.size() >= numOutputs)
        {
            // Each callback renders into its own cleared scratch. One that overwrites its outputs
            // instead of adding to them cannot wipe out what the clients or other callbacks have
            // mixed.
            info->scratch.clear();
            for (int ch = 0; ch < numOutputs; ++ch)
                info->outputPointers[(size_t) ch] = info->scratch.getWritePointer (ch);
            // An exception must not unwind into the driver, nor skip the decrement below, which
            // would leave unregisterDirectCallback waiting forever. Whatever was rendered before
            // the exception is still mixed.
            try
            {
                info->callback->audioDeviceIOCallbackWithContext (inputs, numInputs, info->outputPointers.data(),
                                                                  numOutputs, numSamples, context);
            }
            catch (...)
            {
            }
            if (outputs != nullptr)
                for (int ch = 0; ch < numOutputs; ++ch)
                    if (outputs[ch] != nullptr)
                        juce::FloatVectorOperations::add (outputs[ch], info->outputPointers[(size_t) ch], numSamples);
        }
        info->inFlight.fetch_sub (1, std::memory_order_seq_cst);
    }
}

void AudioDeviceHandler::changeListenerCallback (juce::ChangeBroadcaster*)
{
    auto* server = AudioServer::getInstanceWithoutCreating();
    if (device == nullptr || server == nullptr)
        return;
    // The cached entry is dropped before the device is asked again, so information from before the
    // change is not kept.
    server->invalidateDeviceCache (key);
    cacheInfoFromDevice();
    reportNegotiatedSetup ("device_changed");
}
} // namespace zel
