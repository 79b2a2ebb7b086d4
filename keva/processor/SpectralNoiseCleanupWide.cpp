// Built for AVX2 without FMA; entered only where hasWideLanes() holds.
#include "keva/processor/SpectralNoiseCleanupBins.h"

namespace keva::wide
{
namespace
{
using Double4 = double __attribute__ ((vector_size (32)));
using Loops = cleanup::BinLoops<Double4>;
} // namespace

// The signature uses plain pointers and integers, so callers built without AVX2 can use it without
// seeing the vector type. The hasWideLanes() guard must stay in front of every call: on a CPU
// without AVX2 these instructions fault.
void cleanupPassThrough (const double* in, std::size_t start, double* out, std::size_t outStart, const double* weight,
                         int n) noexcept
{
    Loops::passThrough (in, start, out, outStart, weight, n);
}

void cleanupWindowFrame (const double* in, int start, const double* window, int n, double* re, double* im) noexcept
{
    Loops::windowFrame (in, start, window, n, re, im);
}

// gainSum arrives by value, so the caller has to take the result from the return value; its own
// variable stays as it was. The re and im inputs are read-only, unlike joinedRe and joinedIm.
double cleanupShapeSpectrum (const double* re, const double* im, const cleanup::ChannelRows& rows, bool firstFrame,
                             double floorGain, int protectedBins, int closingSlot, double gainSum, double* joinedRe,
                             double* joinedIm) noexcept
{
    return Loops::shapeSpectrum (re, im, rows, firstFrame, floorGain, protectedBins, closingSlot, gainSum, joinedRe,
                                 joinedIm);
}

void cleanupOverlapAdd (const double* re, const double* im, const double* window, double scale, double* out,
                        std::size_t outStart, int n) noexcept
{
    Loops::overlapAdd (re, im, window, scale, out, outStart, n);
}

} // namespace keva::wide
