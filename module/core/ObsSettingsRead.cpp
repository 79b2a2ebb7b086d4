#include "ObsSettingsRead.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace zel::obsx
{
namespace
{
    // The stored number as a double, without libobs's own conversions (which
    // cast a non-finite double to an integer); nothing when there is none.
    std::optional<double> readNumber (obs_data_t* settings, const char* key)
    {
        if (settings == nullptr || key == nullptr)
            return std::nullopt;

        auto* item = obs_data_item_byname (settings, key);
        if (item == nullptr)
            return std::nullopt;

        std::optional<double> value;
        if (obs_data_item_gettype (item) == OBS_DATA_NUMBER)
        {
            if (obs_data_item_numtype (item) == OBS_DATA_NUM_INT)
                value = (double) obs_data_item_get_int (item);
            else
                value = obs_data_item_get_double (item);
        }
        obs_data_item_release (&item);
        return value;
    }
} // namespace

double readClampedNumber (obs_data_t* settings, const char* key, double minimum, double maximum, double fallback)
{
    const auto value = readNumber (settings, key);
    if (! value.has_value() || ! std::isfinite (*value))
        return fallback;
    return std::clamp (*value, minimum, maximum);
}

long long readOfferedInteger (obs_data_t* settings, const char* key, std::initializer_list<long long> offered,
                              long long fallback)
{
    const auto value = readNumber (settings, key);
    if (! value.has_value() || ! std::isfinite (*value))
        return fallback;

    for (const auto choice : offered)
        if (*value == (double) choice)
            return choice;
    return fallback;
}
} // namespace zel::obsx
