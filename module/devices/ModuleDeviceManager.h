#pragma once

#include "module/devices/AudioServer.h"
#include "module/devices/ModuleAudioIODeviceType.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <memory>

namespace zel
{
class MidiClient;
class ModuleOBSAudioDevice;

// Ties a module's own JUCE device manager to the device façade: installs the
// façade type, opens "OBS Audio", feeds OBS blocks to it, keeps a saved device
// setup parked until the server lists its device, and provides the module's
// MIDI client.
//
// Threading contract: everything but processObsAudio runs on the message
// thread. processObsAudio runs on the OBS audio thread: it takes no lock of its
// own, loads the OBS device pointer once per block, runs it only while it is
// the façade's current device (bracketed so that a device being deleted waits
// for the block) and uses a scratch buffer
// allocated at construction; a block larger than that scratch comes back
// silent. The owner's JUCE manager must outlive this object.
class ModuleDeviceManager : public juce::ChangeListener,
                            public AudioServer::Listener
{
public:
    static constexpr int scratchChannels = 16;
    static constexpr int scratchSamples = 8192;

    ModuleDeviceManager (std::unique_ptr<ModuleAudioIODeviceType> deviceType, juce::AudioDeviceManager& manager,
                         MidiClient* externalMidiClient = nullptr);
    ~ModuleDeviceManager() override;

    bool initialise();
    bool openObsDevice();
    void parkDeviceSetup (const juce::XmlElement& deviceSetup);
    bool hasParkedSetup() const noexcept { return parkedSetup != nullptr; }
    // The parked setup (owned here), or null.
    const juce::XmlElement* getParkedSetup() const noexcept { return parkedSetup.get(); }

    void processObsAudio (float* const* channels, int numChannels, int numSamples, double sampleRate);

    MidiClient& getMidiClient();
    void shutdown();

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void audioServerDeviceListChanged() override;

private:
    std::unique_ptr<ModuleAudioIODeviceType> deviceType;
    std::shared_ptr<ModuleDeviceCoordinator> coordinator;
    std::unique_ptr<juce::XmlElement> parkedSetup;
    juce::AudioDeviceManager& manager;
    MidiClient* externalMidiClient = nullptr;
    std::unique_ptr<MidiClient> ownMidiClient;
    std::atomic<ModuleOBSAudioDevice*> obsDevice { nullptr };
    juce::AudioBuffer<float> scratch;
    bool isShutDown = false;
};
} // namespace zel
