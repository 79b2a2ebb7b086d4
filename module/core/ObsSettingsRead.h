#pragma once

#include <obs.h>

#include <initializer_list>
#include <string>

namespace zel::obsx
{
// Reading of source settings that reach audio or name other sources. OBS
// stores whatever a client sends (scripts, remote-control tools, hand-edited
// scene collections), so a value may be huge, not finite, of another type or
// not text at all. The stored value is never changed here; only what the
// caller gets is made sound, and what was refused or clamped is told to the
// caller's report, if it gives one.
//
// Threading: callable from any thread OBS calls create or update on; the
// settings object is the caller's and is only read. A report is called on
// the reading thread.

// Where a reader tells what it did with one key's stored value.
class SettingsReport
{
public:
    virtual ~SettingsReport() = default;
    // The stored value (as text) was refused or clamped; what says how and
    // what plays instead.
    virtual void refused (const std::string& key, const std::string& value, const std::string& what) = 0;
    // The key reads soundly (or is not set): a later refusal is news again.
    virtual void accepted (const std::string& key) = 0;
};

// The number under `key` (the user value, else the default), clamped to
// [minimum, maximum]. A value that is not finite, or not a number at all,
// gives `fallback`.
double readClampedNumber (obs_data_t* settings, const char* key, double minimum, double maximum, double fallback,
                          SettingsReport* report = nullptr);

// The integer under `key` when it is one of `offered`, else `fallback`
// (also for non-integral, non-finite or non-number values).
long long readOfferedInteger (obs_data_t* settings, const char* key, std::initializer_list<long long> offered,
                              long long fallback, SettingsReport* report = nullptr);

// The boolean under `key` (user value, else default); any other type, or
// none, gives `fallback`.
bool readBool (obs_data_t* settings, const char* key, bool fallback, SettingsReport* report = nullptr);

// The source name under `key`: empty for none, "none", a value that is not
// text, text that is not well-formed UTF-8 or longer than maxSourceNameBytes.
constexpr std::size_t maxSourceNameBytes = 4096;
std::string readSourceName (obs_data_t* settings, const char* key, SettingsReport* report = nullptr);

// A value as the log shows it: numbers as numbers, text quoted (cut short,
// bytes that are not UTF-8 shown as \xNN), other types by their kind.
std::string describeValue (obs_data_item_t* item);
std::string quoteForLog (const char* text, std::size_t length);
} // namespace zel::obsx
