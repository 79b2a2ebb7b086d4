#pragma once

// The module's locale text, loaded by obs_module_set_locale. obs_module_text
// (declared by obs-module.h) returns the key itself when there is no entry.
//
// Threading: set and freed on the OBS main thread; lookups from any thread
// read an immutable table.
namespace zel::locale
{
void set (const char* localeName);
void free();
bool getString (const char* key, const char** out);
} // namespace zel::locale
