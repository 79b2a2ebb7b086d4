#pragma once

#include "tests/keva/frozen/Biquad.h"

namespace frozen
{

namespace keva
{

// The loudness weighting of ITU-R BS.1770 for one channel: a high shelf
// followed by a high-pass, both mapped from the analog prototypes with the
// bilinear transform so that any sample rate gets the same curve. The
// high-pass numerator is normalised too, giving unity gain at high
// frequencies (about 0.04 LU below the standard's 48 kHz table).
struct KWeighting
{
    Biquad shelf, highPass;

    void setSampleRate (double sampleRate) noexcept;
    void clearState() noexcept
    {
        shelf.clearState();
        highPass.clearState();
    }
    double process (double x) noexcept { return highPass.process (shelf.process (x)); }
};

} // namespace keva

} // namespace frozen
