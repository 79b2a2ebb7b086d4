/*
 * Derives the coefficients of the two weighting sections from the sample rate and leaves their
 * states untouched.
 */
#include "tests/keva/frozen/KWeighting.h"

#include <cmath>

namespace frozen
{

namespace keva
{

void KWeighting::setSampleRate (double sampleRate) noexcept
{
    {
        const double k = std::tan (5284.078578647628 / sampleRate);
        const double vh = std::pow (10.0, 3.999843853973347 / 20.0);
        const double vb = std::pow (vh, 0.4996667741545416);
        const double q = 0.7071752369554196;
        const double a0 = 1.0 + k / q + k * k;
        // At DC numerator and denominator both sum to 4 k * k / a0, so the gain is 1; at half the
        // sample rate it is vh, about 1.585.
        shelf.b0 = (vh + vb * k / q + k * k) / a0;
        shelf.b1 = 2.0 * (k * k - vh) / a0;
        shelf.b2 = (vh - vb * k / q + k * k) / a0;
        shelf.a1 = 2.0 * (k * k - 1.0) / a0;
        shelf.a2 = (1.0 - k / q + k * k) / a0;
    }
    {
        const double k = std::tan (119.8061151453059 / sampleRate);
        const double q = 0.5003270373238773;
        const double a0 = 1.0 + k / q + k * k;
        highPass.b0 = 1.0 / a0;
        // The numerator sums to zero, so a constant input is blocked.
        highPass.b1 = -2.0 / a0;
        highPass.b2 = 1.0 / a0;
        highPass.a1 = 2.0 * (k * k - 1.0) / a0;
        highPass.a2 = (1.0 - k / q + k * k) / a0;
    }
}

} // namespace keva

} // namespace frozen
