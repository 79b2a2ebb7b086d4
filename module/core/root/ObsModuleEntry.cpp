// The functions OBS looks up in the module's shared library. Everything they
// do lives in the composition root (this folder); this file only forwards.

#include "module/core/ModuleHandle.h"
#include "module/core/ModuleLocale.h"
#include "module/core/root/ModuleStartup.h"

#include <obs-module.h>

#ifdef STAGELINK_E2E_MIDI_INPUT
// Only the MIDI end-to-end test build of the module defines this (never the
// shipped module): a virtual input fed by the test run takes the place of the
// system's MIDI devices, which the test machine does not have.
namespace zel::e2e
{
void startMidiInput();
void stopMidiInput();
}
#endif

extern "C"
{
MODULE_EXPORT void obs_module_set_pointer (obs_module_t* module)
{
    zel::setModuleHandle (module);
}

// The interface version of the libobs this module was compiled against.
MODULE_EXPORT uint32_t obs_module_ver (void)
{
    return LIBOBS_API_VER;
}

MODULE_EXPORT void obs_module_set_locale (const char* locale) { zel::locale::set (locale); }
MODULE_EXPORT void obs_module_free_locale (void)              { zel::locale::free(); }

MODULE_EXPORT bool obs_module_get_string (const char* key, const char** out)
{
    return zel::locale::getString (key, out);
}

MODULE_EXPORT const char* obs_module_name (void)   { return "Mirovane Plugin"; }
MODULE_EXPORT const char* obs_module_author (void) { return "Mirovane"; }

MODULE_EXPORT bool obs_module_load (void)
{
#ifdef STAGELINK_E2E_MIDI_INPUT
    zel::e2e::startMidiInput();
    const bool loaded = zel::startup::load();
    if (! loaded)
        zel::e2e::stopMidiInput();
    return loaded;
#else
    return zel::startup::load();
#endif
}

MODULE_EXPORT void obs_module_unload (void)
{
#ifdef STAGELINK_E2E_MIDI_INPUT
    zel::e2e::stopMidiInput();
#endif
    zel::startup::unload();
}
}
