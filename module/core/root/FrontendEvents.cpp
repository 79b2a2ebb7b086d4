#include "module/core/root/FrontendEvents.h"

#include "module/core/GlobalSettingsDialog.h"
#include "module/core/Lifecycle.h"
#include "module/core/UpdateCheck.h"
#include "module/core/root/Subsystems.h"
#include "module/filters/ObsSceneQueries.h"
#include "module/midicontrol/MidiControlDialog.h"

#include <obs-frontend-api.h>

namespace zel::frontend
{
namespace
{
    bool exiting = false;
    bool updateCheckStarted = false;
} // namespace

void resetForLoad()
{
    exiting = false;
    updateCheckStarted = false;
}

bool isExiting() noexcept { return exiting; }

void onFrontendEvent (int event, void*)
{
    // Scenes, collections, studio mode and the controller's own state (it
    // handles the same event after this) may change what the MIDI control
    // window shows; the refresh is queued, so it sees the controller's result.
    if (event != OBS_FRONTEND_EVENT_EXIT && event != OBS_FRONTEND_EVENT_SCRIPTING_SHUTDOWN && ! exiting)
        MidiControlDialog::requestRefresh();

    switch (event)
    {
        case OBS_FRONTEND_EVENT_EXIT:
        case OBS_FRONTEND_EVENT_SCRIPTING_SHUTDOWN:
            // Nothing of the module may run while OBS takes its windows and
            // scenes down: the dialog goes, the servers' scans stop.
            if (! exiting)
            {
                exiting = true;
                closeGlobalSettingsDialog();
                closeMidiControlDialog();
                stopPeriodicWork();
            }
            break;

        case OBS_FRONTEND_EVENT_FINISHED_LOADING:
            getQtMainWindowHandle();
            // The device filters' scene fades read it on the graphics thread,
            // where the front end's widgets must not be touched.
            refreshTransitionDuration();

            if (! updateCheckStarted)
            {
                updateCheckStarted = true;
                startUpdateCheck();
            }
            break;

        case OBS_FRONTEND_EVENT_TRANSITION_DURATION_CHANGED:
        case OBS_FRONTEND_EVENT_TRANSITION_CHANGED:
            refreshTransitionDuration();
            break;

        case OBS_FRONTEND_EVENT_THEME_CHANGED:
            getQtMainWindowHandle();
            break;

        default:
            break;
    }
}
} // namespace zel::frontend
