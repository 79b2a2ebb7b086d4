#pragma once

struct obs_module;
typedef struct obs_module obs_module_t;

namespace zel
{
// The module record OBS hands over through obs_module_set_pointer before it
// calls obs_module_load. Null until then (and in programs that are not OBS).
//
// Threading: set once on the OBS main thread before anything reads it; read
// from any thread.
obs_module_t* getModuleHandle() noexcept;
void setModuleHandle (obs_module_t* module) noexcept;
} // namespace zel
