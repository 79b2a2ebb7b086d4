#pragma once

#include "module/devices/ModuleDeviceCoordinator.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <memory>
#include <vector>

namespace zel
{
// A hardware device of the audio server as seen by a module's JUCE device
// manager. Opening it registers it as a direct callback on the server device,
// so any number of modules share one opened hardware device.
//
// Threading contract:
// - open, close, start, stop, the queries and destruction: message thread.
//   The queries a user callback makes while it is being prepared (rate,
//   block size, active channels) never take the device lock.
// - audioDeviceIOCallbackWithContext: the hardware device's callback thread.
//   It only try-locks the device lock and answers a busy lock, or any state
//   short of fully running, with silence; it never allocates.
// - audioDeviceAboutToStart/Stopped from the hardware reach the user callback
//   only through the asynchronous update on the message thread, and the user
//   callback is prepared outside the device lock.
// - Destruction synchronises with the hardware thread through the closing
//   flag and the in-flight count, then through the server's unregistration,
//   which returns only once the hardware thread has left this callback.
class ModuleAudioServerDevice : public juce::AudioIODevice,
                                public juce::AudioIODeviceCallback,
                                private juce::AsyncUpdater
{
public:
    ModuleAudioServerDevice (const juce::String& displayName, const juce::String& serverDeviceName,
                             const juce::String& backendTypeName, std::shared_ptr<ModuleDeviceCoordinator> coordinator,
                             const juce::String& deviceTypeName);
    ~ModuleAudioServerDevice() override;

    juce::StringArray getOutputChannelNames() override;
    juce::StringArray getInputChannelNames() override;
    juce::Array<double> getAvailableSampleRates() override;
    juce::Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override;
    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double sampleRate, int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override;
    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override;
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override;
    double getCurrentSampleRate() override;
    int getCurrentBitDepth() override { return 16; }
    juce::BigInteger getActiveOutputChannels() const override;
    juce::BigInteger getActiveInputChannels() const override;
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    // As the server device's direct callback.
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                           float* const* outputs, int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* hardware) override;
    void audioDeviceStopped() override;

    const juce::String& getServerDeviceKey() const noexcept { return serverKey; }

private:
    void handleAsyncUpdate() override;
    void sizeScratch(); // caller holds the device lock
    juce::String registerWithServer (double sampleRate, int bufferSize, bool reconfigure);

    std::shared_ptr<ModuleDeviceCoordinator> coordinator;
    const juce::String serverDeviceName, backendTypeName, serverKey;

    juce::AudioIODeviceCallback* userCallback = nullptr;
    juce::BigInteger requestedInputs, requestedOutputs, activeInputs, activeOutputs;
    // A user callback asks for the rate, the block size and the active
    // channels from audioDeviceAboutToStart while the JUCE manager holds its
    // callback lock, which the hardware thread takes while it holds the device
    // lock: those answers never take the device lock. The rate and block size
    // are atomic; the channel sets are also written under the query lock
    // (inside the device lock), which the hardware thread never takes.
    std::atomic<double> currentRate { 0.0 };
    std::atomic<int> currentBlockSize { 0 };
    bool deviceOpen = false, playing = false, hardwareRunning = false, userStarted = false;
    bool registered = false;

    std::atomic<bool> closing { false };
    std::atomic<int> callbacksInFlight { 0 };

    juce::CriticalSection deviceLock;
    juce::CriticalSection queryLock; // activeInputs and activeOutputs for the getters
    juce::AudioBuffer<float> scratch;
    std::vector<const float*> compactInputs;
    std::vector<float*> compactOutputs;
};
} // namespace zel
