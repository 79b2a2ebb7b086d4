/*
 * Turns values stored in OBS settings into ones a caller can use directly. A reader opens the item
 * under its key through Item, checks type and range, and returns the stored value, a clamped one
 * or a substitute before the item is released. What it decided goes to the optional report, with
 * the stored value put into words by describeValue. A key without an item counts as accepted,
 * because nothing was refused.
 */
#include "ObsSettingsRead.h"

#include "saferead/Utf8.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

namespace zel::obsx
{
namespace
{
    // The item under key, released with the object.
    struct Item
    {
        Item (obs_data_t* settings, const char* key)
            : item (settings != nullptr && key != nullptr ? obs_data_item_byname (settings, key) : nullptr) {}
        ~Item() { obs_data_item_release (&item); }
        // A copy would release the same item reference a second time.
        Item (const Item&) = delete;
        Item& operator= (const Item&) = delete;

        obs_data_item_t* item;
    };

    // The stored number as a double, without libobs's own conversions (which
    // cast a non-finite double to an integer); nothing when there is none.
    std::optional<double> numberOf (obs_data_item_t* item)
    {
        if (item == nullptr || obs_data_item_gettype (item) != OBS_DATA_NUMBER)
            return std::nullopt;
        // Integers beyond 2^53 are rounded to a nearby double here, so very large stored values
        // are compared and clamped in rounded form.
        if (obs_data_item_numtype (item) == OBS_DATA_NUM_INT)
            return (double) obs_data_item_get_int (item);
        return obs_data_item_get_double (item);
    }

    std::string number (double v)
    {
        // Ten significant digits with sign, point and exponent fit well within 40 bytes: 48000.0
        // prints as 48000, 0.1 as 0.1.
        char text[40];
        std::snprintf (text, sizeof (text), "%.10g", v);
        return text;
    }

    void report (SettingsReport* to, const char* key, obs_data_item_t* item, const std::string& what)
    {
        if (to != nullptr)
            to->refused (key, describeValue (item), what);
    }

    void accept (SettingsReport* to, const char* key)
    {
        if (to != nullptr)
            to->accepted (key);
    }
} // namespace

std::string quoteForLog (const char* text, std::size_t length)
{
    constexpr std::size_t shown = 64;
    std::string out = "'";
    std::size_t i = 0;
    // The limit is tested only between sequences, so one that starts before byte 64 is shown
    // whole: after 63 ASCII bytes a three-byte character takes i from 63 to 66.
    for (; i < length && i < shown;)
    {
        // Whole sequences that are well-formed, the rest byte by byte.
        std::size_t n = 1;
        const auto b = (unsigned char) text[i];
        // Only a guess from the lead byte; a stray continuation byte keeps n at 1 and then fails
        // the check below.
        if (b >= 0xc0)
            n = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2;
        // Control characters below 0x20 are escaped too, so a newline shows as \x0a and cannot
        // break the log line.
        if (i + n <= length && (b < 0x80 ? b >= 0x20 : saferead::isWellFormedUtf8 (std::string_view (text + i, n))))
        {
            out.append (text + i, n);
            i += n;
            continue;
        }
        char hex[8];
        std::snprintf (hex, sizeof (hex), "\\x%02x", b);
        out += hex;
        ++i;
    }
    // A 100-byte ASCII text ends as its first 64 characters followed by '... (100 bytes).
    out += i < length ? "'... (" + std::to_string (length) + " bytes)" : "'";
    return out;
}

std::string describeValue (obs_data_item_t* item)
{
    if (item == nullptr)
        return "(none)";
    switch (obs_data_item_gettype (item))
    {
        // The dereference holds because numberOf gives a value whenever the type is
        // OBS_DATA_NUMBER.
        case OBS_DATA_NUMBER: return number (*numberOf (item));
        case OBS_DATA_BOOLEAN: return obs_data_item_get_bool (item) ? "true" : "false";
        case OBS_DATA_STRING:
        {
            const char* text = obs_data_item_get_string (item);
            return text != nullptr ? quoteForLog (text, std::strlen (text)) : "''";
        }
        case OBS_DATA_OBJECT: return "an object";
        case OBS_DATA_ARRAY: return "an array";
        default: return "nothing";
    }
}

double readClampedNumber (obs_data_t* settings, const char* key, double minimum, double maximum, double fallback,
                          SettingsReport* to)
{
    const Item stored (settings, key);
    if (stored.item == nullptr)
    {
        accept (to, key);
        return fallback;
    }
    const auto value = numberOf (stored.item);
    // This has to come before the clamp: comparisons with NaN are false, so std::clamp would hand
    // NaN straight through.
    if (! value.has_value() || ! std::isfinite (*value))
    {
        report (to, key, stored.item, std::string (value.has_value() ? "is not finite" : "is not a number") + "; plays as "
                                          + number (fallback));
        return fallback;
    }
    // Needs minimum <= maximum, as std::clamp does. With 0 to 1, a stored 1.5 gives 1 and is
    // reported, while 0.5 comes back unchanged and is accepted.
    const auto clamped = std::clamp (*value, minimum, maximum);
    if (clamped != *value)
        report (to, key, stored.item, "is outside " + number (minimum) + " to " + number (maximum) + "; plays as " + number (clamped));
    else
        accept (to, key);
    return clamped;
}

long long readOfferedInteger (obs_data_t* settings, const char* key, std::initializer_list<long long> offered,
                              long long fallback, SettingsReport* to)
{
    const Item stored (settings, key);
    if (stored.item == nullptr)
    {
        accept (to, key);
        return fallback;
    }
    const auto value = numberOf (stored.item);
    // Compared as doubles, so a stored 48000.0 matches an offered 48000 while 2.5 matches neither
    // 2 nor 3. The fallback is returned as it is and need not be among the offered values.
    if (value.has_value() && std::isfinite (*value))
        for (const auto choice : offered)
            if (*value == (double) choice)
            {
                accept (to, key);
                return choice;
            }
    report (to, key, stored.item, "is not one of the offered values; plays as " + std::to_string (fallback));
    return fallback;
}

bool readBool (obs_data_t* settings, const char* key, bool fallback, SettingsReport* to)
{
    const Item stored (settings, key);
    if (stored.item == nullptr)
    {
        accept (to, key);
        return fallback;
    }
    // There is no conversion from other types: a stored number 1 is refused, not read as true.
    if (obs_data_item_gettype (stored.item) != OBS_DATA_BOOLEAN)
    {
        report (to, key, stored.item, std::string ("is not a boolean; plays as ") + (fallback ? "on" : "off"));
        return fallback;
    }
    accept (to, key);
    return obs_data_item_get_bool (stored.item);
}

std::string readSourceName (obs_data_t* settings, const char* key, SettingsReport* to)
{
    const Item stored (settings, key);
    if (stored.item == nullptr)
    {
        accept (to, key);
        return {};
    }
    if (obs_data_item_gettype (stored.item) != OBS_DATA_STRING)
    {
        report (to, key, stored.item, "is not a source name; no source is used");
        return {};
    }
    const char* text = obs_data_item_get_string (stored.item);
    // Copied while the item is still held, since the text belongs to the settings item.
    const std::string name (text != nullptr ? text : "");
    if (name.size() > maxSourceNameBytes || ! saferead::isWellFormedUtf8 (name))
    {
        report (to, key, stored.item, name.size() > maxSourceNameBytes ? "is longer than any source name; no source is used"
                                                                       : "is not UTF-8 text; no source is used");
        return {};
    }
    accept (to, key);
    // The literal "none" is an accepted choice that means no source, so it clears an earlier
    // refusal like a real name does.
    return name == "none" ? std::string() : name;
}
} // namespace zel::obsx
