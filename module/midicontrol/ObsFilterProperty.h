#pragma once

#include <juce_core/juce_core.h>
#include <obs.h>

namespace zel::filterprops
{
// OBS filter properties as MIDI control sees them: a value normalised to
// 0..1 that can be read and written back, for booleans, integers, floats and
// plain lists. Shared by the OBS filter tracker and the controller's effect
// parameters so that both read and write a property the same way.
//
// Threading: libobs calls only; any thread but the audio thread (the MIDI
// control engine uses them on the OBS main thread).

enum Kind : int
{
    kindBool = 0,
    kindInt = 1,
    kindFloat = 2,
    kindList = 3
};

// Enabled, visible, and a boolean, integer, float or plain-list property.
bool isControllable (obs_property_t* property);

// The kind of a controllable property; -1 for any other.
int kindOf (obs_property_t* property);

// False for an uncontrollable property, a range with min >= max or an empty list.
bool read (obs_property_t* property, obs_data_t* settings, double& value);

// Writes x (clamped to 0..1 first) as a setting of the given kind into
// settings; false when the range or list cannot take it.
bool write (obs_property_t* property, obs_data_t* settings, int kind, double x);

// 1 for a filter with audio output, plus 2 with video output.
int laneOf (obs_source_t* filter);

// The filter of source whose identifier is filterUuid, with a new reference; null when none.
obs_source_t* findFilter (obs_source_t* source, const juce::String& filterUuid);

// A filter's properties and settings, held for one read or write and
// released together. Either may be null when libobs gives none.
struct FilterProperties
{
    explicit FilterProperties (obs_source_t* filter)
        : properties (obs_source_properties (filter)), settings (obs_source_get_settings (filter)) {}
    ~FilterProperties()
    {
        obs_properties_destroy (properties);
        obs_data_release (settings);
    }
    obs_property_t* get (const juce::String& name) const
    {
        return properties != nullptr ? obs_properties_get (properties, name.toRawUTF8()) : nullptr;
    }

    obs_properties_t* properties;
    obs_data_t* settings;

    JUCE_DECLARE_NON_COPYABLE (FilterProperties)
};
} // namespace zel::filterprops
