#pragma once

#include "module/devices/AudioServer.h"
#include "module/devices/ModuleDeviceCoordinator.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>
#include <utility>
#include <vector>

namespace zel
{
// The device type of the module's own JUCE device managers: "OBS Audio" (the
// OBS filter block) followed by every hardware device of the audio server.
// Devices created here are never opened by JUCE itself: server devices run as
// direct callbacks inside the server's device threads.
//
// Threading contract: message thread only (JUCE's device-type calls and the
// server's listener call from its timer).
class ModuleAudioIODeviceType : public juce::AudioIODeviceType,
                                public AudioServer::Listener
{
public:
    struct ServerEntry
    {
        juce::String deviceName;
        juce::String backendName;
    };

    explicit ModuleAudioIODeviceType (const juce::String& typeName);
    ~ModuleAudioIODeviceType() override;

    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames = false) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override;
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

    virtual bool includesObsAudio() const { return true; }
    virtual juce::AudioIODevice* createObsDevice (const juce::String& name);
    virtual juce::AudioIODevice* createServerDevice (const juce::String& displayName, const ServerEntry& entry);

    void audioServerDeviceListChanged() override;

    const std::vector<ServerEntry>& getServerEntries() const noexcept { return serverEntries; }
    std::shared_ptr<ModuleDeviceCoordinator> getCoordinator() const { return coordinator; }

    // The display name of a server device: its own name when it already names
    // the backend, else "name (backend)".
    static juce::String displayNameFor (const juce::String& deviceName, const juce::String& backendName);
    // The backends the façade lists, in the order they are listed.
    static bool isListedBackend (const juce::String& backendName);

private:
    std::shared_ptr<ModuleDeviceCoordinator> coordinator;
    juce::StringArray deviceNames;
    std::vector<ServerEntry> serverEntries;
};
} // namespace zel
