#pragma once

#include <juce_core/juce_core.h>
#include <obs.h>

#include <functional>
#include <memory>
#include <vector>

namespace zel
{
// What the MIDI control engine asks of the OBS front end (scenes, studio
// mode, transitions, the T-bar, events) and of libobs's volume faders, in one
// place. The default implementation forwards to obs-frontend-api; tests give
// the controller one backed by plain libobs scenes, since there is no OBS
// window there.
//
// Threading: called on the OBS Qt main thread only. Sources handed out carry
// a new reference the caller releases.
class MidiControlFrontend
{
public:
    using EventHandler = std::function<void (int event)>;

    virtual ~MidiControlFrontend() = default;

    // The scene list in the front end's order; each entry carries a reference.
    virtual std::vector<obs_source_t*> getScenes() = 0;
    virtual obs_source_t* getCurrentScene() = 0;
    virtual void setCurrentScene (obs_source_t* scene) = 0;
    virtual obs_source_t* getCurrentPreviewScene() = 0;
    virtual void setCurrentPreviewScene (obs_source_t* scene) = 0;
    virtual bool isStudioModeActive() = 0;
    virtual void triggerStudioTransition() = 0;

    virtual void setTBarPosition (int position) = 0;
    virtual void releaseTBar() = 0;
    // Moves the front end's T-bar to the position before a release; false
    // when there is no T-bar to move.
    virtual bool synchronizeTBar (int position) = 0;

    // Empty when there is none.
    virtual juce::String getCurrentSceneCollection() = 0;

    // One handler at a time; an empty handler removes it.
    virtual void setEventHandler (EventHandler handler) = 0;

    // A log-scale volume fader, or null when libobs cannot make one.
    virtual obs_fader_t* createVolumeFader() = 0;

    // The front end of the running OBS.
    static std::unique_ptr<MidiControlFrontend> createObsFrontend();
};
} // namespace zel
