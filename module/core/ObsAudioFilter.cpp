/*
 * Supplies what the module's audio filters share, from the descriptor OBS registers to an in-place
 * pass over the finished samples. Clicks on either window button meet in show, which swaps the
 * buttons and then tells the filter. The two buttons work from one heap context that the
 * properties object owns.
 */
#include "ObsAudioFilter.h"

#include "Lifecycle.h"
#include "Log.h"

#include <cmath>

namespace zel::obsx
{
namespace
{
    // What both click handlers receive as param: one allocation shared by the pair, so it is freed
    // with the properties and not with either button.
    struct ButtonContext
    {
        void (*toggle) (void*, bool);
        void* data;
        const char* openName;
        const char* closeName;
    };

    bool show (obs_properties_t* props, bool visible, void* param)
    {
        auto* button = static_cast<ButtonContext*> (param);
        obs_property_set_visible (obs_properties_get (props, button->openName), ! visible);
        obs_property_set_visible (obs_properties_get (props, button->closeName), visible);
        button->toggle (button->data, visible);
        // True asks OBS to refresh the property view; otherwise the swapped visibility would not
        // show in the open dialog.
        return true;
    }

    bool openClicked (obs_properties_t* props, obs_property_t*, void* param) { return show (props, true, param); }
    bool closeClicked (obs_properties_t* props, obs_property_t*, void* param) { return show (props, false, param); }
} // namespace

obs_source_info makeAudioFilterInfo (const char* id, const AudioFilterCallbacks& callbacks)
{
    // Value-initialised, so every field not assigned below stays zero or null.
    obs_source_info info {};
    info.id = id;
    info.type = OBS_SOURCE_TYPE_FILTER;
    info.output_flags = OBS_SOURCE_AUDIO;
    info.get_name = callbacks.getName;
    info.create = callbacks.create;
    info.destroy = callbacks.destroy;
    info.get_defaults = callbacks.getDefaults;
    info.get_properties = callbacks.getProperties;
    info.update = callbacks.update;
    info.video_tick = callbacks.videoTick;
    info.filter_audio = callbacks.filterAudio;
    info.save = callbacks.save;
    info.load = callbacks.load;
    return info;
}

bool mayCreateFilter (const char* category)
{
    logInfo (category, "called");
    if (isLifecycleReady() && ! isLifecycleShuttingDown())
        return true;
    logWarning (category, "skipping create because lifecycle is not ready");
    return false;
}

void addOpenCloseButtons (obs_properties_t* props, void* data, const char* openName, const char* openText,
                          const char* closeName, const char* closeText, void (*toggle) (void*, bool),
                          bool (*isShown) (void*))
{
    auto* button = new ButtonContext { toggle, data, openName, closeName };
    // The properties object runs this deleter when it is destroyed. It also makes props' param
    // slot taken: setting another param would free the context the buttons still point to.
    obs_properties_set_param (props, button, [] (void* p) { delete static_cast<ButtonContext*> (p); });
    // The null checks come first, so isShown is not called for a view without a filter; that view
    // starts with the open button.
    const bool shown = isShown != nullptr && data != nullptr && isShown (data);
    auto* openButton = obs_properties_add_button2 (props, openName, openText, openClicked, button);
    auto* closeButton = obs_properties_add_button2 (props, closeName, closeText, closeClicked, button);
    obs_property_set_visible (openButton, ! shown);
    obs_property_set_visible (closeButton, shown);
}

// Infinities go as well as NaN, but finite samples are not clamped: { 0.5, NaN, -inf, 2.0 }
// becomes { 0.5, 0, 0, 2.0 }.
void silenceNonFinite (float* const* planes, int numChannels, int numFrames) noexcept
{
    for (int c = 0; c < numChannels; ++c)
        if (auto* samples = planes[c])
            for (int i = 0; i < numFrames; ++i)
                if (! std::isfinite (samples[i]))
                    samples[i] = 0.0f;
}
} // namespace zel::obsx
