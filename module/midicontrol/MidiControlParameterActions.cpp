// Parameter actions: Last Touched slots (hosted plug-ins and OBS filters),
// the history hold, and Effect Parm (one fixed filter parameter).

#include "module/core/ObsText.h"
#include "module/midicontrol/MidiControlController.h"

#include "module/core/Log.h"
#include "module/core/ObsSourceIdentity.h"
#include "module/midicontrol/LastTouchedParameterTracker.h"
#include "module/midicontrol/MidiControlTargetTokens.h"
#include "module/midicontrol/ObsFilterLastTouchedTracker.h"
#include "module/midicontrol/ObsFilterProperty.h"

#include <algorithm>
#include <cmath>

namespace zel
{
namespace
{
    bool isRelative (int mode) { return mode == interactionIncDec || mode == interactionIncDec2; }

    // Puts "::" before a part only when the key already holds text, so a leading empty part adds
    // nothing while an inner one keeps its place: {"", "a"} gives "a", {"a", "", "b"} gives
    // "a::::b".
    juce::String joinKey (std::initializer_list<juce::String> parts)
    {
        juce::String key;
        for (const auto& p : parts)
            key << (key.isEmpty() ? "" : "::") << p;
        return key;
    }
} // namespace

// Turns one MIDI event into a parameter value in 0..1, starting from the current value cur. False
// means there is nothing to write, and value may already have been changed by then. Both
// dispatchers call it: toggleKey names the flip state used by toggle mode, and pickupKey names the
// pickup state used by absolute mode.
bool MidiControlController::newParameterValue (const MidiControlMapping& mapping, const MidiMessageQueue::Entry& event,
                                               const juce::String& toggleKey, const juce::String& pickupKey,
                                               std::int64_t sequence, double cur, double& value)
{
    if (isRelative (mapping.interactionMode))
    {
        const int delta = eventDelta (mapping, event.message);
        const double range = mapping.maxValue - mapping.minValue;
        // std::clamp below needs its lower bound not to exceed its upper one, so an empty or
        // reversed mapping range is refused along with a zero step.
        if (delta == 0 || range <= 0.0)
            return false;
        // A full step of 127 at scale 1 crosses the whole range. With minValue 0.2, maxValue 0.8,
        // scale 1 and delta 10, a current 0.5 moves by 10 / 127 * 0.6, about 0.047, to 0.547.
        value = std::clamp (cur + delta / 127.0 * mapping.scale * range, mapping.minValue, mapping.maxValue);
    }
    else if (mapping.interactionMode == interactionTrigger || mapping.interactionMode == interactionToggle)
    {
        if (! shouldFire (mapping, event))
            return false;
        // The toggle state is consulted only after shouldFire has accepted the event. A trigger
        // has no state and gives 1.0, or 0.0 when inverted.
        value = mapping.interactionMode == interactionToggle ? (toggle (toggleKey) ? 1.0 : 0.0) : 1.0;
        if (mapping.valueInverted)
            value = 1.0 - value;
    }
    else
    {
        value = mappedValue (mapping, event.message);
        // An empty pickupKey skips pickup, so the mapped value applies at once; the OBS filter
        // slots are dispatched that way.
        if (pickupKey.isNotEmpty() && ! applyPickup (pickupKey, pickupKey, sequence, mapping, cur, value))
            return false;
    }

    value = std::clamp (value, 0.0, 1.0);
    // A value that would not move the parameter is not written. A trigger on a parameter already
    // at 1.0 ends here, and the dispatchers then leave the status at skipped.
    return std::abs (value - cur) >= 1e-6;
}

// Drives the tracker's history hold instead of a parameter. Toggle mode flips whatever state the
// tracker has; the other modes work out a wanted state and apply it only if it differs. The early
// returns leave dispatchStatus as it was on entry.
void MidiControlController::handleHoldMapping (const MidiControlMapping& mapping, const MidiMessageQueue::Entry& event)
{
    auto& tracker = LastTouchedParameterTracker::getInstance();
    if (mapping.interactionMode == interactionToggle)
    {
        if (! shouldFire (mapping, event))
            return;
        tracker.toggleHistoryHold();
    }
    else
    {
        bool wanted;
        // An absolute control works as a switch with its threshold in the middle: a mapped 0.5
        // holds, 0.49 releases.
        if (mapping.interactionMode == interactionAbsolute)
            wanted = mappedValue (mapping, event.message) >= 0.5;
        else if (isRelative (mapping.interactionMode))
        {
            const int delta = eventDelta (mapping, event.message);
            if (delta == 0)
                return;
            // Only the direction counts for a relative control, not the size of the step: up
            // holds, down releases.
            wanted = delta > 0;
        }
        else
        {
            if (! shouldFire (mapping, event))
                return;
            // The remaining modes always ask for the same state, so a second press changes
            // nothing: hold, or release when the mapping is inverted.
            wanted = ! mapping.valueInverted;
        }
        // A fader swept from 0.6 to 0.9 sends many events that all want the hold; only a change of
        // state reaches the tracker and refreshes the UI.
        if (wanted == tracker.isHistoryHeld())
            return;
        tracker.setHistoryHold (wanted);
    }
    dispatchStatus = statusDispatched;
    requestUiRefresh();
}

// Here targetUuid carries a token rather than a source identifier: the hold, a plug-in slot, or an
// OBS audio or video filter slot. For slots, dispatchStatus moves with the progress made:
// unavailable until the slot resolves, skipped until a value is written, dispatched after that.
void MidiControlController::dispatchLastTouchedMapping (const MidiControlMapping& mapping, const MidiMessageQueue::Entry& event)
{
    if (isPluginHoldToken (mapping.targetUuid))
    {
        handleHoldMapping (mapping, event);
        return;
    }

    dispatchStatus = statusUnavailable;
    int slot = 0;
    if (parsePluginParmToken (mapping.targetUuid, slot))
    {
        auto& tracker = LastTouchedParameterTracker::getInstance();
        TouchedParameterRef ref;
        if (! tracker.resolvePluginSlot (slot, ref))
            return;
        // The slot has resolved, so a return from here on means the event did not apply, not that
        // the target is gone. A null parameter sets the status back to unavailable.
        dispatchStatus = statusSkipped;
        if (! isSourceInScope (mapping, ref.owner))
            return;
        if (ref.parameter == nullptr)
        {
            dispatchStatus = statusUnavailable;
            return;
        }
        const double cur = std::clamp ((double) ref.parameter->getValue(), 0.0, 1.0);
        // The slot can point at another parameter after the next touch. Owner, processor address
        // and index are part of the key, so pickup state gained on one parameter is not reused for
        // another.
        const auto pickupKey = joinKey ({ mapping.mappingId, ref.owner,
                                          juce::String ((juce::pointer_sized_int) ref.processor), juce::String (ref.index) });
        double value = 0.0;
        if (! newParameterValue (mapping, event, mapping.mappingId, pickupKey, ref.sequence, cur, value))
            return;
        // JUCE calls the parameter's listeners from within setValueNotifyingHost, so they run
        // between these two tracker calls. Keep begin and end paired around the write, and the
        // gesture calls paired inside them.
        tracker.beginParameterWrite (ref.parameter);
        ref.parameter->beginChangeGesture();
        ref.parameter->setValueNotifyingHost ((float) value);
        ref.parameter->endChangeGesture();
        tracker.endParameterWrite (ref.parameter);
        dispatchStatus = statusDispatched;
        return;
    }

    // The video token is parsed only when the audio one does not match; the flag then also picks
    // the resolver for the slot.
    const bool audio = parseObsFilterAudioParmToken (mapping.targetUuid, slot);
    if (! audio && ! parseObsFilterVideoParmToken (mapping.targetUuid, slot))
        return;

    auto& filters = ObsFilterLastTouchedTracker::getInstance();
    TouchedFilterParameterRef ref;
    if (! (audio ? filters.resolveAudioSlot (slot, ref) : filters.resolveVideoSlot (slot, ref)))
        return;
    dispatchStatus = statusSkipped;
    if (! isSourceInScope (mapping, ref.sourceUuid))
        return;
    const double cur = std::clamp (ref.value, 0.0, 1.0);
    double value = 0.0;
    // The filter's identity is in the toggle key, so each parameter that passes through the slot
    // has its own flip state. There is no pickup key, hence the unused sequence 0.
    if (! newParameterValue (mapping, event, joinKey ({ mapping.mappingId, ref.identity }), {}, 0, cur, value))
        return;
    if (filters.writeParameterValue (ref, value))
    {
        dispatchStatus = statusDispatched;
        requestUiRefresh();
        return;
    }
    dispatchStatus = statusUnavailable;
    logWarning ("MidiControlController::dispatchLastTouchedMapping",
                "failed to write OBS filter parameter; sourceUuid=" + ref.sourceUuid + " filterUuid=" + ref.filterUuid
                + " parameter=" + ref.parameterName + " value=" + juce::String (value, 4));
}

//==============================================================================
bool MidiControlController::isPluginHostFilter (obs_source_t* filter)
{
    const auto id = obsx::textFromObs (obs_source_get_id (filter));
    return id.equalsIgnoreCase ("mirovane_plugin_host") || id.equalsIgnoreCase ("mirovane_plugin_host2");
}

// Looks the filter up by identifier first, then by its stored name if name matching is enabled. A
// non-null result carries a reference that the caller releases, while source stays the caller's.
// filterUuid is both input and output.
obs_source_t* MidiControlController::findEffectFilter (const MidiControlMapping& mapping, obs_source_t* source, juce::String& filterUuid)
{
    obs_source_t* filter = filterprops::findFilter (source, filterUuid);
    if (filter != nullptr || ! matchByNameEnabled || mapping.targetLayerName.isEmpty())
        return filter;

    filter = obs_source_get_filter_by_name (source, mapping.targetLayerName.toRawUTF8());
    if (filter == nullptr)
        return nullptr;
    const auto uuid = obsx::getSourceIdentifier (filter);
    if (uuid.isNotEmpty())
    {
        // The caller builds its pickup key from filterUuid, so it must name the filter really
        // found, not the stored one that failed to resolve.
        filterUuid = uuid;
        const auto token = makeEffectParmFilterToken (uuid);
        // Rebinding is requested only when the token differs, so a mapping that already names this
        // filter is left alone.
        if (token != mapping.targetLayerToken)
            rebindMappingTarget (mapping, {}, token);
    }
    return filter;
}

bool MidiControlController::readObsFilterProperty (obs_source_t* filter, const juce::String& name, double& value)
{
    const filterprops::FilterProperties props (filter);
    return filterprops::read (props.get (name), props.settings, value);
}

// The value goes into the settings object first and reaches the filter only through
// obs_source_update. If the property cannot be written, the method returns before that and the
// filter keeps its settings.
bool MidiControlController::writeObsFilterProperty (obs_source_t* filter, const juce::String& name, double x)
{
    const filterprops::FilterProperties props (filter);
    obs_property_t* property = props.get (name);
    if (! filterprops::write (property, props.settings, filterprops::kindOf (property), x))
        return false;
    obs_source_update (filter, props.settings);
    // Signals that the properties changed, so an open properties view can reload them.
    obs_source_update_properties (filter);
    return true;
}

// Fills the reference that ObsFilterLastTouchedTracker needs to do the write itself. On false, ref
// is untouched and dispatchEffectParmMapping writes the property directly instead.
bool MidiControlController::describeObsFilterProperty (const MidiControlMapping& mapping, obs_source_t* filter,
                                                       const juce::String& name, TouchedFilterParameterRef& ref)
{
    if (filter == nullptr || mapping.targetUuid.isEmpty() || name.isEmpty())
        return false;
    const int lane = filterprops::laneOf (filter);
    const auto filterUuid = obsx::getSourceIdentifier (filter);
    if (lane == 0 || filterUuid.isEmpty())
        return false;
    const filterprops::FilterProperties props (filter);
    const int kind = filterprops::kindOf (props.get (name));
    if (kind < 0)
        return false;
    ref = { mapping.targetUuid, filterUuid, name,
            ObsFilterLastTouchedTracker::makeIdentity (mapping.targetUuid, filterUuid, name), kind, lane, 0.0, 0 };
    return true;
}

// Resolves source, filter and parameter in turn, reads the current value, and writes only if
// newParameterValue asks for it. Every return must release what is held by then: source up to the
// filter lookup, filter afterwards.
void MidiControlController::dispatchEffectParmMapping (const MidiControlMapping& mapping, const MidiMessageQueue::Entry& event)
{
    dispatchStatus = statusUnavailable;
    obs_source_t* source = resolveTargetSource (mapping);
    if (source == nullptr)
        return;
    if (! isTargetInScope (mapping, source))
    {
        dispatchStatus = statusSkipped;
        obs_source_release (source);
        return;
    }

    juce::String filterUuid, parameterToken;
    if (! parseEffectParmFilterToken (mapping, filterUuid, parameterToken))
    {
        obs_source_release (source);
        return;
    }
    obs_source_t* filter = findEffectFilter (mapping, source, filterUuid);
    // The filter has its own reference, so the source is no longer needed, whether or not a filter
    // was found.
    obs_source_release (source);
    if (filter == nullptr)
        return;

    int index = -1;
    // The index token is tried only on a plug-in host filter. If it does not parse there, the
    // token is taken as the name of one of the filter's OBS properties.
    const bool hosted = isPluginHostFilter (filter) && parseEffectParmIndexToken (parameterToken, index);
    const auto filterName = obsx::textFromObs (obs_source_get_name (filter));
    // Looks the parameter up afresh on each call. It runs once for reading and again just before
    // writing, so the pointer written through comes from the latest lookup.
    auto findHosted = [&] (TouchedParameterRef& ref)
    {
        return mapping.targetUuid.isNotEmpty() && filterName.isNotEmpty() && index >= 0
            && LastTouchedParameterTracker::getInstance().findParameter (mapping.targetUuid, filterName, index, ref)
            && ref.parameter != nullptr;
    };

    double cur = 0.0;
    TouchedParameterRef hostedRef;
    const bool readable = hosted ? findHosted (hostedRef) : readObsFilterProperty (filter, parameterToken, cur);
    if (! readable)
    {
        obs_source_release (filter);
        return;
    }
    if (hosted)
        cur = std::clamp ((double) hostedRef.parameter->getValue(), 0.0, 1.0);

    dispatchStatus = statusSkipped;
    const auto toggleKey = joinKey ({ mapping.mappingId, mapping.targetLayerToken, mapping.targetParameterToken });
    const auto pickupKey = joinKey ({ mapping.mappingId, filterUuid, parameterToken });
    double value = 0.0;
    bool written = false;
    if (newParameterValue (mapping, event, toggleKey, pickupKey, 0, cur, value))
    {
        if (hosted)
        {
            if (findHosted (hostedRef))
            {
                auto& tracker = LastTouchedParameterTracker::getInstance();
                tracker.beginParameterWrite (hostedRef.parameter);
                hostedRef.parameter->setValueNotifyingHost ((float) value);
                tracker.endParameterWrite (hostedRef.parameter);
                written = true;
            }
        }
        else
        {
            TouchedFilterParameterRef ref;
            // The tracker does the write when the property can be described to it; otherwise it is
            // written straight to the filter.
            written = describeObsFilterProperty (mapping, filter, parameterToken, ref)
                        ? ObsFilterLastTouchedTracker::getInstance().writeParameterValue (ref, value)
                        : writeObsFilterProperty (filter, parameterToken, value);
        }
        dispatchStatus = written ? statusDispatched : statusUnavailable;
    }
    obs_source_release (filter);

    // Echo suppression and the UI refresh follow a successful write only; a skipped or failed
    // event leaves both alone.
    if (written)
    {
        suppressFeedbackEcho (mapping);
        requestUiRefresh();
    }
}
} // namespace zel
