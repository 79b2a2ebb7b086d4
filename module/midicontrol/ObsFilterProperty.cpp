/*
 * Maps OBS filter property values to and from a 0..1 scale whose ends come from the property's own
 * minimum and maximum or from the length of its list. read works out the kind through kindOf and
 * so turns down hidden or disabled properties, while write goes by the kind it is handed. write
 * changes only the settings object and does not update the source. findFilter and laneOf deal with
 * the filters themselves: one finds a filter by its identifier, the other tells which media it
 * puts out.
 */
#include "module/midicontrol/ObsFilterProperty.h"

#include "module/core/ObsSourceIdentity.h"
#include "module/core/ObsText.h"

#include <algorithm>
#include <cmath>

namespace zel::filterprops
{
namespace
{
    // NaN and the infinities become 0: std::clamp would let a NaN through, and +infinity would
    // turn into full scale.
    double clamp01 (double x) { return std::isfinite (x) ? std::clamp (x, 0.0, 1.0) : 0.0; }

    // Position of the last list item equal to the setting, 0 when none is.
    int listPosition (obs_property_t* property, obs_data_t* settings, const char* name, size_t count)
    {
        // The format decides which getters fit, for the items and for the setting alike. The scan
        // does not stop at a match: with items 5, 7, 7 and the setting 7 the result is 2.
        const auto format = obs_property_list_format (property);
        int position = 0;
        for (size_t i = 0; i < count; ++i)
        {
            bool equal = false;
            if (format == OBS_COMBO_FORMAT_INT)
                equal = obs_property_list_item_int (property, i) == obs_data_get_int (settings, name);
            else if (format == OBS_COMBO_FORMAT_FLOAT)
                equal = std::abs (obs_property_list_item_float (property, i) - obs_data_get_double (settings, name)) <= 1e-9;
            else
            {
                const char* item = obs_property_list_item_string (property, i);
                equal = obsx::textFromObs (item)
                     == obsx::textFromObs (obs_data_get_string (settings, name));
            }
            if (equal)
                position = (int) i;
        }
        return position;
    }
} // namespace

bool isControllable (obs_property_t* property)
{
    return kindOf (property) >= 0;
}

int kindOf (obs_property_t* property)
{
    if (property == nullptr || ! obs_property_enabled (property) || ! obs_property_visible (property))
        return -1;

    switch (obs_property_get_type (property))
    {
        case OBS_PROPERTY_BOOL:  return kindBool;
        case OBS_PROPERTY_INT:   return kindInt;
        case OBS_PROPERTY_FLOAT: return kindFloat;
        // An editable combo box can hold text that is not in its list, which has no position to
        // scale, so only the plain list type is accepted.
        case OBS_PROPERTY_LIST:  return obs_property_list_type (property) == OBS_COMBO_TYPE_LIST ? kindList : -1;
        default:                 return -1;
    }
}

bool read (obs_property_t* property, obs_data_t* settings, double& value)
{
    const int kind = kindOf (property);
    // On this and the other false returns value keeps what the caller had in it.
    if (kind < 0 || settings == nullptr)
        return false;

    const char* name = obs_property_name (property);
    switch (kind)
    {
        case kindBool:
            value = obs_data_get_bool (settings, name) ? 1.0 : 0.0;
            return true;
        case kindInt:
        {
            const double lo = obs_property_int_min (property), hi = obs_property_int_max (property);
            if (lo >= hi)
                return false;
            // A range of -10..30 with the setting 0 gives 10 / 40 = 0.25. A setting outside the
            // range is clamped to the nearer end.
            value = clamp01 (((double) obs_data_get_int (settings, name) - lo) / (hi - lo));
            return true;
        }
        case kindFloat:
        {
            const double lo = obs_property_float_min (property), hi = obs_property_float_max (property);
            if (lo >= hi)
                return false;
            value = clamp01 ((obs_data_get_double (settings, name) - lo) / (hi - lo));
            return true;
        }
        case kindList:
        {
            const size_t count = obs_property_list_item_count (property);
            if (count == 0)
                return false;
            // A single item would divide by zero, so it reads as 0. With four items, position 2
            // gives 2 / 3.
            value = count < 2 ? 0.0 : clamp01 ((double) listPosition (property, settings, name, count) / (double) (count - 1));
            return true;
        }
        default:
            return false;
    }
}

bool write (obs_property_t* property, obs_data_t* settings, int kind, double x)
{
    if (property == nullptr || settings == nullptr)
        return false;

    x = clamp01 (x);
    const char* name = obs_property_name (property);
    switch (kind)
    {
        case kindBool:
            obs_data_set_bool (settings, name, x >= 0.5);
            return true;
        case kindInt:
        {
            const long long lo = obs_property_int_min (property), hi = obs_property_int_max (property);
            if (lo >= hi)
                return false;
            // For -10..30, x = 0.26 gives 40 * 0.26 - 10 = 0.4, stored as 0, which reads back as
            // 0.25: a value snaps to the nearest whole step.
            const auto v = (long long) std::round ((double) (hi - lo) * x + (double) lo);
            obs_data_set_int (settings, name, std::clamp (v, lo, hi));
            return true;
        }
        case kindFloat:
        {
            const double lo = obs_property_float_min (property), hi = obs_property_float_max (property);
            if (lo >= hi)
                return false;
            obs_data_set_double (settings, name, std::clamp ((hi - lo) * x + lo, lo, hi));
            return true;
        }
        case kindList:
        {
            const size_t count = obs_property_list_item_count (property);
            if (count == 0)
                return false;
            const auto last = (long long) count - 1;
            // With four items last is 3, so x = 0.5 gives 1.5, rounded to item 2. The item's own
            // value is then stored, not its position.
            const auto i = (size_t) std::clamp ((long long) std::round ((double) last * x), 0LL, last);
            switch (obs_property_list_format (property))
            {
                case OBS_COMBO_FORMAT_INT:   obs_data_set_int (settings, name, obs_property_list_item_int (property, i)); break;
                case OBS_COMBO_FORMAT_FLOAT: obs_data_set_double (settings, name, obs_property_list_item_float (property, i)); break;
                default:
                {
                    const char* item = obs_property_list_item_string (property, i);
                    obs_data_set_string (settings, name, item != nullptr ? item : "");
                    break;
                }
            }
            return true;
        }
        default:
            return false;
    }
}

int laneOf (obs_source_t* filter)
{
    if (filter == nullptr)
        return 0;
    const uint32_t flags = obs_source_get_output_flags (filter);
    // Two independent bits: a filter with both outputs gives 3, one with neither gives 0, as does
    // null.
    return ((flags & OBS_SOURCE_AUDIO) != 0 ? 1 : 0) | ((flags & OBS_SOURCE_VIDEO) != 0 ? 2 : 0);
}

obs_source_t* findFilter (obs_source_t* source, const juce::String& filterUuid)
{
    if (source == nullptr || filterUuid.isEmpty())
        return nullptr;

    struct Search
    {
        // A reference is enough here, as the enumeration is over before findFilter returns.
        const juce::String& uuid;
        obs_source_t* found = nullptr;
    } search { filterUuid };

    obs_source_enum_filters (source, [] (obs_source_t*, obs_source_t* filter, void* param)
    {
        // The callback cannot stop the enumeration, so it still runs for the filters after a
        // match. Testing found keeps the first match and takes just one reference, which the
        // caller gives back with obs_source_release.
        auto& s = *static_cast<Search*> (param);
        if (s.found == nullptr && obsx::getSourceIdentifier (filter) == s.uuid)
            s.found = obs_source_get_ref (filter);
    }, &search);
    return search.found;
}
} // namespace zel::filterprops
