// The controller as a whole: instance, lifecycle, timer, OBS events,
// settings, listeners, and the mapping and device interface of the editor.

#include "module/midicontrol/MidiControlController.h"

#include "module/core/GlobalSettings.h"
#include "module/core/Log.h"
#include "module/core/ObsSourceIdentity.h"
#include "module/devices/MidiServer.h"
#include "module/midicontrol/LastTouchedParameterTracker.h"
#include "module/midicontrol/MidiControlMappingsTableModel.h"
#include "module/midicontrol/MidiControlValidation.h"
#include "module/midicontrol/ObsFilterLastTouchedTracker.h"

#include <obs-frontend-api.h>

#include <algorithm>

namespace zel
{
// Set by getInstance() only, not by the constructor: a controller built directly with its own
// frontend and clock stays private to its maker.
std::atomic<MidiControlController*> MidiControlController::instance { nullptr };

namespace
{
    // Wraps any number into 1 to 8. The inner remainder can be negative, hence the added 8: 9
    // gives 8 % 8 + 1 = 1, and 0 gives (-1 + 8) % 8 + 1 = 8.
    int wrapContext (int v) { return ((v - 1) % 8 + 8) % 8 + 1; }
} // namespace

MidiControlController* MidiControlController::getInstance()
{
    if (auto* existing = instance.load())
        return existing;
    // The new controller is idle until initialize() is called: it has no settings, timer or event
    // handler yet.
    auto* created = new MidiControlController (MidiControlFrontend::createObsFrontend());
    instance.store (created);
    return created;
}

MidiControlController* MidiControlController::getInstanceWithoutCreating() noexcept
{
    return instance.load();
}

void MidiControlController::deleteInstance()
{
    // The destructor clears the instance pointer itself, and deleting null does nothing, so a
    // second call is harmless.
    delete instance.load();
}

MidiControlController::MidiControlController (std::unique_ptr<MidiControlFrontend> f, Clock c)
    : frontend (std::move (f)),
      clock (c ? std::move (c) : Clock ([] { return juce::Time::getMillisecondCounterHiRes(); })),
      midiClient (std::make_unique<MidiClient> (65536)),
      mappingsModel (std::make_unique<MidiControlMappingsTableModel>())
{
    // The model reports edits through a plain function and this raw pointer. The controller owns
    // the model and resets it in its destructor, so the pointer does not outlive its target there.
    mappingsModel->setEditCallback (&MidiControlController::mappingEditCallback, this);
    eventBuffer.reserve ((size_t) maxEventsPerTick);
}

MidiControlController::~MidiControlController()
{
    shutdown();
    // shutdown() returns early when initialize() never ran, so the faders are released here as
    // well; destroyFaders() accepts null ones.
    destroyFaders();
    midiClient.reset();
    mappingsModel.reset();
    // A failed exchange overwrites its first argument, so a local copy is passed. The exchange
    // clears the pointer only if it names this object, which leaves the shared instance alone when
    // a separate controller is destroyed.
    auto* self = this;
    instance.compare_exchange_strong (self, nullptr);
}

//==============================================================================
bool MidiControlController::createFaders (const char* category)
{
    // Either both faders exist afterwards or neither does: if the second cannot be made, the first
    // is destroyed again. Callers go on without them, with volume control off.
    destroyFaders();
    dispatchFader = frontend->createVolumeFader();
    if (dispatchFader == nullptr)
    {
        logError (category, "failed to create OBS log volume fader; MIDI volume control is off");
        return false;
    }
    feedbackFader = frontend->createVolumeFader();
    if (feedbackFader == nullptr)
    {
        logError (category, "failed to create OBS log volume fader for feedback; MIDI volume control is off");
        destroyFaders();
        return false;
    }
    return true;
}

void MidiControlController::destroyFaders()
{
    if (dispatchFader != nullptr)
        obs_fader_destroy (dispatchFader);
    if (feedbackFader != nullptr)
        obs_fader_destroy (feedbackFader);
    // Nulling both makes repeated calls harmless, as when a suspend is followed by destruction.
    dispatchFader = feedbackFader = nullptr;
}

juce::String MidiControlController::currentCollectionKey()
{
    // A blank name becomes "default", which is also the key LastTouchedParameterTracker starts
    // with.
    const auto name = frontend->getCurrentSceneCollection().trim();
    return name.isEmpty() ? juce::String ("default") : name;
}

void MidiControlController::setTrackerCollection()
{
    const auto key = currentCollectionKey();
    // Both trackers get the new key before persistence is allowed again. In the other order a
    // history could be saved under the collection just left.
    LastTouchedParameterTracker::getInstance().setCollectionKey (key);
    ObsFilterLastTouchedTracker::getInstance().setCollectionKey (key);
    setTrackersPersistenceSuspended (false);
}

void MidiControlController::setTrackersPersistenceSuspended (bool suspendedNow)
{
    LastTouchedParameterTracker::getInstance().setPersistenceSuspended (suspendedNow);
    ObsFilterLastTouchedTracker::getInstance().setPersistenceSuspended (suspendedNow);
}

void MidiControlController::initialize()
{
    if (initialized)
        return;

    suspended = false;
    mappings = GlobalSettings::getMidiControlMappings();
    matchIndex.rebuild (mappings);
    mappingsModel->setMappings (mappings);
    obsFilterPollingNeeded = needsObsFilterPolling (mappings);
    ObsFilterLastTouchedTracker::getInstance().requestRescan();
    subscriptions = GlobalSettings::getMidiControlIoSubscriptions();

    autoSyncEnabled = GlobalSettings::isParameterAutoSyncEnabled();
    delayedOutputEnabled = GlobalSettings::isFeedbackDelayedOutputEnabled();
    matchByNameEnabled = GlobalSettings::isMatchByNameEnabled();
    lastTouchedEnabled = GlobalSettings::isLastTouchedEnabled();
    LastTouchedParameterTracker::getInstance().setEnabled (lastTouchedEnabled);
    // The same limits as in setDelayedOutputIdleMs(), so a stored value out of range is corrected
    // on reading: 20 becomes 50 and 9000 becomes 5000.
    delayedOutputIdleMs = std::clamp (GlobalSettings::getFeedbackDelayedOutputIdleMs(), 50, 5000);

    midiClient->setState (subscriptions);
    // The result is not checked because mappings that need no volume fader work without them.
    createFaders ("MidiControlController::initialize");

    // The handler captures this, so shutdown() has to replace it with an empty one before the
    // controller goes.
    frontend->setEventHandler ([this] (int event) { handleFrontendEvent (event); });
    setTrackerCollection();

    // Tracker listeners run on whichever thread recorded the touch and must not block. They hold
    // their own copy of dirty instead of this and only set an atomic flag; timerCallback() does
    // the work.
    auto flags = dirty;
    pluginTrackerListenerId = LastTouchedParameterTracker::getInstance().addListener ([flags]
    {
        flags->pluginFeedback.store (true);
    });
    obsFilterTrackerListenerId = ObsFilterLastTouchedTracker::getInstance().addListener ([flags]
    {
        flags->obsFilterFeedback.store (true);
    });

    // Drop what the trackers reported during this set-up; restoreStateIfReady() marks all feedback
    // pending anyway.
    dirty->pluginFeedback.store (false);
    dirty->obsFilterFeedback.store (false);
    // Source hooks and the first feedback wait for a current scene. The frontend events for
    // finished loading and a changed collection try the restore.
    restorePending = true;

    initialized = true;
    dirty->running.store (true);
    startTimer (timerIntervalMs);
}

void MidiControlController::shutdown()
{
    if (! initialized)
        return;

    // Persistence is suspended before the teardown resets the filter tracker's runtime state.
    setTrackersPersistenceSuspended (true);
    // Has to run while initialized is still true, since it returns early otherwise. If a clean-up
    // event has already suspended the controller, it does nothing and the rest of the shutdown
    // still follows.
    suspendRuntimeResources();
    LastTouchedParameterTracker::getInstance().removeListener (pluginTrackerListenerId);
    ObsFilterLastTouchedTracker::getInstance().removeListener (obsFilterTrackerListenerId);
    pluginTrackerListenerId = obsFilterTrackerListenerId = 0;
    frontend->setEventHandler ({});
    stopTimer();
    initialized = false;
    dirty->running.store (false);
}

void MidiControlController::suspendRuntimeResources()
{
    // Clean-up, exit and scripting shutdown can follow one another; only the first of them does
    // the work.
    if (! initialized || suspended)
        return;

    suspended = true;
    dirty->running.store (false);
    stopTimer();
    // Only the live subscriptions are emptied. The stored ones are untouched, and
    // resumeRuntimeResources() reads them back.
    subscriptions = {};
    midiClient->setState (subscriptions);
    ObsFilterLastTouchedTracker::getInstance().resetRuntimeState();
    removeSourceHooks();
    destroyFaders();
    // Taken before resetRuntimeState() clears the learn state, or the end of the learn could not
    // be announced.
    const bool wasLearning = learnState.active;
    resetRuntimeState();
    // The table and an open dialog show the learn state: they hear that it ended.
    if (wasLearning)
        notifyLearnState();
}

void MidiControlController::resetRuntimeState()
{
    // Everything here belongs to the running session. The mappings, the options and the tracker
    // listeners stay, so a resume needs no new initialize().
    toggleStates.clear();
    pickupStates.clear();
    tbarStates.clear();
    feedbackCache.clear();
    pendingFeedback.clear();
    takenFeedback.clear();
    delayedQueue.clear();
    delayedDeadline = 0.0;

    // The counter stays: listeners tell a learn's result from a cancel by it.
    const int learnCount = learnState.learnCounter;
    learnState = {};
    learnState.learnCounter = learnCount;

    dirty->ui.store (false);
    dirty->pluginFeedback.store (false);
    dirty->obsFilterFeedback.store (false);
    autoSyncPending = false;
    autoSyncDeadline = 0.0;
    rebindRequested = false;
    activeBank = activePreset = 1;
    restorePending = false;
}

void MidiControlController::resumeRuntimeResources()
{
    // Acts only after a suspend. On a first load without a clean-up event it returns here, and
    // restoreStateIfReady() does the remaining work from the flag set by initialize().
    if (! initialized || ! suspended)
        return;

    suspended = false;
    dirty->running.store (true);
    subscriptions = GlobalSettings::getMidiControlIoSubscriptions();
    midiClient->setState (subscriptions);
    createFaders ("MidiControlController::resumeRuntimeResources");
    rebuildSourceHooks();
    ObsFilterLastTouchedTracker::getInstance().requestRescan();
    markAllFeedbackPending();
    // The stored list is checked again once a scene is current, as at start-up.
    restorePending = true;
    startTimer (timerIntervalMs);
}

void MidiControlController::restoreStateIfReady()
{
    if (! isRunning() || ! restorePending)
        return;

    // Only the existence of a scene matters, so the reference is released at once. With no scene
    // restorePending stays true and a later event tries again.
    if (obs_source_t* scene = frontend->getCurrentScene())
        obs_source_release (scene);
    else
        return;

    // The list was validated before it was stored; should it not be valid
    // now, the valid mappings stay and the others are dropped, with a reason.
    juce::String error;
    if (! validateMappings (mappings, error))
    {
        std::vector<MidiControlMapping> valid;
        for (const auto& m : mappings)
        {
            juce::String why;
            if (validateMapping (m, why))
                valid.push_back (m);
            else
                logError ("MidiControlController::restoreStateIfReady", "invalid mapping left out: " + why);
        }
        // The shortened list lives in memory only. The settings keep the dropped entries until the
        // next mapping change or rebind saves the list.
        mappings = std::move (valid);
        matchIndex.rebuild (mappings);
        mappingsModel->setMappings (mappings);
        obsFilterPollingNeeded = needsObsFilterPolling (mappings);
    }

    rebuildSourceHooks();
    markAllFeedbackPending();
    restorePending = false;
}

// One tick runs in a fixed order: late rebinding, polling, tracker flags, incoming MIDI, then
// feedback. Feedback comes last so that what the incoming messages marked pending can leave in the
// same tick.
void MidiControlController::timerCallback()
{
    if (! isRunning())
        return;

    if (rebindRequested)
    {
        // Several requests between two ticks cost one rebuild. The flag is cleared first, so a
        // request raised during the rebuild is kept for the next tick.
        rebindRequested = false;
        rebuildSourceHooks();
    }

    // Comes before the flags are taken, so a change reported during the poll is handled in this
    // tick. It is skipped when no mapping needs it.
    if (obsFilterPollingNeeded)
        ObsFilterLastTouchedTracker::getInstance().poll();

    // exchange() reads and clears in one step; a touch from another thread just after it stays
    // flagged for the next tick instead of being lost.
    const bool pluginChanged = dirty->pluginFeedback.exchange (false);
    const bool filterChanged = dirty->obsFilterFeedback.exchange (false);
    if (pluginChanged)
        markFilteredFeedbackPending (actionLastTouched);
    // A filter change can also concern mappings aimed at a fixed effect parameter, while a plug-in
    // touch matters only to last-touched ones.
    if (filterChanged)
    {
        markFilteredFeedbackPending (actionLastTouched);
        markFilteredFeedbackPending (actionEffectParm);
    }
    const bool uiChanged = dirty->ui.exchange (false);
    if (uiChanged)
        markAllFeedbackPending();
    if (uiChanged || pluginChanged || filterChanged)
        notifyLastTouchedViews();

    // The buffer is reused and takes at most maxEventsPerTick messages, the capacity reserved in
    // the constructor, so a busy controller cannot hold the message thread for an unlimited time.
    eventBuffer.clear();
    midiClient->receiveMessages (eventBuffer, maxEventsPerTick, 48000.0);
    for (const auto& event : eventBuffer)
    {
        dispatchEvent (event);
        noteActivityForAutoSync (event.message);
    }

    checkAutoSync();
    flushPendingFeedback (false);
    checkDelayedFeedback();
}

void MidiControlController::handleFrontendEvent (int event)
{
    switch (event)
    {
        case OBS_FRONTEND_EVENT_SCENE_CHANGED:
        case OBS_FRONTEND_EVENT_STUDIO_MODE_ENABLED:
        case OBS_FRONTEND_EVENT_STUDIO_MODE_DISABLED:
        case OBS_FRONTEND_EVENT_PREVIEW_SCENE_CHANGED:
            // Only sets a flag, so a burst of scene events leads to one feedback refresh at the
            // next tick.
            requestUiRefresh();
            notifyLastTouchedViews();
            break;
        case OBS_FRONTEND_EVENT_FINISHED_LOADING:
            // OBS clears its scene data (the clean-up event) while loading the
            // first collection, and no "collection changed" follows at start-up.
            setTrackerCollection();
            ObsFilterLastTouchedTracker::getInstance().requestRescan();
            resumeRuntimeResources();
            restoreStateIfReady();
            notifyLastTouchedViews();
            break;
        case OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED:
            // Also lifts the suspension set by the "changing" event. The order below matters:
            // resuming sets the running flag and restorePending, and restoreStateIfReady() returns
            // early without both.
            setTrackerCollection();
            ObsFilterLastTouchedTracker::getInstance().requestRescan();
            resumeRuntimeResources();
            restoreStateIfReady();
            requestUiRefresh();
            notifyLastTouchedViews();
            break;
        case OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGING:
            // From here until the new key is set, the trackers must not save, as their contents
            // may belong to either collection.
            setTrackersPersistenceSuspended (true);
            break;
        case OBS_FRONTEND_EVENT_SCENE_COLLECTION_CLEANUP:
            suspendRuntimeResources();
            break;
        case OBS_FRONTEND_EVENT_EXIT:
        case OBS_FRONTEND_EVENT_SCRIPTING_SHUTDOWN:
            setTrackersPersistenceSuspended (true);
            suspendRuntimeResources();
            break;
        case OBS_FRONTEND_EVENT_TBAR_VALUE_CHANGED:
            tBarEvent();
            break;
        default:
            break;
    }
}

void MidiControlController::requestUiRefresh()
{
    // While suspended the request is dropped; resumeRuntimeResources() marks all feedback pending
    // by itself.
    if (dirty->running.load())
        dirty->ui.store (true);
}

//==============================================================================
void MidiControlController::setParameterAutoSyncEnabled (bool enabled)
{
    autoSyncEnabled = enabled;
    // A sync already waiting for its deadline must not fire after the option is turned off.
    if (! enabled)
        cancelAutoSync();
    GlobalSettings::setParameterAutoSyncEnabled (enabled);
}

void MidiControlController::setDelayedOutputEnabled (bool enabled)
{
    delayedOutputEnabled = enabled;
    // Emptied when switching either way, so values queued under the old mode are not sent later.
    clearDelayedFeedback();
    GlobalSettings::setFeedbackDelayedOutputEnabled (enabled);
}

void MidiControlController::setMatchByNameEnabled (bool enabled)
{
    if (enabled == matchByNameEnabled)
        return;
    matchByNameEnabled = enabled;
    // Before the restore there are no hooks to renew; restoreStateIfReady() builds them with the
    // new option. The setting is stored in either case.
    if (isRunning() && ! restorePending)
    {
        rebindRequested = true;
        markAllFeedbackPending();
    }
    GlobalSettings::setMatchByNameEnabled (enabled);
}

void MidiControlController::setLastTouchedEnabled (bool enabled)
{
    if (enabled == lastTouchedEnabled)
        return;
    lastTouchedEnabled = enabled;
    // The tracker has its own switch and must follow, or it would go on with the old state until
    // the next initialize().
    LastTouchedParameterTracker::getInstance().setEnabled (enabled);
    GlobalSettings::setLastTouchedEnabled (enabled);
}

void MidiControlController::setDelayedOutputIdleMs (int milliseconds)
{
    delayedOutputIdleMs = std::clamp (milliseconds, 50, 5000);
    // A sync already waiting starts its idle time again from now with the new length; its old
    // deadline was computed from the previous value.
    if (autoSyncPending)
        autoSyncDeadline = now() + delayedOutputIdleMs;
    clearDelayedFeedback();
    GlobalSettings::setFeedbackDelayedOutputIdleMs (delayedOutputIdleMs);
}

void MidiControlController::setActiveBank (int bank)
{
    // Compared after wrapping: with bank 1 active, a request for 9 wraps to 1 and returns without
    // clearing states or notifying. This also ends the exchange with views that write back the
    // value they were told.
    const int wrapped = wrapContext (bank);
    if (wrapped == activeBank)
        return;
    activeBank = wrapped;
    applyContextChange();
    notifyActiveContext();
    notifyLastTouchedViews();
}

void MidiControlController::setActivePreset (int preset)
{
    const int wrapped = wrapContext (preset);
    if (wrapped == activePreset)
        return;
    activePreset = wrapped;
    applyContextChange();
    notifyActiveContext();
    notifyLastTouchedViews();
}

void MidiControlController::applyContextChange()
{
    // These states describe how controls stood under the previous bank and preset. Kept, they
    // would let a control count as picked up or toggled in a context where it has not been moved
    // yet.
    toggleStates.clear();
    pickupStates.clear();
    tbarStates.clear();
    clearDelayedFeedback();
    cancelAutoSync();
    if (isRunning())
    {
        rebuildSourceHooks();
        markAllFeedbackPending();
    }
}

//==============================================================================
template <typename List, typename Fn>
static int addTo (List& list, Fn&& fn)
{
    // An empty function is not stored and gets id 0, which removeFrom() ignores.
    if (! fn)
        return 0;
    const juce::ScopedLock sl (list.lock);
    const int id = list.nextId++;
    list.entries.emplace_back (id, std::forward<Fn> (fn));
    return id;
}

template <typename List>
static void removeFrom (List& list, int id)
{
    if (id <= 0)
        return;
    const juce::ScopedLock sl (list.lock);
    list.entries.erase (std::remove_if (list.entries.begin(), list.entries.end(),
                                        [id] (const auto& e) { return e.first == id; }),
                        list.entries.end());
}

template <typename List>
static auto copyOf (List& list)
{
    // Callbacks are copied under the lock and run after it is released, so they may add or remove
    // listeners without disturbing the loop. In return, a listener removed during a notification
    // can still be called once from the copy.
    const juce::ScopedLock sl (list.lock);
    // Takes the function type from the list itself, so one template serves learn, context and view
    // listeners with their different signatures.
    std::vector<typename decltype (list.entries)::value_type::second_type> copies;
    for (const auto& e : list.entries)
        copies.push_back (e.second);
    return copies;
}

int MidiControlController::addLearnStateListener (std::function<void (const MidiControlLearnState&)> callback)
{
    return addTo (learnListeners, std::move (callback));
}

void MidiControlController::removeLearnStateListener (int id) { removeFrom (learnListeners, id); }

int MidiControlController::addActiveContextListener (std::function<void (int, int)> callback)
{
    return addTo (contextListeners, std::move (callback));
}

void MidiControlController::removeActiveContextListener (int id) { removeFrom (contextListeners, id); }

int MidiControlController::addLastTouchedViewListener (std::function<void()> callback)
{
    return addTo (lastTouchedViewListeners, std::move (callback));
}

void MidiControlController::removeLastTouchedViewListener (int id) { removeFrom (lastTouchedViewListeners, id); }

void MidiControlController::notifyLearnState()
{
    // All listeners get the same snapshot, even if one of them starts or cancels a learn. The
    // table model is told first, with an empty id when nothing is being learned.
    const auto state = learnState;
    mappingsModel->setLearningState (state.active, state.active ? state.mappingId : juce::String());
    for (auto& fn : copyOf (learnListeners))
        fn (state);
}

void MidiControlController::notifyActiveContext()
{
    const int bank = activeBank, preset = activePreset;
    for (auto& fn : copyOf (contextListeners))
        fn (bank, preset);
}

void MidiControlController::notifyLastTouchedViews()
{
    for (auto& fn : copyOf (lastTouchedViewListeners))
        fn();
}

//==============================================================================
bool MidiControlController::setMappings (const std::vector<MidiControlMapping>& list, juce::String& error)
{
    // An invalid list never replaces the live one: the last valid list stays.
    if (! validateMappings (list, error))
    {
        logError ("MidiControlController::setMappings", "mapping list refused, the previous one stays: " + error);
        return false;
    }
    mappings = list;
    onMappingsChanged();
    return true;
}

bool MidiControlController::validateMappingTargets (const std::vector<MidiControlMapping>& list, juce::String& error,
                                                    const std::vector<juce::String>& editedIds) const
{
    if (! validateMappings (list, error))
        return false;

    // Mappings are global, while media sources belong to one scene
    // collection: only the mappings being edited are held to their targets,
    // so a media source missing after a collection switch blocks no other edit.
    for (const auto& m : list)
    {
        // A media mapping without a target passes, since there is no source to look up.
        if (m.actionType != actionMedia || m.targetUuid.isEmpty())
            continue;
        if (std::find (editedIds.begin(), editedIds.end(), m.mappingId) == editedIds.end())
            continue;

        obs_source_t* source = obsx::getSourceByIdentifier (m.targetUuid);
        if (source == nullptr)
        {
            error = mediaTargetMissingError + m.mappingId;
            return false;
        }
        // The lookup returned a counted reference, so the flags are read first and the source is
        // released before either way out.
        const bool controllable = (obs_source_get_output_flags (source) & OBS_SOURCE_CONTROLLABLE_MEDIA) != 0;
        obs_source_release (source);
        if (! controllable)
        {
            error = mediaTargetNotControllableError + m.mappingId;
            return false;
        }
    }
    return true;
}

bool MidiControlController::applyMappings (const std::vector<MidiControlMapping>& list, juce::String& error,
                                           const std::vector<juce::String>& editedIds)
{
    // Checked before the learn is cancelled, so a refused list leaves a running learn untouched.
    if (! validateMappingTargets (list, error, editedIds))
        return false;
    // A learn aims at a row of the list being replaced; with none running
    // there is nothing to cancel (and no "cancelled" to announce).
    if (learnState.active)
        cancelLearn();
    return setMappings (list, error);
}

bool MidiControlController::updateMapping (const juce::String& mappingId, const MidiControlMapping& mapping, juce::String& error)
{
    auto copy = mappings;
    auto it = std::find_if (copy.begin(), copy.end(), [&] (const auto& m) { return m.mappingId == mappingId; });
    // The edit must carry the id of the row it replaces. An edit therefore cannot rename a row,
    // and one that arrives after the row was removed is refused.
    if (it == copy.end() || mapping.mappingId != mappingId)
    {
        error = "Mapping no longer exists.";
        return false;
    }
    *it = mapping;
    // The check runs on a copy, so a refusal leaves the live list as it was. Unlike
    // applyMappings(), this path does not cancel a learn, as the rows keep their places.
    if (! validateMappingTargets (copy, error, { mappingId }))
        return false;
    mappings = std::move (copy);
    onMappingsChanged (mappingId);
    return true;
}

bool MidiControlController::addMapping (const MidiControlMapping& mapping, juce::String& error)
{
    auto copy = mappings;
    copy.push_back (mapping);
    // Only the new mapping is held to its target; the existing ones need not have theirs present.
    return applyMappings (copy, error, { mapping.mappingId });
}

bool MidiControlController::cloneMappingAsDisabled (const juce::String& mappingId, juce::String& error)
{
    auto copy = mappings;
    auto it = std::find_if (copy.begin(), copy.end(), [&] (const auto& m) { return m.mappingId == mappingId; });
    if (it == copy.end())
    {
        error = "Mapping no longer exists.";
        return false;
    }
    // Copied out before the insert, which may move the vector's storage and invalidate the
    // iterator. Cloning A in A, B gives A, clone, B. The clone starts disabled so that one message
    // does not drive both.
    auto clone = *it;
    clone.mappingId = createMappingId();
    clone.enabled = false;
    copy.insert (std::next (it), clone);
    return applyMappings (copy, error, { clone.mappingId });
}

bool MidiControlController::removeMappings (const std::vector<juce::String>& mappingIds, juce::String& error)
{
    auto copy = mappings;
    // Ids not in the list are ignored. No edited ids are passed on, so a missing media source
    // cannot block a removal.
    copy.erase (std::remove_if (copy.begin(), copy.end(), [&] (const auto& m)
    {
        return std::find (mappingIds.begin(), mappingIds.end(), m.mappingId) != mappingIds.end();
    }), copy.end());
    return applyMappings (copy, error);
}

bool MidiControlController::mappingEditCallback (void* controller, const juce::String& mappingId,
                                                 const MidiControlMapping& mapping, juce::String& error)
{
    if (controller == nullptr)
    {
        error = "Mapping no longer exists.";
        return false;
    }
    // The pointer is the one the constructor gave to setEditCallback(), so edits in the table pass
    // the same checks as any other update.
    return static_cast<MidiControlController*> (controller)->updateMapping (mappingId, mapping, error);
}

// One edited row is written back in place (views keep their selection and
// open editors); any other change replaces the model's list.
void MidiControlController::showMappingInModel (const juce::String& mappingId)
{
    const auto& shown = mappingsModel->getMappings();
    // The row number is used for both lists, so they must have the same length. With no id, a
    // differing size or a row the model refuses, the whole list is replaced below.
    if (mappingId.isNotEmpty() && shown.size() == mappings.size())
        for (size_t row = 0; row < mappings.size(); ++row)
            if (mappings[row].mappingId == mappingId)
            {
                if (mappingsModel->updateMappingRow ((int) row, mappings[row]))
                    return;
                break;
            }
    mappingsModel->setMappings (mappings);
}

void MidiControlController::onMappingsChanged (const juce::String& editedId)
{
    // Every accepted change passes here, except target rebinds. The index is rebuilt first so that
    // matching works on the new list before anything else is refreshed.
    matchIndex.rebuild (mappings);
    showMappingInModel (editedId);
    obsFilterPollingNeeded = needsObsFilterPolling (mappings);
    ObsFilterLastTouchedTracker::getInstance().requestRescan();

    // Toggle states are kept here, unlike on a context change, so editing one mapping does not
    // reset the toggles of the others.
    pickupStates.clear();
    tbarStates.clear();
    feedbackCache.clear();
    pendingFeedback.clear();
    clearDelayedFeedback();
    cancelAutoSync();

    // While suspended or before the restore, hooks and feedback are left to
    // resumeRuntimeResources() and restoreStateIfReady(). The list is saved regardless.
    if (isRunning() && ! restorePending)
    {
        rebuildSourceHooks();
        markAllFeedbackPending();
    }
    GlobalSettings::setMidiControlMappings (mappings);
    notifyLastTouchedViews();
}

void MidiControlController::rebindMappingTarget (const MidiControlMapping& mapping, const juce::String& newUuid,
                                                 const juce::String& newLayerToken)
{
    // Looked up by id because the caller's mapping may be a copy; the changes have to reach the
    // entry in the live list.
    auto it = std::find_if (mappings.begin(), mappings.end(), [&] (const auto& m) { return m.mappingId == mapping.mappingId; });
    if (it == mappings.end())
        return;

    bool changed = false;
    // An empty value means "keep the old one", so a caller can renew the source, the layer or
    // both. If neither differs, nothing is saved or redrawn.
    if (newUuid.isNotEmpty() && newUuid != it->targetUuid)
    {
        it->targetUuid = newUuid;
        changed = true;
    }
    if (newLayerToken.isNotEmpty() && newLayerToken != it->targetLayerToken)
    {
        it->targetLayerToken = newLayerToken;
        changed = true;
    }
    if (! changed)
        return;

    showMappingInModel (it->mappingId);
    if (isRunning() && ! restorePending)
    {
        // The hooks are renewed at the next tick instead of inside this call, and only this
        // mapping's feedback is marked. Pickup, toggle and learn states stay, as the user has
        // edited nothing.
        rebindRequested = true;
        markFeedbackPending (*it);
    }
    GlobalSettings::setMidiControlMappings (mappings);
}

//==============================================================================
void MidiControlController::setIoSubscriptions (const MidiClientState& state)
{
    subscriptions = state;
    // While suspended the devices are left alone; the choice is stored below and read back on
    // resume.
    if (isRunning())
    {
        midiClient->setState (state);
        // A newly chosen output has not received any values yet, so all feedback is sent again.
        // Pending syncs and delayed values belonged to the previous devices.
        markAllFeedbackPending();
        cancelAutoSync();
        clearDelayedFeedback();
    }
    GlobalSettings::setMidiControlIoSubscriptions (state);
}

juce::StringArray MidiControlController::getAvailableMidiInputs()
{
    // Asking for names must not start the MIDI server, so without one the list is empty.
    return MidiServer::getInstanceWithoutCreating() != nullptr ? MidiServer::getAvailableInputNames() : juce::StringArray();
}

juce::StringArray MidiControlController::getAvailableMidiOutputs()
{
    return MidiServer::getInstanceWithoutCreating() != nullptr ? MidiServer::getAvailableOutputNames() : juce::StringArray();
}
} // namespace zel
