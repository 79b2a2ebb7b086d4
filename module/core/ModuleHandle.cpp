/*
 * Holds the module pointer in an atomic whose release store makes earlier writes visible to a
 * reader that loads that pointer.
 */
#include "ModuleHandle.h"

#include <atomic>

namespace zel
{
namespace
{
    std::atomic<obs_module_t*> moduleHandle { nullptr };
}

obs_module_t* getModuleHandle() noexcept          { return moduleHandle.load (std::memory_order_acquire); }
void setModuleHandle (obs_module_t* module) noexcept { moduleHandle.store (module, std::memory_order_release); }
} // namespace zel
