// JUCE before libobs: libobs's SIMD shims clash with intrinsics included after them.
#include "Delay.h"
#include "module/core/FilterRefusalLog.h"
#include "module/core/MirovaneModule.h"
#include "module/core/ObsAudioFilter.h"
#include "module/core/ObsSettingsRead.h"

#include "DelayFilter.h"

#include <obs-module.h>

#include <atomic>
#include <memory>

namespace zel
{
namespace
{
    // One per filter instance. OBS calls create, update, get_properties and
    // destroy on its UI thread, filter_audio on its audio thread; the
    // "is_settled" procedure may be called on any thread.
    struct DelayFilter
    {
        obs_source_t* source = nullptr;
        int channels = 2;
        double sampleRate = 48000.0;
        std::unique_ptr<Delay> delay;
        obsx::FilterRefusalLog refusals { "Delay" };
        // Written by update, read by filter_audio.
        std::atomic<float> delayMs { 0.0f };
    };

    // The slider's range; the lines hold exactly its maximum.
    constexpr double minimumMs = 0.0;
    constexpr double maximumMs = 1000.0 * Delay::maximumDelaySeconds;
    constexpr double defaultMs = 0.0;

    const char* getName (void*) { return obs_module_text ("Mirovane Delay"); }

    void update (void* data, obs_data_t* settings)
    {
        // A stored value outside the slider (or not a number) plays as the
        // nearest sound one; the stored text stays as it is.
        auto* filter = static_cast<DelayFilter*> (data);
        const auto ms = obsx::readClampedNumber (settings, "ms", minimumMs, maximumMs, defaultMs, &filter->refusals);
        filter->delayMs.store ((float) ms);
    }

    // "is_settled" on the filter's procedure handler: whether the delay has
    // been prepared and has reached the set delay, for scripts and tests
    // that must not judge the audio during the glide. Any thread.
    void reportSettled (void* data, calldata_t* call)
    {
        calldata_set_bool (call, "settled", static_cast<DelayFilter*> (data)->delay->isSettled());
    }

    void* create (obs_data_t* settings, obs_source_t* source)
    {
        auto* filter = new DelayFilter();
        filter->delay = std::make_unique<Delay>();
        filter->source = source;
        filter->refusals.attach (source);
        filter->channels = (int) audio_output_get_channels (obs_get_audio());
        filter->sampleRate = (double) audio_output_get_sample_rate (obs_get_audio());
        update (filter, settings);
        proc_handler_add (obs_source_get_proc_handler (source), "void is_settled(out bool settled)", reportSettled, filter);
        return filter;
    }

    void destroy (void* data)
    {
        auto* filter = static_cast<DelayFilter*> (data);
        // The delay's timer runs on the message thread; OBS may destroy the
        // filter on another thread, so the delay is deleted there.
        MirovaneModule::destroyOnMessageThread ([filter] { delete filter; }, 0);
    }

    void getDefaults (obs_data_t* settings)
    {
        obs_data_set_default_double (settings, "ms", defaultMs);
    }

    obs_properties_t* getProperties (void*)
    {
        auto* props = obs_properties_create();
        auto* slider = obs_properties_add_float_slider (props, "ms", obs_module_text ("Delay"), minimumMs, maximumMs, 0.1);
        obs_property_float_set_suffix (slider, " ms");
        return props;
    }

    obs_audio_data* filterAudio (void* data, obs_audio_data* audio)
    {
        auto* filter = static_cast<DelayFilter*> (data);
        filter->delay->setDelayMs (filter->delayMs.load (std::memory_order_relaxed));
        filter->delay->process (reinterpret_cast<float**> (audio->data), filter->channels, (int) audio->frames, filter->sampleRate);
        return audio;
    }

} // namespace

const obs_source_info& getDelayFilterInfo()
{
    static const obs_source_info info = obsx::makeAudioFilterInfo ("mirovane_delay", {
        .getName = getName, .create = create, .destroy = destroy, .getDefaults = getDefaults,
        .getProperties = getProperties, .update = update, .filterAudio = filterAudio });
    return info;
}
} // namespace zel
