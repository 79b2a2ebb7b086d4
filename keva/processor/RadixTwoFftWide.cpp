// Built for AVX2 without FMA; entered only where hasWideLanes() holds.
#include "keva/processor/RadixTwoFftStages.h"

namespace keva::wide
{

void butterflyStages (double* re, double* im, int size, const double* stageCos, const double* stageMinusSin,
                      bool inverseDirection) noexcept
{
    using Double4 = double __attribute__ ((vector_size (32)));
    fft::butterflyStages<Double4> (re, im, size, stageCos, stageMinusSin, inverseDirection);
}

} // namespace keva::wide
