// The limiter's loop built for AVX2 without FMA (the same rounding as the
// baseline build); entered only where keva::hasWideLanes().

#include "keva/processor/TruePeakLimiterRun.h"

void TruePeakLimiter::runWide (double* frames, int count) noexcept
{
    if (channels == 1)
        run<1, 4> (frames, count);
    else if (channels == 2)
        run<2, 4> (frames, count);
    else
        run<0, 4> (frames, count);
}
