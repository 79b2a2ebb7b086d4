#pragma once

#include "module/devices/MidiClient.h"
#include "module/devices/MidiClientState.h"
#include "module/devices/MidiMessageQueue.h"
#include "module/midicontrol/MidiControlFrontend.h"
#include "module/midicontrol/MidiControlMapping.h"
#include "module/midicontrol/MidiControlMatchIndex.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>
#include <obs.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zel
{
struct TouchedFilterParameterRef;
class MidiControlMappingsTableModel;

// What learn mode is doing, handed to learn-state listeners as a copy.
struct MidiControlLearnState
{
    bool active = false;
    juce::String mappingId;
    juce::MidiMessage lastMessage;
    int lastSamplePosition = 0;
    juce::String lastDeviceName;
    juce::String lastDeviceIdentifier;
    int learnCounter = 0;
    juce::String lastError;
};

// One line of the MIDI monitor.
struct MidiControlMonitorEvent
{
    std::int64_t timeMs = 0;
    juce::MidiMessage midiMessage;
    int samplePosition = 0;
    juce::String deviceName;
    juce::String deviceIdentifier;
    juce::String mappingLabel;
    juce::String actionName;
    juce::String targetText;
    juce::String outcome;
};

// The MIDI remote control of OBS: one MIDI client of the module's MIDI
// server whose arrivals a 60 ms timer matches against the user's mappings,
// acting on scenes, transitions, hotkeys, sources, media, the bank/preset
// context, OBS filter properties and hosted plug-in parameters, and sending
// each target's state back to the controllers (feedback).
//
// Threading contract: everything runs on the OBS Qt main thread, which is
// JUCE's message thread, except requestUiRefresh and the trackers' listeners,
// which only set atomic flags that the timer consumes. OBS source signals call
// requestUiRefresh from any thread. The listener lists have locks of their
// own; callbacks run outside them. Nothing of the controller runs after OBS's
// exit event: the timer stops, the MIDI subscriptions and source hooks go.
class MidiControlController : public juce::Timer
{
public:
    static constexpr int timerIntervalMs = 60;
    static constexpr int maxEventsPerTick = 4096;
    static constexpr int monitorCapacity = 512;
    static constexpr double echoSuppressMs = 150.0;

    enum DispatchStatus : int { statusSkipped = 0, statusUnavailable = 1, statusDispatched = 2 };

    using Clock = std::function<double()>;   // milliseconds, monotonic

    // The process-wide instance (the module's load creates it, its unload
    // deletes it); created with the running OBS's front end.
    static MidiControlController* getInstance();
    static MidiControlController* getInstanceWithoutCreating() noexcept;
    static void deleteInstance();
    // Makes this controller the one getInstance returns, until it is deleted
    // (for a controller built with a front end of its own, as tests build it).
    void becomeInstance() noexcept { instance.store (this); }

    // An instance of its own, for tests and for getInstance. The clock
    // defaults to JUCE's high-resolution millisecond counter.
    explicit MidiControlController (std::unique_ptr<MidiControlFrontend> frontend, Clock clock = {});
    ~MidiControlController() override;

    void initialize();
    void shutdown();
    void suspendRuntimeResources();
    void resumeRuntimeResources();
    void restoreStateIfReady();

    bool isInitialized() const noexcept { return initialized; }
    bool isRunning() const noexcept     { return initialized && ! suspended; }
    bool isRestorePending() const noexcept { return restorePending; }

    // The 60 ms tick; public so tests can drive it without waiting.
    void timerCallback() override;
    void handleFrontendEvent (int event);

    // Any thread.
    void requestUiRefresh();

    // Settings.
    bool getParameterAutoSyncEnabled() const noexcept { return autoSyncEnabled; }
    void setParameterAutoSyncEnabled (bool enabled);
    bool getDelayedOutputEnabled() const noexcept { return delayedOutputEnabled; }
    void setDelayedOutputEnabled (bool enabled);
    bool getMatchByNameEnabled() const noexcept { return matchByNameEnabled; }
    void setMatchByNameEnabled (bool enabled);
    bool getLastTouchedEnabled() const noexcept { return lastTouchedEnabled; }
    void setLastTouchedEnabled (bool enabled);
    int getDelayedOutputIdleMs() const noexcept { return delayedOutputIdleMs; }
    void setDelayedOutputIdleMs (int milliseconds);

    // Active bank and preset, 1..8 each.
    int getActiveBank() const noexcept   { return activeBank; }
    int getActivePreset() const noexcept { return activePreset; }
    void setActiveBank (int bank);
    void setActivePreset (int preset);

    // Listeners: 0 for an empty callback, otherwise ids from 1, never reused.
    int addLearnStateListener (std::function<void (const MidiControlLearnState&)> callback);
    void removeLearnStateListener (int id);
    int addActiveContextListener (std::function<void (int bank, int preset)> callback);
    void removeActiveContextListener (int id);
    // Called (message thread) whenever what a view of the last-touched
    // histories shows may have changed: a tracker's history, the active bank
    // or preset, the mapping list, the scene or scene collection.
    int addLastTouchedViewListener (std::function<void()> callback);
    void removeLastTouchedViewListener (int id);

    // The mapping list (a copy out; every change validated as a whole). The
    // Media mappings named in `editedIds` (those edited, or all of a loaded
    // list) must aim at a media source of the current scene collection.
    std::vector<MidiControlMapping> getMappings() const { return mappings; }
    bool setMappings (const std::vector<MidiControlMapping>& list, juce::String& error);
    bool validateMappingTargets (const std::vector<MidiControlMapping>& list, juce::String& error,
                                 const std::vector<juce::String>& editedIds = {}) const;
    bool applyMappings (const std::vector<MidiControlMapping>& list, juce::String& error,
                        const std::vector<juce::String>& editedIds = {});
    bool updateMapping (const juce::String& mappingId, const MidiControlMapping& mapping, juce::String& error);
    bool addMapping (const MidiControlMapping& mapping, juce::String& error);
    bool cloneMappingAsDisabled (const juce::String& mappingId, juce::String& error);
    bool removeMappings (const std::vector<juce::String>& mappingIds, juce::String& error);
    // The table model's edit callback (context: the controller).
    static bool mappingEditCallback (void* controller, const juce::String& mappingId,
                                     const MidiControlMapping& mapping, juce::String& error);

    // The live list as a Qt table for the dialog; owned by the controller,
    // changed only by it (message thread).
    MidiControlMappingsTableModel* getMappingsModel() const noexcept { return mappingsModel.get(); }
    // The front end's scenes in its order, each with a reference the caller
    // releases (the editors' scene picker lists them; message thread).
    std::vector<obs_source_t*> getFrontendScenes() const { return frontend->getScenes(); }

    // MIDI devices.
    MidiClientState getIoSubscriptions() const { return subscriptions; }
    void setIoSubscriptions (const MidiClientState& state);
    static juce::StringArray getAvailableMidiInputs();
    static juce::StringArray getAvailableMidiOutputs();

    // Learn and monitor.
    void startLearn (const juce::String& mappingId);
    void cancelLearn();
    MidiControlLearnState getLearnState() const { return learnState; }
    void setMonitorCaptureEnabled (bool enabled);
    void clearMonitorEvents() { monitorQueue.clear(); }
    std::vector<MidiControlMonitorEvent> takeMonitorEvents();

    // Matching and values (no state).
    static bool processEvent (const MidiControlMapping& mapping, const MidiMessageQueue::Entry& event);
    static int getMidiValueFromMessage (const juce::MidiMessage& message);
    static double normalizeInput (const MidiControlMapping& mapping, double x);
    static double mappedValue (const MidiControlMapping& mapping, const juce::MidiMessage& message);
    static bool shouldTrigger (const juce::MidiMessage& message, int messageType);
    static bool shouldFire (const MidiControlMapping& mapping, const MidiMessageQueue::Entry& event);
    static int getRelativeDelta (int mode, int value);
    static int eventDelta (const MidiControlMapping& mapping, const juce::MidiMessage& message);
    static double normalizeFeedback (const MidiControlMapping& mapping, double x);
    static int feedbackToMidiValue (const MidiControlMapping& mapping, double x);
    static juce::MidiMessage createFeedbackMidiMessage (const MidiControlMapping& mapping, double value);
    static bool needsObsFilterPolling (const std::vector<MidiControlMapping>& list);

    int computeContextScore (const MidiControlMapping& mapping) const;
    bool isMostSpecificMapping (const MidiControlMapping& mapping) const;
    void dispatchEvent (const MidiMessageQueue::Entry& event);

    // Feedback.
    bool isFeedbackRouteActive (const MidiControlMapping& mapping) const;
    void markFeedbackPending (const MidiControlMapping& mapping);
    void markAllFeedbackPending();
    void flushPendingFeedback (bool force);
    std::uint64_t getFeedbackSendCount() const noexcept { return feedbackSends; }

    // The MIDI client's queue, for tests that feed it directly.
    MidiClient& getMidiClient() noexcept { return *midiClient; }

    // The faders could not be made; MIDI volume control and volume feedback are off.
    bool hasVolumeFaders() const noexcept { return dispatchFader != nullptr && feedbackFader != nullptr; }

private:
    struct PickupState
    {
        bool needsPickup = true;
        juce::String identity;
        int lastSent = -1;
        std::int64_t sequence = 0;
    };

    struct TBarState
    {
        bool awaitingReturn = false;
        bool atEnd = false;
        int last = 0;
    };

    struct FeedbackEntry
    {
        bool sent = false;
        double lastSent = 0.0;
        double suppressUntil = 0.0;
        bool zeroSent = false;
    };

    struct DelayedEntry
    {
        MidiControlMapping mapping;
        double value = 0.0;
        bool zero = false;
    };

    struct SourceHook
    {
        obs_weak_source_t* source = nullptr;
        bool volume = false, mute = false, monitoring = false;
    };

    template <typename Fn>
    struct ListenerList
    {
        juce::CriticalSection lock;
        int nextId = 1;
        std::vector<std::pair<int, Fn>> entries;
    };

    double now() const { return clock(); }

    // Lifecycle pieces.
    bool createFaders (const char* category);
    void destroyFaders();
    void resetRuntimeState();
    void applyContextChange();
    juce::String currentCollectionKey();
    void setTrackerCollection();
    void setTrackersPersistenceSuspended (bool suspended);
    void notifyLearnState();
    void notifyActiveContext();
    void notifyLastTouchedViews();
    void onMappingsChanged (const juce::String& editedId = {});
    void showMappingInModel (const juce::String& mappingId);
    void storeMappings (std::vector<MidiControlMapping> list);
    void rebindMappingTarget (const MidiControlMapping& mapping, const juce::String& newUuid, const juce::String& newLayerToken);

    // Dispatch.
    void handleLearnMessage (const MidiMessageQueue::Entry& event);
    void executeMapping (const MidiControlMapping& mapping, const MidiMessageQueue::Entry& event);
    void recordMonitorEvent (const MidiMessageQueue::Entry& event, const MidiControlMapping* mapping, const juce::String& outcome);
    bool applyPickup (const juce::String& key, const juce::String& identity, std::int64_t sequence,
                      const MidiControlMapping& mapping, double current, double wanted);
    bool toggle (const juce::String& key);

    // Actions on OBS.
    obs_source_t* resolveTargetSource (const MidiControlMapping& mapping);
    bool isTargetInScope (const MidiControlMapping& mapping, obs_source_t* source);
    bool isSourceInScope (const MidiControlMapping& mapping, const juce::String& sourceUuid);
    void switchToScene (obs_source_t* scene);
    bool stepScene (bool next);
    void dispatchSceneMapping (const MidiControlMapping& mapping, const MidiMessageQueue::Entry& event);
    void dispatchTransitionMapping (const MidiControlMapping& mapping, const MidiMessageQueue::Entry& event);
    void applyTBarPosition (const MidiControlMapping& mapping, const juce::MidiMessage& message);
    void resetTBarState (const juce::String& mappingId, bool release);
    void tBarEvent();
    void dispatchHotkeyMapping (const MidiControlMapping& mapping, const MidiMessageQueue::Entry& event);
    void dispatchContextMapping (const MidiControlMapping& mapping, const MidiMessageQueue::Entry& event);
    void dispatchSourceMapping (const MidiControlMapping& mapping, const MidiMessageQueue::Entry& event, bool media);
    void applySourceVolume (const MidiControlMapping& mapping, const MidiMessageQueue::Entry& event, obs_source_t* source);
    void applySourceAction (const MidiControlMapping& mapping, const MidiMessageQueue::Entry& event,
                            obs_source_t* source, int action, bool media);

    // Parameter actions.
    bool newParameterValue (const MidiControlMapping& mapping, const MidiMessageQueue::Entry& event,
                            const juce::String& toggleKey, const juce::String& pickupKey, std::int64_t sequence,
                            double cur, double& value);
    void dispatchLastTouchedMapping (const MidiControlMapping& mapping, const MidiMessageQueue::Entry& event);
    void handleHoldMapping (const MidiControlMapping& mapping, const MidiMessageQueue::Entry& event);
    void dispatchEffectParmMapping (const MidiControlMapping& mapping, const MidiMessageQueue::Entry& event);
    obs_source_t* findEffectFilter (const MidiControlMapping& mapping, obs_source_t* source, juce::String& filterUuid);
    static bool isPluginHostFilter (obs_source_t* filter);
    static bool readObsFilterProperty (obs_source_t* filter, const juce::String& name, double& value);
    static bool writeObsFilterProperty (obs_source_t* filter, const juce::String& name, double x);
    static bool describeObsFilterProperty (const MidiControlMapping& mapping, obs_source_t* filter,
                                           const juce::String& name, TouchedFilterParameterRef& ref);

    // Feedback.
    void markFilteredFeedbackPending (int actionType);
    bool isFeedbackTargetResolvable (const MidiControlMapping& mapping);
    void syncMappingFeedback (const MidiControlMapping& mapping, bool force);
    void sendZero (const MidiControlMapping& mapping, FeedbackEntry& entry, bool force);
    bool readCurrentTargetValue (const MidiControlMapping& mapping, obs_source_t* source, double& value);
    void sendFeedback (const MidiControlMapping& mapping, double value);
    void suppressFeedbackEcho (const MidiControlMapping& mapping);
    void noteActivityForAutoSync (const juce::MidiMessage& message);
    void checkAutoSync();
    void queueDelayedFeedback (const MidiControlMapping& mapping, double value, bool zero);
    void checkDelayedFeedback();
    void flushDelayedFeedback();
    void clearDelayedFeedback();
    void cancelAutoSync();
    void rebuildSourceHooks();
    void removeSourceHooks();
    static void onSourceSignal (void* data, calldata_t* params);

    static std::atomic<MidiControlController*> instance;

    std::unique_ptr<MidiControlFrontend> frontend;
    Clock clock;
    std::unique_ptr<MidiClient> midiClient;
    std::unique_ptr<MidiControlMappingsTableModel> mappingsModel;
    std::vector<MidiControlMapping> mappings;
    // Where each message's matches are; rebuilt with every change of mappings.
    MidiControlMatchIndex matchIndex;
    MidiClientState subscriptions;
    obs_fader_t* dispatchFader = nullptr;
    obs_fader_t* feedbackFader = nullptr;

    bool autoSyncEnabled = true;
    bool delayedOutputEnabled = true;
    bool matchByNameEnabled = true;
    bool lastTouchedEnabled = false;
    int delayedOutputIdleMs = 400;

    int activeBank = 1;
    int activePreset = 1;

    MidiControlLearnState learnState;
    bool monitorCapture = false;
    std::deque<MidiControlMonitorEvent> monitorQueue;

    std::unordered_map<juce::String, bool> toggleStates;
    std::unordered_map<juce::String, PickupState> pickupStates;
    std::unordered_map<juce::String, TBarState> tbarStates;
    std::unordered_map<juce::String, FeedbackEntry> feedbackCache;
    std::unordered_set<juce::String> pendingFeedback, takenFeedback;
    std::unordered_map<juce::String, DelayedEntry> delayedQueue;
    double delayedDeadline = 0.0;
    std::map<juce::String, SourceHook> sourceHooks;

    bool initialized = false;
    bool suspended = false;
    bool restorePending = false;
    bool rebindRequested = false;
    bool obsFilterPollingNeeded = false;
    bool autoSyncPending = false;
    double autoSyncDeadline = 0.0;
    // Shared with the trackers' listeners and the source signal handlers, so
    // a call that races with their removal still finds its flags.
    struct DirtyFlags
    {
        std::atomic<bool> running { false };
        std::atomic<bool> ui { false };
        std::atomic<bool> pluginFeedback { false };
        std::atomic<bool> obsFilterFeedback { false };
    };
    std::shared_ptr<DirtyFlags> dirty = std::make_shared<DirtyFlags>();

    ListenerList<std::function<void (const MidiControlLearnState&)>> learnListeners;
    ListenerList<std::function<void (int, int)>> contextListeners;
    ListenerList<std::function<void()>> lastTouchedViewListeners;
    int pluginTrackerListenerId = 0;
    int obsFilterTrackerListenerId = 0;

    std::vector<MidiMessageQueue::Entry> eventBuffer;
    std::vector<std::pair<size_t, int>> candidates;   // (mapping index, score)
    std::vector<std::uint32_t> indexed;               // what the match index found
    int dispatchStatus = statusSkipped;
    std::uint64_t feedbackSends = 0;

    JUCE_DECLARE_NON_COPYABLE (MidiControlController)
};
} // namespace zel
