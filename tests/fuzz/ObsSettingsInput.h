#pragma once

// For the fuzz targets that read source settings: the input as the JSON of a
// scene collection, made into libobs's settings object as libobs loads one.

#include <obs.h>

#include <cstdint>
#include <string>

namespace zel::fuzz
{
// Null when the input holds a NUL (libobs reads text up to it) or is no JSON
// object libobs takes; the caller releases the object.
inline obs_data_t* settingsFromJson (const std::uint8_t* data, std::size_t size)
{
    const std::string json (reinterpret_cast<const char*> (data), size);
    if (json.find ('\0') != std::string::npos)
        return nullptr;
    return obs_data_create_from_json (json.c_str());
}
} // namespace zel::fuzz
