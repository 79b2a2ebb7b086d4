#pragma once

#include <juce_core/juce_core.h>
#include <obs.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zel
{
// One property of one OBS filter as the filter tracker hands it out.
struct TouchedFilterParameterRef
{
    juce::String sourceUuid;      // source carrying the filter
    juce::String filterUuid;
    juce::String parameterName;   // the property's settings key
    juce::String identity;        // sourceUuid "::" filterUuid "::" parameterName; never empty
    int kind = 2;                 // 0 bool, 1 int, 2 float, 3 list (see ObsFilterProperty.h)
    int lane = 0;                 // bit 1 audio filter, bit 2 video filter; 0 only when restored
    double value = 0.0;           // normalised 0..1
    std::int64_t sequence = 0;    // touch counter at the last touch; 0 in a sample
};

// Which OBS filter property the user changed last. OBS tells nobody when a
// filter's setting changes, so poll() samples every mappable property of
// every filter of every source and takes a value that moved away from its
// last accepted value as a touch. The history (most recent first, at most 32)
// is split into an audio and a video lane for the "obs_filter_audio_parm:"
// and "obs_filter_video_parm:" slots, and kept per scene collection in the
// global settings. The plug-in tracker's enabled and hold switches govern it.
//
// Threading contract:
// - poll, writeParameterValue, clearHistory, resetRuntimeState and the
//   readers run on the message thread (the OBS main thread).
// - requestRescan may come from any thread (OBS's "filter_add" and
//   "filter_remove" signals); it only sets a flag under the lock.
// - OBS is enumerated and sampled without the lock held. Listeners run on the
//   message thread with the lock held and must not block. Settings are written
//   after the lock is released, never under it.
// - Sources are held only weakly between polls: a removed source goes away
//   at once and its disappearance asks for a rescan.
class ObsFilterLastTouchedTracker
{
public:
    static constexpr int maxHistory = 32;

    static ObsFilterLastTouchedTracker& getInstance();

    void poll();
    void requestRescan();

    bool resolveAudioSlot (int slot, TouchedFilterParameterRef& out);
    bool resolveVideoSlot (int slot, TouchedFilterParameterRef& out);
    bool resolveHistoryEntry (int position, TouchedFilterParameterRef& out);
    bool findParameterByIdentity (const juce::String& identity, TouchedFilterParameterRef& out);
    std::vector<TouchedFilterParameterRef> getRecentHistory();

    // Writes into the filter without the change counting as a touch.
    bool writeParameterValue (const TouchedFilterParameterRef& ref, double normalisedValue);

    void clearHistory();
    void resetRuntimeState();

    int addListener (std::function<void()> listener);
    void removeListener (int id);

    void setCollectionKey (const juce::String& key);
    juce::String getCollectionKey() const;
    void setPersistenceSuspended (bool suspended);

    std::int64_t getTouchCounter() const;

    static juce::String makeIdentity (const juce::String& sourceUuid, const juce::String& filterUuid,
                                      const juce::String& parameterName);

    // Sources whose filter signals are connected; for tests.
    int getWatchedSourceCount() const;

private:
    ObsFilterLastTouchedTracker() = default;

    struct Candidate
    {
        juce::String sourceUuid, filterUuid, parameterName, identity;
        int lane = 0;
    };

    struct Snapshot
    {
        TouchedFilterParameterRef ref;
        double baseline = 0.0;
        int skipCount = 0;
    };

    struct RefreshRecord
    {
        juce::uint32 lastRefresh = 0;
        bool pending = false;
        TouchedFilterParameterRef ref;
    };

    std::vector<Candidate> rescan();
    void reconnectSignals (const std::vector<juce::String>& sourceUuids);
    void disconnectSignals();
    bool sample (const Candidate& candidate, TouchedFilterParameterRef& out) const;
    bool resolveLaneSlot (int slot, int mask, TouchedFilterParameterRef& out);

    // Under the lock.
    void loadHistoryLocked();
    void recordTouchLocked (TouchedFilterParameterRef sample);
    void notifyListenersLocked();
    std::vector<juce::String> historyIdentitiesLocked() const;
    void clearRefreshRegistry();

    // Outside the lock: writes the identities when storing is allowed.
    void store (const juce::String& collection, const std::vector<juce::String>& identities);
    void storeNow();
    void scheduleStore();

    void requestPropertyRefresh (const TouchedFilterParameterRef& ref);
    void flushPropertyRefreshes();
    static bool refreshProperties (const TouchedFilterParameterRef& ref);

    static void onFilterListChanged (void* data, calldata_t* params);

    mutable juce::CriticalSection lock;
    std::unordered_map<juce::String, Snapshot> snapshots;
    std::vector<Candidate> candidates;
    std::vector<TouchedFilterParameterRef> recentHistory;

    std::vector<Candidate> workList;                  // poll only
    std::vector<TouchedFilterParameterRef> samples;   // poll only
    std::unordered_set<juce::String> seenIdentities;

    juce::CriticalSection listenerLock;
    int nextListenerId = 1;
    std::vector<std::pair<int, std::function<void()>>> listeners;

    bool rescanRequested = true;
    std::int64_t touchCounter = 0;
    juce::String collectionKey { "default" };
    bool persistenceSuspended = false;
    bool historyRestored = false;
    std::atomic<bool> persistPending { false };

    mutable juce::CriticalSection signalLock;
    std::map<juce::String, obs_weak_source_t*> watchedSources;

    juce::CriticalSection refreshLock;
    std::unordered_map<juce::String, RefreshRecord> refreshRegistry;

    JUCE_DECLARE_NON_COPYABLE (ObsFilterLastTouchedTracker)
};
} // namespace zel
