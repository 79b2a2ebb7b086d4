#pragma once

#include "module/devices/JackAudioIODevice.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

namespace zel
{
// The module's JACK backend, type name "JACK". Its devices are the JACK
// clients that have audio ports ("system" for the hardware), inputs those
// with outputs and outputs those with inputs; the module's own clients are
// not listed. Each scan asks the running server afresh; with no server the
// lists are empty.
//
// Threading contract: each object on one thread, the message thread for
// the device manager's; the device-list watch scans objects of its own on
// its thread, so scans of different objects may be asked for at once; they
// run one at a time (a process-wide lock, taken before JackClientLink's and
// held for the scan client's open, listing and close), so a scan may wait
// for another one's, at worst its two bounded requests (JackRequestBound).
// The devices' own clients open and close outside that lock. Its devices
// tell it of a changed server through a relay it clears when it goes, so
// devices may outlive it. createDevice returns a device the caller
// owns.
class JackAudioIODeviceType : public juce::AudioIODeviceType
{
public:
    JackAudioIODeviceType();
    ~JackAudioIODeviceType() override;

    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

    // A device saw the server's clients or ports change, or the server go:
    // the type's listeners (a device manager) are told.
    void serverDevicesChanged() { callDeviceChangeListeners(); }

protected:
    // The scan's own short-lived client of the running server, or null when
    // none could be opened.
    virtual std::shared_ptr<JackClientLink> openScanClient();

private:
    juce::StringArray inputNames, outputNames;
    std::shared_ptr<JackDeviceListRelay> relay;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JackAudioIODeviceType)
};
} // namespace zel
