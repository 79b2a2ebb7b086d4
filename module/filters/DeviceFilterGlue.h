#pragma once

// What the two device filters' OBS glue shares: the properties, the settings'
// ranges, the scene-following decision and building modules on the message thread.

#include "module/core/ObsSettingsRead.h"

#include <obs-module.h>

#include <functional>

namespace zel
{
class MirovaneModule;
}

namespace zel::devicefilter
{
constexpr double gainMinimumDb = -30.0, gainMaximumDb = 30.0;
constexpr double delayMinimumMs = 0.0, delayMaximumMs = 10000.0;

// Settings as they may reach audio: clamped to the sliders, non-finite as the default.
float readGainDb (obs_data_t* settings, const char* key, obsx::SettingsReport* report);
float readDelayMs (obs_data_t* settings, obsx::SettingsReport* report);
// The switches, as their defaults when not booleans.
bool readSwitch (obs_data_t* settings, const char* key, obsx::SettingsReport* report);

void setDefaults (obs_data_t* settings, bool withMixInput);
// The buttons call toggle (data, visible).
obs_properties_t* makeProperties (void* data, bool withMixInput, void (*toggle) (void* data, bool visible));

// The scene-following state of one filter, kept by video_tick alone.
struct SceneFollow
{
    bool known = false;
    bool lastHidden = true;

    // Asks libobs whether parent is hidden when following; returns whether
    // the filter should be muted. Following with an undecided state (no
    // program scene, no answer yet) mutes; not following, or having no
    // parent, never does (known stays false then).
    bool update (bool following, obs_source_t* parent);
};

// Runs fn on the JUCE message thread and waits for it (at once when already
// there or when there is no message thread).
void runOnMessageThread (const std::function<void()>& fn);
// Hands a filter's context to the message thread for deletion.
void deleteOnMessageThread (std::function<void()> deleter);

// The module's state text under key, applied once on the message thread:
// create applies a saved text (skipping an empty one), the first load applies
// whatever the settings hold unless create already did. applied is the filter's flag.
void applySavedState (MirovaneModule& module, obs_data_t* settings, const char* key, bool& applied, bool evenWhenEmpty);
// Writes the module's state text under key, read on the message thread.
void saveState (MirovaneModule& module, obs_data_t* settings, const char* key);
} // namespace zel::devicefilter
