/*
 * Lists the audio devices on offer and creates the one picked by name. scanForDevices() fills two
 * lists together: the names to show and, for server devices, the device and backend behind each
 * name. createDevice() searches the second list, so it finds only server devices seen by the
 * latest scan. When the audio server reports a change, the lists are rebuilt before JUCE's
 * listeners hear of it.
 */
#include "module/devices/ModuleAudioIODeviceType.h"

#include "module/devices/ModuleAudioServerDevice.h"
#include "module/devices/ModuleOBSAudioDevice.h"

#include <set>

namespace zel
{
namespace
{
    constexpr const char* obsAudioName = "OBS Audio";
}

ModuleAudioIODeviceType::ModuleAudioIODeviceType (const juce::String& typeName)
    : juce::AudioIODeviceType (typeName), coordinator (std::make_shared<ModuleDeviceCoordinator>())
{
    if (auto* server = AudioServer::getInstanceWithoutCreating())
        server->addListener (this);
}

ModuleAudioIODeviceType::~ModuleAudioIODeviceType()
{
    if (auto* server = AudioServer::getInstanceWithoutCreating())
        server->removeListener (this);
}

// The match is exact, so a longer name such as "Windows Audio (Exclusive Mode)" is not listed.
bool ModuleAudioIODeviceType::isListedBackend (const juce::String& backendName)
{
    // JACK and ALSA are this platform's hardware backends.
    return backendName == "ASIO" || backendName == "CoreAudio" || backendName == "ALSA"
        || backendName == "JACK" || backendName == "Windows Audio";
}

juce::String ModuleAudioIODeviceType::displayNameFor (const juce::String& deviceName, const juce::String& backendName)
{
    return deviceName.contains (backendName) ? deviceName : deviceName + " (" + backendName + ")";
}

void ModuleAudioIODeviceType::scanForDevices()
{
    deviceNames.clear();
    serverEntries.clear();
    if (includesObsAudio())
        deviceNames.add (obsAudioName);

    auto* server = AudioServer::getInstanceWithoutCreating();
    if (server == nullptr)
        return;

    const auto inputs = server->getInputDevices();
    const auto outputs = server->getOutputDevices();

    // A set, because a backend may appear among the inputs, the outputs or both, and must be
    // visited once.
    std::set<juce::String> backends;
    for (const auto& [backend, names] : inputs)
        backends.insert (backend);
    for (const auto& [backend, names] : outputs)
        backends.insert (backend);

    for (const auto& backend : backends)
    {
        if (! isListedBackend (backend))
            continue;

        // Merging both directions gives a device with inputs and outputs a single entry. The set
        // also sorts the names, so the order does not depend on the order the server reports them
        // in.
        std::set<juce::String> names;
        if (const auto found = inputs.find (backend); found != inputs.end())
            names.insert (found->second.begin(), found->second.end());
        if (const auto found = outputs.find (backend); found != outputs.end())
            names.insert (found->second.begin(), found->second.end());

        for (const auto& name : names)
        {
            serverEntries.push_back ({ name, backend });
            deviceNames.add (displayNameFor (name, backend));
        }
    }
}

juce::StringArray ModuleAudioIODeviceType::getDeviceNames (bool) const { return deviceNames; }
// -1 means no default: a device has to be chosen by name.
int ModuleAudioIODeviceType::getDefaultDeviceIndex (bool) const { return -1; }

int ModuleAudioIODeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool) const
{
    return device != nullptr ? deviceNames.indexOf (device->getName()) : -1;
}

bool ModuleAudioIODeviceType::hasSeparateInputsAndOutputs() const { return false; }

juce::AudioIODevice* ModuleAudioIODeviceType::createDevice (const juce::String& outputDeviceName,
                                                            const juce::String& inputDeviceName)
{
    // One name stands for both directions here, so the input name counts only when no output name
    // is given.
    const auto wanted = outputDeviceName.isNotEmpty() ? outputDeviceName : inputDeviceName;
    if (wanted == obsAudioName)
        return createObsDevice (wanted);

    for (const auto& entry : serverEntries)
        if (displayNameFor (entry.deviceName, entry.backendName) == wanted)
            return createServerDevice (wanted, entry);
    return nullptr;
}

juce::AudioIODevice* ModuleAudioIODeviceType::createObsDevice (const juce::String& name)
{
    // The caller owns the returned device. Passing the same coordinator to the devices made here
    // lets them settle which one is current.
    return new ModuleOBSAudioDevice (name, coordinator, getTypeName());
}

juce::AudioIODevice* ModuleAudioIODeviceType::createServerDevice (const juce::String& displayName, const ServerEntry& entry)
{
    return new ModuleAudioServerDevice (displayName, entry.deviceName, entry.backendName, coordinator, getTypeName());
}

void ModuleAudioIODeviceType::audioServerDeviceListChanged()
{
    // Listeners may read the names as soon as they are called, so the scan must come first.
    scanForDevices();
    callDeviceChangeListeners();
}
} // namespace zel
