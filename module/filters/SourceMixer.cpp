#include "SourceMixer.h"

#include "module/core/Log.h"
#include "module/core/ObsSettingsRead.h"

#include <obs-module.h>
#include <util/platform.h>

#include <algorithm>

namespace zel
{
namespace
{
    // Mix scratch sizes, set when a slot or the mixer is made: a mix block
    // longer than this is mixed in pieces of it, so the mix never allocates.
    constexpr int presizedChannels = MAX_AUDIO_CHANNELS;
    constexpr int presizedFrames = 2048;

    int obsChannels()    { return (int) audio_output_get_channels (obs_get_audio()); }
    double obsRate()     { return (double) audio_output_get_sample_rate (obs_get_audio()); }

    // The property sheet's ranges and offered values. Stored settings outside
    // them (OBS keeps whatever a client sends) play as the nearest sound value.
    constexpr double minimumGainDb = -30.0;
    constexpr double maximumGainDb = 30.0;
    constexpr double defaultGainDb = 0.0;
    constexpr long long layoutDefault = 0, layoutMono = 1, layoutStereo = 2;

    // Mixers bound through each other deeper than this are taken as a loop.
    constexpr int maximumMixerChain = 64;

    constexpr const char* logCategory = "SourceMixer";

    std::string key (const char* prefix, int n) { return prefix + std::to_string (n); }

    // Sizes a channel set once, zeroed, with a pointer to each channel.
    void allocate (std::vector<std::vector<float>>& channels, std::vector<float*>& pointers, int numChannels, int numFrames)
    {
        channels.assign ((size_t) numChannels, std::vector<float> ((size_t) numFrames, 0.0f));
        pointers.resize (channels.size());
        for (size_t c = 0; c < channels.size(); ++c)
            pointers[c] = channels[c].data();
    }
} // namespace

SourceMixer::Slot::Slot()
{
    allocate (mixScratch, mixPointers, presizedChannels, presizedFrames);
}

SourceMixer::SourceMixer (obs_data_t* settings, obs_source_t* source) : self (source)
{
    refusals.attach (source);
    outBuffers.assign ((size_t) presizedChannels, std::vector<float> ((size_t) presizedFrames, 0.0f));
    audio.format = AUDIO_FORMAT_FLOAT_PLANAR;
    resizeSlots (initialSlots);
    update (settings);
    obs_add_raw_audio_callback (0, nullptr, &SourceMixer::mixThunk, this);
}

SourceMixer::~SourceMixer()
{
    std::vector<std::pair<obs_weak_source_t*, Slot*>> detached;
    {
        const std::lock_guard<std::mutex> guard (lock);
        for (int i = 0; i < allocatedSlots.load(); ++i)
        {
            auto& slot = slotAt (i);
            if (slot.weakSource != nullptr)
                detached.emplace_back (std::exchange (slot.weakSource, nullptr), &slot);
        }
    }
    for (auto& [weak, slot] : detached)
        unbind (weak, *slot);

    obs_remove_raw_audio_callback (0, &SourceMixer::mixThunk, this);
}

void SourceMixer::unbind (obs_weak_source_t* weak, Slot& slot)
{
    // Cleared even when the source is gone: a new source can get its address,
    // and capture finds its slot by address. The mix stops reading the slot.
    slot.source.store (nullptr);

    if (auto* source = obs_weak_source_get_source (weak))
    {
        obs_source_remove_audio_capture_callback (source, &SourceMixer::captureThunk, this);
        obs_source_release (source);
    }
    obs_weak_source_release (weak);
}

void SourceMixer::resetBuffer (Slot& slot) noexcept
{
    if (slot.bufferUsed.exchange (false))
    {
        slot.buffer.expectRestart (UnderrunCause::shownHidden);
        slot.buffer.requestReset();
    }
}

void SourceMixer::resizeSlots (int count)
{
    count = std::clamp (count, 0, maxSlots);
    const int current = slotCount.load();

    if (count > current)
    {
        for (int i = current; i < count; ++i)
        {
            if (i < allocatedSlots.load())
            {
                // A slot dropped earlier comes back empty; it is unbound already.
                auto& slot = slotAt (i);
                const std::lock_guard<std::mutex> guard (lock);
                slot.name.clear();
                slot.lastResolveNs = 0;
                slot.gain.store (0.0f);
                slot.postMute.store (false);
                slot.postFader.store (false);
                continue;
            }

            ownedSlots.push_back (std::make_unique<Slot>());
            slotTable[(size_t) i].store (ownedSlots.back().get(), std::memory_order_release);
            allocatedSlots.store (i + 1, std::memory_order_release);
        }

        const std::lock_guard<std::mutex> guard (lock);
        slotCount.store (count, std::memory_order_release);
        return;
    }

    std::vector<std::pair<obs_weak_source_t*, Slot*>> detached;
    {
        const std::lock_guard<std::mutex> guard (lock);
        slotCount.store (count, std::memory_order_release);
        for (int i = count; i < current; ++i)
        {
            auto& slot = slotAt (i);
            slot.name.clear();
            if (slot.weakSource != nullptr)
                detached.emplace_back (std::exchange (slot.weakSource, nullptr), &slot);
        }
    }
    for (auto& [weak, slot] : detached)
        unbind (weak, *slot);
}

void SourceMixer::update (obs_data_t* settings)
{
    // Another layout than those offered (even one libobs knows, or none at
    // all) made OBS fail its resampler, or play too loud: it plays as Default.
    layout.store ((int) obsx::readOfferedInteger (settings, "layout", { layoutDefault, layoutMono, layoutStereo },
                                                  layoutDefault, &refusals));

    int bound = 0;
    while (bound < maxNamedSlots && ! obsx::readSourceName (settings, key ("sidechain_source", bound + 1).c_str()).empty())
        ++bound;

    resizeSlots (std::max (bound + 1, initialSlots));

    const auto now = os_gettime_ns();
    const auto applySlot = [&] (int index)
    {
        const int n = index + 1;
        auto& slot = slotAt (index);
        const auto db = obsx::readClampedNumber (settings, key ("dB", n).c_str(), minimumGainDb, maximumGainDb, defaultGainDb,
                                                 &refusals);
        slot.gain.store (obs_db_to_mul ((float) db));
        slot.postMute.store (obsx::readBool (settings, key ("post_mute", n).c_str(), false, &refusals));
        slot.postFader.store (obsx::readBool (settings, key ("post_fader", n).c_str(), false, &refusals));

        const auto wanted = obsx::readSourceName (settings, key ("sidechain_source", n).c_str(), &refusals);
        obs_weak_source_t* detached = nullptr;
        {
            const std::lock_guard<std::mutex> guard (lock);
            if (! wanted.empty())
            {
                if (slot.name != wanted)
                {
                    detached = std::exchange (slot.weakSource, nullptr);
                    slot.name = wanted;
                    slot.lastResolveNs = now - lookupIntervalNs; // looked up at the next tick
                }
            }
            else
            {
                detached = std::exchange (slot.weakSource, nullptr);
                slot.name.clear();
            }
        }
        if (detached != nullptr)
            unbind (detached, slot);
    };

    const int count = getSlotCount();
    for (int i = 0; i < count; ++i)
        applySlot (i);

    // A named slot right after the last one is kept too.
    if (count < maxSlots && ! obsx::readSourceName (settings, key ("sidechain_source", count + 1).c_str()).empty())
    {
        resizeSlots (count + 1);
        applySlot (count);
    }
}

void SourceMixer::videoTick()
{
    const auto now = os_gettime_ns();
    const int count = getSlotCount();

    for (int i = 0; i < count; ++i)
    {
        auto& slot = slotAt (i);
        std::string wanted;
        {
            const std::lock_guard<std::mutex> guard (lock);
            // The mix learns here that a bound source is gone (it takes no
            // lock to look at the weak reference itself).
            if (slot.weakSource != nullptr && obs_weak_source_expired (slot.weakSource))
                slot.source.store (nullptr);
            if (slot.name.empty() || slot.weakSource != nullptr || now - slot.lastResolveNs <= lookupIntervalNs)
                continue;
            wanted = slot.name;
            slot.lastResolveNs = now;
        }

        auto* source = obs_get_source_by_name (wanted.c_str());
        if (source == nullptr)
            continue;

        // Mixing this mixer into itself, directly or through other mixers,
        // feeds its output back into its input and grows without bound.
        if (const auto loop = findLoop (source); loop != Loop::none)
        {
            obs_source_release (source);
            bool first = false;
            {
                const std::lock_guard<std::mutex> guard (lock);
                first = slot.name == wanted && slot.refusedName != wanted;
                if (first)
                    slot.refusedName = wanted;
            }
            if (first)
                logWarning (logCategory, juce::String ("'") + obs_source_get_name (self) + "' slot " + juce::String (i + 1)
                                             + ": '" + wanted
                                             + (loop == Loop::itself ? "' is this mixer itself" : "' leads back to this mixer through other mixers")
                                             + "; not bound");
            continue;
        }

        auto* weak = obs_source_get_weak_source (source);

        bool taken = false;
        {
            const std::lock_guard<std::mutex> guard (lock);
            bool elsewhere = false;
            for (int j = 0; j < getSlotCount() && ! elsewhere; ++j)
                elsewhere = slotAt (j).weakSource == weak;

            // A source is never bound to two slots; this one retries later.
            if (! elsewhere && slot.name == wanted && slot.weakSource == nullptr)
            {
                slot.weakSource = weak;
                taken = true;
            }
        }

        if (taken)
        {
            // A bound source that was destroyed leaves its address in its slot;
            // a new source at that address must reach this slot, not that one.
            for (int j = 0; j < allocatedSlots.load (std::memory_order_acquire); ++j)
                if (j != i)
                {
                    auto* stale = source;
                    slotAt (j).source.compare_exchange_strong (stale, nullptr);
                }

            // Sized and prepared here for OBS's format, off the audio threads:
            // capture and mix then only write and read it.
            slot.buffer.reserve (std::min (obsChannels(), MAX_AUDIO_CHANNELS));
            slot.buffer.configure (std::min (obsChannels(), MAX_AUDIO_CHANNELS), AUDIO_OUTPUT_FRAMES, obsRate());
            slot.source.store (source, std::memory_order_release);
            slot.buffer.setReportName (juce::String ("Source Mixer '") + obs_source_get_name (self) + "' slot "
                                       + juce::String (i + 1) + " from '" + obs_source_get_name (source) + "'");
            obs_source_add_audio_capture_callback (source, &SourceMixer::captureThunk, this);

            // update may have unbound the slot while the callback was added; its
            // removal then came too early, so it is undone here.
            bool stillBound = false;
            {
                const std::lock_guard<std::mutex> guard (lock);
                stillBound = slot.weakSource == weak;
            }
            if (! stillBound)
            {
                slot.source.store (nullptr);
                obs_source_remove_audio_capture_callback (source, &SourceMixer::captureThunk, this);
            }
        }
        else
        {
            obs_weak_source_release (weak);
        }
        obs_source_release (source);
    }
}

SourceMixer::Loop SourceMixer::findLoop (obs_source_t* candidate) const
{
    if (candidate == self)
        return Loop::itself;
    return reaches (candidate, self, 0) ? Loop::throughOthers : Loop::none;
}

bool SourceMixer::reaches (obs_source_t* from, obs_source_t* target, int depth)
{
    if (from == target)
        return true;
    if (depth >= maximumMixerChain)
        return true;

    const char* id = obs_source_get_id (from);
    if (id == nullptr || std::string (id) != getSourceMixerInfo().id)
        return false;

    auto* other = static_cast<SourceMixer*> (obs_obj_get_data (from));
    if (other == nullptr)
        return false;

    // Strong references taken under the other mixer's lock, followed outside
    // it, so no two mixers' locks are ever held together.
    std::vector<obs_source_t*> bound;
    {
        const std::lock_guard<std::mutex> guard (other->lock);
        for (int j = 0; j < other->getSlotCount(); ++j)
            if (auto* weak = other->slotAt (j).weakSource)
                if (auto* live = obs_weak_source_get_source (weak))
                    bound.push_back (live);
    }

    bool found = false;
    for (auto* next : bound)
    {
        found = found || reaches (next, target, depth + 1);
        obs_source_release (next);
    }
    return found;
}

void SourceMixer::captureThunk (void* param, obs_source_t* source, const audio_data* data, bool muted)
{
    if (param != nullptr)
        static_cast<SourceMixer*> (param)->capture (source, data, muted);
}

void SourceMixer::capture (obs_source_t* caller, const audio_data* data, bool muted)
{
    const int count = getSlotCount();
    Slot* found = nullptr;
    for (int i = 0; i < count && found == nullptr; ++i)
        if (slotAt (i).source.load (std::memory_order_acquire) == caller)
            found = &slotAt (i);

    if (found == nullptr)
        return;

    auto& slot = *found;
    slot.active.store (false);

    if (muted && slot.postMute.load())
    {
        resetBuffer (slot);
        return;
    }

    slot.active.store (true);
    const auto now = os_gettime_ns();
    const auto last = slot.lastCaptureNs.load();
    if (last != 0 && now - last > lookupIntervalNs)
        resetBuffer (slot); // stale content after a gap
    slot.lastCaptureNs.store (now);

    const int channels = std::min (obsChannels(), MAX_AUDIO_CHANNELS);
    const int frames = (int) data->frames;
    const auto rate = obsRate();

    float gain = slot.gain.load();
    if (slot.postFader.load())
        gain *= obs_source_get_volume (caller);

    // One write per packet, however long, straight from OBS's planes: the
    // buffer's reserve against a late packet grows with its writer's largest
    // block, and a packet cut into pieces would leave it the pieces' reserve,
    // less than a media source's long packets need.
    std::array<const float*, MAX_AUDIO_CHANNELS> planes {};
    for (int c = 0; c < channels; ++c)
        planes[(size_t) c] = reinterpret_cast<const float*> (data->data[c]);

    slot.bufferUsed.store (true);
    slot.buffer.write (planes.data(), channels, frames, rate, SyncBuffer::getCurrentTimeSeconds(), gain);
}

void SourceMixer::mixThunk (void* param, size_t, audio_data* data)
{
    static_cast<SourceMixer*> (param)->mix (data);
}

void SourceMixer::mix (const audio_data* data)
{
    const int channels = std::min (obsChannels(), MAX_AUDIO_CHANNELS);
    const auto rate = obsRate();
    const auto now = os_gettime_ns();
    const int count = getSlotCount();

    for (int i = 0; i < count; ++i)
    {
        auto& slot = slotAt (i);
        if (slot.source.load (std::memory_order_acquire) == nullptr)
        {
            resetBuffer (slot);
            slot.active.store (false);
            continue;
        }

        const auto last = slot.lastCaptureNs.load();
        if (slot.active.load() && now > last && now - last > lookupIntervalNs)
        {
            resetBuffer (slot);
            slot.active.store (false);
        }
    }

    const int announced = layout.load();
    audio.speakers = (speaker_layout) (announced != 0 ? announced : channels);
    audio.samples_per_sec = (uint32_t) rate;
    const auto timestamp = os_gettime_ns();

    // OBS mixes in blocks far shorter than the scratch; a longer one goes out
    // in pieces, each stamped where it starts.
    const int frames = (int) data->frames;
    for (int done = 0; done < frames; done += presizedFrames)
    {
        const int piece = std::min (presizedFrames, frames - done);
        for (int c = 0; c < channels; ++c)
            std::fill_n (outBuffers[(size_t) c].data(), piece, 0.0f);

        for (int i = 0; i < count; ++i)
        {
            auto& slot = slotAt (i);
            if (slot.source.load (std::memory_order_acquire) == nullptr || ! slot.active.load())
                continue;

            slot.bufferUsed.store (true);
            if (slot.buffer.read (slot.mixPointers.data(), channels, piece, rate, SyncBuffer::getCurrentTimeSeconds()))
                for (int c = 0; c < channels; ++c)
                {
                    auto* out = outBuffers[(size_t) c].data();
                    const auto* in = slot.mixPointers[(size_t) c];
                    for (int j = 0; j < piece; ++j)
                        out[j] += in[j];
                }
        }

        audio.frames = (uint32_t) piece;
        audio.timestamp = timestamp + (uint64_t) ((double) done * 1.0e9 / std::max (1.0, rate));

        // Every announced plane is valid: a layout wider than OBS's output
        // (Stereo on a mono mix) repeats the mixed channels.
        const int planes = std::max (channels, (int) get_audio_channels (audio.speakers));
        for (int c = 0; c < MAX_AV_PLANES; ++c)
            audio.data[c] = c < planes && channels > 0
                                ? reinterpret_cast<const uint8_t*> (outBuffers[(size_t) (c % channels)].data())
                                : nullptr;

        obs_source_output_audio (self, &audio);
    }
}

int SourceMixer::countNamedSlots()
{
    const std::lock_guard<std::mutex> guard (lock);
    int named = 0;
    for (int i = 0; i < getSlotCount(); ++i)
        if (! slotAt (i).name.empty())
            ++named;
    return named;
}

obs_properties_t* SourceMixer::getProperties()
{
    auto* props = obs_properties_create();

    auto* layoutList = obs_properties_add_list (props, "layout", obs_module_text ("Output Channels"),
                                                OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_INT);
    obs_property_list_add_int (layoutList, obs_module_text ("Default"), 0);
    obs_property_list_add_int (layoutList, obs_module_text ("Mono"), 1);
    obs_property_list_add_int (layoutList, obs_module_text ("Stereo"), 2);

    const int rows = std::max (countNamedSlots() + 1, initialSlots);

    for (int n = 1; n <= rows; ++n)
    {
        const auto suffix = " " + std::to_string (n);
        auto* list = obs_properties_add_list (props, key ("sidechain_source", n).c_str(),
                                              (obs_module_text ("Source") + suffix).c_str(),
                                              OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
        obs_property_list_add_string (list, obs_module_text ("None"), "none");

        // The mixer is an input source, not a filter: it has no parent
        // (obs_filter_get_parent is for filters), only itself to leave out.
        struct Filler { obs_property_t* list; obs_source_t* self; };
        Filler filler { list, self };
        obs_enum_sources ([] (void* param, obs_source_t* candidate)
        {
            auto* f = static_cast<Filler*> (param);
            if ((obs_source_get_output_flags (candidate) & OBS_SOURCE_AUDIO) != 0
                && obs_source_audio_active (candidate) && candidate != f->self)
            {
                const char* name = obs_source_get_name (candidate);
                obs_property_list_add_string (f->list, name, name);
            }
            return true;
        }, &filler);

        auto* gain = obs_properties_add_float_slider (props, key ("dB", n).c_str(),
                                                      (obs_module_text ("Gain") + suffix).c_str(), -30.0, 30.0, 0.1);
        obs_property_float_set_suffix (gain, " dB");
        obs_properties_add_bool (props, key ("post_mute", n).c_str(), (obs_module_text ("Post-Mute") + suffix).c_str());
        obs_properties_add_bool (props, key ("post_fader", n).c_str(), (obs_module_text ("Post-Fader") + suffix).c_str());
    }

    return props;
}

namespace
{
    const char* mixerName (void*) { return "Mirovane Source Mixer"; }
    void* mixerCreate (obs_data_t* settings, obs_source_t* source) { return new SourceMixer (settings, source); }
    void mixerDestroy (void* data) { delete static_cast<SourceMixer*> (data); }
    void mixerUpdate (void* data, obs_data_t* settings) { static_cast<SourceMixer*> (data)->update (settings); }
    obs_properties_t* mixerProperties (void* data) { return static_cast<SourceMixer*> (data)->getProperties(); }
    void mixerVideoTick (void* data, float) { static_cast<SourceMixer*> (data)->videoTick(); }

    void mixerDefaults (obs_data_t* settings)
    {
        for (int n = 1; n <= 100; ++n)
        {
            obs_data_set_default_bool (settings, key ("post_fader", n).c_str(), true);
            obs_data_set_default_bool (settings, key ("post_mute", n).c_str(), false);
        }
    }

    obs_source_info makeMixerInfo()
    {
        obs_source_info info {};
        info.id = "mirovane_source_mixer";
        info.type = OBS_SOURCE_TYPE_INPUT;
        info.output_flags = OBS_SOURCE_AUDIO;
        info.icon_type = OBS_ICON_TYPE_PROCESS_AUDIO_OUTPUT;
        info.get_name = mixerName;
        info.create = mixerCreate;
        info.destroy = mixerDestroy;
        info.get_defaults = mixerDefaults;
        info.get_properties = mixerProperties;
        info.update = mixerUpdate;
        info.video_tick = mixerVideoTick;
        return info;
    }
} // namespace

const obs_source_info& getSourceMixerInfo()
{
    static const obs_source_info info = makeMixerInfo();
    return info;
}
} // namespace zel
