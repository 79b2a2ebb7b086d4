/*
 * Declares the OBS module and its locale; loading always succeeds.
 */
#include <obs-module.h>

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("mirovane-stagelink", "en-US")

bool obs_module_load()
{
    return true;
}
