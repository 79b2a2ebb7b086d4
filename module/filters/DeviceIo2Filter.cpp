// JUCE before libobs: libobs's SIMD shims clash with intrinsics included after them.
#include "module/filters/DeviceIo2.h"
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
    // save writes the module's state under this key, and create and load look it up there, so a
    // changed key would leave existing saved states unfound.
    constexpr const char* stateKey = "mirovane_device_io2";

    // One per filter instance. create, update, save, load, destroy and the
    // buttons come on whatever thread OBS uses; video_tick on the graphics
    // thread; filter_audio on the audio thread. What filter_audio reads is atomic.
    struct DeviceIo2Filter
    {
        obs_source_t* source = nullptr;
        std::atomic<int> channels { 2 };
        // Set once in create, before any other callback has the instance, and only read after
        // that, so it needs no atomic.
        double sampleRate = 48000.0;
        std::atomic<bool> followSourceVolume { false }, followScene { true };
        std::atomic<float> inputGainDb { 0.0f }, outputGainDb { 0.0f }, outputDelayMs { 0.0f };
        std::atomic<double> fadeSeconds { 0.5 };
        // Until the first video tick the audio thread sees the scene state as not known, with
        // hidden as the value beside it.
        std::atomic<bool> sceneStateKnown { false }, sceneHidden { true };
        std::atomic<float> sourceVolume { 1.0f };
        std::atomic<bool> sourceMuted { false };
        devicefilter::SceneFollow scene; // video_tick only
        obsx::FilterRefusalLog refusals { "DeviceIo2" }; // before the module, which reports to it
        std::unique_ptr<DeviceIo2> module;
        // create and load both hand this flag to applySavedState; the last argument, false or
        // true, tells the two calls apart.
        bool stateLoaded = false;
    };

    const char* getName (void*) { return obs_module_text ("Mirovane DeviceIo2"); }

    void update (void* data, obs_data_t* settings)
    {
        auto* f = static_cast<DeviceIo2Filter*> (data);
        // Read again on each settings update, because filterAudio passes this count to the module
        // along with the packet's channel pointers.
        f->channels.store ((int) audio_output_get_channels (obs_get_audio()));
        f->followSourceVolume.store (devicefilter::readSwitch (settings, "follow_source_volume", &f->refusals));
        f->followScene.store (devicefilter::readSwitch (settings, "follow_scene", &f->refusals));
        f->inputGainDb.store (devicefilter::readGainDb (settings, "input_gain", &f->refusals));
        f->outputGainDb.store (devicefilter::readGainDb (settings, "output_gain", &f->refusals));
        const auto delay = devicefilter::readDelayMs (settings, &f->refusals);
        f->outputDelayMs.store (delay);
        // The delay goes to the module directly because DeviceIo2Settings has no field for it; the
        // switches and gains above reach it with the next audio block. The module must therefore
        // exist before update runs.
        f->module->setOutputDelayMs (delay);
    }

    void* create (obs_data_t* settings, obs_source_t* source)
    {
        auto* f = new DeviceIo2Filter();
        f->source = source;
        // Attached before the first settings are read, since update hands this log to each reader.
        f->refusals.attach (source);
        f->channels.store ((int) audio_output_get_channels (obs_get_audio()));
        f->sampleRate = (double) audio_output_get_sample_rate (obs_get_audio());
        // Its device manager, timer and window belong to the message thread.
        devicefilter::runOnMessageThread ([f] { f->module = std::make_unique<DeviceIo2>(); });
        // This line already uses the module, so the call above must have finished building it by
        // the time it returns.
        f->module->getClient().setReportName (juce::String ("DeviceIo2 '") + obs_source_get_name (source) + "'");
        f->module->setRefusalReporter (f->refusals.stateReporter());
        update (f, settings);

        devicefilter::applySavedState (*f->module, settings, stateKey, f->stateLoaded, false);
        return f;
    }

    void destroy (void* data)
    {
        // OBS calls no other callback of this instance any more; the module and
        // its window go on the message thread, where nothing can still reach them.
        auto* f = static_cast<DeviceIo2Filter*> (data);
        devicefilter::deleteOnMessageThread ([f] { delete f; });
    }

    void getDefaults (obs_data_t* settings) { devicefilter::setDefaults (settings, false); }

    // Passed to makeProperties as the callback for the window. libobs can ask for a filter type's
    // properties without an instance, and getProperties passes data on unchecked, hence the null
    // test.
    void toggleWindow (void* data, bool visible)
    {
        if (auto* f = static_cast<DeviceIo2Filter*> (data))
            f->module->setVisible (visible);
    }

    obs_properties_t* getProperties (void* data) { return devicefilter::makeProperties (data, false, toggleWindow); }

    // Gathers what the audio thread needs to know about scene and source and leaves it in atomics,
    // so that filterAudio makes no scene query itself. While the scene is not followed,
    // fadeSeconds keeps its last value.
    void videoTick (void* data, float)
    {
        auto* f = static_cast<DeviceIo2Filter*> (data);
        const bool following = f->followScene.load();
        if (following)
            f->fadeSeconds.store (getTransitionDurationSeconds());

        // libobs holds its sources lock here: only the parent's pointer and
        // its own values, no look-up by identifier.
        auto* parent = obs_filter_get_parent (f->source);
        // Runs on every tick, also while not following, with the switch passed in. It must come
        // before the two stores below, which publish what it has just worked out.
        f->scene.update (following, parent);
        f->sceneStateKnown.store (f->scene.known);
        f->sceneHidden.store (f->scene.lastHidden);

        // Starts from its defaults on each tick, so turning the switch off or losing the parent
        // replaces the last volume and mute instead of leaving them in force.
        SourceVolumeState volume;
        if (f->followSourceVolume.load() && parent != nullptr)
            getSourceVolumeAndMute (parent, volume);
        f->sourceVolume.store (volume.volume);
        f->sourceMuted.store (volume.muted);
    }

    obs_audio_data* filterAudio (void* data, obs_audio_data* audio)
    {
        auto* f = static_cast<DeviceIo2Filter*> (data);
        // A fresh snapshot for each block. Relaxed loads are enough because each value stands
        // alone and none of them guards other memory; a block may combine values from two ticks,
        // and the next block reads them all again.
        DeviceIo2Settings s;
        s.followSourceVolume = f->followSourceVolume.load (std::memory_order_relaxed);
        s.followScene = f->followScene.load (std::memory_order_relaxed);
        s.inputGainDb = f->inputGainDb.load (std::memory_order_relaxed);
        s.outputGainDb = f->outputGainDb.load (std::memory_order_relaxed);
        s.sourceVolume = f->sourceVolume.load (std::memory_order_relaxed);
        s.sourceMuted = f->sourceMuted.load (std::memory_order_relaxed);
        s.fadeSeconds = f->fadeSeconds.load (std::memory_order_relaxed);
        s.sceneStateKnown = f->sceneStateKnown.load (std::memory_order_relaxed);
        s.sceneHidden = f->sceneHidden.load (std::memory_order_relaxed);
        // Applied before process, so the block is handled with the values just read.
        f->module->applySettings (s);
        // OBS declares the planes as byte pointers, but its filter audio is planar float, one
        // plane per channel, which is what the cast relies on. The same packet is returned to OBS
        // afterwards.
        f->module->process (reinterpret_cast<float**> (audio->data), f->channels.load (std::memory_order_relaxed),
                            (int) audio->frames, f->sampleRate);
        return audio;
    }

    void save (void* data, obs_data_t* settings)
    {
        auto* f = static_cast<DeviceIo2Filter*> (data);
        devicefilter::saveState (*f->module, settings, stateKey);
    }

    void load (void* data, obs_data_t* settings)
    {
        auto* f = static_cast<DeviceIo2Filter*> (data);
        devicefilter::applySavedState (*f->module, settings, stateKey, f->stateLoaded, true);
    }

} // namespace

const obs_source_info& getDeviceIo2FilterInfo()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Designated initialisers must follow the order in which the members are declared.
    static const obs_source_info info = obsx::makeAudioFilterInfo ("mirovane_device_io2", {
        .getName = getName, .create = create, .destroy = destroy, .getDefaults = getDefaults,
        .getProperties = getProperties, .update = update, .videoTick = videoTick, .filterAudio = filterAudio,
        .save = save, .load = load });
    return info;
}
} // namespace zel
