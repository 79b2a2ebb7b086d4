#include "keva/processor/CpuLanes.h"

namespace keva
{
namespace
{
bool detect() noexcept
{
#if defined(KEVA_WIDE_LANES) && (defined(__x86_64__) || defined(__i386__))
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
