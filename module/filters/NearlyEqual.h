#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace zel
{
// Float near-equality with an absolute tolerance of the smallest normal float
// and a relative tolerance of float epsilon: what newer JUCE versions use
// before retargeting a smoother (JUCE 7 compares exactly).
inline bool nearlyEqual (float a, float b) noexcept
{
    if (! (std::isfinite (a) && std::isfinite (b)))
        return a == b;

    const auto difference = std::abs (a - b);
    return difference <= std::numeric_limits<float>::min()
        || difference <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}
} // namespace zel
