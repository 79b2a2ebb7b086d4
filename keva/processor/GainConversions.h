#pragma once

#include "keva/processor/FastMath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace keva
{

// The engine's level and gain conversions, one value at a time and for
// whole rows of values. A row takes, value by value, exactly the steps of
// the scalar function, whatever lane width the machine runs it at, so the
// results do not depend on where a row starts or ends or on the machine.
//
// Threading: pure functions, callable from any thread; the rows never
// allocate, lock or block. Pointers are the caller's; a row may be
// converted in place (out == in).

constexpr double dbToNeper = std::numbers::ln10 / 20.0;

// 10^(db / 20). Gains that glide toward 0 dB spend most of their time
// within a hair of it, where the series is exact to rounding and far
// cheaper than exp.
inline double dbToGain (double db) noexcept
{
    const double y = db * dbToNeper;
    if (std::abs (y) < 1e-5)
        return 1.0 + y * (1.0 + y * (0.5 + y * (1.0 / 6.0)));
    return fastExp (y);
}

// 1 - 10^(-db / 20): how much of a band a cut of db removes.
inline double cutDepth (double db) noexcept
{
    const double y = db * dbToNeper;
    if (std::abs (y) < 1e-5)
        return y * (1.0 - y * (0.5 - y * (1.0 / 6.0)));
    return 1.0 - fastExp (-y);
}

// 10 log10 (max (1e-20, power)).
inline double powerToDb (double power) noexcept { return (10.0 / std::numbers::ln10) * fastLog (std::max (1e-20, power)); }
// 20 log10 (max (1e-12, amplitude)).
inline double amplitudeToDb (double amplitude) noexcept { return (20.0 / std::numbers::ln10) * fastLog (std::max (1e-12, amplitude)); }

// The same over rows of `count` values.
void powersToDb (const double* power, double* db, int count) noexcept;
void amplitudesToDb (const double* amplitude, double* db, int count) noexcept;
void dbsToGains (const double* db, double* gain, int count) noexcept;
void cutDepths (const double* db, double* depth, int count) noexcept;

} // namespace keva
