/*
 * Puts a source on output channel 0 and measures what libobs mixes from it. The constructor
 * connects a callback to mix 0, the callback updates atomic counters that the test thread can read
 * without a lock, and the destructor undoes both steps.
 */
#include "ObsMixCapture.h"

#include <cmath>

namespace zel::test
{
ObsMixCapture::ObsMixCapture (obs_source_t* source)
{
    obs_set_output_source (0, source);
    audio_convert_info conversion {};
    conversion.samples_per_sec = 48000;
    conversion.format = AUDIO_FORMAT_FLOAT_PLANAR;
    conversion.speakers = SPEAKERS_STEREO;
    // The requested conversion is what lets onMix read data[0] and data[1] as separate float
    // channels.
    isConnected = audio_output_connect (obs_get_audio(), 0, &conversion, &ObsMixCapture::onMix, this);
}

ObsMixCapture::~ObsMixCapture()
{
    if (isConnected)
        audio_output_disconnect (obs_get_audio(), 0, &ObsMixCapture::onMix, this);
    obs_set_output_source (0, nullptr);
}

void ObsMixCapture::onMix (void* param, size_t, audio_data* data)
{
    auto* self = static_cast<ObsMixCapture*> (param);
    std::uint64_t bad = 0;
    double sum = 0.0;
    for (int c = 0; c < 2; ++c)
    {
        auto* samples = reinterpret_cast<const float*> (data->data[c]);
        if (samples == nullptr)
            continue;
        for (uint32_t i = 0; i < data->frames; ++i)
        {
            bad += std::isfinite (samples[i]) ? 0 : 1;
            if (c == 0)
                sum += samples[i];
        }
    }
    self->nonFinite += bad;
    self->mixedFrames += data->frames;
    // An empty block keeps the previous level, which also avoids a division by zero.
    if (data->frames > 0)
        self->level = (float) (sum / data->frames);
}
} // namespace zel::test
