#include "keva/processor/CpuLanes.h"

#include <cstdlib>
#include <cstring>

namespace keva
{
namespace
{
bool detect() noexcept
{
#if defined(KEVA_WIDE_LANES) && (defined(__x86_64__) || defined(__i386__))
    // Only the word itself counts; anything else leaves the choice to the processor.
    if (const char* lanes = std::getenv ("KEVA_LANES"); lanes != nullptr && std::strcmp (lanes, "baseline") == 0)
        return false;
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
#else
    return false;
#endif
}
} // namespace

bool hasWideLanes() noexcept
{
    static const bool wideLanes = detect();
    return wideLanes;
}

} // namespace keva
