/*
 * Feeds test audio into a private libobs source and records what leaves its filters. The
 * constructor registers the source type if needed, creates the source and attaches the capture
 * callback. Recording begins at startCapture; blocks arriving earlier are dropped. The mutex
 * guards the recording, which the callback may extend while a test reads it.
 */
#include "TestAudioSource.h"

#include <util/platform.h>

namespace zel::test
{
namespace
{
    const char* testName (void*) { return "Stagelink Test Audio"; }
    // libobs takes a null result for a failed creation, so the source pointer itself serves as the
    // instance data. It is not owned here, which leaves testDestroy nothing to free.
    void* testCreate (obs_data_t*, obs_source_t* source) { return source; }
    void testDestroy (void*) {}
} // namespace

void registerTestAudioSourceType()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;

    obs_source_info info {};
    info.id = "stagelink_test_audio";
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags = OBS_SOURCE_AUDIO;
    info.get_name = testName;
    info.create = testCreate;
    info.destroy = testDestroy;
    obs_register_source (&info);
}

TestAudioSource::TestAudioSource (const std::string& name, int channels, int sampleRate)
    : numChannels (channels), rate (sampleRate), timestamp (os_gettime_ns()), capture ((size_t) channels)
{
    registerTestAudioSourceType();
    source = obs_source_create ("stagelink_test_audio", name.c_str(), nullptr, nullptr);
    obs_source_add_audio_capture_callback (source, &TestAudioSource::onCapture, this);
}

TestAudioSource::~TestAudioSource()
{
    // The callback holds a pointer to this object, so it is removed before the source is released.
    obs_source_remove_audio_capture_callback (source, &TestAudioSource::onCapture, this);
    obs_source_release (source);
}

void TestAudioSource::startCapture()
{
    const std::lock_guard<std::mutex> lock (mutex);
    for (auto& ch : capture)
        ch.clear();
    capturing = true;
}

// Needs at least one plane, and one per channel, each as long as the first, whose size sets the
// frame count.
void TestAudioSource::push (const std::vector<std::vector<float>>& planes)
{
    obs_source_audio audio {};
    for (int c = 0; c < numChannels && c < MAX_AV_PLANES; ++c)
        audio.data[c] = reinterpret_cast<const uint8_t*> (planes[(size_t) c].data());
    audio.frames = (uint32_t) planes[0].size();
    audio.speakers = numChannels == 1 ? SPEAKERS_MONO : SPEAKERS_STEREO;
    audio.format = AUDIO_FORMAT_FLOAT_PLANAR;
    audio.samples_per_sec = (uint32_t) rate;
    audio.timestamp = timestamp;
    // Keeps successive blocks contiguous however fast the test pushes them: 480 frames at 48000 Hz
    // add 480 * 1000000000 / 48000 = 10000000 ns, or 10 ms.
    timestamp += (uint64_t) audio.frames * 1000000000ull / (uint64_t) rate;
    obs_source_output_audio (source, &audio);
}

void TestAudioSource::onCapture (void* param, obs_source_t*, const audio_data* audio, bool)
{
    auto* self = static_cast<TestAudioSource*> (param);
    const std::lock_guard<std::mutex> lock (self->mutex);
    if (! self->capturing)
        return;
    for (int c = 0; c < self->numChannels; ++c)
    {
        // A missing plane adds nothing to its channel, so channels can differ in length;
        // capturedFrames counts the first one.
        auto* samples = reinterpret_cast<const float*> (audio->data[c]);
        if (samples != nullptr)
            self->capture[(size_t) c].insert (self->capture[(size_t) c].end(), samples, samples + audio->frames);
    }
}

std::vector<std::vector<float>> TestAudioSource::captured() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return capture;
}

size_t TestAudioSource::capturedFrames() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return capture.empty() ? 0 : capture[0].size();
}
} // namespace zel::test
