// JUCE before libobs: libobs's SIMD shims clash with intrinsics included after them.
#include "module/filters/DeviceIo.h"
#include "module/filters/DeviceIoApp.h"
#include "module/core/FilterRefusalLog.h"
#include "module/core/ObsAudioFilter.h"
#include "module/filters/DeviceFilterGlue.h"
#include "module/filters/DeviceIoFilters.h"
#include "module/filters/ObsSceneQueries.h"

#include <obs-module.h>

#include <atomic>
#include <memory>
#include <string>

namespace zel
{
namespace
{
    constexpr const char* stateKey = "mirovane_device_io";

    // One per filter instance; threads as for DeviceIo2's glue. The settings
    // object is not kept: update stores what the tick and the audio need.
    struct DeviceIoFilter
    {
        obs_source_t* source = nullptr;
        std::atomic<int> channels { 2 };
        // Fixed in create before the audio callbacks begin and only read later, which is why a
        // plain double will do.
        double sampleRate = 48000.0;
        std::atomic<bool> mixInput { false }, followSourceVolume { false }, followScene { true };
        std::atomic<float> outputDelayMs { 0.0f }, outputGainDb { 0.0f };
        std::atomic<double> fadeSeconds { 0.5 };
        // DeviceIo takes one finished mute decision, where DeviceIo2 receives the known and hidden
        // states separately.
        std::atomic<bool> sceneMuted { false };
        devicefilter::SceneFollow scene; // video_tick only
        obsx::FilterRefusalLog refusals { "DeviceIo" }; // before the module, which reports to it
        std::unique_ptr<DeviceIo> module;
        bool stateLoaded = false;
    };

    const char* getName (void*) { return obs_module_text ("Mirovane DeviceIo"); }

    // 0 dB gives 1.0 and -20 dB gives 0.1; libobs returns 0 for a value that is not finite, so
    // minus infinity is silence.
    float toLinear (float db) { return obs_db_to_mul (db); }

    void update (void* data, obs_data_t* settings)
    {
        auto* f = static_cast<DeviceIoFilter*> (data);
        f->channels.store ((int) audio_output_get_channels (obs_get_audio()));
        f->mixInput.store (devicefilter::readSwitch (settings, "mix_input", &f->refusals));
        f->followSourceVolume.store (devicefilter::readSwitch (settings, "follow_source_volume", &f->refusals));
        f->followScene.store (devicefilter::readSwitch (settings, "follow_scene", &f->refusals));
        // The input gain does not depend on the source or the scene, so it goes straight to the
        // module and the tick never touches it.
        f->module->setInputGain (toLinear (devicefilter::readGainDb (settings, "input_gain", &f->refusals)));
        const auto delay = devicefilter::readDelayMs (settings, &f->refusals);
        f->outputDelayMs.store (delay);
        f->module->setOutputDelayMs (delay);
        const auto outDb = devicefilter::readGainDb (settings, "output_gain", &f->refusals);
        // Kept in dB as well, because videoTick works out the output gain anew on each tick and
        // starts from this value.
        f->outputGainDb.store (outDb);
        // Takes effect at once, but without the source's volume; if that is followed, the next
        // tick multiplies it in.
        f->module->setOutputGain (toLinear (outDb));
    }

    void* create (obs_data_t* settings, obs_source_t* source)
    {
        auto* f = new DeviceIoFilter();
        f->source = source;
        f->refusals.attach (source);
        f->channels.store ((int) audio_output_get_channels (obs_get_audio()));
        f->sampleRate = (double) audio_output_get_sample_rate (obs_get_audio());
        // Its device manager, timer and window belong to the message thread.
        devicefilter::runOnMessageThread ([f] { f->module = std::make_unique<DeviceIo>(); });
        // The app may be absent, and then there are no buffers to name or size. The channel count
        // stored above is the size reserved for OBS's side.
        if (auto* app = f->module->getApp())
        {
            app->setReportName (obs_source_get_name (source));
            app->reserveFromObs (f->channels.load());
        }
        f->module->setRefusalReporter (f->refusals.stateReporter());
        // Needs the finished module, because it sets gains and delay on it directly.
        update (f, settings);

        devicefilter::applySavedState (*f->module, settings, stateKey, f->stateLoaded, false);
        return f;
    }

    void destroy (void* data)
    {
        auto* f = static_cast<DeviceIoFilter*> (data);
        // The module lives inside the instance and owns message-thread objects, so the whole
        // instance is deleted over there.
        devicefilter::deleteOnMessageThread ([f] { delete f; });
    }

    void getDefaults (obs_data_t* settings) { devicefilter::setDefaults (settings, true); }

    void toggleWindow (void* data, bool visible)
    {
        // The pointer may be null, since getProperties passes on what libobs gives it, even when
        // there is no instance.
        if (auto* f = static_cast<DeviceIoFilter*> (data))
            f->module->setVisible (visible);
    }

    obs_properties_t* getProperties (void* data) { return devicefilter::makeProperties (data, true, toggleWindow); }

    // Turns the scene and the source's volume into two results: a mute flag, which filterAudio
    // picks up, and an output gain, which goes straight to the module.
    void videoTick (void* data, float)
    {
        auto* f = static_cast<DeviceIoFilter*> (data);
        const bool following = f->followScene.load();
        if (following)
            f->fadeSeconds.store (getTransitionDurationSeconds());

        // libobs holds its sources lock here: only the parent's pointer and its own values.
        auto* parent = obs_filter_get_parent (f->source);
        // update runs whether or not the scene is followed; its return value is the mute to apply.
        f->sceneMuted.store (f->scene.update (following, parent));

        // Always starts from the configured gain, never from the last result, so the source volume
        // is not multiplied in twice. At -20 dB and a source volume of 0.5 the gain is 0.1 * 0.5 =
        // 0.05; a muted source gives 0.
        auto gain = toLinear (f->outputGainDb.load());
        if (f->followSourceVolume.load() && parent != nullptr)
        {
            SourceVolumeState volume;
            getSourceVolumeAndMute (parent, volume);
            gain *= volume.muted ? 0.0f : volume.volume;
        }
        f->module->setOutputGain (gain);
    }

    obs_audio_data* filterAudio (void* data, obs_audio_data* audio)
    {
        auto* f = static_cast<DeviceIoFilter*> (data);
        if (f->followScene.load (std::memory_order_relaxed))
        {
            // The fade length goes first, so that a change of mute in the same block meets the
            // current length.
            f->module->setFadeSeconds (f->fadeSeconds.load (std::memory_order_relaxed));
            f->module->setSceneMuted (f->sceneMuted.load (std::memory_order_relaxed));
        }
        else
        {
            // Repeated on every block, so a mute left from the time the scene was followed is
            // lifted as soon as the switch goes off.
            f->module->setSceneMuted (false);
        }
        f->module->setMixInput (f->mixInput.load (std::memory_order_relaxed));
        // The planes are float data behind OBS's byte pointers, one for each channel; frames
        // counts the samples in each plane.
        f->module->process (reinterpret_cast<float**> (audio->data), f->channels.load (std::memory_order_relaxed),
                            (int) audio->frames, f->sampleRate);
        return audio;
    }

    void save (void* data, obs_data_t* settings)
    {
        auto* f = static_cast<DeviceIoFilter*> (data);
        devicefilter::saveState (*f->module, settings, stateKey);
    }

    void load (void* data, obs_data_t* settings)
    {
        auto* f = static_cast<DeviceIoFilter*> (data);
        // The same key and flag as in create, this time with true as the last argument.
        devicefilter::applySavedState (*f->module, settings, stateKey, f->stateLoaded, true);
    }

} // namespace

const obs_source_info& getDeviceIoFilterInfo()
{
    static const obs_source_info info = obsx::makeAudioFilterInfo ("mirovane_device_io", {
        .getName = getName, .create = create, .destroy = destroy, .getDefaults = getDefaults,
        .getProperties = getProperties, .update = update, .videoTick = videoTick, .filterAudio = filterAudio,
        .save = save, .load = load });
    return info;
}
} // namespace zel
