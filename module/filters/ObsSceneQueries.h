#pragma once

#include <obs.h>

namespace zel
{
// What OBS shows right now, taken from libobs alone (output channel 0 and its
// transition): the program scene and, while a transition runs, the scenes it
// leaves and enters. Holds a reference to each; releases them when destroyed.
//
// Threading: libobs only, so safe on the graphics thread (video_tick) and on
// the message thread; the front end's Qt-backed calls are never made here.
class ObsSceneState
{
public:
    // Captures libobs's current program state.
    ObsSceneState();
    // A given state (tests): each non-null source is referenced here.
    ObsSceneState (obs_source_t* program, obs_source_t* leaving, obs_source_t* entering, float transitionTime);
    ~ObsSceneState();

    ObsSceneState (const ObsSceneState&) = delete;
    ObsSceneState& operator= (const ObsSceneState&) = delete;

    obs_source_t* program = nullptr;
    obs_source_t* leaving = nullptr;  // transition side A, null without a transition
    obs_source_t* entering = nullptr; // transition side B
    float transitionTime = 0.0f;
    bool hasTransition = false;
};

struct SourceVolumeState
{
    float volume = 1.0f;
    bool muted = false;
};

// Whether scene holds an item of source, searching nested scenes (not groups'
// contents) and ignoring item visibility.
bool sceneContainsSource (obs_scene_t* scene, const obs_source_t* source);
// Any scene of libobs's (groups are not scenes here).
bool isSourceInAnyScene (const obs_source_t* source);

// True when decided, and then hidden holds the answer; false leaves hidden as
// it was. A source in no scene is never hidden; a running transition (0.001 <
// t < 0.999, both sides scenes) decides by the scene being entered; else the
// program scene does.
bool isSourceHiddenByScene (const ObsSceneState& state, const obs_source_t* source, bool& hidden);

// The source's own volume, and muted when muted or monitored only (not heard
// in the output). False, with volume 1 and not muted, for a null source.
bool getSourceVolumeAndMute (obs_source_t* source, SourceVolumeState& out);

// The front end's transition duration in seconds, as last refreshed. The
// refresh reads the front end's widgets: UI thread only (transition duration
// changed, finished loading). The read is any thread.
double getTransitionDurationSeconds() noexcept;
void refreshTransitionDuration();
void setTransitionDurationSeconds (double seconds) noexcept;
} // namespace zel
