/*
 * Routes OBS audio blocks through whichever OBS device the JUCE manager currently has open, and
 * reopens a saved device setup once its hardware is listed. The message thread publishes the
 * device through an atomic pointer, and the audio thread checks that pointer against the
 * coordinator before calling into it. Output is produced in a scratch buffer and copied back over
 * the caller's channels, or the channels are cleared. Construction must come before initialise,
 * because the coordinator is fetched while the device type is still owned here.
 */
#include "module/devices/ModuleDeviceManager.h"

#include "module/devices/MidiClient.h"
#include "module/devices/ModuleOBSAudioDevice.h"

namespace zel
{
namespace
{
    constexpr const char* obsAudioName = "OBS Audio";
}

// Member order matters: deviceType is declared before coordinator, so the coordinator is read from
// the member after the move, not from the emptied parameter. An internal MIDI client is created
// only when the caller supplies none.
ModuleDeviceManager::ModuleDeviceManager (std::unique_ptr<ModuleAudioIODeviceType> type,
                                          juce::AudioDeviceManager& juceManager, MidiClient* external)
    : deviceType (std::move (type)),
      coordinator (deviceType != nullptr ? deviceType->getCoordinator() : std::make_shared<ModuleDeviceCoordinator>()),
      manager (juceManager), externalMidiClient (external),
      scratch (scratchChannels, scratchSamples)
{
    if (externalMidiClient == nullptr)
        ownMidiClient = std::make_unique<MidiClient> (MidiClient::defaultCapacity);
}

ModuleDeviceManager::~ModuleDeviceManager()
{
    shutdown();
}

bool ModuleDeviceManager::initialise()
{
    // Ownership passes to the JUCE manager here, leaving deviceType null, so a second call adds no
    // second type. It precedes initialise because JUCE creates its platform types only when its
    // type list is empty.
    if (deviceType != nullptr)
        manager.addAudioDeviceType (std::move (deviceType));

    const auto error = manager.initialise (256, 256, nullptr, true, {}, nullptr);
    if (error.isNotEmpty())
        return false;

    manager.addChangeListener (this);
    if (auto* server = AudioServer::getInstanceWithoutCreating())
        server->addListener (this);
    return true;
}

bool ModuleDeviceManager::openObsDevice()
{
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.outputDeviceName = obsAudioName;
    setup.inputDeviceName = obsAudioName;
    // Zero for rate and buffer size lets JUCE pick values the device itself offers.
    setup.sampleRate = 0.0;
    setup.bufferSize = 0;
    setup.useDefaultInputChannels = true;
    setup.useDefaultOutputChannels = true;

    if (manager.setAudioDeviceSetup (setup, true).isNotEmpty())
        return false;

    // Change messages arrive asynchronously, so the pointer is published here at once instead of
    // waiting for changeListenerCallback.
    if (auto* current = manager.getCurrentAudioDevice(); current != nullptr && current->getName() == obsAudioName)
        obsDevice.store (dynamic_cast<ModuleOBSAudioDevice*> (current));
    return true;
}

void ModuleDeviceManager::parkDeviceSetup (const juce::XmlElement& deviceSetup)
{
    manager.closeAudioDevice();
    obsDevice.store (nullptr);
    parkedSetup = std::make_unique<juce::XmlElement> (deviceSetup);
    // The hardware may already be listed, so one attempt is made immediately rather than at the
    // next list change.
    audioServerDeviceListChanged();
}

void ModuleDeviceManager::audioServerDeviceListChanged()
{
    if (parkedSetup == nullptr)
        return;

    const auto outputName = parkedSetup->getStringAttribute ("audioOutputDeviceName");
    const auto inputName = parkedSetup->getStringAttribute ("audioInputDeviceName");

    for (auto* type : manager.getAvailableDeviceTypes())
    {
        type->scanForDevices();
        // An empty name means that direction is unused and counts as found: with an output name
        // and no input name, only the output must be listed.
        const bool outputListed = outputName.isEmpty() || type->getDeviceNames (false).contains (outputName);
        const bool inputListed = inputName.isEmpty() || type->getDeviceNames (true).contains (inputName);
        if (! (outputListed && inputListed))
            continue;

        // Default-device fallback is off, so a failed open does not select another device. The
        // setup is then kept for the next list change, and later types are not tried.
        if (manager.initialise (256, 256, parkedSetup.get(), false, {}, nullptr).isEmpty())
            parkedSetup.reset();
        return;
    }
}

void ModuleDeviceManager::changeListenerCallback (juce::ChangeBroadcaster*)
{
    auto* current = manager.getCurrentAudioDevice();
    if (current != nullptr && current->getName() == obsAudioName)
        obsDevice.store (dynamic_cast<ModuleOBSAudioDevice*> (current));
    else
        obsDevice.store (nullptr);
}

void ModuleDeviceManager::processObsAudio (float* const* channels, int numChannels, int numSamples, double sampleRate)
{
    if (channels == nullptr || numSamples <= 0)
        return;

    // The façade's current device is the JUCE manager's started device; reading
    // it from the coordinator, inside the block bracket, keeps a device that the
    // manager is deleting from being called.
    coordinator->enterBlock();
    auto* device = obsDevice.load();
    // Both scratch limits are inclusive: 16 channels of 8192 samples run, while 8193 samples fall
    // through to the clearing loop.
    const bool run = device != nullptr && coordinator->isCurrent (device) && numChannels <= scratch.getNumChannels()
                  && numSamples <= scratch.getNumSamples();
    if (run)
    {
        // Rendering goes to scratch because the device reads channels as its inputs; writing
        // straight into them could overwrite input that the callback has yet to read.
        float* const* outputs = scratch.getArrayOfWritePointers();
        device->processObsAudio (channels, numChannels, outputs, numChannels, numSamples, sampleRate);
        for (int ch = 0; ch < numChannels; ++ch)
            if (channels[ch] != nullptr)
                juce::FloatVectorOperations::copy (channels[ch], outputs[ch], numSamples);
    }
    coordinator->leaveBlock();
    if (run)
        return;

    for (int ch = 0; ch < numChannels; ++ch)
        if (channels[ch] != nullptr)
            juce::FloatVectorOperations::clear (channels[ch], numSamples);
}

MidiClient& ModuleDeviceManager::getMidiClient()
{
    return externalMidiClient != nullptr ? *externalMidiClient : *ownMidiClient;
}

void ModuleDeviceManager::shutdown()
{
    // The destructor calls this again after an explicit shutdown, so a repeat must do nothing.
    if (isShutDown)
        return;
    isShutDown = true;

    if (auto* server = AudioServer::getInstanceWithoutCreating())
        server->removeListener (this);
    obsDevice.store (nullptr);

    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && mm->isThisTheMessageThread())
        manager.removeChangeListener (this);
}
} // namespace zel
