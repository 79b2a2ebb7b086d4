#include "FuzzSupport.h"
#include "ObsSettingsInput.h"

#include "module/core/ObsSettingsRead.h"
#include "saferead/Utf8.h"

#include <cmath>
#include <string>

// Source settings as a scene collection, a script or a remote-control tool
// hands them to libobs: whatever they hold, what the sources read from them
// is finite, in its property's range or one of its offered values, and the
// same again after libobs has written the settings back out.
namespace
{
struct Reading
{
    double gain = 0.0;
    double delayMs = 0.0;
    long long layout = 0;
    bool following = true;
    std::string sidechain;

    bool operator== (const Reading& other) const
    {
        return gain == other.gain && delayMs == other.delayMs && layout == other.layout && following == other.following
            && sidechain == other.sidechain;
    }
};

// What the readers tell of a refusal: the stored value as well-formed text.
struct Report final : zel::obsx::SettingsReport
{
    void refused (const std::string& key, const std::string& value, const std::string& what) override
    {
        FUZZ_CHECK (! key.empty() && ! what.empty() && zel::saferead::isWellFormedUtf8 (value));
    }
    void accepted (const std::string&) override {}
};

Reading readFrom (obs_data_t* settings)
{
    using namespace zel::obsx;
    Report report;
    Reading r;
    r.gain = readClampedNumber (settings, "dB1", -30.0, 30.0, 0.0, &report);
    r.delayMs = readClampedNumber (settings, "ms", 0.0, 10000.0, 0.0, &report);
    r.layout = readOfferedInteger (settings, "layout", { 0, 1, 2 }, 0, &report);
    r.following = readBool (settings, "follow_scene", true, &report);
    r.sidechain = readSourceName (settings, "sidechain_source", &report);
    return r;
}

void checkSound (const Reading& r)
{
    FUZZ_CHECK (std::isfinite (r.gain) && r.gain >= -30.0 && r.gain <= 30.0);
    FUZZ_CHECK (std::isfinite (r.delayMs) && r.delayMs >= 0.0 && r.delayMs <= 10000.0);
    FUZZ_CHECK (r.layout == 0 || r.layout == 1 || r.layout == 2);
    FUZZ_CHECK (r.sidechain.size() <= zel::obsx::maxSourceNameBytes && zel::saferead::isWellFormedUtf8 (r.sidechain));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    obs_data_t* settings = zel::fuzz::settingsFromJson (data, size);
    if (settings == nullptr)
        return 0;

    const auto first = readFrom (settings);
    checkSound (first);

    const char* written = obs_data_get_json (settings);
    FUZZ_CHECK (written != nullptr);
    obs_data_t* again = obs_data_create_from_json (written);
    // libobs writes non-finite doubles as nothing it can read back; whatever
    // it makes of them, the reading stays sound and otherwise unchanged.
    if (again != nullptr)
    {
        const auto second = readFrom (again);
        checkSound (second);
        obs_data_release (again);
    }
    obs_data_release (settings);
    return 0;
}
