// The members of the audio server that know about devices rather than clients:
// the catalog, device keys, native device creation and the capability caches.

#include "module/devices/AudioServer.h"

#include "module/core/Log.h"
#include "module/devices/LibraryMessages.h"
#include "module/devices/AudioDeviceHandler.h"

#include <atomic>

namespace zel
{
namespace
{
    // Uses the non-creating getter so that asking the question never brings a message manager into
    // being; without one the answer is false.
    bool onMessageThread()
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        return mm != nullptr && mm->isThisTheMessageThread();
    }

    // The size check comes first because the loop tests only `ia` against its end, so a shorter
    // `b` would be walked past its last entry. Both maps are sorted by type, which lines equal
    // catalogs up pair by pair. Names are compared in order, so a backend that merely reorders its
    // devices counts as a change.
    bool sameCatalog (const AudioServer::Catalog& a, const AudioServer::Catalog& b)
    {
        if (a.size() != b.size())
            return false;
        for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
            if (ia->first != ib->first || ia->second != ib->second)
                return false;
        return true;
    }

    // Process-wide totals, written by ScanTimer and read by getScanTotals. Time is kept in whole
    // microseconds so that an integer add is enough: a scan of 1.2345 ms adds 1234 and reads back
    // as 1.234 ms.
    std::atomic<long long> scanCount { 0 };
    std::atomic<long long> scanMicroseconds { 0 };

    // Adds the scan's time to the process's totals when it ends, and logs it.
    struct ScanTimer
    {
        ~ScanTimer()
        {
            const auto ms = juce::Time::getMillisecondCounterHiRes() - start;
            scanCount.fetch_add (1, std::memory_order_relaxed);
            scanMicroseconds.fetch_add ((long long) (ms * 1000.0), std::memory_order_relaxed);
            logInfo ("AudioServer::scanDeviceCatalog", "the scan held the message thread " + juce::String (ms, 3) + " ms");
        }
        const double start = juce::Time::getMillisecondCounterHiRes();
    };

    // A device name offered by two backends appears once in the result. The comparison is
    // case-sensitive, so "Mic" and "mic" both stay.
    juce::StringArray namesOf (const AudioServer::Catalog& catalog)
    {
        juce::StringArray names;
        for (const auto& [type, devices] : catalog)
            names.addArray (devices);
        names.removeDuplicates (false);
        return names;
    }
} // namespace

// Copies what it needs under short locks, questions the backends with none of those locks held,
// then publishes the catalog and the name map. Listeners are not called from here; a difference
// only raises `catalogChanged`.
void AudioServer::scanDeviceCatalog()
{
    auto* manager = getAudioDeviceManager();
    if (manager == nullptr)
        return;

    logInfo ("AudioServer::scanDeviceCatalog", "native scan begin");
    // Constructed after the null check, so a call that finds no device manager is not counted. It
    // is destroyed on return, which puts its log line after "native scan completed".
    const ScanTimer timer;

    // Devices the server holds open stay listed even when a scan cannot see
    // them (ALSA cannot probe a device that is busy).
    std::vector<juce::String> openKeys;
    {
        const std::lock_guard<std::mutex> lock (handlerRegistryLock);
        for (const auto& [key, handler] : handlers)
            if (handler->isOpen())
                openKeys.push_back (key);
    }
    Catalog previousInputs, previousOutputs;
    {
        const std::lock_guard<std::mutex> lock (catalogLock);
        previousInputs = inputCatalog;
        previousOutputs = outputCatalog;
    }

    Catalog newInputs, newOutputs;
    std::vector<std::pair<juce::String, juce::StringArray>> namesByBackend;
    // What the backends themselves listed, before open devices were kept: what the watch compares with.
    std::map<juce::String, std::pair<juce::StringArray, juce::StringArray>> scannedLists;
    // Each backend is scanned in turn, and its open devices are merged back in before its lists
    // enter the new catalog.
    for (auto* managerType : manager->getAvailableDeviceTypes())
    {
        const auto typeName = managerType->getTypeName();
        auto* type = managerType;
        // A backend with no factory, or whose factory returns null, is scanned through the
        // manager's own object.
        if (const auto factory = rescanFactories.find (typeName); factory != rescanFactories.end())
            if (std::unique_ptr<juce::AudioIODeviceType> fresh (factory->second()); fresh != nullptr)
            {
                type = fresh.get();
                // The map takes ownership and destroys the object from the previous scan, so
                // pointers obtained earlier through creatorFor end here. `type` was read before
                // the move and stays valid because the map now holds that object.
                rescannedTypes[typeName] = std::move (fresh);
                // The backend object replaced there put ALSA's stderr handler back.
                LibraryMessages::route();
            }

        // JUCE requires a scan before getDeviceNames may be asked.
        type->scanForDevices();
        auto ins = type->getDeviceNames (true);
        auto outs = type->getDeviceNames (false);
        // Must be stored before the loop below adds the names of open devices, or the watch would
        // be given devices the backend did not report.
        scannedLists[typeName] = { ins, outs };
        for (const auto& key : openKeys)
        {
            // The bar is part of the prefix so that a type whose name merely begins with this one
            // does not match: "A|" rejects the key "AB|Mic".
            if (! key.startsWith (typeName + "|"))
                continue;
            const auto name = key.fromFirstOccurrenceOf ("|", false, false);
            // A name found in either direction keeps exactly the directions the backend reported;
            // only a device missing from both is restored.
            if (ins.contains (name) || outs.contains (name))
                continue;
            // Restored per direction from the previous catalog, so an input-only device does not
            // return as an output as well.
            if (const auto was = previousInputs.find (typeName); was != previousInputs.end() && was->second.contains (name))
                ins.add (name);
            if (const auto was = previousOutputs.find (typeName); was != previousOutputs.end() && was->second.contains (name))
                outs.add (name);
        }
        // A backend with no devices gets no entry, so sameCatalog sees no difference between an
        // empty backend and an absent one.
        if (! ins.isEmpty())
            newInputs[typeName] = ins;
        if (! outs.isEmpty())
            newOutputs[typeName] = outs;

        auto all = ins;
        all.addArray (outs);
        all.removeDuplicates (false);
        namesByBackend.emplace_back (typeName, all);
    }

    bool changed = false;
    {
        const std::lock_guard<std::mutex> lock (catalogLock);
        // The comparison has to precede the moves, which overwrite the old catalog and empty the
        // new one.
        changed = ! sameCatalog (newInputs, inputCatalog) || ! sameCatalog (newOutputs, outputCatalog);
        inputCatalog = std::move (newInputs);
        outputCatalog = std::move (newOutputs);
    }
    {
        const std::lock_guard<std::mutex> lock (nameResolutionLock);
        nameMap.clear();
        for (const auto& [typeName, names] : namesByBackend)
            for (const auto& name : names)
            {
                // Maps a bare name to its one backend, or to an empty string when several offer
                // it. With "Mic" under types A and B, the first pass stores "A" and the second
                // blanks it; a third type C differs from the blank too, so the name stays
                // ambiguous.
                const auto found = nameMap.find (name);
                if (found == nameMap.end())
                    nameMap.emplace (name, typeName);
                else if (found->second != typeName)
                    found->second = {};
            }
    }

    if (watch != nullptr)
        watch->setScanned (scannedLists);
    // Set after the catalog and name map are published, so a thread that reads true finds them
    // filled.
    catalogScanned = true;
    // Only raised here, never cleared: a later scan without differences must not wipe out a change
    // still waiting to be handled.
    if (changed)
        catalogChanged = true;
    logInfo ("AudioServer::scanDeviceCatalog", "native scan completed");
}

AudioServer::ScanTotals AudioServer::getScanTotals() noexcept
{
    // The two loads are separate, so a scan ending between them can show up in the time but not in
    // the count.
    return { scanCount.load (std::memory_order_relaxed), (double) scanMicroseconds.load (std::memory_order_relaxed) / 1000.0 };
}

// Lets a query on any thread ask for the first scan without running it: the flag and the timer
// hand the work to the message thread. Once a scan has completed this does nothing.
void AudioServer::requestScanIfNeverScanned()
{
    if (! catalogScanned.load())
    {
        scanRequested = true;
        kickTimer();
    }
}

// Returns a copy and does not wait for the scan it may have requested, so the result can be empty
// until the first scan has published.
AudioServer::Catalog AudioServer::getInputDevices()
{
    requestScanIfNeverScanned();
    const std::lock_guard<std::mutex> lock (catalogLock);
    return inputCatalog;
}

AudioServer::Catalog AudioServer::getOutputDevices()
{
    requestScanIfNeverScanned();
    const std::lock_guard<std::mutex> lock (catalogLock);
    return outputCatalog;
}

juce::StringArray AudioServer::getInputDeviceNames() { return namesOf (getInputDevices()); }
juce::StringArray AudioServer::getOutputDeviceNames() { return namesOf (getOutputDevices()); }

juce::StringArray AudioServer::getOpenDeviceNames() const
{
    juce::StringArray names;
    const std::lock_guard<std::mutex> lock (handlerRegistryLock);
    for (const auto& [key, handler] : handlers)
        if (handler->isOpen())
            names.addIfNotAlreadyThere (handler->getDeviceName());
    return names;
}

// Type "A" and name "Mic" give "A|Mic"; with an empty type the key is the bare name, without a
// bar.
juce::String AudioServer::makeDeviceKey (const juce::String& type, const juce::String& name)
{
    return type.isNotEmpty() ? type + "|" + name : name;
}

// A name containing a bar is taken as a full key and returned without checking that the device
// exists. An unknown or ambiguous name comes back unchanged, so callers can detect failure by
// comparing.
juce::String AudioServer::resolveDeviceKey (const juce::String& name) const
{
    if (name.containsChar ('|'))
        return name;
    const std::lock_guard<std::mutex> lock (nameResolutionLock);
    const auto found = nameMap.find (name);
    if (found != nameMap.end() && found->second.isNotEmpty())
        return makeDeviceKey (found->second, name);
    return name;
}

// An explicit type is used as given, even if no scan has listed the device. Without one the name
// must resolve to a single backend; otherwise the key is empty, and a scan is requested if none
// has run yet.
juce::String AudioServer::keyForSubscription (const ChannelSubscription& sub)
{
    if (sub.deviceName.isEmpty())
        return {};
    if (sub.deviceType.isNotEmpty())
        return makeDeviceKey (sub.deviceType, sub.deviceName);

    const auto resolved = resolveDeviceKey (sub.deviceName);
    if (resolved != sub.deviceName)
        return resolved;

    requestScanIfNeverScanned();
    return {};
}

// The lock covers reading the pointer, not its later use; the server keeps ownership.
juce::AudioDeviceManager* AudioServer::getAudioDeviceManager() const
{
    const std::lock_guard<std::mutex> lock (deviceManagerLock);
    return deviceManager.get();
}

// Finds the single backend that lists the device and has it create the object, which the caller
// then owns. Null means the wrong thread, no manager, no match, an ambiguous name or a refusal by
// the backend.
std::unique_ptr<juce::AudioIODevice> AudioServer::createNativeDevice (const juce::String& key)
{
    constexpr const char* category = "AudioServer::createNativeDevice";
    if (! onMessageThread())
    {
        logError (category, "native device creation requires the message thread");
        return nullptr;
    }

    logInfo (category, "backend lookup begin: " + key);
    auto* manager = getAudioDeviceManager();
    if (manager == nullptr)
        return nullptr;

    // The split is at the first bar, so a device name may contain more of them: "A|b|c" gives type
    // "A" and name "b|c".
    const auto type = key.containsChar ('|') ? key.upToFirstOccurrenceOf ("|", false, false) : juce::String();
    const auto name = key.containsChar ('|') ? key.fromFirstOccurrenceOf ("|", false, false) : key;

    juce::AudioIODeviceType* match = nullptr;
    for (auto* managerType : manager->getAvailableDeviceTypes())
    {
        // Looks at the object that was last scanned, since the manager's own copy may hold an
        // older list.
        auto* backend = creatorFor (managerType);
        if (type.isNotEmpty() && backend->getTypeName() != type)
            continue;
        if (! backend->getDeviceNames (true).contains (name) && ! backend->getDeviceNames (false).contains (name))
            continue;
        // The loop runs on after a hit to notice a second backend with the same name; it then
        // refuses rather than opening whichever came first.
        if (match != nullptr)
        {
            logWarning (category, "ambiguous device: " + key);
            return nullptr;
        }
        match = backend;
    }
    if (match == nullptr)
        return nullptr;

    logInfo (category, "driver create begin: " + key);
    // A direction in which the backend does not list the name is passed as an empty string, so a
    // capture-only device is created without an output.
    const auto outputName = match->getDeviceNames (false).contains (name) ? name : juce::String();
    const auto inputName = match->getDeviceNames (true).contains (name) ? name : juce::String();
    std::unique_ptr<juce::AudioIODevice> created (match->createDevice (outputName, inputName));
    logInfo (category, "driver create completed: " + key);
    return created;
}

// Falls back to the manager's object until a scan has stored a fresh one. The pointer is good only
// until the next scan replaces that object.
juce::AudioIODeviceType* AudioServer::creatorFor (juce::AudioIODeviceType* managerType) const
{
    const auto found = rescannedTypes.find (managerType->getTypeName());
    return found != rescannedTypes.end() ? found->second.get() : managerType;
}

// The two locks are taken one after the other, never nested, so a reader may briefly see new
// channel names beside old rates. `key` is stored as given, so it must have the form
// resolveDeviceKey produces for the queries to find it.
void AudioServer::cacheDeviceInfo (const juce::String& key, const juce::StringArray& inNames,
                                   const juce::StringArray& outNames, const juce::Array<double>& rates,
                                   const juce::Array<int>& sizes)
{
    {
        const std::lock_guard<std::mutex> lock (channelInfoLock);
        inputChannelNames[key] = inNames;
        outputChannelNames[key] = outNames;
    }
    {
        const std::lock_guard<std::mutex> lock (formatLock);
        sampleRates[key] = rates;
        bufferSizes[key] = sizes;
    }
    logDebug ("AudioServer::cacheDeviceInfo", "cached capabilities for \"" + key + "\"");
}

void AudioServer::invalidateDeviceCache (const juce::String& key)
{
    logDebug ("AudioServer::invalidateDeviceCache", "invalidating cache for \"" + key + "\"");
    {
        const std::lock_guard<std::mutex> lock (channelInfoLock);
        inputChannelNames.erase (key);
        outputChannelNames.erase (key);
    }
    const std::lock_guard<std::mutex> lock (formatLock);
    sampleRates.erase (key);
    bufferSizes.erase (key);
    // The negotiated setup goes too, so getCachedDeviceInfo reports nothing until a new one is
    // stored.
    negotiatedSetups.erase (key);
}

void AudioServer::storeNegotiatedSetup (const juce::String& key, const juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    const std::lock_guard<std::mutex> lock (formatLock);
    negotiatedSetups[key] = setup;
}

juce::StringArray AudioServer::getChannelNames (const juce::String& name, bool isInput) const
{
    // Resolved before the lock is taken, because the name-resolution and channel-info locks are
    // both leaves and must not be nested. The other queries below do the same.
    const auto key = resolveDeviceKey (name);
    const std::lock_guard<std::mutex> lock (channelInfoLock);
    const auto& map = isInput ? inputChannelNames : outputChannelNames;
    const auto found = map.find (key);
    return found != map.end() ? found->second : juce::StringArray();
}

// Zero stands both for a device without channels in that direction and for one with nothing
// cached.
int AudioServer::getNumChannels (const juce::String& name, bool isInput) const
{
    return getChannelNames (name, isInput).size();
}

juce::Array<double> AudioServer::getAvailableSampleRates (const juce::String& name) const
{
    const auto key = resolveDeviceKey (name);
    const std::lock_guard<std::mutex> lock (formatLock);
    const auto found = sampleRates.find (key);
    return found != sampleRates.end() ? found->second : juce::Array<double>();
}

juce::Array<int> AudioServer::getAvailableBufferSizes (const juce::String& name) const
{
    const auto key = resolveDeviceKey (name);
    const std::lock_guard<std::mutex> lock (formatLock);
    const auto found = bufferSizes.find (key);
    return found != bufferSizes.end() ? found->second : juce::Array<int>();
}

// `out` is left untouched when the result is false.
bool AudioServer::getCachedDeviceInfo (const juce::String& name, juce::AudioDeviceManager::AudioDeviceSetup& out) const
{
    const auto key = resolveDeviceKey (name);
    const std::lock_guard<std::mutex> lock (formatLock);
    const auto found = negotiatedSetups.find (key);
    if (found == negotiatedSetups.end())
        return false;
    out = found->second;
    return true;
}

// Asks the live handler, not the cached capabilities. The registry lock is held throughout, so the
// handler cannot be dropped from the map between the open check and the read; 0.0 means not open.
double AudioServer::getCurrentSampleRate (const juce::String& name) const
{
    const auto key = resolveDeviceKey (name);
    const std::lock_guard<std::mutex> lock (handlerRegistryLock);
    const auto found = handlers.find (key);
    return found != handlers.end() && found->second->isOpen() ? found->second->getCurrentSampleRate() : 0.0;
}

int AudioServer::getCurrentBufferSize (const juce::String& name) const
{
    const auto key = resolveDeviceKey (name);
    const std::lock_guard<std::mutex> lock (handlerRegistryLock);
    const auto found = handlers.find (key);
    return found != handlers.end() && found->second->isOpen() ? found->second->getCurrentBufferSize() : 0;
}

// The default is whatever size the device is running at now, hence 0 while it is closed.
int AudioServer::getDefaultBufferSize (const juce::String& name) const
{
    return getCurrentBufferSize (name);
}
} // namespace zel
