/*
 * Finds changed filter properties by comparing each poll's samples with remembered baselines, and
 * keeps the changes as an ordered history. A poll rebuilds the candidate list when a rescan is
 * flagged, samples the candidates without the lock, then under it updates the snapshots, records
 * touches and drops entries whose property no longer answers. The history holds only order and
 * sequence; names, lane and value come from the snapshot with the same identity, so a restored
 * entry resolves only once a poll has sampled it. Writes move the baseline themselves, which keeps
 * them out of the history. The stored list is read on first use after a start or collection change
 * and written back when its order or membership changes.
 */
#include "module/midicontrol/ObsFilterLastTouchedTracker.h"

#include "module/core/GlobalSettings.h"
#include "module/core/ObsSourceIdentity.h"
#include "module/core/ObsText.h"
#include "module/midicontrol/LastTouchedParameterTracker.h"
#include "module/midicontrol/ObsFilterProperty.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>

namespace zel
{
namespace
{
    // Compared with the distance from the baseline in normalised units, so it absorbs rounding
    // noise rather than real edits.
    constexpr double touchThreshold = 1e-6;
    constexpr juce::uint32 refreshIntervalMs = 50;

    // Signals of a watched source that change which filters it has.
    constexpr const char* watchedSignals[] = { "filter_add", "filter_remove", "remove" };

    // A blank key falls back to the same "default" that collectionKey starts with, so both share
    // one stored history.
    juce::String normaliseCollection (const juce::String& key)
    {
        const auto trimmed = key.trim();
        return trimmed.isEmpty() ? juce::String ("default") : trimmed;
    }

    // The filter named by the ref, with a new reference; null when its source or it is gone.
    obs_source_t* findRefFilter (const juce::String& sourceUuid, const juce::String& filterUuid)
    {
        obs_source_t* source = obsx::getSourceByIdentifier (sourceUuid);
        if (source == nullptr)
            return nullptr;
        // The filter comes with its own reference, so the source can be released here; the caller
        // must release the filter.
        obs_source_t* filter = filterprops::findFilter (source, filterUuid);
        obs_source_release (source);
        return filter;
    }
} // namespace

ObsFilterLastTouchedTracker& ObsFilterLastTouchedTracker::getInstance()
{
    // Initialisation of a local static is thread-safe, which matters because signal callbacks may
    // call this from other threads.
    static ObsFilterLastTouchedTracker instance;
    return instance;
}

// The result, such as "S::F::gain", keys the snapshots and the refresh registry and is also what
// the settings store. A change of format would leave stored histories matching no sampled
// property.
juce::String ObsFilterLastTouchedTracker::makeIdentity (const juce::String& sourceUuid, const juce::String& filterUuid,
                                                        const juce::String& parameterName)
{
    return sourceUuid + "::" + filterUuid + "::" + parameterName;
}

void ObsFilterLastTouchedTracker::requestRescan()
{
    const juce::ScopedLock sl (lock);
    rescanRequested = true;
}

// The data pointer is unused because the singleton is the only receiver. Only the flag is set
// here; the enumeration waits for the next poll.
void ObsFilterLastTouchedTracker::onFilterListChanged (void*, calldata_t*)
{
    getInstance().requestRescan();
}

// Builds one candidate per controllable property and rewires the signals to the sources just
// found. Call it without the lock, since it goes through OBS and filter code that may take a
// while.
std::vector<ObsFilterLastTouchedTracker::Candidate> ObsFilterLastTouchedTracker::rescan()
{
    // OBS takes plain function pointers, so the lambdas cannot capture; the results travel through
    // the void pointer instead.
    struct Scan
    {
        std::vector<juce::String> sourceUuids;
        std::vector<Candidate> found;
    } scan;

    obs_enum_sources ([] (void* param, obs_source_t* source)
    {
        auto& s = *static_cast<Scan*> (param);
        const auto sourceUuid = obsx::getSourceIdentifier (source);
        // Returning true goes on to the next source; false would end the enumeration.
        if (sourceUuid.isEmpty())
            return true;
        s.sourceUuids.push_back (sourceUuid);

        struct FilterScan { Scan& scan; const juce::String& sourceUuid; } fs { s, sourceUuid };
        obs_source_enum_filters (source, [] (obs_source_t*, obs_source_t* filter, void* p)
        {
            auto& f = *static_cast<FilterScan*> (p);
            obs_properties_t* properties = obs_source_properties (filter);
            const auto filterUuid = obsx::getSourceIdentifier (filter);
            // A filter with neither output flag has no lane to put its
            // properties in; it is left out rather than stopping anything.
            const int lane = filterprops::laneOf (filter);
            if (properties != nullptr && filterUuid.isNotEmpty() && lane != 0)
            {
                for (obs_property_t* p2 = obs_properties_first (properties); p2 != nullptr; obs_property_next (&p2))
                {
                    const char* name = obs_property_name (p2);
                    if (filterprops::isControllable (p2) && name != nullptr && *name != 0)
                    {
                        const auto parameterName = obsx::textFromObs (name);
                        f.scan.found.push_back ({ f.sourceUuid, filterUuid, parameterName,
                                                  makeIdentity (f.sourceUuid, filterUuid, parameterName), lane });
                    }
                }
            }
            // Runs for skipped filters too, because the property list belongs to the caller. OBS
            // accepts null here.
            obs_properties_destroy (properties);
        }, &fs);
        return true;
    }, &scan);

    reconnectSignals (scan.sourceUuids);
    // A member of a local is not moved implicitly, so without std::move the whole list would be
    // copied.
    return std::move (scan.found);
}

// Takes the map out under signalLock and talks to OBS afterwards, so signalLock is not held during
// the disconnects. A source that is already destroyed yields no strong reference, and only its
// weak one is left to release.
void ObsFilterLastTouchedTracker::disconnectSignals()
{
    std::map<juce::String, obs_weak_source_t*> watched;
    {
        const juce::ScopedLock sl (signalLock);
        watched.swap (watchedSources);
    }
    for (auto& [uuid, weak] : watched)
    {
        if (obs_source_t* source = obs_weak_source_get_source (weak))
        {
            signal_handler_t* handler = obs_source_get_signal_handler (source);
            // Name, callback and data must equal those given when connecting, or OBS finds nothing
            // to remove.
            for (const char* name : watchedSignals)
                signal_handler_disconnect (handler, name, &onFilterListChanged, nullptr);
            obs_source_release (source);
        }
        obs_weak_source_release (weak);
    }
}

void ObsFilterLastTouchedTracker::reconnectSignals (const std::vector<juce::String>& sourceUuids)
{
    disconnectSignals();

    std::map<juce::String, obs_weak_source_t*> watched;
    for (const auto& uuid : sourceUuids)
    {
        obs_source_t* source = obsx::getSourceByIdentifier (uuid);
        // A uuid listed twice is connected once; a second pass would overwrite the map entry and
        // leak its weak reference.
        if (source == nullptr || watched.count (uuid) != 0)
        {
            // Also reached with null, which obs_source_release ignores.
            obs_source_release (source);
            continue;
        }
        signal_handler_t* handler = obs_source_get_signal_handler (source);
        for (const char* name : watchedSignals)
            signal_handler_connect (handler, name, &onFilterListChanged, nullptr);
        watched[uuid] = obs_source_get_weak_source (source);
        obs_source_release (source);
    }

    const juce::ScopedLock sl (signalLock);
    watchedSources.swap (watched);
    for (auto& [uuid, weak] : watched)   // a concurrent reconnect's leftovers
        obs_weak_source_release (weak);
}

int ObsFilterLastTouchedTracker::getWatchedSourceCount() const
{
    const juce::ScopedLock sl (signalLock);
    return (int) watchedSources.size();
}

// Reads one property afresh from the live filter. False means that the filter is gone or the
// property unreadable; poll then has no sample for it and drops its snapshot.
bool ObsFilterLastTouchedTracker::sample (const Candidate& candidate, TouchedFilterParameterRef& out) const
{
    obs_source_t* filter = findRefFilter (candidate.sourceUuid, candidate.filterUuid);
    if (filter == nullptr)
        return false;

    // The inner block ends the life of props before the filter's reference is given up.
    bool ok = false;
    {
        const filterprops::FilterProperties props (filter);
        obs_property_t* property = props.get (candidate.parameterName);
        double value = 0.0;
        if (filterprops::read (property, props.settings, value))
        {
            out = { candidate.sourceUuid, candidate.filterUuid, candidate.parameterName, candidate.identity,
                    filterprops::kindOf (property), candidate.lane, value, 0 };
            ok = true;
        }
    }
    obs_source_release (filter);
    return ok;
}

// Works in three stages: choose the work list, sample it with the lock free, then merge the
// samples under the lock. Storing and property refreshes come last, after the lock is released.
void ObsFilterLastTouchedTracker::poll()
{
    bool needRescan;
    {
        const juce::ScopedLock sl (lock);
        loadHistoryLocked();
        needRescan = rescanRequested;
        // Sampling works on a copy, so the lock need not be held while OBS is asked for values.
        if (! needRescan)
            workList = candidates;
    }
    if (needRescan)
    {
        auto found = rescan();
        const juce::ScopedLock sl (lock);
        candidates = std::move (found);
        rescanRequested = false;
        workList = candidates;
    }

    samples.clear();
    for (const auto& candidate : workList)
    {
        TouchedFilterParameterRef ref;
        if (candidate.identity.isNotEmpty() && sample (candidate, ref))
            samples.push_back (std::move (ref));
    }

    bool storeWanted = false;
    {
        const juce::ScopedLock sl (lock);
        // The lock was free during sampling, so the history may have been reset meanwhile. This
        // returns at once if it is still loaded.
        loadHistoryLocked();
        seenIdentities.clear();
        // Taken before any touch or removal, as the reference for deciding whether a store is
        // needed.
        const auto historyBefore = historyIdentitiesLocked();

        for (const auto& s : samples)
        {
            seenIdentities.insert (s.identity);
            auto it = snapshots.find (s.identity);
            // A property seen for the first time only gets a baseline. Loading a scene or adding a
            // filter therefore does not fill the history with untouched properties.
            if (it == snapshots.end())
            {
                snapshots.emplace (s.identity, Snapshot { s, s.value, 0 });
                continue;
            }
            auto& snap = it->second;
            // After our own write the value read back may differ from the one written, so it is
            // accepted as the new baseline. With a count of 2, two polls adopt whatever they read
            // and the third compares again.
            if (snap.skipCount > 0)
            {
                snap.baseline = s.value;
                snap.ref = s;
                --snap.skipCount;
            }
            else if (std::abs (s.value - snap.baseline) <= touchThreshold)
            {
                // The baseline stays where it is, so slow movement adds up. Steps of 4e-7 per poll
                // give distances of 4e-7, 8e-7 and 1.2e-6, and the third counts as a touch.
                snap.ref = s;
            }
            else
            {
                // The baseline moves even if recordTouchLocked then ignores the touch, so a change
                // made while tracking is off is not reported later.
                snap.baseline = s.value;
                snap.ref = s;
                recordTouchLocked (s);
            }
        }

        // Must precede the history clean-up below, which treats a missing snapshot as a vanished
        // property.
        for (auto it = snapshots.begin(); it != snapshots.end();)
            it = seenIdentities.count (it->first) == 0 ? snapshots.erase (it) : std::next (it);

        const auto sizeBefore = recentHistory.size();
        recentHistory.erase (std::remove_if (recentHistory.begin(), recentHistory.end(),
                                             [this] (const auto& e) { return snapshots.count (e.identity) == 0; }),
                             recentHistory.end());
        // A lost entry hints that the filters have changed, so the next poll enumerates again.
        if (recentHistory.size() != sizeBefore)
            rescanRequested = true;

        // Compares identities in order, not sequences. Dragging the parameter already at the front
        // changes neither order nor membership and so causes no store.
        storeWanted = historyIdentitiesLocked() != historyBefore;
    }

    if (storeWanted)
        scheduleStore();
    flushPropertyRefreshes();
}

// Moves the touched entry to the front, or inserts it there. With A, B, C in the history, touching
// C gives C, A, B. While the history is held the order stays A, B, C and C only gets a newer
// sequence; a parameter not yet listed is ignored.
void ObsFilterLastTouchedTracker::recordTouchLocked (TouchedFilterParameterRef s)
{
    auto& plugins = LastTouchedParameterTracker::getInstance();
    if (! plugins.isEnabled())
        return;

    auto existing = std::find_if (recentHistory.begin(), recentHistory.end(),
                                  [&] (const auto& e) { return e.identity == s.identity; });

    if (plugins.isHistoryHeld())
    {
        if (existing != recentHistory.end())
        {
            existing->sequence = ++touchCounter;
            notifyListenersLocked();
        }
        return;
    }

    if (existing != recentHistory.end())
        recentHistory.erase (existing);
    s.sequence = ++touchCounter;
    recentHistory.insert (recentHistory.begin(), std::move (s));
    if ((int) recentHistory.size() > maxHistory)
        recentHistory.resize ((size_t) maxHistory);
    notifyListenersLocked();
}

// Copies the callbacks so that listenerLock is free while they run. A listener may then add or
// remove listeners, which takes effect from the next notification.
void ObsFilterLastTouchedTracker::notifyListenersLocked()
{
    std::vector<std::function<void()>> copies;
    {
        const juce::ScopedLock sl (listenerLock);
        for (const auto& [id, fn] : listeners)
            copies.push_back (fn);
    }
    for (auto& fn : copies)
        fn();
}

// Counts only entries that have a snapshot in the wanted lane. The mask is 1 for audio and 2 for
// video, and a filter with lane 3 counts in both. With lanes 1, 2, 3 in the history, audio slot 1
// is the third entry and video slot 0 the second.
bool ObsFilterLastTouchedTracker::resolveLaneSlot (int slot, int mask, TouchedFilterParameterRef& out)
{
    const juce::ScopedLock sl (lock);
    loadHistoryLocked();
    if (slot < 0)
        return false;

    int counted = 0;
    for (const auto& entry : recentHistory)
    {
        auto it = snapshots.find (entry.identity);
        if (it == snapshots.end() || (it->second.ref.lane & mask) == 0)
            continue;
        if (counted++ == slot)
        {
            out = it->second.ref;
            // Samples carry sequence 0; the real one is kept in the history entry.
            out.sequence = entry.sequence;
            return true;
        }
    }
    return false;
}

bool ObsFilterLastTouchedTracker::resolveAudioSlot (int slot, TouchedFilterParameterRef& out) { return resolveLaneSlot (slot, 1, out); }
bool ObsFilterLastTouchedTracker::resolveVideoSlot (int slot, TouchedFilterParameterRef& out) { return resolveLaneSlot (slot, 2, out); }

// The position counts raw entries, including restored ones without a snapshot, for which it fails.
// getRecentHistory leaves those out, so its indices can differ from these positions.
bool ObsFilterLastTouchedTracker::resolveHistoryEntry (int position, TouchedFilterParameterRef& out)
{
    const juce::ScopedLock sl (lock);
    loadHistoryLocked();
    if (position < 0 || position >= (int) recentHistory.size())
        return false;
    const auto& entry = recentHistory[(size_t) position];
    auto it = snapshots.find (entry.identity);
    if (it == snapshots.end())
        return false;
    out = it->second.ref;
    out.sequence = entry.sequence;
    return true;
}

// Searches the snapshots, so it also finds properties that were never touched.
bool ObsFilterLastTouchedTracker::findParameterByIdentity (const juce::String& identity, TouchedFilterParameterRef& out)
{
    const juce::ScopedLock sl (lock);
    auto it = snapshots.find (identity.trim());
    if (it == snapshots.end())
        return false;
    out = it->second.ref;
    // After a write the stored ref still carries the caller's value, whereas the baseline holds
    // the value written.
    out.value = it->second.baseline;
    return true;
}

std::vector<TouchedFilterParameterRef> ObsFilterLastTouchedTracker::getRecentHistory()
{
    const juce::ScopedLock sl (lock);
    loadHistoryLocked();
    std::vector<TouchedFilterParameterRef> result;
    for (const auto& entry : recentHistory)
    {
        auto it = snapshots.find (entry.identity);
        if (it == snapshots.end())
            continue;
        result.push_back (it->second.ref);
        result.back().sequence = entry.sequence;
    }
    return result;
}

// Updates the filter first and the snapshot only on success, so a failed write leaves change
// detection as it was.
bool ObsFilterLastTouchedTracker::writeParameterValue (const TouchedFilterParameterRef& ref, double x)
{
    {
        const juce::ScopedLock sl (lock);
        loadHistoryLocked();
    }

    obs_source_t* filter = findRefFilter (ref.sourceUuid, ref.filterUuid);
    if (filter == nullptr)
        return false;

    bool ok = false;
    {
        const filterprops::FilterProperties props (filter);
        obs_property_t* property = props.get (ref.parameterName);
        if (property != nullptr && filterprops::write (property, props.settings, ref.kind, x))
        {
            obs_source_update (filter, props.settings);
            ok = true;
        }
    }
    obs_source_release (filter);
    if (! ok)
        return false;

    requestPropertyRefresh (ref);

    const juce::ScopedLock sl (lock);
    auto it = snapshots.find (ref.identity);
    if (it != snapshots.end())
    {
        it->second.ref = ref;
        // Kept in the normalised range, with NaN and infinities becoming 0. A NaN baseline would
        // make each later comparison fail and look like a touch.
        it->second.baseline = std::isfinite (x) ? std::clamp (x, 0.0, 1.0) : 0.0;
        it->second.skipCount = 2;
    }
    return true;
}

// Tells OBS that the filter's properties changed, so that an open properties view can rebuild
// itself.
bool ObsFilterLastTouchedTracker::refreshProperties (const TouchedFilterParameterRef& ref)
{
    obs_source_t* filter = findRefFilter (ref.sourceUuid, ref.filterUuid);
    if (filter == nullptr)
        return false;
    obs_source_update_properties (filter);
    obs_source_release (filter);
    return true;
}

// Limits refreshes to one per interval and identity. With writes at 1000, 1020 and 1040 ms, the
// first refreshes at once, the others only mark the record pending with the newest ref, and a poll
// at 1055 ms does one refresh for both.
void ObsFilterLastTouchedTracker::requestPropertyRefresh (const TouchedFilterParameterRef& ref)
{
    if (ref.identity.isEmpty())
        return;

    const auto now = juce::Time::getMillisecondCounter();
    {
        const juce::ScopedLock sl (refreshLock);
        auto& record = refreshRegistry[ref.identity];
        // Unsigned subtraction keeps the elapsed time right when the millisecond counter wraps.
        if (now - record.lastRefresh < refreshIntervalMs)
        {
            record.pending = true;
            record.ref = ref;
            return;
        }
    }
    // Runs with refreshLock released, so the record is looked up again afterwards instead of
    // keeping a reference.
    if (refreshProperties (ref))
    {
        const juce::ScopedLock sl (refreshLock);
        auto& record = refreshRegistry[ref.identity];
        record.lastRefresh = now;
        record.pending = false;
    }
}

// Called at the end of each poll to deliver the refreshes that were held back. The due refs are
// copied first, so OBS is called without refreshLock.
void ObsFilterLastTouchedTracker::flushPropertyRefreshes()
{
    const auto now = juce::Time::getMillisecondCounter();
    std::vector<TouchedFilterParameterRef> due;
    {
        const juce::ScopedLock sl (refreshLock);
        for (const auto& [identity, record] : refreshRegistry)
            if (record.pending && now - record.lastRefresh >= refreshIntervalMs)
                due.push_back (record.ref);
    }
    for (const auto& ref : due)
    {
        if (! refreshProperties (ref))
            continue;
        const juce::ScopedLock sl (refreshLock);
        auto& record = refreshRegistry[ref.identity];
        record.lastRefresh = now;
        record.pending = false;
    }
}

void ObsFilterLastTouchedTracker::clearRefreshRegistry()
{
    const juce::ScopedLock sl (refreshLock);
    refreshRegistry.clear();
}

// Forgets the samples and signal connections but keeps the history and the collection. The next
// poll rescans and takes fresh baselines, so changes made in between are not touches.
void ObsFilterLastTouchedTracker::resetRuntimeState()
{
    // Comes before the lock is taken, because a filter signal on another thread may be waiting for
    // that lock in requestRescan.
    disconnectSignals();
    const juce::ScopedLock sl (lock);
    snapshots.clear();
    candidates.clear();
    workList.clear();
    samples.clear();
    seenIdentities.clear();
    rescanRequested = true;
    clearRefreshRegistry();
}

void ObsFilterLastTouchedTracker::clearHistory()
{
    resetRuntimeState();
    juce::String collection;
    bool suspended;
    {
        const juce::ScopedLock sl (lock);
        recentHistory.clear();
        touchCounter = 0;
        // Marks the empty history as loaded; otherwise the next reader would fetch the stored list
        // again.
        historyRestored = true;
        collection = collectionKey;
        suspended = persistenceSuspended;
    }
    if (! suspended)
        store (collection, {});
}

// Ids start at 1, so the 0 returned for an empty function is never a real id and removeListener
// ignores it.
int ObsFilterLastTouchedTracker::addListener (std::function<void()> listener)
{
    if (! listener)
        return 0;
    const juce::ScopedLock sl (listenerLock);
    const int id = nextListenerId++;
    listeners.emplace_back (id, std::move (listener));
    return id;
}

void ObsFilterLastTouchedTracker::removeListener (int id)
{
    if (id <= 0)
        return;
    const juce::ScopedLock sl (listenerLock);
    listeners.erase (std::remove_if (listeners.begin(), listeners.end(), [id] (const auto& l) { return l.first == id; }),
                     listeners.end());
}

void ObsFilterLastTouchedTracker::setCollectionKey (const juce::String& key)
{
    const auto normalised = normaliseCollection (key);
    const juce::ScopedLock sl (lock);
    // Setting the current key again keeps a history that is already loaded. Otherwise it is
    // emptied, and the next use loads the list for the new key.
    if (normalised != collectionKey || ! historyRestored)
    {
        collectionKey = normalised;
        recentHistory.clear();
        touchCounter = 0;
        historyRestored = false;
    }
}

juce::String ObsFilterLastTouchedTracker::getCollectionKey() const
{
    const juce::ScopedLock sl (lock);
    return collectionKey;
}

// Affects writing only: loading and recording go on. Resuming stores nothing by itself; that waits
// for the next change or store call.
void ObsFilterLastTouchedTracker::setPersistenceSuspended (bool suspended)
{
    const juce::ScopedLock sl (lock);
    persistenceSuspended = suspended;
}

// Starts again from 0 when the history is cleared or the collection changes, so values compare
// only within one loaded history.
std::int64_t ObsFilterLastTouchedTracker::getTouchCounter() const
{
    const juce::ScopedLock sl (lock);
    return touchCounter;
}

// Loads at most maxHistory identities, skipping blank ones. The counter ends at the number loaded,
// so the next touch gets a higher sequence than any restored entry.
void ObsFilterLastTouchedTracker::loadHistoryLocked()
{
    if (historyRestored)
        return;

    recentHistory.clear();
    touchCounter = 0;
    // The settings store takes its own lock; it never calls back in here.
    for (const auto& stored : GlobalSettings::getObsFilterHistory (collectionKey))
    {
        const auto identity = stored.trim();
        if (identity.isEmpty())
            continue;
        TouchedFilterParameterRef entry;
        entry.identity = identity;
        entry.sequence = ++touchCounter;
        // Only identity and sequence are known here; the other fields keep their defaults and the
        // readers take them from the snapshot.
        recentHistory.push_back (entry);
        if ((int) recentHistory.size() >= maxHistory)
            break;
    }
    // Set even when nothing was stored, so an empty history is not read again on each call.
    historyRestored = true;
}

std::vector<juce::String> ObsFilterLastTouchedTracker::historyIdentitiesLocked() const
{
    std::vector<juce::String> identities;
    identities.reserve (recentHistory.size());
    for (const auto& e : recentHistory)
        identities.push_back (e.identity);
    return identities;
}

void ObsFilterLastTouchedTracker::store (const juce::String& collection, const std::vector<juce::String>& identities)
{
    GlobalSettings::setObsFilterHistory (collection, identities);
}

// Reads key and identities under one lock so that they belong together, then writes with the lock
// released.
void ObsFilterLastTouchedTracker::storeNow()
{
    juce::String collection;
    std::vector<juce::String> identities;
    {
        const juce::ScopedLock sl (lock);
        // Before loading, the list in memory is empty, and storing it would wipe the saved
        // history.
        if (persistenceSuspended || ! historyRestored)
            return;
        collection = collectionKey;
        identities = historyIdentitiesLocked();
    }
    store (collection, identities);
}

// Collapses several changes into one write on the message loop. Without a message manager nothing
// would run the callback, so it stores at once.
void ObsFilterLastTouchedTracker::scheduleStore()
{
    {
        const juce::ScopedLock sl (lock);
        if (persistenceSuspended)
            return;
    }
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
    {
        storeNow();
        return;
    }
    if (persistPending.exchange (true))
        return;
    juce::MessageManager::callAsync ([] {
        auto& tracker = getInstance();
        // Cleared before storing, so a change that arrives during the write schedules another one
        // instead of being lost.
        tracker.persistPending.store (false);
        tracker.storeNow();
    });
}
} // namespace zel
