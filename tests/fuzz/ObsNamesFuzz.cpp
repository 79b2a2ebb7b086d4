#include "FuzzSupport.h"

#include "module/core/ObsSettingsRead.h"
#include "module/core/ObsText.h"
#include "saferead/Utf8.h"

#include <obs.h>

#include <cstring>
#include <string>

// Names as libobs hands them to the module (source, filter, hotkey and
// property names, and side-chain names in a filter's settings): whatever
// bytes a script or plug-in gave libobs. Read as text, well-formed UTF-8
// comes through unchanged and anything else as well-formed text with U+FFFD
// in the odd places; a side-chain name is either refused (naming no source)
// or exactly the stored name; the log's quoting is well-formed too.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // libobs's strings end at the first NUL.
    const std::string bytes (reinterpret_cast<const char*> (data), ::strnlen (reinterpret_cast<const char*> (data), size));
    const bool wellFormed = zel::saferead::isWellFormedUtf8 (bytes);

    const auto text = zel::obsx::textFromObs (bytes.c_str());
    const auto back = text.toStdString();
    FUZZ_CHECK (zel::saferead::isWellFormedUtf8 (back));
    if (wellFormed)
        FUZZ_CHECK (back == bytes);
    else
        FUZZ_CHECK (back.find ("\xef\xbf\xbd") != std::string::npos && (std::size_t) text.length() <= bytes.size());
    FUZZ_CHECK (zel::obsx::textFromObs (nullptr).isEmpty());

    const auto quoted = zel::obsx::quoteForLog (bytes.data(), bytes.size());
    FUZZ_CHECK (zel::saferead::isWellFormedUtf8 (quoted) && quoted.size() <= 4 * 64 + 40);

    obs_data_t* settings = obs_data_create();
    obs_data_set_string (settings, "sidechain_source", bytes.c_str());
    struct Report final : zel::obsx::SettingsReport
    {
        int refusals = 0;
        void refused (const std::string&, const std::string& value, const std::string&) override
        {
            FUZZ_CHECK (zel::saferead::isWellFormedUtf8 (value));
            ++refusals;
        }
        void accepted (const std::string&) override {}
    } report;
    const auto name = zel::obsx::readSourceName (settings, "sidechain_source", &report);
    obs_data_release (settings);
    if (! name.empty())
        FUZZ_CHECK (name == bytes && wellFormed && report.refusals == 0);
    else
        FUZZ_CHECK (bytes.empty() || bytes == "none" || report.refusals == 1);
    return 0;
}
