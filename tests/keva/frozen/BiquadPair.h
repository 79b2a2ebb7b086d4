#pragma once

#include "tests/keva/frozen/Biquad.h"
#include "tests/keva/frozen/FastMath.h"

namespace frozen
{

namespace keva
{

// Two Biquad sections run side by side in the lanes of one vector: two
// channels through the same filter, or two filters fed the same samples.
// Each lane takes exactly the steps of Biquad::process (element-wise IEEE
// arithmetic, no fused operations at the target baseline), so the outputs
// and states are bit for bit those of the two sections run one by one.
struct BiquadPair
{
    Double2 b0, b1, b2, a1, a2, s1, s2;

    BiquadPair (const Biquad& x, const Biquad& y) noexcept
        : b0 { x.b0, y.b0 }, b1 { x.b1, y.b1 }, b2 { x.b2, y.b2 }, a1 { x.a1, y.a1 }, a2 { x.a2, y.a2 }, s1 { x.s1, y.s1 },
          s2 { x.s2, y.s2 }
    {
    }

    // Hands the states back to the two sections (the coefficients are theirs already).
    void storeTo (Biquad& x, Biquad& y) const noexcept
    {
        x.s1 = s1[0];
        x.s2 = s2[0];
        y.s1 = s1[1];
        y.s2 = s2[1];
    }

    Double2 process (Double2 x) noexcept
    {
        const Double2 y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }
};

} // namespace keva

} // namespace frozen
