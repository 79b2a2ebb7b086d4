#include "FuzzSupport.h"

#include "saferead/SafeJson.h"

// The JSON reader itself: never crashes, and what it reads it writes so that
// it reads back to the same text.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    juce::var value;
    if (zel::saferead::parseJson (std::string_view (reinterpret_cast<const char*> (data), size), value).failed())
        return 0;

    for (const bool oneLine : { false, true })
    {
        const auto written = zel::saferead::toJson (value, oneLine);
        juce::var again;
        FUZZ_CHECK (zel::saferead::parseJson (written, again).wasOk());
        FUZZ_CHECK (zel::saferead::toJson (again, oneLine) == written);
    }
    return 0;
}
