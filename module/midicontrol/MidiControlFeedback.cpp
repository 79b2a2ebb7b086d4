// Feedback to the controllers: pending sets, the cache and echo suppression,
// auto-sync, delayed output, and the source signal hooks that notice changes
// made in OBS.

#include "module/core/ObsText.h"
#include "module/midicontrol/MidiControlController.h"

#include "module/core/Log.h"
#include "module/core/ObsSourceIdentity.h"
#include "module/midicontrol/LastTouchedParameterTracker.h"
#include "module/midicontrol/MidiControlTargetTokens.h"
#include "module/midicontrol/ObsFilterLastTouchedTracker.h"

#include <algorithm>
#include <cmath>

namespace zel
{
namespace
{
    // The action types for which syncMappingFeedback has a state to show; mappings of other types
    // neither send values nor zeros.
    bool isFeedbackCapable (int actionType)
    {
        return actionType == actionSource || actionType == actionBankPreset
            || actionType == actionLastTouched || actionType == actionEffectParm;
    }

    // The order is tied to the flags array in rebuildSourceHooks, which pairs volume, mute and
    // monitoring with these names by index. A change here needs the same change there.
    constexpr const char* hookSignals[] = { "volume", "mute", "audio_monitoring" };
} // namespace

// Works on the list it is given and reads no controller state. One enabled mapping with an output,
// aimed at an OBS filter parameter, is enough for true; mappings without output need no values to
// send back.
bool MidiControlController::needsObsFilterPolling (const std::vector<MidiControlMapping>& list)
{
    int slot = 0;
    return std::any_of (list.begin(), list.end(), [&] (const MidiControlMapping& m)
    {
        if (! m.enabled || m.outputMode == outputNone)
            return false;
        if (m.actionType == actionEffectParm)
            return m.targetLayerToken.startsWithIgnoreCase ("effect_parm_obs_filter:");
        return m.actionType == actionLastTouched
            && (parseObsFilterAudioParmToken (m.targetUuid, slot) || parseObsFilterVideoParmToken (m.targetUuid, slot));
    });
}

// Checks settings only: outputAny needs at least one subscribed output device and outputSpecific
// needs a device name. Whether the named device is connected is not looked at.
bool MidiControlController::isFeedbackRouteActive (const MidiControlMapping& mapping) const
{
    switch (mapping.outputMode)
    {
        case outputAny:      return ! subscriptions.outputDeviceNames.isEmpty();
        case outputSpecific: return mapping.outputDeviceName.isNotEmpty();
        default:             return false;
    }
}

// Builds a message that fits the mapping's own address. A mapping for any channel answers on
// channel 1, and a value that is not finite counts as 0, as it could not be rounded to an integer.
// A value of 0.5 becomes 63.5 and rounds to 64.
juce::MidiMessage MidiControlController::createFeedbackMidiMessage (const MidiControlMapping& mapping, double value)
{
    const int channel = std::clamp (mapping.channel >= 1 ? mapping.channel : 1, 1, 16);
    const int v = std::clamp ((int) std::lround ((std::isfinite (value) ? value : 0.0) * 127.0), 0, 127);
    const int data1 = std::clamp (mapping.data1, 0, 127);
    switch (mapping.messageType)
    {
        // A program change has no separate value byte, so the value goes out as the program number
        // and data1 is not used.
        case midiMessageProgram: return juce::MidiMessage::programChange (channel, v);
        case midiMessageNote:
            // Zero is sent as a real note-off instead of a note-on with velocity 0.
            return v > 0 ? juce::MidiMessage::noteOn (channel, data1, (juce::uint8) v)
                         : juce::MidiMessage::noteOff (channel, data1, (juce::uint8) 0);
        default:                 return juce::MidiMessage::controllerEvent (channel, data1, v);
    }
}

// Sends at once and leaves the feedback cache alone; callers must record lastSent and sent
// themselves, or the next sync compares with an old value.
void MidiControlController::sendFeedback (const MidiControlMapping& mapping, double value)
{
    if (mapping.outputMode == outputNone)
        return;
    juce::MidiBuffer buffer;
    buffer.addEvent (createFeedbackMidiMessage (mapping, value), 0);
    if (mapping.outputMode == outputSpecific)
    {
        if (mapping.outputDeviceName.isEmpty())
            return;
        midiClient->sendMidiTo (buffer, mapping.outputDeviceName);
    }
    else
    {
        midiClient->sendMidi (buffer);
    }
    ++feedbackSends;
}

// Pending feedback is a set of ids, so marking a mapping many times between two flushes still
// leads to one sync. A mapping without an id cannot be looked up there and is left out.
void MidiControlController::markFeedbackPending (const MidiControlMapping& mapping)
{
    if (mapping.mappingId.isNotEmpty())
        pendingFeedback.insert (mapping.mappingId);
}

void MidiControlController::markAllFeedbackPending()
{
    for (const auto& m : mappings)
        markFeedbackPending (m);
}

// Ownership is judged in the context active at the time of marking, so mappings that are overruled
// then are not marked.
void MidiControlController::markFilteredFeedbackPending (int actionType)
{
    for (const auto& m : mappings)
        if (m.actionType == actionType && isMostSpecificMapping (m))
            markFeedbackPending (m);
}

// Starts a window of echoSuppressMs in which syncMappingFeedback sends no value for this mapping
// unless forced, so a motor fader or encoder is not driven by its own movement. Zeros sent through
// sendZero are not held back by the window.
void MidiControlController::suppressFeedbackEcho (const MidiControlMapping& mapping)
{
    feedbackCache[mapping.mappingId].suppressUntil = now() + echoSuppressMs;
    markFeedbackPending (mapping);
}

// Used by flushPendingFeedback to decide who goes last. Effect Parm mappings fall to the default
// and return false, so they are synced in the first pass.
bool MidiControlController::isFeedbackTargetResolvable (const MidiControlMapping& mapping)
{
    int slot = 0;
    switch (mapping.actionType)
    {
        case actionBankPreset:
            return true;
        case actionLastTouched:
        {
            if (isPluginHoldToken (mapping.targetUuid))
                return true;
            if (parsePluginParmToken (mapping.targetUuid, slot))
            {
                TouchedParameterRef ref;
                // A slot may resolve without a live parameter, hence the null test before it
                // counts as resolvable.
                return LastTouchedParameterTracker::getInstance().resolvePluginSlot (slot, ref) && ref.parameter != nullptr
                    && isSourceInScope (mapping, ref.owner);
            }
            TouchedFilterParameterRef ref;
            auto& filters = ObsFilterLastTouchedTracker::getInstance();
            if (parseObsFilterAudioParmToken (mapping.targetUuid, slot))
                return filters.resolveAudioSlot (slot, ref) && isSourceInScope (mapping, ref.sourceUuid);
            if (parseObsFilterVideoParmToken (mapping.targetUuid, slot))
                return filters.resolveVideoSlot (slot, ref) && isSourceInScope (mapping, ref.sourceUuid);
            return false;
        }
        case actionSource:
        {
            int action = 0;
            if (! parseSourceActionToken (mapping.targetLayerToken, action))
                return false;
            obs_source_t* source = resolveTargetSource (mapping);
            const bool ok = source != nullptr && isTargetInScope (mapping, source);
            // Gives back the reference from resolveTargetSource on both outcomes; libobs accepts
            // null here.
            obs_source_release (source);
            return ok;
        }
        default:
            return false;
    }
}

// Syncs each marked mapping once, first those that may send zero, then those that own their
// control and have a target. With force, the echo window and the comparison with the last value
// are bypassed.
void MidiControlController::flushPendingFeedback (bool force)
{
    if (pendingFeedback.empty())
        return;

    takenFeedback.clear();
    // Taking the set first means that marks made during the syncs below land in the fresh set and
    // wait for the next flush, instead of changing the set being read.
    std::swap (takenFeedback, pendingFeedback);

    const auto needsSync = [this] (const MidiControlMapping& m)
    {
        if (! isFeedbackCapable (m.actionType))
            return false;
        // When overruled, these two types are passed over and send no zero; overruled source and
        // bank or preset mappings go on and do.
        if (m.actionType == actionLastTouched || m.actionType == actionEffectParm)
            return isMostSpecificMapping (m);
        return true;
    };

    // Copies: a sync may rebind (rewrite) a stored mapping.
    std::vector<MidiControlMapping> deferred;
    const auto list = mappings;
    for (const auto& m : list)
    {
        if (takenFeedback.count (m.mappingId) == 0 || ! needsSync (m))
            continue;
        // A mapping that is not the most specific on its control sends a
        // zero: it goes first too, or it would overwrite the value of the
        // mapping that owns the control.
        if (isMostSpecificMapping (m) && isFeedbackTargetResolvable (m))
            deferred.push_back (m);
        else
            syncMappingFeedback (m, force);
    }
    // Suppose two source mappings share a controller, one for bank 1 and one for bank 2. With bank
    // 2 active, the zero of the first has already gone out above, so the value sent here is what
    // the control ends up showing.
    for (const auto& m : deferred)
        syncMappingFeedback (m, force);
    takenFeedback.clear();
}

void MidiControlController::sendZero (const MidiControlMapping& mapping, FeedbackEntry& entry, bool force)
{
    // A zero is sent once and not repeated until syncMappingFeedback has found a known value
    // again, which clears zeroSent.
    if (! force && entry.zeroSent)
        return;
    // The cache entry is not touched on this path, since nothing has been sent yet;
    // flushDelayedFeedback updates it.
    if (delayedOutputEnabled)
    {
        queueDelayedFeedback (mapping, 0.0, true);
        return;
    }
    sendFeedback (mapping, 0.0);
    entry.lastSent = 0.0;
    entry.sent = true;
    entry.zeroSent = true;
}

// Reads the target's state and sends it if there is a reason to. An overruled mapping or one whose
// target is unknown gets a zero, so the control does not keep showing an old state. A known value
// must then pass the echo window and the change test before it is queued or sent.
void MidiControlController::syncMappingFeedback (const MidiControlMapping& mapping, bool force)
{
    if (! mapping.enabled || ! isFeedbackCapable (mapping.actionType) || ! isFeedbackRouteActive (mapping))
        return;

    auto& entry = feedbackCache[mapping.mappingId];
    if (! isMostSpecificMapping (mapping))
    {
        sendZero (mapping, entry, force);
        return;
    }

    double value = 0.0;
    bool known = false;
    int slot = 0;
    switch (mapping.actionType)
    {
        case actionLastTouched:
            if (isPluginHoldToken (mapping.targetUuid))
            {
                value = LastTouchedParameterTracker::getInstance().isHistoryHeld() ? 1.0 : 0.0;
                known = true;
            }
            else if (parsePluginParmToken (mapping.targetUuid, slot))
            {
                TouchedParameterRef ref;
                if (LastTouchedParameterTracker::getInstance().resolvePluginSlot (slot, ref) && ref.parameter != nullptr
                    && isSourceInScope (mapping, ref.owner))
                {
                    value = std::clamp ((double) ref.parameter->getValue(), 0.0, 1.0);
                    known = true;
                }
            }
            else
            {
                TouchedFilterParameterRef ref;
                auto& filters = ObsFilterLastTouchedTracker::getInstance();
                const bool resolved = parseObsFilterAudioParmToken (mapping.targetUuid, slot) ? filters.resolveAudioSlot (slot, ref)
                                    : parseObsFilterVideoParmToken (mapping.targetUuid, slot) ? filters.resolveVideoSlot (slot, ref)
                                    : false;
                if (resolved && isSourceInScope (mapping, ref.sourceUuid))
                {
                    value = std::clamp (ref.value, 0.0, 1.0);
                    known = true;
                }
            }
            break;
        case actionBankPreset:
        {
            int target = 0, v = 0, step = 0;
            // A mapping that steps through banks or presets has no fixed number to compare with,
            // so it stays unknown and shows zero.
            if (parseContextTargetToken (mapping.targetUuid, target)
                && parseContextParameterToken (mapping.targetParameterToken, v, step) && step == 0 && isValidContextValue (v))
            {
                // Works as an indicator light: a mapping that selects bank 3 shows 1.0 while bank
                // 3 is active and 0.0 otherwise.
                value = (target == contextTargetBank ? activeBank : activePreset) == v ? 1.0 : 0.0;
                known = true;
            }
            break;
        }
        default:
        {
            obs_source_t* source = resolveTargetSource (mapping);
            if (source != nullptr && isTargetInScope (mapping, source))
                known = readCurrentTargetValue (mapping, source, value);
            obs_source_release (source);
            break;
        }
    }

    if (! known)
    {
        sendZero (mapping, entry, force);
        return;
    }
    // Cleared as soon as the value is known, even if it is not sent below, so losing the target
    // later sends a zero again.
    entry.zeroSent = false;

    const double f = normalizeFeedback (mapping, value);
    // The cache keeps its old lastSent here, so a later sync still sees the difference.
    if (! force && now() < entry.suppressUntil)
        return;

    // Skipped until something has been sent, since lastSent means nothing before that.
    if (! force && entry.sent)
    {
        int action = 0;
        const bool switchLike = mapping.actionType == actionBankPreset
            || (mapping.actionType == actionSource && parseSourceActionToken (mapping.targetLayerToken, action)
                && action != sourceActionVolume);
        // On or off targets are compared by side of 0.5, so only a real flip is sent.
        if (switchLike && (f >= 0.5) == (entry.lastSent >= 0.5))
            return;
        // Changes below one MIDI step, about 0.0079, are dropped: after 0.500, a value of 0.505 is
        // not sent but 0.510 is.
        if (! switchLike && std::abs (f - entry.lastSent) < 1.0 / 127.0)
            return;
    }

    if (delayedOutputEnabled)
    {
        queueDelayedFeedback (mapping, f, false);
        return;
    }
    sendFeedback (mapping, f);
    entry.lastSent = f;
    entry.sent = true;
}

// Returns true on every path. A target that cannot be read gives the value 0 and counts as known,
// so it passes through the mapping's range and inversion instead of taking the sendZero path.
bool MidiControlController::readCurrentTargetValue (const MidiControlMapping& mapping, obs_source_t* source, double& value)
{
    value = 0.0;
    if (mapping.actionType == actionSource)
    {
        int action = 0;
        if (! parseSourceActionToken (mapping.targetLayerToken, action))
            return true;
        if (action == sourceActionMute)
            value = obs_source_muted (source) ? 1.0 : 0.0;
        else if (action == sourceActionMonitoring)
            value = obs_source_get_monitoring_type (source) != OBS_MONITORING_TYPE_NONE ? 1.0 : 0.0;
        else if (feedbackFader != nullptr)
        {
            // The volume is a linear multiplier, while a control should follow the fader's
            // position. Setting the multiplier on this helper fader and reading its deflection
            // makes the conversion; without the fader the value stays 0.
            obs_fader_set_mul (feedbackFader, obs_source_get_volume (source));
            value = std::clamp ((double) obs_fader_get_deflection (feedbackFader), 0.0, 1.0);
        }
        return true;
    }

    // Effect Parm.
    juce::String filterUuid, parameterToken;
    if (! parseEffectParmFilterToken (mapping, filterUuid, parameterToken))
        return true;
    // The filter's reference is released at the end of the method, so code added below must not
    // return before that point.
    obs_source_t* filter = findEffectFilter (mapping, source, filterUuid);
    if (filter == nullptr)
        return true;

    int index = -1;
    // Filters that host plug-ins are addressed by parameter index through the plug-in tracker;
    // other filters, and tokens that are not an index, are looked up by property.
    if (isPluginHostFilter (filter) && parseEffectParmIndexToken (parameterToken, index))
    {
        TouchedParameterRef ref;
        const auto filterName = obsx::textFromObs (obs_source_get_name (filter));
        if (filterName.isNotEmpty() && index >= 0
            && LastTouchedParameterTracker::getInstance().findParameter (mapping.targetUuid, filterName, index, ref)
            && ref.parameter != nullptr)
            value = std::clamp ((double) ref.parameter->getValue(), 0.0, 1.0);
    }
    else
    {
        TouchedFilterParameterRef ref;
        const auto identity = ObsFilterLastTouchedTracker::makeIdentity (mapping.targetUuid, filterUuid, parameterToken);
        // A value the tracker already holds is preferred, and the filter's own settings are read
        // only when it has none.
        if (ObsFilterLastTouchedTracker::getInstance().findParameterByIdentity (identity, ref))
            value = ref.value;
        else if (! readObsFilterProperty (filter, parameterToken, value))
            value = 0.0;
    }
    obs_source_release (filter);
    return true;
}

//==============================================================================
void MidiControlController::noteActivityForAutoSync (const juce::MidiMessage& m)
{
    if (autoSyncEnabled && (m.isController() || m.isNoteOnOrOff() || m.isProgramChange()))
    {
        autoSyncPending = true;
        autoSyncDeadline = now() + delayedOutputIdleMs;
    }
}

void MidiControlController::cancelAutoSync()
{
    autoSyncPending = false;
    autoSyncDeadline = 0.0;
}

void MidiControlController::checkAutoSync()
{
    if (! autoSyncPending || now() < autoSyncDeadline)
        return;
    // Cleared first, so one burst of activity leads to one sync.
    cancelAutoSync();
    markAllFeedbackPending();
    // Forced, because the aim is to restate every control's value, including those that look
    // unchanged in the cache.
    flushPendingFeedback (true);
    // With delayed output on, the flush above only filled the queue. The idle time has already
    // passed, so the queue is sent now instead of waiting a second time.
    if (delayedOutputEnabled)
        flushDelayedFeedback();
}

void MidiControlController::queueDelayedFeedback (const MidiControlMapping& mapping, double value, bool zero)
{
    // Keeps one entry per mapping, so a newer value replaces the waiting one and only the latest
    // is sent. Each new entry also moves the single deadline for the whole queue.
    delayedQueue[mapping.mappingId] = { mapping, value, zero };
    delayedDeadline = now() + delayedOutputIdleMs;
}

void MidiControlController::checkDelayedFeedback()
{
    if (delayedOutputEnabled && ! delayedQueue.empty() && now() >= delayedDeadline)
        flushDelayedFeedback();
}

// Sends the copies stored in the queue and only now records them as sent.
void MidiControlController::flushDelayedFeedback()
{
    for (const auto& [id, queued] : delayedQueue)
    {
        sendFeedback (queued.mapping, queued.value);
        auto& entry = feedbackCache[id];
        entry.lastSent = queued.value;
        entry.sent = true;
        // Tells a zero for a missing or overruled target from a real value that happens to be 0;
        // only the former stops further zeros.
        if (queued.zero)
            entry.zeroSent = true;
    }
    clearDelayedFeedback();
}

void MidiControlController::clearDelayedFeedback()
{
    delayedQueue.clear();
    delayedDeadline = 0.0;
}

//==============================================================================
void MidiControlController::onSourceSignal (void* data, calldata_t*)
{
    auto* flags = static_cast<DirtyFlags*> (data);
    if (flags->running.load())
        flags->ui.store (true);
}

// Must run before the hooks are forgotten, because the callbacks hold a raw pointer to the dirty
// flags.
void MidiControlController::removeSourceHooks()
{
    for (auto& [uuid, hook] : sourceHooks)
    {
        // Null means the source is already gone, and its signal handler with it, so only the weak
        // reference is left to release.
        if (obs_source_t* source = obs_weak_source_get_source (hook.source))
        {
            signal_handler_t* handler = obs_source_get_signal_handler (source);
            // Tries all three names without checking which were connected; libobs ignores a
            // disconnect that finds no match.
            for (const char* name : hookSignals)
                signal_handler_disconnect (handler, name, &onSourceSignal, dirty.get());
            obs_source_release (source);
        }
        obs_weak_source_release (hook.source);
    }
    sourceHooks.clear();
}

// Starts from no hooks, so repeated calls do not connect a callback twice. The first loop merges
// what the mappings need per source, the second connects: a volume and a mute mapping on one
// source give one hook with two signals.
void MidiControlController::rebuildSourceHooks()
{
    removeSourceHooks();

    std::map<juce::String, SourceHook> wanted;
    const auto list = mappings;   // resolving may rebind a stored mapping
    for (const auto& m : list)
    {
        int action = 0;
        // Overruled mappings get no hook, so which hooks exist depends on the active bank and
        // preset at the time of the call.
        if (! m.enabled || m.actionType != actionSource || ! parseSourceActionToken (m.targetLayerToken, action)
            || ! isMostSpecificMapping (m))
            continue;
        obs_source_t* source = resolveTargetSource (m);
        if (source == nullptr)
            continue;
        auto& hook = wanted[obsx::getSourceIdentifier (source)];
        hook.volume |= action == sourceActionVolume;
        hook.mute |= action == sourceActionMute;
        hook.monitoring |= action == sourceActionMonitoring;
        obs_source_release (source);
    }

    for (auto& [uuid, hook] : wanted)
    {
        // Looked up again, as the first loop kept only the identifier; a source that has vanished
        // since is passed over.
        obs_source_t* source = obsx::getSourceByIdentifier (uuid);
        if (source == nullptr)
            continue;
        signal_handler_t* handler = obs_source_get_signal_handler (source);
        const bool flags[] = { hook.volume, hook.mute, hook.monitoring };
        for (size_t i = 0; i < 3; ++i)
            if (flags[i])
                signal_handler_connect (handler, hookSignals[i], &onSourceSignal, dirty.get());
        // A weak reference lets OBS destroy the source while it is hooked; removeSourceHooks
        // releases it.
        hook.source = obs_source_get_weak_source (source);
        obs_source_release (source);
        sourceHooks[uuid] = hook;
    }
}
} // namespace zel
