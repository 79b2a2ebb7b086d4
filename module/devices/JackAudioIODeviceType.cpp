#include "module/devices/JackAudioIODeviceType.h"

#include "module/devices/JackPorts.h"

#include <atomic>
#include <mutex>

namespace zel
{
JackAudioIODeviceType::JackAudioIODeviceType()
    : juce::AudioIODeviceType ("JACK"), relay (std::make_shared<JackDeviceListRelay>())
{
    relay->type = this;
}

JackAudioIODeviceType::~JackAudioIODeviceType()
{
    relay->type = nullptr;
}

namespace
{
    // One scan of this process at a time. While a client of ours closes,
    // libjack cancels its notification thread at once, wherever it is; if
    // that thread was just taking in another of our clients opening or
    // closing, it dies holding libjack's process-wide lock of client
    // synchronisation, and every later open and close of the process waits
    // on it for ever. Scans that overlap (the watch's and the catalog's) do
    // exactly that to each other's clients, so they take turns.
    std::mutex& scanTurn()
    {
        static std::mutex turn;
        return turn;
    }
} // namespace

void JackAudioIODeviceType::scanForDevices()
{
    const std::lock_guard<std::mutex> turn (scanTurn());
    auto link = openScanClient();
    if (link == nullptr)
    {
        // A server our open device still hears from refused this one client
        // (too busy to take it in time on a loaded machine, or full): its
        // clients are still there, and dropping them for one scan would take
        // the device from every filter on it and give it back a moment later.
        if (! JackClientLink::isServerKnownRunning())
        {
            inputNames.clear();
            outputNames.clear();
        }
        return;
    }

    inputNames.clear();
    outputNames.clear();

    const auto own = JackClientLink::getOwnClientNames();
    for (const auto& name : jackClientsWithPorts (link->client(), JackPortIsOutput))
        if (! own.contains (name))
            inputNames.add (name);
    for (const auto& name : jackClientsWithPorts (link->client(), JackPortIsInput))
        if (! own.contains (name))
            outputNames.add (name);
    JackClientLink::release (std::move (link));
}

std::shared_ptr<JackClientLink> JackAudioIODeviceType::openScanClient()
{
    // Each scan's client has a name of its own: a client opening under the
    // name of one that has just closed may never be reached by the server,
    // which may still be taking the old one down (libjack keys a client's
    // socket and semaphore files by its name), so that scan would list no
    // JACK device at all.
    static std::atomic<unsigned> scans { 0 };
    return JackClientLink::open ("StagelinkJackScan-" + juce::String (scans.fetch_add (1) % 1000));
}

juce::StringArray JackAudioIODeviceType::getDeviceNames (bool wantInputNames) const
{
    return wantInputNames ? inputNames : outputNames;
}

int JackAudioIODeviceType::getDefaultDeviceIndex (bool forInput) const
{
    juce::ignoreUnused (forInput);
    return 0;
}

int JackAudioIODeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    if (auto* jack = dynamic_cast<JackAudioIODevice*> (device))
        return asInput ? inputNames.indexOf (jack->inputDeviceName) : outputNames.indexOf (jack->outputDeviceName);
    return -1;
}

juce::AudioIODevice* JackAudioIODeviceType::createDevice (const juce::String& outputDeviceName,
                                                          const juce::String& inputDeviceName)
{
    const bool hasInput = inputDeviceName.isNotEmpty() && inputNames.contains (inputDeviceName);
    const bool hasOutput = outputDeviceName.isNotEmpty() && outputNames.contains (outputDeviceName);
    if (! hasInput && ! hasOutput)
        return nullptr;
    return new JackAudioIODevice (hasInput ? inputDeviceName : juce::String(),
                                  hasOutput ? outputDeviceName : juce::String(), relay);
}
} // namespace zel
