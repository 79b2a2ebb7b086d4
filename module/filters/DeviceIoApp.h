#pragma once

#include "module/devices/AudioServer.h"
#include "module/devices/ModuleAudioIODeviceType.h"
#include "module/devices/SyncBuffer.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

namespace zel
{
class LookAndFeel;

// The device type of a DeviceIo filter's own device manager: the audio
// server's hardware devices only, never "OBS Audio".
// Threading: message thread only.
class DeviceIoAudioDeviceType final : public ModuleAudioIODeviceType
{
public:
    DeviceIoAudioDeviceType();
    ~DeviceIoAudioDeviceType() override;

    bool includesObsAudio() const override { return false; }
};

// One DeviceIo filter's device: a private device manager with a selector, the
// device callback that moves audio between the device and the two
// clock-bridging buffers, and the restore of a device that dropped out of the
// audio server's catalog (or was saved) once it is listed again.
//
// Threading contract:
// - Device callback thread: audioDeviceIOCallbackWithContext (and, for some
//   device types, audioDeviceStopped); it touches only the two buffers, the
//   sample rate and resetPending, never blocks and never allocates: the
//   buffers try-lock, and a device restart empties and unprepares them
//   through their request forms, which each side carries out itself.
// - OBS audio thread (the filter): reads getToObs, writes getFromObs.
// - Message thread: everything else, including construction and destruction,
//   and audioDeviceAboutToStart, which sizes the buffers for the device's
//   channels there rather than on the first callbacks.
//   Restore state (the names, the pending setup, restoring) lives there only.
class DeviceIoApp final : public juce::Component,
                          public juce::AudioIODeviceCallback,
                          public AudioServer::Listener,
                          public juce::ChangeListener,
                          private juce::ComponentListener
{
public:
    DeviceIoApp (int numInputChannels, int numOutputChannels);
    ~DeviceIoApp() override;

    // Queues a saved setup ("DEVICESETUP" alone or inside another root) for
    // the named device; tryRestorePendingDevice applies it when it is listed.
    void setPendingDevice (const juce::String& deviceName, const juce::String& stateXml);
    void tryRestorePendingDevice();

    const juce::String& getPendingDeviceName() const noexcept { return pendingDeviceName; }
    const juce::String& getPendingDeviceState() const noexcept { return pendingDeviceState; }
    juce::AudioDeviceManager& getDeviceManager() noexcept { return deviceManager; }
    // Names the two buffers after the filter, for the underrun counts.
    void setReportName (const juce::String& filterName);
    // Sizes the ring OBS's audio writes to the device (OBS's channels) before
    // the first read on the device's thread would (any thread but those two).
    void reserveFromObs (int obsChannels) { fromObs.reserve (obsChannels); }

    SyncBuffer& getToObs() noexcept { return toObs; }
    SyncBuffer& getFromObs() noexcept { return fromObs; }
    juce::AudioDeviceSelectorComponent* getSelector() noexcept { return selector.get(); }

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceStopped() override;

    void audioServerDeviceListChanged() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void childBoundsChanged (juce::Component* child) override;

private:
    // The selector lays itself out only when it is resized, while its device
    // panel grows by itself (a device opens, rows appear): each time a panel
    // changes size the selector lays out again, and this component and the
    // window grow with it, so no row is cut off.
    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;
    void componentChildrenChanged (juce::Component& component) override;
    void followSelectorPanels();

    const int numInputChannels, numOutputChannels;
    std::atomic<double> sampleRate { 48000.0 };
    std::atomic<bool> resetPending { false };
    bool restoring = false;
    juce::String lastOpenDeviceName, pendingDeviceName, pendingDeviceState;
    juce::AudioDeviceManager deviceManager;
    std::unique_ptr<juce::AudioDeviceSelectorComponent> selector;
    SyncBuffer toObs { "DeviceIo toObs" }, fromObs { "DeviceIo fromObs" };
};

// "DeviceIo Audio Settings": shows a DeviceIoApp (not owned); hidden, off the
// desktop, until the filter shows it. Message thread only.
class AudioAppMainWindow final : public juce::DocumentWindow
{
public:
    explicit AudioAppMainWindow (DeviceIoApp& app);
    ~AudioAppMainWindow() override;

    void closeButtonPressed() override { setVisible (false); }

private:
    std::shared_ptr<LookAndFeel> lookAndFeel;
};
} // namespace zel
