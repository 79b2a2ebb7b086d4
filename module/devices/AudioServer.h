#pragma once

#include "module/devices/AudioClientState.h"
#include "module/devices/DeviceListWatch.h"
#include "module/devices/SnapshotSlot.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace zel
{
class AudioClient;
class AudioDeviceHandler;

// The process-wide owner of hardware audio devices. Clients subscribe to single
// device channels; direct callbacks run inside a device's own callback.
//
// Threading contract:
// - initialize, shutdown, the destructor, every timer tick (catalog scans,
//   device opening and closing, client rebinding, listener calls) and
//   createNativeDevice run on the message thread. The catalog is scanned only
//   when something reported a change: a backend's own message, or the device
//   list watch, which polls the backends without hot-plug messages on a
//   thread of its own (DeviceListWatch).
// - Client registration, subscription changes, direct-callback registration,
//   prepareDevice and the queries run on any non-real-time thread and may
//   block on the server's locks. Real-time threads never call the server:
//   they read plans and snapshots published into clients and handlers.
// - Lock order: handler registry lock, then a handler's clients lock, then its
//   direct-callback lock; the client registry, device-manager, channel-info,
//   format, catalog and name-resolution locks are leaves.
class AudioServer : public juce::DeletedAtShutdown,
                    public juce::ChangeListener,
                    private juce::Timer
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        // Message thread, at the end of a tick in which the catalog changed or a
        // device was reopened, after every client has been rebound.
        virtual void audioServerDeviceListChanged() = 0;
    };

    struct ClientRecord
    {
        AudioClient* client = nullptr;
        std::unique_ptr<SnapshotSlot<AudioClientState>> state;
        int bufferSize = 0;
    };

    using Catalog = std::map<juce::String, juce::StringArray>;

    AudioServer();
    ~AudioServer() override;

    JUCE_DECLARE_SINGLETON (AudioServer, false)

    // Takes the manager (nullptr: the server makes its own with the platform's
    // backends, and watches ALSA and JACK for arrivals and departures). With a
    // manager of the caller's, `watched` makes the fresh backend objects the
    // watch polls (none: only the backends' own messages start a scan). Only
    // the first call on the message thread does anything.
    void initialize (std::unique_ptr<juce::AudioDeviceManager> manager, DeviceListWatch::Factories watched = {});
    void shutdown();
    bool isInitialized() const noexcept { return initialized.load(); }

    // OBS is exiting: the tick (catalog scans, device recovery, opening and
    // closing) and the device list watch with its ALSA and JACK probes stop
    // now and are not restarted until the next initialize; open devices run
    // on until shutdown. Message thread.
    void stopPeriodicWork();

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    // Clients
    void registerClient (AudioClient* client, const AudioClientState& state, int bufferSize);
    void unregisterClient (AudioClient* client);
    void updateClientSubscriptions (AudioClient* client, const AudioClientState& state);
    AudioClientState getClientState (AudioClient* client) const;

    // Devices and direct callbacks
    void prepareDevice (const juce::String& key);
    bool registerDirectCallback (const juce::String& deviceName, juce::AudioIODeviceCallback* callback,
                                 const juce::AudioDeviceManager::AudioDeviceSetup& preferred);
    void unregisterDirectCallback (const juce::String& deviceName, juce::AudioIODeviceCallback* callback);
    bool hasDirectCallbacks (const juce::String& deviceName) const;
    AudioDeviceHandler* getDeviceHandler (const juce::String& deviceName) const;
    bool setDeviceSampleRate (const juce::String& deviceName, double sampleRate);
    bool setDeviceBufferSize (const juce::String& deviceName, int bufferSize);

    // Catalog
    void scanDeviceCatalog();
    Catalog getInputDevices();
    Catalog getOutputDevices();
    juce::StringArray getInputDeviceNames();
    juce::StringArray getOutputDeviceNames();
    juce::StringArray getOpenDeviceNames() const;

    // Device keys
    static juce::String makeDeviceKey (const juce::String& type, const juce::String& name);
    juce::String resolveDeviceKey (const juce::String& name) const;
    juce::String keyForSubscription (const ChannelSubscription& sub);

    // Native devices and the device manager
    juce::AudioDeviceManager* getAudioDeviceManager() const;
    std::unique_ptr<juce::AudioIODevice> createNativeDevice (const juce::String& key);

    // Caches, written by the handlers
    void cacheDeviceInfo (const juce::String& key, const juce::StringArray& inputChannelNames,
                          const juce::StringArray& outputChannelNames, const juce::Array<double>& sampleRates,
                          const juce::Array<int>& bufferSizes);
    void invalidateDeviceCache (const juce::String& key);
    void storeNegotiatedSetup (const juce::String& key, const juce::AudioDeviceManager::AudioDeviceSetup& setup);

    // Device queries: a bare name or a full key.
    juce::StringArray getChannelNames (const juce::String& name, bool isInput) const;
    int getNumChannels (const juce::String& name, bool isInput) const;
    juce::Array<double> getAvailableSampleRates (const juce::String& name) const;
    juce::Array<int> getAvailableBufferSizes (const juce::String& name) const;
    bool getCachedDeviceInfo (const juce::String& name, juce::AudioDeviceManager::AudioDeviceSetup& out) const;
    double getCurrentSampleRate (const juce::String& name) const;
    int getCurrentBufferSize (const juce::String& name) const;
    int getDefaultBufferSize (const juce::String& name) const;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    // Spacing of open attempts per device.
    static constexpr double recoveryIntervalMs = 1000.0;

    // Catalog scans run so far in this process (always on the message
    // thread) and the time they took: what a scan costs OBS's UI thread.
    struct ScanTotals
    {
        long long scans = 0;
        double milliseconds = 0.0;
    };
    static ScanTotals getScanTotals() noexcept;

private:
    void timerCallback() override;
    void kickTimer();
    void attemptPendingDeviceRecovery (const juce::String& reason);
    bool deviceNeedsAttention (AudioDeviceHandler& handler) const;
    bool isWanted (AudioDeviceHandler& handler) const;
    void rebuildClientPlan (AudioClient* client);
    void requestScanIfNeverScanned();
    std::shared_ptr<AudioDeviceHandler> findHandler (const juce::String& deviceName) const;
    // The handler of that device, made when there is none; the server keeps
    // it. The caller holds the handler registry lock.
    AudioDeviceHandler* getOrCreateDeviceHandler (const juce::String& key);

    mutable std::mutex clientRegistryLock;
    std::unordered_map<AudioClient*, ClientRecord> clientRegistry;

    mutable std::mutex handlerRegistryLock;
    std::unordered_map<juce::String, std::shared_ptr<AudioDeviceHandler>> handlers;

    mutable std::mutex deviceManagerLock;
    std::unique_ptr<juce::AudioDeviceManager> deviceManager;

    mutable std::mutex channelInfoLock;
    std::unordered_map<juce::String, juce::StringArray> inputChannelNames, outputChannelNames;

    mutable std::mutex formatLock;
    std::unordered_map<juce::String, juce::Array<double>> sampleRates;
    std::unordered_map<juce::String, juce::Array<int>> bufferSizes;
    std::unordered_map<juce::String, juce::AudioDeviceManager::AudioDeviceSetup> negotiatedSetups;

    mutable std::mutex catalogLock;
    Catalog inputCatalog, outputCatalog;

    std::atomic<bool> scanRequested { false }, catalogChanged { false }, deviceRecovered { false }, catalogScanned { false };

    mutable std::mutex nameResolutionLock;
    std::unordered_map<juce::String, juce::String> nameMap;

    juce::ListenerList<Listener> listeners;
    bool listenerEverAdded = false;

    // JUCE's ALSA backend enumerates only once per object. For the backends the
    // server made itself, each scan asks a fresh backend object, which then
    // also creates that backend's devices (message thread only).
    std::map<juce::String, std::function<juce::AudioIODeviceType*()>> rescanFactories;
    std::map<juce::String, std::unique_ptr<juce::AudioIODeviceType>> rescannedTypes;
    juce::AudioIODeviceType* creatorFor (juce::AudioIODeviceType* managerType) const;

    std::atomic<bool> initialized { false };
    std::atomic<bool> periodicWorkStopped { false };
    bool inTimerCallback = false;
    std::unique_ptr<DeviceListWatch> watch;
};
} // namespace zel
