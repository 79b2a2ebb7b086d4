/*
 * Keeps the text table behind an atomic pointer that set() replaces, free() empties and
 * obs_module_text reads through getString.
 */
#include "ModuleLocale.h"

#include "ModuleHandle.h"

#include <obs-module.h>

#include <atomic>

namespace
{
std::atomic<lookup_t*> lookup { nullptr };
}

namespace zel::locale
{
void set (const char* localeName)
{
    // The exchange takes the table out before destroying it, so a second set or free finds null
    // and cannot destroy it twice.
    if (auto* old = lookup.exchange (nullptr))
        text_lookup_destroy (old);

    lookup.store (obs_module_load_locale (getModuleHandle(), "en-US", localeName));
}

void free()
{
    if (auto* old = lookup.exchange (nullptr))
        text_lookup_destroy (old);
}

bool getString (const char* key, const char** out)
{
    return text_lookup_getstr (lookup.load(), key, out);
}
} // namespace zel::locale

extern "C" const char* obs_module_text (const char* key)
{
    const char* out = key;
    zel::locale::getString (key, &out);
    return out;
}

extern "C" obs_module_t* obs_current_module (void)
{
    return zel::getModuleHandle();
}
