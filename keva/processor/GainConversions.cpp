/*
 * Chooses the lane width at run time: where the build has the wide unit and hasWideLanes() holds,
 * a function hands its whole row to its twin in wide, otherwise it instantiates the shared row
 * templates over two lanes. The arithmetic lives in those templates alone.
 */
#include "keva/processor/GainConversions.h"

#include "keva/processor/CpuLanes.h"
#include "keva/processor/GainConversionRows.h"

namespace keva
{
#if defined(KEVA_WIDE_LANES)
namespace wide
{
// Four lanes at a time (GainConversionsWide.cpp).
void powersToDb (const double* power, double* db, int count) noexcept;
void amplitudesToDb (const double* amplitude, double* db, int count) noexcept;
void dbsToGains (const double* db, double* gain, int count) noexcept;
void cutDepths (const double* db, double* depth, int count) noexcept;
} // namespace wide
#endif

namespace
{
using U2 = std::uint64_t __attribute__ ((vector_size (16)));
} // namespace

void powersToDb (const double* power, double* db, int count) noexcept
{
#if defined(KEVA_WIDE_LANES)
    // The test has to precede the call, since the wide unit is built with AVX2 instructions that
    // other processors cannot execute.
    if (hasWideLanes())
        return wide::powersToDb (power, db, count);
#endif
    // With five values the template converts two pairs, then passes the fifth to the scalar
    // powerToDb.
    rows::levelsToDb<false, Double2, Int2, U2> (power, db, count);
}

void amplitudesToDb (const double* amplitude, double* db, int count) noexcept
{
#if defined(KEVA_WIDE_LANES)
    if (hasWideLanes())
        return wide::amplitudesToDb (amplitude, db, count);
#endif
    rows::levelsToDb<true, Double2, Int2, U2> (amplitude, db, count);
}

void dbsToGains (const double* db, double* gain, int count) noexcept
{
#if defined(KEVA_WIDE_LANES)
    if (hasWideLanes())
        return wide::dbsToGains (db, gain, count);
#endif
    rows::convert<false, Double2, Int2> (db, gain, count);
}

void cutDepths (const double* db, double* depth, int count) noexcept
{
#if defined(KEVA_WIDE_LANES)
    if (hasWideLanes())
        return wide::cutDepths (db, depth, count);
#endif
    rows::convert<true, Double2, Int2> (db, depth, count);
}

} // namespace keva
