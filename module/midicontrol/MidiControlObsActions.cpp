// Actions on OBS: scenes, transitions and the T-bar, hotkeys, the bank/preset
// context, source volume, mute and monitoring, and media.

#include "module/core/ObsText.h"
#include "module/midicontrol/MidiControlController.h"

#include "module/core/Log.h"
#include "module/core/ObsSourceIdentity.h"
#include "module/midicontrol/MidiControlTargetTokens.h"

#include <algorithm>
#include <cmath>

namespace zel
{
namespace
{
    // Owns one source reference and releases it on leaving the scope, which keeps the early
    // returns below from leaking. Copying is barred because two owners would release the same
    // reference twice. Holding null is fine: obs_source_release ignores it.
    struct SourceRef
    {
        explicit SourceRef (obs_source_t* s = nullptr) : source (s) {}
        ~SourceRef() { obs_source_release (source); }
        SourceRef (const SourceRef&) = delete;
        SourceRef& operator= (const SourceRef&) = delete;
        obs_source_t* source;
    };

    // Takes over the references in the scene list and releases each of them at the end, so a scene
    // taken from the list may be used only while the list lives.
    struct SceneList
    {
        std::vector<obs_source_t*> scenes;
        ~SceneList() { for (auto* s : scenes) obs_source_release (s); }
    };

    // Whether the scene holds a source with that identifier, searching nested scenes.
    bool sceneContains (obs_source_t* sceneSource, const juce::String& uuid, int depth = 0)
    {
        obs_scene_t* scene = obs_scene_from_source (sceneSource);
        // A source that is not a scene yields null and holds nothing. The depth limit ends the
        // recursion on very deep nesting.
        if (scene == nullptr || depth > 32)
            return false;

        // The callback is a plain function pointer and cannot capture, so the search and its
        // result travel through the param pointer.
        struct Search { const juce::String& uuid; int depth; bool found = false; } search { uuid, depth };
        obs_scene_enum_items (scene, [] (obs_scene_t*, obs_sceneitem_t* item, void* param)
        {
            auto& s = *static_cast<Search*> (param);
            obs_source_t* source = obs_sceneitem_get_source (item);
            if (obsx::getSourceIdentifier (source) == s.uuid
                || (obs_scene_from_source (source) != nullptr && sceneContains (source, s.uuid, s.depth + 1)))
                s.found = true;
            // Returning false ends the enumeration at the first hit.
            return ! s.found;
        }, &search);
        return search.found;
    }
} // namespace

// Returns a source reference that the caller must release, or null. The stored identifier is tried
// first; the name is a fallback for a source whose identifier no longer resolves, and only when
// matching by name is enabled.
obs_source_t* MidiControlController::resolveTargetSource (const MidiControlMapping& mapping)
{
    if (mapping.targetUuid.isNotEmpty())
        if (obs_source_t* source = obsx::getSourceByIdentifier (mapping.targetUuid))
            return source;

    if (! matchByNameEnabled || mapping.targetName.isEmpty())
        return nullptr;

    obs_source_t* source = obs_get_source_by_name (mapping.targetName.toRawUTF8());
    if (source == nullptr)
        return nullptr;
    const auto uuid = obsx::getSourceIdentifier (source);
    // A source without an identifier cannot be bound to the mapping, so its reference is given
    // back here instead of going to the caller.
    if (uuid.isEmpty())
    {
        obs_source_release (source);
        return nullptr;
    }
    // Passes on the identifier just found, so that the mapping can be bound to this source and not
    // merely to its name.
    rebindMappingTarget (mapping, uuid, {});
    return source;
}

// Decides whether the mapping may act on the source now. Global scope accepts any source;
// otherwise the source must be in the scene the scope points to, directly or nested.
bool MidiControlController::isTargetInScope (const MidiControlMapping& mapping, obs_source_t* source)
{
    if (source == nullptr)
        return false;
    if (mapping.scope == scopeGlobal)
        return true;
    const auto uuid = obsx::getSourceIdentifier (source);
    if (uuid.isEmpty())
        return false;

    {
        SceneList list { frontend->getScenes() };
        const bool inAnyScene = std::any_of (list.scenes.begin(), list.scenes.end(),
                                             [&] (obs_source_t* scene) { return sceneContains (scene, uuid); });
        // A source that is in no scene at all cannot be judged by scene, so it counts as in scope.
        if (! inAnyScene)
            return true;   // a global audio device, for instance
    }

    SourceRef scopeScene { nullptr };
    if (mapping.scope == scopePreview && frontend->isStudioModeActive())
        scopeScene.source = frontend->getCurrentPreviewScene();
    // Preview scope falls back to the current scene when studio mode is off or there is no preview
    // scene. Other scopes come straight here.
    if (scopeScene.source == nullptr)
        scopeScene.source = frontend->getCurrentScene();
    return scopeScene.source != nullptr && sceneContains (scopeScene.source, uuid);
}

// The same test for callers that have only an identifier. Global scope is answered before the
// lookup, so it holds even for an empty or unknown identifier.
bool MidiControlController::isSourceInScope (const MidiControlMapping& mapping, const juce::String& sourceUuid)
{
    if (mapping.scope == scopeGlobal)
        return true;
    if (sourceUuid.isEmpty())
        return false;
    SourceRef source { obsx::getSourceByIdentifier (sourceUuid) };
    return source.source != nullptr && isTargetInScope (mapping, source.source);
}

//==============================================================================
void MidiControlController::switchToScene (obs_source_t* scene)
{
    if (frontend->isStudioModeActive())
        frontend->setCurrentPreviewScene (scene);
    else
        frontend->setCurrentScene (scene);
}

// Moves one scene forward or back in the frontend's order and wraps at both ends. In studio mode
// it counts from the preview scene, the one switchToScene then changes. Returns false if there is
// no scene to start from.
bool MidiControlController::stepScene (bool next)
{
    SceneList list { frontend->getScenes() };
    if (list.scenes.empty())
        return false;

    SourceRef reference { nullptr };
    if (frontend->isStudioModeActive())
        reference.source = frontend->getCurrentPreviewScene();
    if (reference.source == nullptr)
        reference.source = frontend->getCurrentScene();
    if (reference.source == nullptr)
        return false;

    const auto uuid = obsx::getSourceIdentifier (reference.source);
    const auto count = (int) list.scenes.size();
    for (int i = 0; i < count; ++i)
    {
        if (obsx::getSourceIdentifier (list.scenes[(size_t) i]) != uuid)
            continue;
        // Adding count before the second remainder keeps the result from going negative. With 4
        // scenes, going back from 0 gives (-1 % 4 + 4) % 4 = 3, and going on from 3 gives 0.
        const int target = ((i + (next ? 1 : -1)) % count + count) % count;
        switchToScene (list.scenes[(size_t) target]);
        return true;
    }
    return false;
}

void MidiControlController::dispatchSceneMapping (const MidiControlMapping& mapping, const MidiMessageQueue::Entry& event)
{
    if (! shouldFire (mapping, event))
        return;

    // These two names are commands, not scenes, so they are handled before any source is looked
    // up.
    if (mapping.targetName == "Previous Scene" || mapping.targetName == "Next Scene")
    {
        dispatchStatus = stepScene (mapping.targetName == "Next Scene") ? statusDispatched : statusUnavailable;
        return;
    }

    // Stays unavailable unless the target is found and really is a scene; the identifier could
    // also belong to another kind of source.
    dispatchStatus = statusUnavailable;
    SourceRef target { resolveTargetSource (mapping) };
    if (target.source != nullptr && obs_scene_from_source (target.source) != nullptr)
    {
        switchToScene (target.source);
        dispatchStatus = statusDispatched;
    }
}

//==============================================================================
void MidiControlController::resetTBarState (const juce::String& mappingId, bool release)
{
    auto& state = tbarStates[mappingId];
    // The T-bar is released only if this mapping has moved it or is waiting for the control to
    // return. A mapping that never touched it must not end someone else's hold.
    if (release && (state.last > 0 || state.atEnd || state.awaitingReturn))
        frontend->releaseTBar();
    state = {};
}

void MidiControlController::dispatchTransitionMapping (const MidiControlMapping& mapping, const MidiMessageQueue::Entry& event)
{
    // Without studio mode there is no T-bar to drive, so a hold left over from before is let go
    // and the state starts afresh.
    if (! frontend->isStudioModeActive())
    {
        resetTBarState (mapping.mappingId, true);
        return;
    }
    // Modes other than absolute act as a button that starts the transition. Any position state is
    // dropped without a release.
    if (mapping.interactionMode != interactionAbsolute)
    {
        resetTBarState (mapping.mappingId, false);
        if (shouldFire (mapping, event))
        {
            frontend->triggerStudioTransition();
            dispatchStatus = statusDispatched;
        }
        return;
    }
    applyTBarPosition (mapping, event.message);
}

// Follows a fader with the T-bar. The state per mapping goes from moving, to the end reached
// (atEnd), to awaitingReturn once tBarEvent has released the bar, and back to empty when the fader
// is at the start again.
void MidiControlController::applyTBarPosition (const MidiControlMapping& mapping, const juce::MidiMessage& message)
{
    auto& state = tbarStates[mapping.mappingId];
    // The mapped value is limited to 0..1 and scaled to the T-bar's 0..1023: 0.5 gives 511.5,
    // rounded to 512.
    const int p = std::clamp ((int) std::lround (std::clamp (mappedValue (mapping, message), 0.0, 1.0) * 1023.0), 0, 1023);

    // Leaving the end zone withdraws the pending end, so a later tBarEvent does not release the
    // bar in mid-travel.
    if (p < 1022)
        state.atEnd = false;
    // After a finished transition the fader still stands at its end. Its positions are ignored
    // until it comes back to 0 or 1; otherwise the way back would drive a new transition.
    if (state.awaitingReturn)
    {
        if (p <= 1)
            state = {};
        return;
    }
    // The top two steps count as the end and are sent as 1023, so a value rounded slightly short
    // still completes the travel. The release is left to tBarEvent.
    if (p >= 1022)
    {
        state.atEnd = true;
        state.last = 1023;
        frontend->setTBarPosition (1023);
        dispatchStatus = statusDispatched;
        return;
    }

    const int previous = state.last;
    if (p != state.last)
    {
        frontend->setTBarPosition (p);
        dispatchStatus = statusDispatched;
        state.last = p;
    }
    // Back at the start the bar is let go. Going from 300 to 1 sends position 1, then releases and
    // clears the state; a repeated 0 with nothing held sends nothing.
    if (p <= 1)
    {
        if (previous > 1 || state.last > 0 || state.atEnd || state.awaitingReturn)
            frontend->releaseTBar();
        state = {};
    }
}

void MidiControlController::tBarEvent()
{
    if (! frontend->isStudioModeActive())
        return;

    for (auto& [mappingId, state] : tbarStates)
    {
        // Only mappings that have pushed the bar to its end are finished here; those still in
        // mid-travel keep their hold.
        if (! state.atEnd || state.last < 1022)
            continue;
        // Cleared first, so a further event does not finish the same travel twice.
        state.atEnd = false;
        // A T-bar that cannot be moved to its end is not released: the
        // mapping lets go of it and takes control again from the start.
        if (! frontend->synchronizeTBar (1023))
        {
            logError ("MidiControlController::TBarEvent",
                      "failed to synchronize OBS TBar slider before release for mapping " + mappingId
                      + "; the T-bar is left as it is");
            state = {};
            continue;
        }
        frontend->releaseTBar();
        // From here applyTBarPosition ignores the fader until it has returned to the start.
        state.awaitingReturn = true;
        state.last = 1023;
    }
}

//==============================================================================
void MidiControlController::dispatchHotkeyMapping (const MidiControlMapping& mapping, const MidiMessageQueue::Entry& event)
{
    if (! shouldFire (mapping, event))
        return;

    MidiControlHotkeyRef ref;
    if (! parseHotkeyToken (mapping.targetUuid, ref) || ref.name.isEmpty())
    {
        dispatchStatus = statusUnavailable;
        return;
    }

    struct Search
    {
        juce::String name;
        int count = 0;
        obs_hotkey_id id = OBS_INVALID_HOTKEY_ID;
    } search { ref.name };

    obs_enum_hotkeys ([] (void* param, obs_hotkey_id id, obs_hotkey_t* hotkey)
    {
        auto& s = *static_cast<Search*> (param);
        // Only hotkeys registered by the frontend count; one of the same name belonging to a
        // source, output or other owner is passed over.
        if (obs_hotkey_get_registerer_type (hotkey) == OBS_HOTKEY_REGISTERER_FRONTEND
            && obsx::textFromObs (obs_hotkey_get_name (hotkey)) == s.name)
        {
            ++s.count;
            s.id = id;
        }
        return true;
    }, &search);

    // The name must fit exactly one hotkey. With none there is nothing to press, and with two the
    // choice would be a guess.
    if (search.count != 1)
    {
        dispatchStatus = statusUnavailable;
        return;
    }
    // Press and release are sent together, so the hotkey is never left held down, whatever the
    // MIDI control does next.
    obs_hotkey_trigger_routed_callback (search.id, true);
    obs_hotkey_trigger_routed_callback (search.id, false);
    dispatchStatus = statusDispatched;
}

//==============================================================================
void MidiControlController::dispatchContextMapping (const MidiControlMapping& mapping, const MidiMessageQueue::Entry& event)
{
    int target = 0, value = 0, step = 0;
    if (! parseContextTargetToken (mapping.targetUuid, target) || ! parseContextParameterToken (mapping.targetParameterToken, value, step))
        return;

    if (mapping.interactionMode == interactionIncDec || mapping.interactionMode == interactionIncDec2)
    {
        const int delta = eventDelta (mapping, event.message);
        if (delta == 0)
            return;
        // Only the direction of an encoder counts: a delta of 5 still moves one place. This
        // replaces any step from the parameter token.
        step = delta > 0 ? 1 : -1;
    }
    else
    {
        if (! shouldFire (mapping, event))
            return;
        // Inverting swaps next and previous. A fixed value has step 0 and is not affected.
        if (mapping.valueInverted)
            step = -step;
    }

    const int current = target == contextTargetBank ? activeBank : activePreset;
    int next;
    // Places run from 1 to 8 and wrap: from 8 one step on gives (8 % 8 + 8) % 8 + 1 = 1, and from
    // 1 one step back gives (-1 % 8 + 8) % 8 + 1 = 8.
    if (step != 0)
        next = ((current - 1 + step) % 8 + 8) % 8 + 1;
    else if (isValidContextValue (value))
        next = value;
    else
        return;

    // Choosing the bank or preset that is already active returns before the status is set and
    // tells no one.
    if (next == current)
        return;
    dispatchStatus = statusDispatched;
    if (target == contextTargetBank)
        activeBank = next;
    else
        activePreset = next;
    // The new bank or preset must be stored before these calls, which act on the changed context.
    applyContextChange();
    notifyActiveContext();
    notifyLastTouchedViews();
}

//==============================================================================
void MidiControlController::dispatchSourceMapping (const MidiControlMapping& mapping, const MidiMessageQueue::Entry& event, bool media)
{
    int action = 0;
    if (media ? ! parseMediaActionToken (mapping.targetLayerToken, action) : ! parseSourceActionToken (mapping.targetLayerToken, action))
        return;

    // The status is set ahead of each check, so an early return reports the right reason:
    // unavailable when the source is not found, skipped when it is out of scope or the action does
    // nothing.
    dispatchStatus = statusUnavailable;
    SourceRef source { resolveTargetSource (mapping) };
    if (source.source == nullptr)
        return;
    dispatchStatus = statusSkipped;
    if (! isTargetInScope (mapping, source.source))
        return;

    if (! media && action == sourceActionVolume)
        applySourceVolume (mapping, event, source.source);
    else
        applySourceAction (mapping, event, source.source, action, media);
}

void MidiControlController::applySourceVolume (const MidiControlMapping& mapping, const MidiMessageQueue::Entry& event, obs_source_t* source)
{
    if (dispatchFader == nullptr)
        return;   // no fader could be made; logged when that happened

    // One fader object serves all sources, so it is loaded with this source's volume each time. It
    // converts between the volume multiplier and the slider position, and the steps below work in
    // positions.
    obs_fader_set_mul (dispatchFader, obs_source_get_volume (source));
    const double current = obs_fader_get_deflection (dispatchFader);
    double position;

    if (mapping.interactionMode == interactionIncDec || mapping.interactionMode == interactionIncDec2)
    {
        const int delta = eventDelta (mapping, event.message);
        const double range = mapping.maxValue - mapping.minValue;
        if (delta == 0 || range <= 0.0)
            return;
        // A relative step is a share of the mapping's range: delta 5 with scale 1 and range 0..1
        // moves the fader by 5 / 127, about 0.04, and stops at the limits.
        position = std::clamp (current + delta / 127.0 * mapping.scale * range, mapping.minValue, mapping.maxValue);
    }
    else
    {
        position = mappedValue (mapping, event.message);
        // When applyPickup declines, the volume stays as it is and the status remains skipped.
        if (! applyPickup (mapping.mappingId, obsx::getSourceIdentifier (source), 0, mapping, current, position))
            return;
    }

    // The mapping's own limits may lie outside 0..1, the range of a fader position.
    obs_fader_set_deflection (dispatchFader, (float) std::clamp (position, 0.0, 1.0));
    obs_source_set_volume (source, obs_fader_get_mul (dispatchFader));
    dispatchStatus = statusDispatched;
    suppressFeedbackEcho (mapping);
}

void MidiControlController::applySourceAction (const MidiControlMapping& mapping, const MidiMessageQueue::Entry& event,
                                               obs_source_t* source, int action, bool media)
{
    const bool absolute = mapping.interactionMode == interactionAbsolute;
    bool on = true;
    bool wasOn = false;
    if (! absolute)
    {
        if (! shouldFire (mapping, event))
            return;
        if (mapping.interactionMode == interactionToggle)
        {
            // Read before toggle is called, because play/pause below needs the state from before
            // this press.
            wasOn = toggleStates[mapping.mappingId];
            on = toggle (mapping.mappingId);
        }
    }
    else
    {
        // An absolute control acts as a switch with its threshold at the middle of 0..1; no
        // shouldFire test applies to it.
        on = mappedValue (mapping, event.message) >= 0.5;
    }

    if (! media)
    {
        // A mode that is neither absolute nor toggle leaves on true, so it can mute or start
        // monitoring but not undo it.
        if (action == sourceActionMute)
            obs_source_set_muted (source, on);
        else
            obs_source_set_monitoring_type (source, on ? OBS_MONITORING_TYPE_MONITOR_AND_OUTPUT : OBS_MONITORING_TYPE_NONE);
        dispatchStatus = statusDispatched;
        suppressFeedbackEcho (mapping);
        return;
    }

    if (! absolute)
    {
        // The second argument asks for a pause. A toggle with wasOn false plays, and the next
        // press, with wasOn true, pauses; other button modes always play.
        if (action == mediaActionPlayPause)
            obs_source_media_play_pause (source, mapping.interactionMode == interactionToggle && wasOn);
        else if (action == mediaActionRestart)
            obs_source_media_restart (source);
        else
            obs_source_media_stop (source);
        dispatchStatus = statusDispatched;
        return;
    }

    // The upper half plays and the lower half pauses. Restart and stop have no opposite, so in the
    // lower half they do nothing and the status stays skipped.
    if (action == mediaActionPlayPause)
        obs_source_media_play_pause (source, ! on);
    else if (! on)
        return;
    else if (action == mediaActionRestart)
        obs_source_media_restart (source);
    else
        obs_source_media_stop (source);
    dispatchStatus = statusDispatched;
}
} // namespace zel
