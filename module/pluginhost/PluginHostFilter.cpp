// JUCE before libobs: libobs's SIMD shims clash with intrinsics included after them.
#include "module/pluginhost/PluginHost.h"
#include "module/core/FilterRefusalLog.h"
#include "module/core/Log.h"
#include "module/core/ObsAudioFilter.h"
#include "module/core/ObsSourceIdentity.h"
#include "module/devices/SyncBuffer.h"

#include "PluginHostFilter.h"

#include <obs-module.h>
#include <util/platform.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace zel
{
namespace
{
    // While a chosen side-chain source cannot be found, videoTick repeats the search no sooner
    // than this many nanoseconds (three seconds) after the last one, so a missing source does not
    // cost a name lookup per rendered frame.
    constexpr std::uint64_t lookupIntervalNs = 3000000000ull;
    // OBS's largest audio block; longer packets are handed over in pieces of
    // this size, so nothing on the audio thread ever grows.
    constexpr int maxFrames = AUDIO_OUTPUT_FRAMES;
    // Serves both as the id given to the OBS source record and as the key of the state text in the
    // filter's settings. create, load and save must use the same key, or a saved state would not
    // be found again.
    constexpr const char* settingsKey = "mirovane_plugin_host";

    int obsChannels()  { return (int) audio_output_get_channels (obs_get_audio()); }
    uint32_t obsRate() { return audio_output_get_sample_rate (obs_get_audio()); }

    // For log lines: a filter without a parent and a parent without a name both read "(no
    // parent)", so callers need no null check.
    std::string parentName (obs_source_t* filter)
    {
        auto* parent = obs_filter_get_parent (filter);
        const char* name = parent != nullptr ? obs_source_get_name (parent) : nullptr;
        return name != nullptr ? name : "(no parent)";
    }

    // One per filter instance. OBS calls create, update, save, load, destroy,
    // the buttons and the rename handler on the threads it acts on the filter
    // on; video_tick on its graphics thread; filter_audio and the capture
    // callback on its audio thread. The side-chain lock guards the name, the
    // bound weak source and the last lookup; the audio callbacks never take it
    // and meet only in the side-chain buffer.
    struct PluginHostFilter
    {
        obs_source_t* source = nullptr;
        obsx::FilterRefusalLog refusals { "PluginHost" }; // before the module, which reports to it
        std::unique_ptr<PluginHost> module;
        // Scratch planes for the side chain, rewritten for each piece of a packet, so one piece of
        // maxFrames samples per channel is enough.
        std::array<std::array<float, maxFrames>, MAX_AUDIO_CHANNELS> sidechainArrays {};
        // The plane list for process, packed by the current channel count: with two channels, 0
        // and 1 are the filter's own planes and 2 and 3 the side chain's. Twice the OBS maximum
        // leaves room for both halves at any count update can store.
        std::array<float*, 2 * MAX_AUDIO_CHANNELS> channelPointers {};
        SyncBuffer sidechainBuffer { "PluginHost sidechain" };
        // The output format as update last recorded it; atomic because the audio callbacks read it
        // without a lock.
        std::atomic<int> channels { 2 };
        std::atomic<uint32_t> sampleRate { 48000 };

        std::mutex sidechainLock;
        std::string sidechainName;          // empty: none chosen
        // An owned weak reference. Non-null means capture is registered on that source, so whoever
        // takes it out under the lock must hand it to detachWeak.
        obs_weak_source_t* sidechainSource = nullptr;
        std::uint64_t lastResolveAttempt = 0;

        // The owner as last seen by video_tick; a change is posted to the message thread.
        std::atomic<obs_source_t*> knownParent { nullptr };
        bool renameHooked = false;
        // Becomes true when create has applied a saved state or load has run once, and stops a
        // later load from applying the settings' text over the running state.
        bool stateLoaded = false;
    };

    const char* getName (void*) { return obs_module_text ("Mirovane PluginHost"); }

    // Feeds one block of the bound source to the side-chain buffer, stamped with the clock
    // filterAudio reads by. A muted or empty block writes nothing.
    void capture (void* param, obs_source_t*, const audio_data* audio, bool muted)
    {
        auto* f = static_cast<PluginHostFilter*> (param);
        if (muted || audio == nullptr || audio->frames == 0)
            return;
        f->sidechainBuffer.write (reinterpret_cast<const float* const*> (audio->data), f->channels.load(), (int) audio->frames,
                                  (double) f->sampleRate.load(), SyncBuffer::getCurrentTimeSeconds());
    }

    // Undoes a binding made by videoTick. The strong reference keeps the source alive while its
    // callback is removed; if the source is already gone there is no callback left to remove and
    // the weak reference alone is released. Null does nothing. The callback carries f, so this
    // must run before f is deleted.
    void detachWeak (PluginHostFilter* f, obs_weak_source_t* weak)
    {
        if (weak == nullptr)
            return;
        if (auto* s = obs_weak_source_get_source (weak))
        {
            obs_source_remove_audio_capture_callback (s, capture, f);
            obs_source_release (s);
        }
        obs_weak_source_release (weak);
    }

    // Records the output format and the chosen side-chain name, but looks up no source: the next
    // videoTick does that. An unchanged name keeps its binding, so changing something else in the
    // settings does not interrupt the side chain.
    void update (void* data, obs_data_t* settings)
    {
        auto* f = static_cast<PluginHostFilter*> (data);
        // The clamp keeps later channel indexes inside the fixed arrays and turns a count of 0
        // into 1.
        f->channels.store (juce::jlimit (1, MAX_AUDIO_CHANNELS, obsChannels()));
        f->sampleRate.store (obsRate());

        const auto chosen = obsx::readSourceName (settings, "sidechain_source", &f->refusals);
        const bool hasChoice = ! chosen.empty();
        obs_weak_source_t* detached = nullptr;
        {
            const std::lock_guard<std::mutex> lock (f->sidechainLock);
            if (hasChoice)
            {
                if (f->sidechainName != chosen)
                {
                    detached = std::exchange (f->sidechainSource, nullptr);
                    f->sidechainName = chosen;
                    // Dated back by one nanosecond more than the interval, so the next tick
                    // searches at once: the elapsed time is then at least 3000000001, which passes
                    // the test against 3000000000.
                    f->lastResolveAttempt = os_gettime_ns() - lookupIntervalNs - 1;
                }
            }
            else
            {
                detached = std::exchange (f->sidechainSource, nullptr);
                f->sidechainName.clear();
            }
        }
        // The exchange under the lock left this call as the sole holder of the old reference, so
        // it can be undone after the lock is dropped without a second release elsewhere.
        detachWeak (f, detached);
    }

    // Follows a rename of the filter; a null or empty name keeps the earlier title. It uses the
    // module unchecked, so it is connected after the module is built and disconnected before the
    // module goes.
    void onRename (void* param, calldata_t* data)
    {
        auto* f = static_cast<PluginHostFilter*> (param);
        const char* name = calldata_string (data, "new_name");
        if (name != nullptr && *name != '\0')
        {
            f->module->setFilterName (name);
            f->module->setDockTitle (name);
        }
    }

    void* create (obs_data_t* settings, obs_source_t* source)
    {
        constexpr const char* category = "OBS_API.PluginHost.create";
        // Declined before anything is allocated or connected, so returning null leaves nothing to
        // undo.
        if (! obsx::mayCreateFilter (category))
            return nullptr;

        auto* f = new PluginHostFilter();
        f->source = source;
        const char* saved = obs_data_get_string (settings, settingsKey);
        const std::string state = saved != nullptr ? saved : "";
        logDebug (category, "parent=" + juce::String (parentName (source)) + ", savedStateSize=" + juce::String ((int) state.size()));

        f->refusals.attach (source);
        f->module = std::make_unique<PluginHost>();
        f->module->setRefusalReporter (f->refusals.stateReporter());
        // Can be null, as a filter may be created before it is added to its source; load and
        // followOwner pass the owner on later.
        auto* parent = obs_filter_get_parent (source);
        f->module->setOwnerSource (parent);
        f->knownParent.store (parent);

        const auto identifier = obsx::getSourceIdentifier (source);
        if (identifier.isNotEmpty())
            f->module->setDockId (identifier.toStdString());
        if (const char* name = obs_source_get_name (source); name != nullptr && *name != '\0')
        {
            f->module->setFilterName (name);
            f->module->setDockTitle (name);
        }

        signal_handler_connect (obs_source_get_signal_handler (source), "rename", onRename, f);
        f->renameHooked = true;
        // An open properties view asks for the buttons again, so the one it
        // shows is what the dock now is (its own close button included).
        f->module->setDockVisibilityListener ([source] { obs_source_update_properties (source); });

        // Has to come before prepare, which takes the channel count and sample rate that update
        // stores.
        update (f, settings);
        for (int c = 0; c < MAX_AUDIO_CHANNELS; ++c)
            f->sidechainArrays[(size_t) c].fill (0.0f);
        f->module->prepare (f->channels.load(), maxFrames, (double) f->sampleRate.load());

        // With no saved text stateLoaded stays false, which leaves the state to load.
        if (! state.empty())
        {
            logDebug (category, "loading saved state from settings");
            f->module->setState (state);
            f->stateLoaded = true;
        }
        logInfo (category, "completed");
        return f;
    }

    // Tears down in dependency order: the rename handler and the capture callback both hold f, so
    // they are removed first, then the module goes while the refusal log it reports to still
    // exists, and f is freed last.
    void destroy (void* data)
    {
        auto* f = static_cast<PluginHostFilter*> (data);
        logInfo ("OBS_API.PluginHost.destroy", "called");
        if (f->renameHooked)
            signal_handler_disconnect (obs_source_get_signal_handler (f->source), "rename", onRename, f);
        obs_weak_source_t* weak = nullptr;
        {
            const std::lock_guard<std::mutex> lock (f->sidechainLock);
            weak = std::exchange (f->sidechainSource, nullptr);
        }
        detachWeak (f, weak);
        f->module.reset();
        delete f;
    }

    void getDefaults (obs_data_t* settings)
    {
        obs_data_set_default_string (settings, "sidechain_source", "none");
    }

    void toggleSettings (void* data, bool visible)
    {
        if (auto* f = static_cast<PluginHostFilter*> (data))
            f->module->setVisible (visible);
    }

    bool settingsShown (void* data)
    {
        auto* f = static_cast<PluginHostFilter*> (data);
        return f->module != nullptr && f->module->isDockVisible();
    }

    struct SourceListing
    {
        obs_property_t* list;
        obs_source_t* parent;
    };

    // Lists sources that carry audio, leaving out the filter's own parent so that it cannot be
    // picked as its own side chain. Returns true even for a skipped source, because false would
    // end the enumeration.
    bool addAudioSource (void* param, obs_source_t* source)
    {
        auto* listing = static_cast<SourceListing*> (param);
        if (source == listing->parent || (obs_source_get_output_flags (source) & OBS_SOURCE_AUDIO) == 0)
            return true;
        const char* name = obs_source_get_name (source);
        if (name != nullptr)
            obs_property_list_add_string (listing->list, name, name);
        return true;
    }

    obs_properties_t* getProperties (void* data)
    {
        auto* props = obs_properties_create();
        obsx::addOpenCloseButtons (props, data, "open_plugin_settings", "Open Plugin Settings",
                                   "close_plugin_settings", "Close Plugin Settings", toggleSettings, settingsShown);

        auto* list = obs_properties_add_list (props, "sidechain_source", obs_module_text ("Sidechain"),
                                              OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
        // Uses the same value as the default in getDefaults, so a new filter shows this entry as
        // selected.
        obs_property_list_add_string (list, obs_module_text ("None"), "none");
        auto* f = static_cast<PluginHostFilter*> (data);
        // Can live on the stack because obs_enum_sources makes its calls before it returns.
        // Without filter data there is no parent to leave out.
        SourceListing listing { list, f != nullptr ? obs_filter_get_parent (f->source) : nullptr };
        obs_enum_sources (addAudioSource, &listing);
        return props;
    }

    void followOwner (PluginHostFilter* f)
    {
        auto* parent = obs_filter_get_parent (f->source);
        if (parent == f->knownParent.load())
            return;
        // Stored before the message is posted, so the ticks until it runs do not post the same
        // change again.
        f->knownParent.store (parent);
        // libobs 29 has no filter_add: the new owner is taken on the message
        // thread, for as long as the filter still exists.
        auto* weak = obs_source_get_weak_source (f->source);
        // The message owns the weak reference and releases it whether or not the filter still
        // exists. It asks for the parent again when it runs, so a further change in the meantime
        // gives the newer owner.
        juce::MessageManager::callAsync ([weak]
        {
            if (auto* filter = obs_weak_source_get_source (weak))
            {
                if (auto* context = static_cast<PluginHostFilter*> (obs_obj_get_data (filter)))
                    context->module->setOwnerSource (obs_filter_get_parent (filter));
                obs_source_release (filter);
            }
            obs_weak_source_release (weak);
        });
    }

    // Follows the owner, then binds the chosen side-chain source in three steps: decide under the
    // lock, search by name without it, and bind under the lock after checking that the choice
    // still stands.
    void videoTick (void* data, float)
    {
        auto* f = static_cast<PluginHostFilter*> (data);
        followOwner (f);

        std::string wanted;
        {
            const std::lock_guard<std::mutex> lock (f->sidechainLock);
            const auto now = os_gettime_ns();
            if (f->sidechainName.empty() || f->sidechainSource != nullptr || now - f->lastResolveAttempt <= lookupIntervalNs)
                return;
            wanted = f->sidechainName;
            // Noted before the search, so a failed one also waits out the interval.
            f->lastResolveAttempt = now;
        }

        auto* found = obs_get_source_by_name (wanted.c_str());
        if (found == nullptr)
            return;
        auto* weak = obs_source_get_weak_source (found);
        bool bound = false;
        {
            const std::lock_guard<std::mutex> lock (f->sidechainLock);
            // update may have chosen another name, or none, while the search ran unlocked; the
            // source found is then dropped instead of bound.
            if (f->sidechainName == wanted && f->sidechainSource == nullptr)
            {
                f->sidechainSource = weak;
                // Sized here, off the audio thread that would first prepare it.
                f->sidechainBuffer.reserve (f->channels.load());
                f->sidechainBuffer.setReportName (juce::String ("PluginHost '") + obs_source_get_name (f->source)
                                                  + "' side-chain from '" + wanted + "'");
                // Added after the buffer is sized, as capture can run from here on, and still
                // under the lock, so that an update or destroy that takes the weak reference out
                // finds the callback in place to remove.
                obs_source_add_audio_capture_callback (found, capture, f);
                bound = true;
            }
        }
        if (! bound)
            obs_weak_source_release (weak);
        // The search returned a strong reference, released in both outcomes: a binding keeps a
        // weak one, so this filter does not keep the chosen source alive.
        obs_source_release (found);
    }

    // Processes the packet in place and returns the same packet. The format is read once at the
    // start, so the pieces of one packet share one plane layout even if update stores another
    // meanwhile.
    obs_audio_data* filterAudio (void* data, obs_audio_data* audio)
    {
        auto* f = static_cast<PluginHostFilter*> (data);
        if (audio == nullptr || audio->frames == 0)
            return audio;
        const int channels = f->channels.load();
        const double rate = (double) f->sampleRate.load();

        // With OBS's 1024-frame block, a packet of 2500 frames runs as pieces of 1024, 1024 and
        // 452, starting at 0, 1024 and 2048.
        for (int start = 0; start < (int) audio->frames; start += maxFrames)
        {
            const int frames = juce::jmin (maxFrames, (int) audio->frames - start);
            // The side-chain read silences whatever it cannot fill.
            for (int c = 0; c < channels; ++c)
            {
                f->channelPointers[(size_t) c] = reinterpret_cast<float*> (audio->data[c]) + start;
                f->channelPointers[(size_t) (channels + c)] = f->sidechainArrays[(size_t) c].data();
            }
            f->sidechainBuffer.read (f->channelPointers.data() + channels, channels, frames, rate, SyncBuffer::getCurrentTimeSeconds());
            f->module->process (f->channelPointers.data(), channels, frames, rate);
            // Runs last and on the filter's own planes, the first half of the list, since these
            // are what goes on to OBS.
            obsx::silenceNonFinite (f->channelPointers.data(), channels, frames);
        }
        return audio;
    }

    // Stores the module's state text under the key that create and load read, so the next session
    // starts from it.
    void save (void* data, obs_data_t* settings)
    {
        constexpr const char* category = "OBS_API.PluginHost.save";
        auto* f = static_cast<PluginHostFilter*> (data);
        logDebug (category, "called");
        std::string state;
        f->module->getState (state);
        logDebug (category, "parent=" + juce::String (parentName (f->source)) + ", stateSize=" + juce::String ((int) state.size()));
        obs_data_set_string (settings, settingsKey, state.c_str());
    }

    void load (void* data, obs_data_t* settings)
    {
        constexpr const char* category = "OBS_API.PluginHost.load";
        auto* f = static_cast<PluginHostFilter*> (data);
        logDebug (category, "called");

        // While a scene collection loads, libobs adds the filter to its source
        // before it calls load: the owner is known here.
        auto* parent = obs_filter_get_parent (f->source);
        if (parent != f->knownParent.load())
        {
            // Recorded here as well, so the next tick sees no change and does not post the same
            // owner again.
            f->knownParent.store (parent);
            f->module->setOwnerSource (parent);
        }

        if (f->stateLoaded)
        {
            logDebug (category, "skipped; state already loaded");
            return;
        }
        // Set even when the text is empty, so a second load is skipped either way.
        f->stateLoaded = true;
        const char* saved = obs_data_get_string (settings, settingsKey);
        const std::string state = saved != nullptr ? saved : "";
        logDebug (category, "parent=" + juce::String (parentName (f->source)) + ", stateSize=" + juce::String ((int) state.size()));
        f->module->setState (state);
    }

} // namespace

const obs_source_info& getPluginHostFilterInfo()
{
    // A function-local static, so the returned reference stays valid for as long as the module is
    // loaded.
    static const obs_source_info info = obsx::makeAudioFilterInfo (settingsKey, {
        .getName = getName, .create = create, .destroy = destroy, .getDefaults = getDefaults,
        .getProperties = getProperties, .update = update, .videoTick = videoTick, .filterAudio = filterAudio,
        .save = save, .load = load });
    return info;
}
} // namespace zel
