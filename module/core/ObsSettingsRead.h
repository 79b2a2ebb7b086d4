#pragma once

#include <obs.h>

#include <initializer_list>

namespace zel::obsx
{
// Reading of numeric source settings that reach audio. OBS stores whatever a
// client sends (scripts, remote-control tools, hand-edited scene collections),
// so a value may be huge, not finite or of another type. The stored text is
// never changed here; only what the caller gets is made sound.
//
// Threading: callable from any thread OBS calls create or update on; the
// settings object is the caller's and is only read.

// The number under `key` (the user value, else the default), clamped to
// [minimum, maximum]. A value that is not finite, or not a number at all,
// gives `fallback`.
double readClampedNumber (obs_data_t* settings, const char* key, double minimum, double maximum, double fallback);

// The integer under `key` when it is one of `offered`, else `fallback`
// (also for non-integral, non-finite or non-number values).
long long readOfferedInteger (obs_data_t* settings, const char* key, std::initializer_list<long long> offered,
                              long long fallback);
} // namespace zel::obsx
