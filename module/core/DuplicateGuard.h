#pragma once

#include <juce_core/juce_core.h>

#include <optional>

struct obs_module;
typedef struct obs_module obs_module_t;

namespace zel
{
// Another loaded copy of this module in the OBS process (a second
// installation), which this copy must not compete with.
struct DuplicateModule
{
    juce::String fileName;    // "(unknown)" when libobs gives none
    juce::String binaryPath;  // "(unknown)" when libobs gives none
};

// The loaded module of that name when it is not `self`. OBS main thread.
std::optional<DuplicateModule> findDuplicateModule (const char* moduleName, obs_module_t* self);

// The modal "Mirovane Plugin Load Error" box, at most once per process.
void showDuplicateModuleError (const DuplicateModule& duplicate);
} // namespace zel
