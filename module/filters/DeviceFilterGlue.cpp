/*
 * Connects OBS settings, properties and saved state with a device module that lives on JUCE's
 * message thread. The readers clamp to the same limits the sliders use, so a stored value can't
 * exceed what the user could have set. Module state passes through as text: applySavedState and
 * saveState do their module calls inside runOnMessageThread, which returns only once the call is
 * done. SceneFollow carries the last scene answer from one update to the next.
 */
#include "module/filters/DeviceFilterGlue.h"

#include "module/core/MirovaneModule.h"
#include "module/core/ObsAudioFilter.h"
#include "module/core/ObsSettingsRead.h"
#include "module/filters/ObsSceneQueries.h"

#include <juce_events/juce_events.h>

namespace zel::devicefilter
{
float readGainDb (obs_data_t* settings, const char* key, obsx::SettingsReport* report)
{
    return (float) obsx::readClampedNumber (settings, key, gainMinimumDb, gainMaximumDb, 0.0, report);
}

float readDelayMs (obs_data_t* settings, obsx::SettingsReport* report)
{
    return (float) obsx::readClampedNumber (settings, "output_delay", delayMinimumMs, delayMaximumMs, 0.0, report);
}

// The fallback depends on the key: "follow_scene" falls back to true, every other key to false. A
// new switch that is on by default must be changed both here and in setDefaults.
bool readSwitch (obs_data_t* settings, const char* key, obsx::SettingsReport* report)
{
    // The defaults setDefaults gives.
    return obsx::readBool (settings, key, std::string (key) == "follow_scene", report);
}

void setDefaults (obs_data_t* settings, bool withMixInput)
{
    if (withMixInput)
        obs_data_set_default_bool (settings, "mix_input", false);
    obs_data_set_default_bool (settings, "follow_source_volume", false);
    obs_data_set_default_bool (settings, "follow_scene", true);
    obs_data_set_default_double (settings, "input_gain", 0.0);
    obs_data_set_default_double (settings, "output_gain", 0.0);
    obs_data_set_default_double (settings, "output_delay", 0.0);
}

obs_properties_t* makeProperties (void* data, bool withMixInput, void (*toggle) (void*, bool))
{
    auto* props = obs_properties_create();
    obsx::addOpenCloseButtons (props, data, "open_device_settings", "Open Device Settings",
                               "close_device_settings", "Close Device Settings", toggle);
    if (withMixInput)
        obs_properties_add_bool (props, "mix_input", obs_module_text ("Mix Input"));
    obs_properties_add_bool (props, "follow_source_volume", "Follow Source Volume/Mute");
    obs_properties_add_bool (props, "follow_scene", "Follow Scene");

    auto* in = obs_properties_add_float_slider (props, "input_gain", "Input Gain", gainMinimumDb, gainMaximumDb, 0.1);
    obs_property_float_set_suffix (in, " dB");
    auto* out = obs_properties_add_float_slider (props, "output_gain", "Output Gain", gainMinimumDb, gainMaximumDb, 0.1);
    obs_property_float_set_suffix (out, " dB");
    auto* delay = obs_properties_add_float_slider (props, "output_delay", "Output Delay", delayMinimumMs, delayMaximumMs, 0.1);
    obs_property_float_set_suffix (delay, " ms");
    return props;
}

bool SceneFollow::update (bool following, obs_source_t* parent)
{
    if (! following)
    {
        // Forgets the last answer, so turning following on again starts undecided, and therefore
        // muted, until the scene query succeeds.
        known = false;
        lastHidden = true;
        return false;
    }

    // A filter that is on no source yet (or any more) is heard by no one:
    // nothing to follow, so nothing to mute.
    if (parent == nullptr)
    {
        known = false;
        lastHidden = true;
        return false;
    }

    {
        const ObsSceneState state;
        bool hidden = lastHidden;
        // When the query gives no answer, hidden is dropped and the previous answer stands. For
        // example, a visible source stays unmuted through an update without an answer, while a
        // filter that never had one stays muted.
        if (isSourceHiddenByScene (state, parent, hidden))
        {
            lastHidden = hidden;
            known = true;
        }
    }
    return known ? lastHidden : true;
}

void runOnMessageThread (const std::function<void()>& fn)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->isThisTheMessageThread())
    {
        fn();
        return;
    }
    // Passing the address of fn works because this call blocks until the function has run. The
    // caller must hold no lock the message thread may want, or both wait for ever.
    mm->callFunctionOnMessageThread ([] (void* f) -> void* { (*static_cast<const std::function<void()>*> (f))(); return nullptr; },
                                     const_cast<std::function<void()>*> (&fn));
}

void deleteOnMessageThread (std::function<void()> deleter)
{
    MirovaneModule::destroyOnMessageThread (std::move (deleter), 0);
}
void applySavedState (MirovaneModule& module, obs_data_t* settings, const char* key, bool& applied, bool evenWhenEmpty)
{
    if (applied)
        return;
    const char* saved = obs_data_get_string (settings, key);
    const std::string state (saved != nullptr ? saved : "");
    // Returns with applied still false, so a later call can still apply a state.
    if (state.empty() && ! evenWhenEmpty)
        return;
    // Set before the module sees the text, so a text the module refuses is not tried again either.
    applied = true;
    runOnMessageThread ([&module, &state] { module.setState (state); });
}

void saveState (MirovaneModule& module, obs_data_t* settings, const char* key)
{
    std::string state;
    // The wait matters here: state is filled by reference and must be complete before it is stored
    // below.
    runOnMessageThread ([&module, &state] { module.getState (state); });
    obs_data_set_string (settings, key, state.c_str());
}
} // namespace zel::devicefilter
