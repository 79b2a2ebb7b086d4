#pragma once

#include <cmath>
#include <cstdint>

namespace zel::saferead
{
// Audio is outside input too: a NaN or infinite sample from a host, an
// upstream plug-in or a broken capture device would poison every filter and
// detector state it reaches and never leave it. Every audio path that keeps
// state across blocks passes its input through here first.
//
// Replaces each non-finite sample in place by silence and returns how many
// it replaced. Real-time safe: never allocates, locks or blocks; callable
// from any thread on the caller's own buffer.
template <typename Sample>
inline int replaceNonFinite (Sample* samples, int count) noexcept
{
    int replaced = 0;
    for (int i = 0; i < count; ++i)
    {
        if (! std::isfinite (samples[i]))
        {
            samples[i] = Sample (0);
            ++replaced;
        }
    }
    return replaced;
}
} // namespace zel::saferead
