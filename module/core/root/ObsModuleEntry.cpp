// The functions OBS looks up in the module's shared library. Everything they
// do lives in the composition root (this folder); this file only forwards.

#include "module/core/ModuleHandle.h"
#include "module/core/ModuleLocale.h"
#include "module/core/root/ModuleStartup.h"

#include <obs-module.h>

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

MODULE_EXPORT bool obs_module_load (void)  { return zel::startup::load(); }
MODULE_EXPORT void obs_module_unload (void) { zel::startup::unload(); }
}
