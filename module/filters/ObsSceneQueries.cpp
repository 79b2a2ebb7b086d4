/*
 * Decides whether a source is hidden by what OBS is showing, and reads its volume, mute state and
 * the transition length. A state object captures channel 0's scenes with a reference to each, and
 * the hidden query walks their item trees recursively through libobs enumeration callbacks. The
 * transition length is separate: one atomic, written by the refresh or the setter and read without
 * a lock.
 */
#include "module/filters/ObsSceneQueries.h"

#include <obs-frontend-api.h>

#include <atomic>
#include <cmath>

namespace zel
{
namespace
{
    // Holds 0.3 s until the first refresh or set.
    std::atomic<double> transitionSeconds { 0.3 };

    obs_source_t* take (obs_source_t* source) { return source != nullptr ? obs_source_get_ref (source) : nullptr; }

    struct Search
    {
        const obs_source_t* wanted;
        bool found = false;
    };

    // Returning false ends the enumeration, so the walk stops at the first match; true moves on to
    // the next item.
    bool searchItem (obs_scene_t*, obs_sceneitem_t* item, void* param)
    {
        auto* search = static_cast<Search*> (param);
        auto* source = obs_sceneitem_get_source (item);
        if (source == nullptr)
            return true;
        if (source == search->wanted)
        {
            search->found = true;
            return false;
        }
        if (auto* nested = obs_scene_from_source (source); nested != nullptr && sceneContainsSource (nested, search->wanted))
        {
            search->found = true;
            return false;
        }
        return true;
    }

    bool searchScene (void* param, obs_source_t* source)
    {
        auto* search = static_cast<Search*> (param);
        if (auto* scene = source != nullptr ? obs_scene_from_source (source) : nullptr; scene != nullptr && sceneContainsSource (scene, search->wanted))
        {
            search->found = true;
            return false;
        }
        return true;
    }

    // isScene tells "a scene without the source" from "not a scene at all", which a plain false
    // would blur.
    bool contains (obs_source_t* sceneSource, const obs_source_t* source, bool& isScene)
    {
        auto* scene = sceneSource != nullptr ? obs_scene_from_source (sceneSource) : nullptr;
        isScene = scene != nullptr;
        return isScene && sceneContainsSource (scene, source);
    }
} // namespace

ObsSceneState::ObsSceneState()
{
    auto* output = obs_get_output_source (0);
    if (output == nullptr)
        return;

    // The getters below each return a new reference, so the transition itself can be released once
    // they are done. Without a transition, the reference to the output passes straight to program.
    if (obs_source_get_type (output) == OBS_SOURCE_TYPE_TRANSITION)
    {
        hasTransition = true;
        transitionTime = obs_transition_get_time (output);
        leaving = obs_transition_get_source (output, OBS_TRANSITION_SOURCE_A);
        entering = obs_transition_get_source (output, OBS_TRANSITION_SOURCE_B);
        program = obs_transition_get_active_source (output);
        obs_source_release (output);
    }
    else
    {
        program = output;
    }
}

ObsSceneState::ObsSceneState (obs_source_t* programScene, obs_source_t* a, obs_source_t* b, float t)
    : program (take (programScene)), leaving (take (a)), entering (take (b)), transitionTime (t),
      hasTransition (a != nullptr || b != nullptr)
{
}

ObsSceneState::~ObsSceneState()
{
    // The same scene may sit in two of these fields; each holds its own reference, so releasing it
    // once per field balances.
    for (auto* s : { program, leaving, entering })
        if (s != nullptr)
            obs_source_release (s);
}

bool sceneContainsSource (obs_scene_t* scene, const obs_source_t* source)
{
    if (scene == nullptr || source == nullptr)
        return false;
    Search search { source };
    obs_scene_enum_items (scene, searchItem, &search);
    return search.found;
}

bool isSourceInAnyScene (const obs_source_t* source)
{
    if (source == nullptr)
        return false;
    Search search { source };
    obs_enum_scenes (searchScene, &search);
    return search.found;
}

bool isSourceHiddenByScene (const ObsSceneState& state, const obs_source_t* source, bool& hidden)
{
    if (source == nullptr)
        return false;

    // A scene that no other scene nests also ends here, since a scene is not an item of itself.
    if (! isSourceInAnyScene (source))
    {
        hidden = false;
        return true;
    }

    if (state.hasTransition && state.transitionTime > 0.001f && state.transitionTime < 0.999f)
    {
        bool leavingIsScene = false, enteringIsScene = false;
        // Called only for leavingIsScene; whether the leaving scene holds the source does not
        // matter. At time 0.5, a source only in the leaving scene is already hidden, and one only
        // in the entering scene is already shown.
        contains (state.leaving, source, leavingIsScene);
        const bool inEntering = contains (state.entering, source, enteringIsScene);
        if (leavingIsScene && enteringIsScene)
        {
            hidden = ! inEntering;
            return true;
        }
    }

    bool programIsScene = false;
    const bool inProgram = contains (state.program, source, programIsScene);
    if (! programIsScene)
        return false;
    hidden = ! inProgram;
    return true;
}

bool getSourceVolumeAndMute (obs_source_t* source, SourceVolumeState& out)
{
    out = {};
    if (source == nullptr)
        return false;
    out.muted = obs_source_muted (source) || obs_source_get_monitoring_type (source) == OBS_MONITORING_TYPE_MONITOR_ONLY;
    const auto volume = obs_source_get_volume (source);
    // A NaN, infinite or negative volume reads as 1, so callers can multiply by it directly.
    out.volume = std::isfinite (volume) && volume >= 0.0f ? volume : 1.0f;
    return true;
}

double getTransitionDurationSeconds() noexcept
{
    return transitionSeconds.load (std::memory_order_relaxed);
}

void setTransitionDurationSeconds (double seconds) noexcept
{
    // -2 becomes 0, while NaN or infinity becomes 0.3. Relaxed order is enough because no other
    // data is published through this value.
    transitionSeconds.store (std::isfinite (seconds) ? std::max (0.0, seconds) : 0.3, std::memory_order_relaxed);
}

void refreshTransitionDuration()
{
    // The front end reports milliseconds: 300 is stored as 0.3.
    setTransitionDurationSeconds (obs_frontend_get_transition_duration() / 1000.0);
}
} // namespace zel
