#pragma once

// Start-up and shut-down of the module, behind obs_module_load and
// obs_module_unload. Everything here runs on the OBS Qt main thread.
namespace zel::startup
{
bool load();
void unload();
} // namespace zel::startup
