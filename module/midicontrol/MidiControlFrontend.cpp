/*
 * Forwards scene, studio mode, T-bar, event and fader requests to the OBS front end and libobs,
 * behind an interface that names no front end type. Most calls pass straight through; the scene
 * list, the collection name and the event callback also need care over memory or lifetime. Events
 * arrive at a static function registered with this object's address, which hands them to the one
 * stored handler.
 */
#include "module/midicontrol/MidiControlFrontend.h"
#include "module/core/ObsText.h"

#include <obs-frontend-api.h>

namespace zel
{
namespace
{
    class ObsFrontend final : public MidiControlFrontend
    {
    public:
        // OBS holds this object's raw address while the callback is registered, so it has to be
        // removed before the object goes.
        ~ObsFrontend() override { setEventHandler ({}); }

        std::vector<obs_source_t*> getScenes() override
        {
            std::vector<obs_source_t*> scenes;
            obs_frontend_source_list list = {};
            obs_frontend_get_scenes (&list);
            for (size_t i = 0; i < list.sources.num; ++i)
                scenes.push_back (list.sources.array[i]);   // the list's references pass to the caller
            // da_free frees only the array. obs_frontend_source_list_free would also release the
            // sources that the caller now owns.
            da_free (list.sources);
            return scenes;
        }

        obs_source_t* getCurrentScene() override              { return obs_frontend_get_current_scene(); }
        void setCurrentScene (obs_source_t* scene) override    { obs_frontend_set_current_scene (scene); }
        obs_source_t* getCurrentPreviewScene() override       { return obs_frontend_get_current_preview_scene(); }
        void setCurrentPreviewScene (obs_source_t* scene) override { obs_frontend_set_current_preview_scene (scene); }
        bool isStudioModeActive() override                     { return obs_frontend_preview_program_mode_active(); }
        void triggerStudioTransition() override                { obs_frontend_preview_program_trigger_transition(); }
        void setTBarPosition (int position) override           { obs_frontend_set_tbar_position (position); }
        void releaseTBar() override                            { obs_frontend_release_tbar(); }

        // OBS 29 gives the T-bar no name to find it by, and searching the
        // window for a likely slider can move some other control; its own
        // setter is the one safe way.
        bool synchronizeTBar (int position) override
        {
            if (obs_frontend_get_main_window() == nullptr || ! obs_frontend_preview_program_mode_active())
                return false;
            obs_frontend_set_tbar_position (position);
            return true;
        }

        juce::String getCurrentSceneCollection() override
        {
            char* name = obs_frontend_get_current_scene_collection();
            // The text is copied before bfree, because OBS allocated the buffer and leaves freeing
            // it to us.
            juce::String result = obsx::textFromObs (name);
            bfree (name);
            return result;
        }

        void setEventHandler (EventHandler newHandler) override
        {
            // The old registration goes first, with the same function and pointer it was added
            // with, so that replacing a handler never leaves two registrations and one event is
            // not delivered twice.
            if (registered)
            {
                obs_frontend_remove_event_callback (&thunk, this);
                registered = false;
            }
            handler = std::move (newHandler);
            if (handler)
            {
                obs_frontend_add_event_callback (&thunk, this);
                registered = true;
            }
        }

        obs_fader_t* createVolumeFader() override { return obs_fader_create (OBS_FADER_LOG); }

    private:
        static void thunk (enum obs_frontend_event event, void* self)
        {
            // The event travels on as a plain int, as the interface header does not include the
            // front end API.
            auto& frontend = *static_cast<ObsFrontend*> (self);
            if (frontend.handler)
                frontend.handler (static_cast<int> (event));
        }

        EventHandler handler;
        bool registered = false;
    };
} // namespace

std::unique_ptr<MidiControlFrontend> MidiControlFrontend::createObsFrontend()
{
    return std::make_unique<ObsFrontend>();
}
} // namespace zel
