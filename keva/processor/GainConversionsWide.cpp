// Built for AVX2 without FMA; entered only where hasWideLanes() holds.
#include "keva/processor/GainConversionRows.h"

namespace keva::wide
{
namespace
{
using Double4 = double __attribute__ ((vector_size (32)));
using Int4 = std::int64_t __attribute__ ((vector_size (32)));
using U4 = std::uint64_t __attribute__ ((vector_size (32)));
} // namespace

void powersToDb (const double* power, double* db, int count) noexcept
{
    // Ten values make two groups of four, and the last two go through the scalar function. U4
    // supplies the unsigned shift that log uses.
    rows::levelsToDb<false, Double4, Int4, U4> (power, db, count);
}

void amplitudesToDb (const double* amplitude, double* db, int count) noexcept
{
    rows::levelsToDb<true, Double4, Int4, U4> (amplitude, db, count);
}

void dbsToGains (const double* db, double* gain, int count) noexcept
{
    // One lane beyond exp's range sends its own group of four to the scalar function, not the rest
    // of the row.
    rows::convert<false, Double4, Int4> (db, gain, count);
}

void cutDepths (const double* db, double* depth, int count) noexcept
{
    rows::convert<true, Double4, Int4> (db, depth, count);
}

} // namespace keva::wide
