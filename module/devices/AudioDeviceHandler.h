#pragma once

#include "module/devices/AudioClientState.h"
#include "module/devices/SnapshotSlot.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace zel
{
class AudioClient;
class AudioServer;
class SyncBuffer;

// One hardware device inside the audio server: opens and closes it, and in its
// callback moves audio between the device and every subscribed client's
// clock-bridging buffers, then runs the device's direct callbacks.
//
// Threading contract:
// - openDevice, closeDevice, prepareDirectCallbacks: message thread (server timer).
// - The device callback runs on the device's own thread. It takes no lock and
//   never allocates: it reads the device and direct-callback snapshots through
//   their slots and writes only the mix scratch, the pointer lists and the
//   direct callbacks' scratch, all sized before the device runs.
// - audioDeviceAboutToStart/Stopped run on the thread that starts or stops the
//   device (the message thread for the backends in use).
// - The server edits the client tables under the clients lock; lock order is
//   server handler registry lock, then clients lock, then direct-callback lock.
//   The setup lock is a leaf.
// - unregisterDirectCallback blocks (yielding) until the device thread has left
//   that callback; call it only from non-real-time threads.
class AudioDeviceHandler : public juce::AudioIODeviceCallback,
                           public juce::ChangeListener
{
public:
    struct ClientEntry
    {
        std::shared_ptr<SyncBuffer> inputBuffer;  // device -> client
        std::shared_ptr<SyncBuffer> outputBuffer; // client -> device
        std::vector<ChannelSubscription> inputSubscriptions;
        std::vector<ChannelSubscription> outputSubscriptions;
    };

    struct RequestedDirections
    {
        bool input = false;
        bool output = false;
    };

    // What the device callback reads: one record per bound client.
    struct DeviceSnapshot
    {
        struct Client
        {
            AudioClient* client = nullptr;
            ClientEntry entry;
            int inputChannels = 0;  // 1 + highest subscribed input channel
            int outputChannels = 0; // 1 + highest subscribed output channel
        };
        std::vector<Client> clients;
    };

    struct DirectCallbackInfo
    {
        explicit DirectCallbackInfo (juce::AudioIODeviceCallback* cb) : callback (cb) {}

        juce::AudioIODeviceCallback* const callback;
        std::atomic<bool> prepared { false };
        std::atomic<bool> active { true };
        std::atomic<int> inFlight { 0 };
        juce::AudioBuffer<float> scratch;
        std::vector<float*> outputPointers;
    };

    struct DirectCallbackSnapshot
    {
        std::vector<std::shared_ptr<DirectCallbackInfo>> callbacks;
    };

    AudioDeviceHandler (const juce::String& deviceName, const juce::String& key);
    ~AudioDeviceHandler() override;

    bool openDevice();
    // Closes the native device. An idle close (nobody wants the device any
    // more) keeps what is known about its channels and formats, so that a
    // device browsed in the settings stays browsable while it is closed.
    void closeDevice (bool keepDeviceInfo = false);

    bool isOpen() const noexcept { return deviceOpen.load(); }
    double getCurrentSampleRate() const noexcept { return currentSampleRate.load(); }
    int getCurrentBufferSize() const noexcept { return currentBufferSize.load(); }
    int getNumChannels() const noexcept { return numChannels.load(); }
    int getNumChannels (bool isInput) const noexcept { return isInput ? numInputChannels.load() : numOutputChannels.load(); }
    bool isRunning() const noexcept { return running.load(); }

    const juce::String& getDeviceName() const noexcept { return deviceName; }
    const juce::String& getKey() const noexcept { return key; }

    void setPreferredSetup (const juce::AudioDeviceManager::AudioDeviceSetup& setup);
    juce::AudioDeviceManager::AudioDeviceSetup getPreferredSetup() const;

    void markNeedsOpen();
    void clearNeedsOpen();
    bool needsOpenFlag() const;
    bool shouldAttemptRecovery (double nowMs, double intervalMs);
    bool deviceReportsClosed() const; // open handler whose native device says it is no longer open
    juce::uint64 getSetupGeneration() const noexcept { return setupGeneration.load(); }
    juce::uint64 getAppliedGeneration() const;

    bool isInUse() const;
    bool isRequested() const;
    bool hasDirectCallbacks() const;
    bool hasLiveBuffers (AudioClient* client, bool isInput) const;
    void removeClientSubscription (AudioClient* client, bool isInput);
    void resetClientBuffers();

    void rebuildDeviceSnapshot(); // caller holds the clients lock
    std::shared_ptr<DeviceSnapshot> getDeviceSnapshot() const { return deviceSnapshot.load(); }

    bool registerDirectCallback (juce::AudioIODeviceCallback* callback);
    void unregisterDirectCallback (juce::AudioIODeviceCallback* callback);
    void prepareDirectCallbacks();

    void reportNegotiatedSetup (const juce::String& reason);

    // AudioIODeviceCallback
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                           float* const* outputs, int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

    // ChangeListener
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    // Set by the server's prepareDevice: open the device even without subscribers.
    std::atomic<bool> openRequested { false };

private:
    friend class AudioServer;

    void prepareInfo (DirectCallbackInfo& info, int numOutputs, int blockSize);
    void publishDirectCallbacks(); // caller holds the direct-callback lock
    void cacheInfoFromDevice();

    const juce::String deviceName;
    const juce::String key;
    std::unique_ptr<juce::AudioIODevice> device;

    std::atomic<bool> deviceOpen { false };
    std::atomic<double> currentSampleRate { 0.0 };
    std::atomic<int> currentBufferSize { 0 };
    std::atomic<int> numChannels { 0 };
    std::atomic<int> numInputChannels { 0 };
    std::atomic<int> numOutputChannels { 0 };

    mutable std::mutex setupLock;

    std::unordered_map<AudioClient*, ClientEntry> clients;
    std::unordered_map<AudioClient*, RequestedDirections> requested;
    mutable std::mutex clientsLock;
    SnapshotSlot<DeviceSnapshot> deviceSnapshot;

    std::unordered_map<juce::AudioIODeviceCallback*, std::shared_ptr<DirectCallbackInfo>> directCallbacks;
    mutable std::mutex directCallbackLock;
    SnapshotSlot<DirectCallbackSnapshot> directCallbackSnapshot;

    juce::AudioBuffer<float> mixScratch;
    std::vector<float*> outputPointers;
    std::vector<const float*> inputPointers;

    juce::AudioDeviceManager::AudioDeviceSetup preferredSetup;
    bool hasPreferredSetup = false;
    bool needsOpen = false;
    std::atomic<juce::uint64> setupGeneration { 0 };
    juce::uint64 appliedGeneration = 0;
    double lastAttempt = 0.0;
    std::atomic<bool> running { false };
};
} // namespace zel
