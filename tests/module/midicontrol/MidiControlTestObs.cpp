/*
 * Supplies small libobs source types and a scripted front end for the MIDI control tests. Once
 * registered, the types are driven by libobs through their callbacks; the media type counts the
 * calls it receives, and tests read those counts back from the source's private data. The front
 * end holds its own reference to each scene it stores and hands out a new one from each scene
 * getter, which the caller must release.
 */
#include "MidiControlTestObs.h"

#include <mutex>

namespace zel::test
{
namespace
{
    // Allocated by the media type's create callback and deleted by its destroy callback, so each
    // source has its own counts.
    struct MediaData
    {
        MediaCalls calls;
        obs_media_state state = OBS_MEDIA_STATE_STOPPED;
    };

    obs_properties_t* parmFilterProperties (void*)
    {
        obs_properties_t* props = obs_properties_create();
        obs_properties_add_int (props, "amount", "Amount", 0, 100, 1);
        obs_properties_add_float (props, "mix", "Mix", 0.0, 2.0, 0.01);
        // The stored values differ from the list positions, so code that confuses them is noticed:
        // "Medium" is at position 1 but has the value 20.
        obs_property_t* list = obs_properties_add_list (props, "mode", "Mode", OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_INT);
        obs_property_list_add_int (list, "Soft", 10);
        obs_property_list_add_int (list, "Medium", 20);
        obs_property_list_add_int (list, "Hard", 30);
        obs_properties_add_bool (props, "enabled_flag", "Enabled");
        // Minimum and maximum are equal, giving a range of zero width in which 1.0 is the sole
        // value.
        obs_properties_add_float (props, "fixed", "Fixed", 1.0, 1.0, 0.1);
        return props;
    }
} // namespace

void registerMidiControlTestTypes()
{
    // libobs refuses an id that is already registered, so repeated calls must do nothing.
    static std::once_flag once;
    std::call_once (once, []
    {
        // Zeroing the struct leaves unset callbacks null, which libobs reads as not provided. The
        // struct may be a local because libobs copies it on registration.
        obs_source_info input = {};
        input.id = testInputId;
        input.type = OBS_SOURCE_TYPE_INPUT;
        input.output_flags = OBS_SOURCE_AUDIO;
        input.get_name = [] (void*) { return "MIDI test input"; };
        // The integer is never read; it only gives libobs a non-null pointer, since null would be
        // reported as a failed create.
        input.create = [] (obs_data_t*, obs_source_t*) -> void* { return new int (0); };
        input.destroy = [] (void* data) { delete static_cast<int*> (data); };
        obs_register_source (&input);

        obs_source_info avInput = input;
        avInput.id = testAvInputId;
        avInput.output_flags = OBS_SOURCE_AUDIO | OBS_SOURCE_VIDEO;
        avInput.get_name = [] (void*) { return "MIDI test audio and video input"; };
        // libobs requires a width and a height callback from an input that renders video
        // synchronously.
        avInput.get_width = [] (void*) { return 16u; };
        avInput.get_height = [] (void*) { return 16u; };
        avInput.video_render = [] (void*, gs_effect_t*) {};
        obs_register_source (&avInput);

        obs_source_info media = {};
        media.id = testMediaId;
        media.type = OBS_SOURCE_TYPE_INPUT;
        media.output_flags = OBS_SOURCE_AUDIO | OBS_SOURCE_CONTROLLABLE_MEDIA;
        media.get_name = [] (void*) { return "MIDI test media"; };
        media.create = [] (obs_data_t*, obs_source_t*) -> void* { return new MediaData; };
        media.destroy = [] (void* data) { delete static_cast<MediaData*> (data); };
        // libobs queues media calls and runs them on its video tick, so the counts can rise some
        // time after the call has returned.
        media.media_play_pause = [] (void* data, bool pause)
        {
            auto& m = *static_cast<MediaData*> (data);
            // The conditional picks the counter itself, not a copy: pause true increments pauses,
            // false increments plays.
            ++(pause ? m.calls.pauses : m.calls.plays);
            m.state = pause ? OBS_MEDIA_STATE_PAUSED : OBS_MEDIA_STATE_PLAYING;
        };
        // Restart and stop are counted without touching the state, which changes on play and pause
        // alone.
        media.media_restart = [] (void* data) { ++static_cast<MediaData*> (data)->calls.restarts; };
        media.media_stop = [] (void* data) { ++static_cast<MediaData*> (data)->calls.stops; };
        media.media_get_state = [] (void* data) { return static_cast<MediaData*> (data)->state; };
        obs_register_source (&media);

        obs_source_info filter = {};
        filter.id = testParmFilterId;
        filter.type = OBS_SOURCE_TYPE_FILTER;
        filter.output_flags = OBS_SOURCE_AUDIO;
        filter.get_name = [] (void*) { return "MIDI test parameter filter"; };
        filter.create = [] (obs_data_t*, obs_source_t*) -> void* { return new int (0); };
        filter.destroy = [] (void* data) { delete static_cast<int*> (data); };
        filter.get_properties = parmFilterProperties;
        // Returning the same packet passes the audio on unchanged; returning null would drop it.
        filter.filter_audio = [] (void*, obs_audio_data* audio) { return audio; };
        obs_register_source (&filter);

        // Copies the audio filter, so both offer the same properties and differ in id, name, flags
        // and rendering.
        obs_source_info avFilter = filter;
        avFilter.id = testAvParmFilterId;
        avFilter.output_flags = OBS_SOURCE_AUDIO | OBS_SOURCE_VIDEO;
        avFilter.get_name = [] (void*) { return "MIDI test audio and video parameter filter"; };
        avFilter.video_render = [] (void*, gs_effect_t*) {};
        obs_register_source (&avFilter);

        // Has no properties callback, so unlike the parameter filters it offers no parameters.
        obs_source_info host = {};
        host.id = standInHostId;
        host.type = OBS_SOURCE_TYPE_FILTER;
        host.output_flags = OBS_SOURCE_AUDIO;
        host.get_name = [] (void*) { return "Plug-in host stand-in"; };
        host.create = [] (obs_data_t*, obs_source_t*) -> void* { return new int (0); };
        host.destroy = [] (void* data) { delete static_cast<int*> (data); };
        host.filter_audio = [] (void*, obs_audio_data* audio) { return audio; };
        obs_register_source (&host);
    });
}

// The cast is unchecked, so the source must be of the test media type. The reference is valid only
// while that source exists.
MediaCalls& mediaCallsOf (obs_source_t* media)
{
    return static_cast<MediaData*> (obs_obj_get_data (media))->calls;
}

TestFrontend::~TestFrontend()
{
    clearScenes();
}

// Takes the new reference before dropping the old one, so storing the scene already in the slot
// cannot destroy it in between. A null scene empties the slot.
void TestFrontend::set (obs_source_t*& slot, obs_source_t* scene)
{
    obs_source_t* previous = slot;
    slot = obs_source_get_ref (scene);
    obs_source_release (previous);
}

// The first scene added also becomes current and is then held twice, once by the list and once by
// the slot.
void TestFrontend::addScene (obs_source_t* scene)
{
    scenes.push_back (obs_source_get_ref (scene));
    if (current == nullptr)
        set (current, scene);
}

// Leaves the list empty and both slots null, so it can be called again, as the destructor does,
// without releasing anything twice.
void TestFrontend::clearScenes()
{
    for (auto* s : scenes)
        obs_source_release (s);
    scenes.clear();
    set (current, nullptr);
    set (preview, nullptr);
}

// Every entry carries its own reference, so the caller must release them all.
std::vector<obs_source_t*> TestFrontend::getScenes()
{
    std::vector<obs_source_t*> copy;
    for (auto* s : scenes)
        copy.push_back (obs_source_get_ref (s));
    return copy;
}

obs_source_t* TestFrontend::getCurrentScene()        { return obs_source_get_ref (current); }
void TestFrontend::setCurrentScene (obs_source_t* s)  { set (current, s); }
// The preview is reported only in studio mode, although the setter stores it in either mode.
obs_source_t* TestFrontend::getCurrentPreviewScene() { return studioMode ? obs_source_get_ref (preview) : nullptr; }
void TestFrontend::setCurrentPreviewScene (obs_source_t* s) { set (preview, s); }

// Records the position even when the call is set to fail, so tests can see attempts as well as
// successes.
bool TestFrontend::synchronizeTBar (int position)
{
    tbarSyncs.push_back (position);
    return tbarSyncWorks;
}

// The caller owns the fader; null plays the part of a failed creation.
obs_fader_t* TestFrontend::createVolumeFader()
{
    return fadersFail ? nullptr : obs_fader_create (OBS_FADER_LOG);
}

// These two read the slots directly without taking a reference, and the preview name is given even
// outside studio mode.
std::string TestFrontend::currentName() { return current != nullptr ? obs_source_get_name (current) : ""; }
std::string TestFrontend::previewName() { return preview != nullptr ? obs_source_get_name (preview) : ""; }
} // namespace zel::test
