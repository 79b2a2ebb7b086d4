#pragma once

// Set-up of the module's filters in the headless libobs: made with a saved
// state, their state read back as OBS saves it, and fed known audio through
// a TestAudioSource. Main thread, like the tests.

#include "ObsHarness.h"
#include "TestAudioSource.h"

#include <obs.h>

#include <functional>
#include <string>
#include <vector>

namespace zel::test
{
// A filter of type `id` holding `state` under `id`, as the module's filters
// keep theirs; an empty state is left out. `extra` adds further settings.
inline obs_source_t* createFilterWithState (const char* id, const char* name, const std::string& state,
                                            const std::function<void (obs_data_t*)>& extra = {})
{
    auto* settings = obs_data_create();
    if (! state.empty())
        obs_data_set_string (settings, id, state.c_str());
    if (extra)
        extra (settings);
    auto* filter = obs_source_create (id, name, settings, nullptr);
    obs_data_release (settings);
    return filter;
}

// The state text under `id` of the filter's settings as OBS saves them.
inline std::string savedFilterState (obs_source_t* filter, const char* id)
{
    auto* settings = obs_save_source (filter);
    auto* inner = obs_data_get_obj (settings, "settings");
    std::string state = obs_data_get_string (inner, id);
    obs_data_release (inner);
    obs_data_release (settings);
    return state;
}

// One planar block of a sawtooth that starts `offset` frames in: rising on
// the first channel, falling on the others.
inline std::vector<std::vector<float>> rampBlock (int channels, int frames, int offset)
{
    std::vector<std::vector<float>> planes ((size_t) channels, std::vector<float> ((size_t) frames));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            planes[(size_t) c][(size_t) i] = 0.001f * (float) ((offset + i) % 500) * (c == 0 ? 1.0f : -1.0f);
    return planes;
}

// Ten blocks of the ramp to settle, then twenty more captured after the
// source's filters; returns those twenty as sent, to compare with captured().
inline std::vector<std::vector<float>> sendRampThroughFilters (TestAudioSource& source, int channels, int frames)
{
    for (int b = 0; b < 10; ++b)
    {
        source.push (rampBlock (channels, frames, b * frames));
        processEventsUntil ([] { return false; }, 10); // paced like a device, with the message thread running
    }
    source.startCapture();
    std::vector<std::vector<float>> sent ((size_t) channels);
    for (int b = 0; b < 20; ++b)
    {
        auto block = rampBlock (channels, frames, (b + 10) * frames);
        for (int c = 0; c < channels; ++c)
            sent[(size_t) c].insert (sent[(size_t) c].end(), block[(size_t) c].begin(), block[(size_t) c].end());
        source.push (block);
        processEventsUntil ([] { return false; }, 5); // paced like a device
    }
    return sent;
}

// Silent blocks with 10 ms of events after each, while the module scans and
// loads the plug-ins a filter's state names.
inline void sendSilenceWhileLoading (TestAudioSource& source, int channels, int frames, int blocks)
{
    for (int b = 0; b < blocks; ++b)
    {
        source.push (std::vector<std::vector<float>> ((size_t) channels, std::vector<float> ((size_t) frames, 0.0f)));
        processEventsUntil ([] { return false; }, 10); // paced like a device
    }
}

// Interleaved samples of `channels` channels pushed in planar blocks of
// `frames` (a last partial block is left out), without waiting; returns what
// was pushed, planar.
inline std::vector<std::vector<float>> sendInterleaved (TestAudioSource& source, const std::vector<double>& interleaved,
                                                        int channels, int frames)
{
    const auto total = interleaved.size() / (size_t) channels;
    std::vector<std::vector<float>> sent ((size_t) channels);
    for (size_t start = 0; start + (size_t) frames <= total; start += (size_t) frames)
    {
        std::vector<std::vector<float>> block ((size_t) channels, std::vector<float> ((size_t) frames));
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                block[(size_t) c][(size_t) i] = (float) interleaved[(start + (size_t) i) * (size_t) channels + (size_t) c];
        for (int c = 0; c < channels; ++c)
            sent[(size_t) c].insert (sent[(size_t) c].end(), block[(size_t) c].begin(), block[(size_t) c].end());
        source.push (block);
    }
    return sent;
}
} // namespace zel::test
