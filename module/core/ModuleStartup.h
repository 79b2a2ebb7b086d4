#pragma once

// Start-up and shut-down of the module, behind obs_module_load and
// obs_module_unload. Everything here runs on the OBS Qt main thread.
namespace zel::startup
{
bool load();
void unload();

// The module's identity as OBS and its users see it.
constexpr const char* moduleName = "mirovane-stagelink";
constexpr const char* moduleVersion = "0.35.0";
} // namespace zel::startup
