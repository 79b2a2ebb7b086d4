#pragma once

#include <obs.h>

namespace zel::obsx
{
// What every audio filter of the module tells OBS the same way: its
// description, the guard at the top of create, the open/close buttons of its
// window and the last pass over what it hands back to OBS's mix.

// The callbacks of one audio filter; one left null is one OBS goes without.
struct AudioFilterCallbacks
{
    const char* (*getName) (void* typeData) = nullptr;
    void* (*create) (obs_data_t* settings, obs_source_t* source) = nullptr;
    void (*destroy) (void* data) = nullptr;
    void (*getDefaults) (obs_data_t* settings) = nullptr;
    obs_properties_t* (*getProperties) (void* data) = nullptr;
    void (*update) (void* data, obs_data_t* settings) = nullptr;
    void (*videoTick) (void* data, float seconds) = nullptr;
    obs_audio_data* (*filterAudio) (void* data, obs_audio_data* audio) = nullptr;
    void (*save) (void* data, obs_data_t* settings) = nullptr;
    void (*load) (void* data, obs_data_t* settings) = nullptr;
};

// The description obs_register_source takes for an audio filter. `id` must
// outlive it (a string literal): OBS keeps the pointer, not the text.
obs_source_info makeAudioFilterInfo (const char* id, const AudioFilterCallbacks& callbacks);

// Logs create's start under `category` and whether the module can make a
// filter now (JUCE running, not shutting down); false is logged as a warning
// and create should give OBS null. Any thread OBS calls create on.
bool mayCreateFilter (const char* category);

// An "open" and a "close" button of which one shows at a time. A click swaps
// them and then calls toggle (data, visible), where `data` is what
// get_properties was given (null for a property view without a filter).
// With `isShown`, the buttons start as the window now is (isShown (data));
// without, "open" shows. The names must outlive `props` (string literals);
// the buttons' private data lives as long as `props`, whose param it takes.
void addOpenCloseButtons (obs_properties_t* props, void* data, const char* openName, const char* openText,
                          const char* closeName, const char* closeText, void (*toggle) (void* data, bool visible),
                          bool (*isShown) (void* data) = nullptr);

// Zeroes every sample that is not finite, so that whatever a hosted plug-in
// or graph did, nothing else reaches OBS's mix. Audio thread: no lock, no
// allocation. Null planes are passed over.
void silenceNonFinite (float* const* planes, int numChannels, int numFrames) noexcept;
} // namespace zel::obsx
