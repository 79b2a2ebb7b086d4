/*
 * Keeps a newest-first history of touched processor parameters and saves it per collection as a
 * list of identity strings. Each registered processor gets a listener object that separates user
 * gestures from automation and passes touches to recordTouch, which drops changes caused by
 * guarded writes and state restores, updates the history and notifies listeners. Look-ups resolve
 * identities through identityMap, which holds the parameters of registered processors. Where both
 * are needed, registrationLock is taken before stateLock; parameter listeners are added and
 * removed, history is written and listeners are called only after stateLock is released.
 */
#include "LastTouchedParameterTracker.h"

#include "module/core/GlobalSettings.h"
#include "module/core/Log.h"

#include <algorithm>
#include <cstdlib>

namespace zel
{
namespace
{
    constexpr const char* category = "LastTouchedTracker";

    // An invariant of the tracker itself is broken: nothing sound can follow.
    [[noreturn]] void fatal (const juce::String& message)
    {
        logError (category, message);
        std::abort();
    }

    // Guards against a touch recorded while the same thread records one
    // already (a listener touching a parameter, a plug-in echoing a change).
    thread_local int recordingDepth = 0;

    // Asks without creating a message manager. Where none exists the answer is false, so value
    // changes outside a gesture are not taken for the user's.
    bool isOnMessageThread()
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        return mm != nullptr && mm->isThisTheMessageThread();
    }
} // namespace

LastTouchedParameterTracker& LastTouchedParameterTracker::getInstance()
{
    static LastTouchedParameterTracker tracker;
    return tracker;
}

// The index is the parameter's position in its processor, so owner "Mic", filter "EQ" and index 3
// give "Mic::EQ::3". The stored history consists of these strings, so changing the format would
// orphan the entries already saved.
juce::String LastTouchedParameterTracker::makeIdentity (const juce::String& owner, const juce::String& filter, int index)
{
    return owner + "::" + filter + "::" + juce::String (index);
}

// Meta parameters move other parameters, so they are left out along with those that cannot be
// automated. The same test decides what is listened to and what enters identityMap.
bool LastTouchedParameterTracker::isTrackable (const juce::AudioProcessorParameter* parameter)
{
    return parameter != nullptr && parameter->isAutomatable() && ! parameter->isMetaParameter();
}

//==============================================================================
LastTouchedParameterTracker::ProcessorRegistration::ProcessorRegistration (LastTouchedParameterTracker& t, juce::AudioProcessor& p,
                                                                           const juce::String& o, const juce::String& f)
    : tracker (t), processor (p), owner (o), filter (f)
{
}

// Detaching walks the processor's parameters, so the processor must still be alive when its
// registration is destroyed.
LastTouchedParameterTracker::ProcessorRegistration::~ProcessorRegistration()
{
    detach();
}

void LastTouchedParameterTracker::ProcessorRegistration::attach()
{
    if (attached)
        return;
    attached = true;
    for (auto* parameter : processor.getParameters())
        if (isTrackable (parameter))
        {
            parameter->addListener (this);
            // Remembers exactly which parameters were given this listener, so that detach removes
            // the same ones without asking isTrackable again.
            listened.push_back (parameter);
        }
}

void LastTouchedParameterTracker::ProcessorRegistration::detach()
{
    if (! attached)
        return;
    attached = false;
    for (auto* parameter : listened)
        parameter->removeListener (this);
    listened.clear();
    // With the listeners gone, the end of an open gesture would never arrive. Forgetting it here
    // keeps a later attach from treating that parameter as still being held.
    const juce::SpinLock::ScopedLockType guard (gestureLock);
    activeGestures.clear();
}

bool LastTouchedParameterTracker::ProcessorRegistration::isGestureActive (int index) const
{
    const juce::SpinLock::ScopedLockType guard (gestureLock);
    return activeGestures.count (index) != 0;
}

void LastTouchedParameterTracker::ProcessorRegistration::parameterValueChanged (int index, float)
{
    // Until the processor has sent its first gesture, a change on the message thread counts as the
    // user's. After that only changes inside a gesture count: while parameter 2 is held, a change
    // of parameter 5 is ignored even on the message thread.
    if (sawGesture.load (std::memory_order_acquire))
    {
        if (! isGestureActive (index))
            return;
    }
    else if (! isOnMessageThread())
    {
        return; // automation from the audio thread or a plug-in thread
    }
    tracker.recordTouch (processor, index, owner, filter);
}

void LastTouchedParameterTracker::ProcessorRegistration::parameterGestureChanged (int index, bool starting)
{
    // A gesture sent during a guarded write or a state restore is not the user's. Leaving before
    // sawGesture is raised keeps it from switching the whole processor to gesture-only tracking.
    if (tracker.isParameterWriteInProgress (&processor, index))
        return;
    sawGesture.store (true, std::memory_order_release);
    if (starting)
    {
        {
            // The lock covers the insertion alone. recordTouch may run listeners that change this
            // parameter again, and the nested callback would then wait forever in isGestureActive,
            // since a spin lock cannot be taken twice by one thread.
            const juce::SpinLock::ScopedLockType guard (gestureLock);
            activeGestures.insert (index);
        }
        tracker.recordTouch (processor, index, owner, filter);
    }
    else
    {
        const juce::SpinLock::ScopedLockType guard (gestureLock);
        activeGestures.erase (index);
    }
}

//==============================================================================
void LastTouchedParameterTracker::registerProcessor (juce::AudioProcessor* processor, const juce::String& owner, const juce::String& filter)
{
    if (processor == nullptr)
        return;
    // Held to the end of the method, so that the processor cannot be unregistered between leaving
    // stateLock and attaching the new registration.
    const juce::ScopedLock registration (registrationLock);
    ProcessorRegistration* added = nullptr;
    {
        const juce::ScopedLock state (stateLock);
        loadHistoryLocked();
        // Registering a known processor again changes nothing, not even its owner or filter; it
        // has to be unregistered before it can take new names.
        if (registrations.count (processor) != 0)
            return;
        auto entry = std::make_unique<ProcessorRegistration> (*this, *processor, owner, filter);
        added = entry.get();
        registrations.emplace (processor, std::move (entry));

        // A filter not yet attached to a source (or without a name) has no
        // identities: it is registered, but none of its parameters is
        // trackable until its host registers it again with both parts.
        if (owner.isNotEmpty() && filter.isNotEmpty())
        {
            const auto& parameters = processor->getParameters();
            for (int i = 0; i < parameters.size(); ++i)
                if (isTrackable (parameters[i]))
                {
                    const auto identity = makeIdentity (owner, filter, i);
                    // Sequence 0 marks a parameter without a touch since registration. If another
                    // processor already holds the same identity, the entry now points to this one.
                    identityMap[identity] = TouchedParameterRef { processor, parameters[i], i, owner, filter, identity, 0 };
                }
        }
    }
    // Attached outside stateLock because JUCE calls parameter listeners while holding the
    // parameter's own listener lock, which addListener needs too. A callback waiting for stateLock
    // and an attach holding it would block each other. Reading enabled here is sound, since
    // setEnabled changes it under registrationLock as well.
    if (enabled && owner.isNotEmpty() && filter.isNotEmpty())
        added->attach();
}

void LastTouchedParameterTracker::unregisterProcessor (juce::AudioProcessor* processor)
{
    const juce::ScopedLock registration (registrationLock);
    std::unique_ptr<ProcessorRegistration> removed;
    HistorySave save;
    {
        const juce::ScopedLock state (stateLock);
        loadHistoryLocked();
        auto it = registrations.find (processor);
        if (it != registrations.end())
        {
            removed = std::move (it->second);
            registrations.erase (it);
        }
        for (auto i = identityMap.begin(); i != identityMap.end();)
            i = i->second.processor == processor ? identityMap.erase (i) : std::next (i);
        // A later processor may be given the same parameter addresses, or
        // this processor's address.
        if (processor != nullptr)
            for (auto* parameter : processor->getParameters())
                writeGuards.erase (parameter);
        stateRestores.erase (processor);
        // An entry stays only while its identity is still in identityMap, so this has to follow
        // the loop that removes the processor's parameters from the map.
        recentHistory.erase (std::remove_if (recentHistory.begin(), recentHistory.end(),
                                             [this] (const TouchedParameterRef& r) { return identityMap.count (r.identity) == 0; }),
                             recentHistory.end());
        save = takeHistorySaveLocked();
    }
    // Destroying the registration removes its parameter listeners, which must happen outside
    // stateLock for the same reason as attaching, but still under registrationLock.
    removed.reset();
    writeHistory (save);
}

void LastTouchedParameterTracker::setEnabled (bool shouldBeEnabled)
{
    const juce::ScopedLock registration (registrationLock);
    std::vector<ProcessorRegistration*> all;
    {
        const juce::ScopedLock state (stateLock);
        if (enabled == shouldBeEnabled)
            return;
        enabled = shouldBeEnabled;
        for (auto& [p, r] : registrations)
            if (r->owner.isNotEmpty() && r->filter.isNotEmpty())
                all.push_back (r.get());
    }
    // The raw pointers stay valid without stateLock because registrations are added and removed
    // only under registrationLock, which is still held.
    for (auto* r : all)
        shouldBeEnabled ? r->attach() : r->detach();
}

bool LastTouchedParameterTracker::isEnabled() const
{
    const juce::ScopedLock state (stateLock);
    return enabled;
}

void LastTouchedParameterTracker::setHistoryHold (bool shouldHold)
{
    const juce::ScopedLock state (stateLock);
    hold = shouldHold;
}

bool LastTouchedParameterTracker::isHistoryHeld() const
{
    const juce::ScopedLock state (stateLock);
    return hold;
}

bool LastTouchedParameterTracker::toggleHistoryHold()
{
    const juce::ScopedLock state (stateLock);
    hold = ! hold;
    return hold;
}

void LastTouchedParameterTracker::clearHistory()
{
    // Hosts register a processor once, when they load it: dropping the
    // registrations here would end tracking until the plug-ins are reloaded.
    // Write guards belong to writes still running, not to the history.
    HistorySave save;
    {
        const juce::ScopedLock state (stateLock);
        for (auto& [identity, ref] : identityMap)
            ref.sequence = 0;
        recentHistory.clear();
        touchCounter = 0;
        // Declares the empty list to be the loaded state. Otherwise the next look-up would read
        // the stored history and bring the cleared entries back.
        historyRestored = true;
        save = takeHistorySaveLocked();
    }
    writeHistory (save);
}

// Slot 0 is the most recent touch. Entries whose processor is not registered keep their slot and
// return false, whereas getRecentHistory skips them: with A, B and C in the history and B not
// registered, C is slot 2 here but the second item there.
bool LastTouchedParameterTracker::resolvePluginSlot (int slot, TouchedParameterRef& out)
{
    const juce::ScopedLock state (stateLock);
    loadHistoryLocked();
    if (slot < 0 || slot >= (int) recentHistory.size())
        return false;
    const auto& entry = recentHistory[(size_t) slot];
    auto it = identityMap.find (entry.identity);
    if (it == identityMap.end())
        return false;
    // The history entry may come from the settings without a processor or parameter, so the live
    // pointers are taken from the map and only the sequence from the entry.
    out = it->second;
    out.sequence = entry.sequence;
    return true;
}

bool LastTouchedParameterTracker::findParameter (const juce::String& owner, const juce::String& filter, int index, TouchedParameterRef& out)
{
    if (owner.isEmpty() || filter.isEmpty() || index < 0)
        return false;
    const juce::ScopedLock state (stateLock);
    loadHistoryLocked();
    auto it = identityMap.find (makeIdentity (owner, filter, index));
    if (it == identityMap.end())
        return false;
    out = it->second;
    return true;
}

bool LastTouchedParameterTracker::findParameterByIdentity (const juce::String& identity, TouchedParameterRef& out)
{
    const auto trimmed = identity.trim();
    if (trimmed.isEmpty())
        return false;
    const juce::ScopedLock state (stateLock);
    loadHistoryLocked();
    auto it = identityMap.find (trimmed);
    if (it == identityMap.end())
        return false;
    out = it->second;
    return true;
}

// Returns every mapped parameter of this owner and filter, including those whose sequence is still
// 0, ordered by index and not by recency.
std::vector<TouchedParameterRef> LastTouchedParameterTracker::getTouchedParametersFor (const juce::String& owner, const juce::String& filter)
{
    std::vector<TouchedParameterRef> result;
    if (owner.isEmpty() || filter.isEmpty())
        return result;
    const juce::ScopedLock state (stateLock);
    loadHistoryLocked();
    for (auto& [identity, ref] : identityMap)
        if (ref.owner == owner && ref.filter == filter)
            result.push_back (ref);
    std::sort (result.begin(), result.end(), [] (const TouchedParameterRef& a, const TouchedParameterRef& b)
               { return a.index != b.index ? a.index < b.index : a.identity < b.identity; });
    return result;
}

std::vector<TouchedParameterRef> LastTouchedParameterTracker::getRecentHistory()
{
    std::vector<TouchedParameterRef> result;
    const juce::ScopedLock state (stateLock);
    for (const auto& entry : recentHistory)
    {
        if (entry.identity.isEmpty())
            fatal ("Recent plugin history entry has empty identity");
        auto it = identityMap.find (entry.identity);
        if (it == identityMap.end())
            continue;
        auto ref = it->second;
        ref.sequence = entry.sequence;
        result.push_back (ref);
    }
    return result;
}

std::int64_t LastTouchedParameterTracker::getTouchCounter() const
{
    const juce::ScopedLock state (stateLock);
    return touchCounter;
}

int LastTouchedParameterTracker::addListener (std::function<void()> listener)
{
    // An empty function gets id 0, which removeListener ignores, so a caller can hand back
    // whatever it received.
    if (! listener)
        return 0;
    const juce::ScopedLock guard (listenerLock);
    const int id = nextListenerId++;
    listeners.emplace_back (id, std::move (listener));
    return id;
}

void LastTouchedParameterTracker::removeListener (int id)
{
    if (id <= 0)
        return;
    const juce::ScopedLock guard (listenerLock);
    listeners.erase (std::remove_if (listeners.begin(), listeners.end(), [id] (const auto& l) { return l.first == id; }),
                     listeners.end());
}

void LastTouchedParameterTracker::setCollectionKey (const juce::String& key)
{
    auto trimmed = key.trim();
    if (trimmed.isEmpty())
        trimmed = "default";
    const juce::ScopedLock state (stateLock);
    // Only the memory is reset here; the new collection's history is read by the next call that
    // goes through loadHistoryLocked. Setting the current key again keeps a history that is
    // already loaded.
    if (trimmed != collectionKey || ! historyRestored)
    {
        collectionKey = trimmed;
        recentHistory.clear();
        touchCounter = 0;
        historyRestored = false;
    }
}

juce::String LastTouchedParameterTracker::getCollectionKey() const
{
    const juce::ScopedLock state (stateLock);
    return collectionKey;
}

// Resuming writes nothing by itself. A save takes the whole list, so touches made meanwhile and
// still in memory go out with the next one.
void LastTouchedParameterTracker::setPersistenceSuspended (bool suspended)
{
    const juce::ScopedLock state (stateLock);
    persistenceSuspended = suspended;
}

void LastTouchedParameterTracker::beginParameterWrite (juce::AudioProcessorParameter* parameter)
{
    if (parameter == nullptr)
        return;
    const juce::ScopedLock state (stateLock);
    // Writes may nest, so the guard counts them and stays closed until the outermost has ended.
    ++writeGuards[parameter].depth;
}

void LastTouchedParameterTracker::endParameterWrite (juce::AudioProcessorParameter* parameter)
{
    const juce::ScopedLock state (stateLock);
    auto it = writeGuards.find (parameter);
    if (it == writeGuards.end())
        return;
    auto& guard = it->second;
    if (guard.depth > 0)
        --guard.depth;
    if (guard.depth == 0)
    {
        // A plug-in may report a written value back after the write has returned. The guard
        // therefore outlives the write by up to four changes or 100 ms, whichever limit is reached
        // first.
        guard.echoesLeft = std::max (guard.echoesLeft, 4);
        guard.deadline = juce::Time::getMillisecondCounterHiRes() + 100.0;
    }
}

// Reports only writes and restores that are still open. The echo allowance that follows a write is
// applied in recordTouch.
bool LastTouchedParameterTracker::isParameterWriteInProgress (juce::AudioProcessor* processor, int index)
{
    if (processor == nullptr)
        return false;
    const auto& parameters = processor->getParameters();
    if (index < 0 || index >= parameters.size())
        return false;
    const juce::ScopedLock state (stateLock);
    if (auto restore = stateRestores.find (processor); restore != stateRestores.end() && restore->second.depth > 0)
        return true;
    auto it = writeGuards.find (parameters[index]);
    return it != writeGuards.end() && it->second.depth > 0;
}

void LastTouchedParameterTracker::beginStateRestore (juce::AudioProcessor* processor)
{
    if (processor == nullptr)
        return;
    const juce::ScopedLock state (stateLock);
    auto& restore = stateRestores[processor];
    // Only the outermost begin draws a new epoch, so nested restores share one and each end lowers
    // the same depth.
    if (restore.depth++ == 0)
        restore.epoch = nextRestoreEpoch++;
}

void LastTouchedParameterTracker::endStateRestore (juce::AudioProcessor* processor)
{
    std::uint64_t epoch = 0;
    {
        const juce::ScopedLock state (stateLock);
        auto it = stateRestores.find (processor);
        if (it == stateRestores.end())
            return;
        epoch = it->second.epoch;
    }
    auto close = [this, processor, epoch]
    {
        const juce::ScopedLock state (stateLock);
        auto it = stateRestores.find (processor);
        // The processor may have been unregistered and a new restore begun at the same address
        // before this runs. If epoch 7 ended and the entry now carries 8, this late close must
        // leave it alone, or it would open the guard of a running restore.
        if (it == stateRestores.end() || it->second.epoch != epoch)
            return;
        if (--it->second.depth <= 0)
            stateRestores.erase (it);
    };
    // Closing through the message queue keeps the restore open while changes it has already queued
    // there are delivered. Without a message manager nothing would run the posted call, so it
    // closes at once.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        juce::MessageManager::callAsync (close);
    else
        close();
}

//==============================================================================
void LastTouchedParameterTracker::recordTouch (juce::AudioProcessor& processor, int index, const juce::String& owner, const juce::String& filter)
{
    if (! isEnabled())
        return;
    if (recordingDepth > 0)
        return;
    ++recordingDepth;
    // Lowers the depth on every way out, including the early returns below; a missed decrement
    // would stop this thread from recording any further touch.
    struct Leave { ~Leave() { --recordingDepth; } } leave;

    if (owner.isEmpty() || filter.isEmpty() || index < 0)
        return; // "Invalid plugin identity parts (owner source/filter/index)": nothing to record

    bool notify = false;
    HistorySave save;
    {
        const juce::ScopedLock state (stateLock);
        loadHistoryLocked();
        // A callback already under way can get here after unregisterProcessor has dropped the
        // registration. Recording it would put the departed processor back into identityMap.
        if (registrations.count (&processor) == 0)
            return;
        const auto& parameters = processor.getParameters();
        if (index >= parameters.size() || parameters[index] == nullptr)
            return;
        auto* parameter = parameters[index];
        const auto identity = makeIdentity (owner, filter, index);

        if (auto restore = stateRestores.find (&processor); restore != stateRestores.end() && restore->second.depth > 0)
            return;   // the restore's own change

        auto guard = writeGuards.find (parameter);
        if (guard != writeGuards.end())
        {
            auto& g = guard->second;
            if (g.depth > 0)
                return;
            // For a write that ended at 5000 ms, changes up to 5100 ms are swallowed, four at
            // most; a fifth, or one at 5101 ms, is recorded as a touch.
            if (g.echoesLeft > 0 && juce::Time::getMillisecondCounterHiRes() <= g.deadline)
            {
                --g.echoesLeft;
                return;
            }
            // Past its echoes the guard is spent: this change is the user's own.
            writeGuards.erase (guard);
        }

        auto inHistory = std::find_if (recentHistory.begin(), recentHistory.end(),
                                       [&] (const TouchedParameterRef& r) { return r.identity == identity; });
        // Holding freezes which parameters are listed and in what order, so slots keep their
        // meaning. A listed parameter only gets a new sequence, and nothing is saved because the
        // saved identities and their order are unchanged.
        if (hold)
        {
            if (inHistory == recentHistory.end())
                return;
            inHistory->sequence = ++touchCounter;
            notify = true;
        }
        else
        {
            // Removing the old entry first keeps each identity in the list once. Touching A in B
            // (6), A (5) gives A (7), B (6), and a list over maxHistory loses its oldest entry at
            // the back.
            if (inHistory != recentHistory.end())
                recentHistory.erase (inHistory);
            TouchedParameterRef ref { &processor, parameter, index, owner, filter, identity, ++touchCounter };
            identityMap[identity] = ref;
            recentHistory.insert (recentHistory.begin(), ref);
            if ((int) recentHistory.size() > maxHistory)
                recentHistory.resize ((size_t) maxHistory);
            save = schedulePersistHistoryLocked();
            notify = true;
        }
    }
    // Both calls come after stateLock is released, so neither the writer nor a listener keeps
    // other threads waiting for the tracker's state.
    writeHistory (save);
    if (notify)
        notifyListeners();
}

// The caller must hold stateLock. Loading waits for first use and happens once per collection,
// until setCollectionKey clears the flag.
void LastTouchedParameterTracker::loadHistoryLocked()
{
    if (historyRestored)
        return;
    recentHistory.clear();
    touchCounter = 0;
    for (const auto& stored : GlobalSettings::getPluginHistory (collectionKey))
    {
        if ((int) recentHistory.size() >= maxHistory)
            break;
        const auto identity = stored.trim();
        if (identity.isEmpty())
            fatal ("Persisted plugin history contains empty identity");
        // A restored entry knows only its identity and is resolved through identityMap later. The
        // counter advances with each one, so after three restored entries the next touch gets 4.
        recentHistory.push_back (TouchedParameterRef { nullptr, nullptr, -1, {}, {}, identity, ++touchCounter });
    }
    historyRestored = true;
}

LastTouchedParameterTracker::HistorySave LastTouchedParameterTracker::takeHistorySaveLocked()
{
    HistorySave save;
    if (persistenceSuspended)
        return save;
    save.due = true;
    // Numbered under stateLock together with the copy of the list, so a higher generation always
    // means a later state, whatever order the writes run in.
    save.generation = ++saveGeneration;
    save.collection = collectionKey;
    for (const auto& entry : recentHistory)
        save.identities.push_back (entry.identity);
    return save;
}

LastTouchedParameterTracker::HistorySave LastTouchedParameterTracker::schedulePersistHistoryLocked()
{
    if (persistenceSuspended)
        return {};
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    // With no message loop to defer to, the save goes back to the caller, which writes it after
    // leaving stateLock.
    if (mm == nullptr)
        return takeHistorySaveLocked();
    // One posted save serves all touches made before it runs, since it copies the history only
    // then. A burst of changes during a drag thus leads to one write.
    if (persistPending.exchange (true))
        return {};
    juce::MessageManager::callAsync ([this]
    {
        // Cleared before the copy is made: a touch arriving after the copy then posts a save of
        // its own, while clearing it later could leave that touch unsaved.
        persistPending.store (false);
        HistorySave save;
        {
            const juce::ScopedLock state (stateLock);
            save = takeHistorySaveLocked();
        }
        writeHistory (save);
    });
    return {};
}

void LastTouchedParameterTracker::writeHistory (const HistorySave& save)
{
    if (! save.due)
        return;
    const juce::ScopedLock guard (saveLock);
    auto& written = writtenGenerations[save.collection];
    // Saves can arrive out of order from different threads. If generation 8 is already written, a
    // late 7 is dropped instead of overwriting the newer list.
    if (save.generation <= written)
        return; // a newer history of this collection is on file already
    written = save.generation;
    if (historyWriter)
        historyWriter (save.collection, save.identities);
    else
        GlobalSettings::setPluginHistory (save.collection, save.identities);
}

void LastTouchedParameterTracker::setHistoryWriter (HistoryWriter writer)
{
    // The writer is called with saveLock held, so replacing it waits for a running write to
    // finish. An empty writer sends later saves to GlobalSettings.
    const juce::ScopedLock guard (saveLock);
    historyWriter = std::move (writer);
}

void LastTouchedParameterTracker::notifyListeners()
{
    // Calling copies without the lock lets a listener add or remove listeners, itself included. A
    // listener removed after the copy was made can still be called once more, on the thread that
    // recorded the touch.
    std::vector<std::function<void()>> copies;
    {
        const juce::ScopedLock guard (listenerLock);
        for (auto& l : listeners)
            copies.push_back (l.second);
    }
    for (auto& f : copies)
        f();
}
} // namespace zel
