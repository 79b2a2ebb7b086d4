// JUCE before libobs: libobs's SIMD shims clash with intrinsics included after them.
#include "module/pluginhost2/PluginHost2.h"
#include "module/core/FilterRefusalLog.h"
#include "module/core/Log.h"
#include "module/core/ObsAudioFilter.h"

#include "PluginHost2Filter.h"

#include <obs-module.h>

#include <atomic>
#include <memory>
#include <string>

namespace zel
{
namespace
{
    // Key of the module's state text in the filter's OBS settings. save writes it, create and load
    // read it, so a different key would no longer find states already stored.
    constexpr const char* settingsKey = "mirovane_plugin_host2";

    // One per filter instance. OBS calls create, update, save, load, destroy,
    // the buttons and the rename handler on the threads it acts on the filter
    // on, video_tick on its graphics thread and filter_audio on its audio
    // thread; the module takes each to the thread it belongs on.
    struct PluginHost2Filter
    {
        obs_source_t* source = nullptr;
        // The parent last handed to the module. videoTick compares against it, so the identity is
        // passed on only when the parent changes.
        std::atomic<obs_source_t*> parent { nullptr };
        obsx::FilterRefusalLog refusals { "PluginHost2" }; // before the module, which reports to it
        std::unique_ptr<PluginHost2> module;
        // update stores the OBS output format here, and filterAudio reads it on the audio thread;
        // atomics let the two run at once without a lock.
        std::atomic<int> channels { 2 };
        std::atomic<uint32_t> sampleRate { 48000 };
        // Set once create has connected onRename, so destroy disconnects only what was connected.
        bool renameHooked = false;
        // Set by whichever of create and load first hands a text to the module; it keeps load from
        // applying the same text a second time.
        bool stateLoaded = false;
    };

    // Gives null both for null data and for a filter without its module, so callers need just one
    // test before they use f->module.
    PluginHost2Filter* contextOf (void* data)
    {
        auto* f = static_cast<PluginHost2Filter*> (data);
        return f != nullptr && f->module != nullptr ? f : nullptr;
    }

    const char* getName (void*) { return obs_module_text ("Mirovane PluginHost2"); }

    // Ignores the settings: the state text goes through create and load alone. Only the output's
    // channel count and sample rate are read again here.
    void update (void* data, obs_data_t*)
    {
        logDebug ("OBS_API.PluginHost2.update", "called");
        if (auto* f = contextOf (data))
        {
            f->channels.store ((int) audio_output_get_channels (obs_get_audio()));
            f->sampleRate.store (audio_output_get_sample_rate (obs_get_audio()));
        }
    }

    // A null or empty source name is skipped, which leaves the module with the name it had. The
    // parent is passed on even when it is null.
    void passIdentity (PluginHost2Filter* f, obs_source_t* parent)
    {
        if (const char* name = obs_source_get_name (f->source); name != nullptr && *name != '\0')
            f->module->setFilterName (name);
        f->module->setOwnerSource (parent);
    }

    void onRename (void* param, calldata_t* data)
    {
        auto* f = static_cast<PluginHost2Filter*> (param);
        const char* name = calldata_string (data, "new_name");
        if (name != nullptr && *name != '\0')
            f->module->setFilterName (name);
    }

    void* create (obs_data_t* settings, obs_source_t* source)
    {
        constexpr const char* category = "OBS_API.PluginHost2.create";
        if (! obsx::mayCreateFilter (category))
            return nullptr;
        auto* f = new PluginHost2Filter();
        f->source = source;
        auto* parent = obs_filter_get_parent (source);
        f->parent.store (parent);
        // The refusal log is attached and its reporter installed before any setState below, so a
        // refusal of the saved text already has somewhere to go.
        f->refusals.attach (source);
        f->module = std::make_unique<PluginHost2>();
        f->module->setRefusalReporter (f->refusals.stateReporter());
        passIdentity (f, parent);
        signal_handler_connect (obs_source_get_signal_handler (source), "rename", onRename, f);
        f->renameHooked = true;
        update (f, settings);
        const char* saved = obs_data_get_string (settings, settingsKey);
        // Without a saved text stateLoaded stays false, so a later load call still gets to hand
        // its text over.
        if (saved != nullptr && *saved != '\0')
        {
            f->module->setState (saved);
            f->stateLoaded = true;
        }
        logInfo (category, "completed");
        return f;
    }

    void destroy (void* data)
    {
        logInfo ("OBS_API.PluginHost2.destroy", "called");
        auto* f = static_cast<PluginHost2Filter*> (data);
        if (f == nullptr)
            return;
        // The handler goes first: a rename signal arriving after the delete would call onRename
        // with a dangling f.
        if (f->renameHooked)
            signal_handler_disconnect (obs_source_get_signal_handler (f->source), "rename", onRename, f);
        // The module goes while the refusal log it reports to still exists.
        f->module.reset();
        delete f;
    }

    // libobs 29 has no filter_add: the graphics thread notices a new owner
    // and hands it on, like filter_add would.
    void videoTick (void* data, float)
    {
        auto* f = contextOf (data);
        if (f == nullptr)
            return;
        // Runs every video frame, so the usual case ends after one pointer comparison. A filter
        // created before it had a parent gets its owner here.
        auto* parent = obs_filter_get_parent (f->source);
        if (parent == f->parent.load())
            return;
        f->parent.store (parent);
        logDebug ("OBS_API.PluginHost2.filter_add", "called");
        passIdentity (f, parent);
    }

    obs_audio_data* filterAudio (void* data, obs_audio_data* audio)
    {
        auto* f = contextOf (data);
        if (f == nullptr || audio == nullptr || audio->frames == 0)
            return audio;
        // Clamped to the size of planes, so the loop cannot run past the array. With 2 channels,
        // planes[0] and planes[1] are set and the others stay null.
        const int channels = juce::jlimit (0, MAX_AUDIO_CHANNELS, f->channels.load());
        float* planes[MAX_AUDIO_CHANNELS] {};
        // These point at the OBS block itself, so the module's output is already in audio when it
        // is returned; nothing is copied back.
        for (int c = 0; c < channels; ++c)
            planes[c] = reinterpret_cast<float*> (audio->data[c]);
        f->module->process (planes, channels, (int) audio->frames, (double) f->sampleRate.load());
        // Runs after the module, because it is the plug-ins' output that may hold NaN or infinity,
        // which would otherwise travel on into the OBS mix.
        obsx::silenceNonFinite (planes, channels, (int) audio->frames);
        return audio;
    }

    void save (void* data, obs_data_t* settings)
    {
        logDebug ("OBS_API.PluginHost2.save", "called");
        if (auto* f = contextOf (data))
        {
            std::string state;
            f->module->getState (state);
            obs_data_set_string (settings, settingsKey, state.c_str());
        }
    }

    void load (void* data, obs_data_t* settings)
    {
        logDebug ("OBS_API.PluginHost2.load", "called");
        auto* f = contextOf (data);
        if (f == nullptr || f->stateLoaded)
            return;
        // Marked before the text is applied, so a second load does nothing. A null text is passed
        // as an empty one, as std::string cannot be built from null.
        f->stateLoaded = true;
        const char* saved = obs_data_get_string (settings, settingsKey);
        f->module->setState (saved != nullptr ? saved : "");
    }

    void toggleEditor (void* data, bool visible)
    {
        logDebug (visible ? "OBS_API.PluginHost2.openEditor" : "OBS_API.PluginHost2.closeEditor", "called");
        if (auto* f = contextOf (data))
            f->module->setVisible (visible);
    }

    obs_properties_t* getProperties (void* data)
    {
        auto* props = obs_properties_create();
        obsx::addOpenCloseButtons (props, data, "open_filter_graph", "Open Filter Graph",
                                   "close_filter_graph", "Close Filter Graph", toggleEditor);
        return props;
    }
} // namespace

const obs_source_info& getPluginHost2FilterInfo()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const obs_source_info info = obsx::makeAudioFilterInfo ("mirovane_plugin_host2", {
        .getName = getName, .create = create, .destroy = destroy, .getProperties = getProperties,
        .update = update, .videoTick = videoTick, .filterAudio = filterAudio, .save = save, .load = load });
    return info;
}
} // namespace zel
