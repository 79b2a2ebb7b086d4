#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zel
{
// One parameter of a hosted plug-in as the last-touched tracker knows it.
// Pointers are valid only while the processor stays registered: use them at
// once, never keep them.
struct TouchedParameterRef
{
    juce::AudioProcessor* processor = nullptr;          // null in an entry restored from storage
    juce::AudioProcessorParameter* parameter = nullptr; // null in a restored entry
    int index = -1;                                     // -1 in a restored entry
    juce::String owner;                                 // UUID of the source owning the hosting filter
    juce::String filter;                                // name of the hosting filter
    juce::String identity;                              // owner "::" filter "::" index; never empty
    std::int64_t sequence = 0;                          // touch counter at the last touch; 0 = never touched
};

// The process-wide memory of which hosted-plug-in parameters the user touched
// last: a history of at most 32 identities, most recent first, stored per OBS
// scene collection through the global settings, and the answer to "which
// parameter sits in plug-in slot N".
//
// Threading contract: every public operation may be called from any thread.
// Lock order: registration lock, then state lock, then (inside loading) the
// global settings' lock; the listener lock is taken alone. Saving takes the
// history to save under the state lock and writes it afterwards under the save
// lock alone, so a file write never holds a lock that parameter listeners or
// the audio thread can wait on; a save older than one already written for the
// same collection is dropped.
// Parameter listeners are attached and detached under the registration lock
// but outside the state lock. Value changes that cannot be touches (the audio
// thread's automation) are rejected before any tracker lock is taken, so
// automation never waits here. Listeners run on the thread that recorded the
// touch, outside the state lock, and must not block.
// Callers that hold a lock of their own (a plug-in host's plug-in lock) take it
// before calling in, never while a tracker listener runs.
class LastTouchedParameterTracker
{
public:
    static constexpr int maxHistory = 32;

    static LastTouchedParameterTracker& getInstance();

    // The processor stays owned by the caller, who unregisters it before
    // destroying or replacing it. A registered processor keeps its first
    // identity parts; an empty owner or filter registers nothing trackable.
    void registerProcessor (juce::AudioProcessor* processor, const juce::String& ownerSourceUuid, const juce::String& filterName);
    void unregisterProcessor (juce::AudioProcessor* processor);

    void setEnabled (bool enabled);
    bool isEnabled() const;

    void setHistoryHold (bool hold);
    bool isHistoryHeld() const;
    bool toggleHistoryHold();

    // Forgets the history and every touch; registered processors stay
    // registered and keep being tracked.
    void clearHistory();

    bool resolvePluginSlot (int slot, TouchedParameterRef& out);
    bool findParameter (const juce::String& ownerSourceUuid, const juce::String& filterName, int index, TouchedParameterRef& out);
    bool findParameterByIdentity (const juce::String& identity, TouchedParameterRef& out);
    std::vector<TouchedParameterRef> getTouchedParametersFor (const juce::String& ownerSourceUuid, const juce::String& filterName);
    std::vector<TouchedParameterRef> getRecentHistory();
    std::int64_t getTouchCounter() const;

    int addListener (std::function<void()> listener);
    void removeListener (int id);

    void setCollectionKey (const juce::String& key);
    juce::String getCollectionKey() const;
    void setPersistenceSuspended (bool suspended);

    // Where saved histories go; empty (the default) means the global settings.
    // Called on the saving thread with no tracker lock held but the save lock.
    using HistoryWriter = std::function<void (const juce::String& collection, const std::vector<juce::String>& identities)>;
    void setHistoryWriter (HistoryWriter writer);

    void beginParameterWrite (juce::AudioProcessorParameter* parameter);
    void endParameterWrite (juce::AudioProcessorParameter* parameter);
    // True while the host writes the parameter itself, or restores its processor.
    bool isParameterWriteInProgress (juce::AudioProcessor* processor, int index);

    // Around the host's restore of a processor's whole saved state: no change
    // or gesture it causes is the user's. What the plug-in posts to the
    // message thread before the end is still the restore's: the scope closes
    // with a message posted at the end (at once where there is no message loop).
    void beginStateRestore (juce::AudioProcessor* processor);
    void endStateRestore (juce::AudioProcessor* processor);

    static juce::String makeIdentity (const juce::String& ownerSourceUuid, const juce::String& filterName, int index);

    // One per registered processor; listens to its trackable parameters.
    class ProcessorRegistration : public juce::AudioProcessorParameter::Listener
    {
    public:
        ProcessorRegistration (LastTouchedParameterTracker& tracker, juce::AudioProcessor& processor,
                               const juce::String& owner, const juce::String& filter);
        ~ProcessorRegistration() override;

        void parameterValueChanged (int index, float value) override;
        void parameterGestureChanged (int index, bool starting) override;

        void attach();
        void detach();

    private:
        friend class LastTouchedParameterTracker;

        bool isGestureActive (int index) const;

        LastTouchedParameterTracker& tracker;
        juce::AudioProcessor& processor;
        std::vector<juce::AudioProcessorParameter*> listened;
        // Gesture callbacks (message thread) change the set while value
        // callbacks on other threads read it: guarded by its own spin lock,
        // which only ever covers a set lookup or insert.
        mutable juce::SpinLock gestureLock;
        std::unordered_set<int> activeGestures;
        std::atomic<bool> sawGesture { false };
        bool attached = false;
        const juce::String owner, filter;
    };

private:
    LastTouchedParameterTracker() = default;

    struct ParameterWriteGuard
    {
        int depth = 0;
        int echoesLeft = 0;
        double deadline = 0.0;
    };

    struct StateRestore
    {
        int depth = 0;
        std::uint64_t epoch = 0;   // tells a late close from one of a processor at the same address
    };

    struct HistorySave
    {
        bool due = false;
        std::uint64_t generation = 0;
        juce::String collection;
        std::vector<juce::String> identities;
    };

    static bool isTrackable (const juce::AudioProcessorParameter* parameter);

    void recordTouch (juce::AudioProcessor& processor, int index, const juce::String& owner, const juce::String& filter);
    void loadHistoryLocked();
    HistorySave takeHistorySaveLocked();
    HistorySave schedulePersistHistoryLocked();
    void writeHistory (const HistorySave& save);
    void notifyListeners();

    juce::CriticalSection registrationLock;
    mutable juce::CriticalSection stateLock;
    std::unordered_map<juce::AudioProcessor*, std::unique_ptr<ProcessorRegistration>> registrations;
    std::unordered_map<juce::String, TouchedParameterRef> identityMap;
    std::vector<TouchedParameterRef> recentHistory;
    std::unordered_map<juce::AudioProcessorParameter*, ParameterWriteGuard> writeGuards;
    std::unordered_map<juce::AudioProcessor*, StateRestore> stateRestores;
    std::uint64_t nextRestoreEpoch = 1;

    juce::CriticalSection listenerLock;
    int nextListenerId = 1;
    std::vector<std::pair<int, std::function<void()>>> listeners;

    std::int64_t touchCounter = 0;
    bool hold = false;
    bool enabled = false;
    juce::String collectionKey { "default" };
    bool persistenceSuspended = false;
    bool historyRestored = false;
    std::atomic<bool> persistPending { false };
    std::uint64_t saveGeneration = 0; // under the state lock

    juce::CriticalSection saveLock;
    HistoryWriter historyWriter;                              // under the save lock
    std::map<juce::String, std::uint64_t> writtenGenerations; // under the save lock
};
} // namespace zel
