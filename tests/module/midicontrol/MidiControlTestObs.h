#pragma once

// What the MIDI control tests need of OBS besides libobs itself: a front end
// made of plain libobs scenes (there is no OBS window here), and three small
// source types: an audio input, a controllable media input that counts the
// media calls it gets, and an audio filter with one property of each kind (and the same on an
// audio and video filter).

#include "module/midicontrol/MidiControlFrontend.h"

#include <obs.h>

#include <atomic>
#include <string>
#include <vector>

namespace zel::test
{
constexpr const char* testInputId = "stagelink_test_midi_input";
constexpr const char* testMediaId = "stagelink_test_midi_media";
constexpr const char* testParmFilterId = "stagelink_test_midi_parm_filter";
// The same properties on a filter with audio and video output, and an input
// with both outputs to carry it (OBS refuses it on an audio-only source).
constexpr const char* testAvParmFilterId = "stagelink_test_midi_av_parm_filter";
constexpr const char* testAvInputId = "stagelink_test_midi_av_input";
// An audio filter under the single plug-in host's id; the test registers its
// plug-in with the tracker the way the host does.
constexpr const char* standInHostId = "mirovane_plugin_host";

// Once per process.
void registerMidiControlTestTypes();

struct MediaCalls
{
    std::atomic<int> plays { 0 }, pauses { 0 }, restarts { 0 }, stops { 0 };
};

// The call counts of a test media source.
MediaCalls& mediaCallsOf (obs_source_t* media);

class TestFrontend final : public MidiControlFrontend
{
public:
    ~TestFrontend() override;

    // The scene list; the front end keeps a reference to each.
    void addScene (obs_source_t* scene);
    void clearScenes();

    std::vector<obs_source_t*> getScenes() override;
    obs_source_t* getCurrentScene() override;
    void setCurrentScene (obs_source_t* scene) override;
    obs_source_t* getCurrentPreviewScene() override;
    void setCurrentPreviewScene (obs_source_t* scene) override;
    bool isStudioModeActive() override { return studioMode; }
    void triggerStudioTransition() override { ++transitions; }
    void setTBarPosition (int position) override { tbarPositions.push_back (position); }
    void releaseTBar() override { ++tbarReleases; }
    bool synchronizeTBar (int position) override;
    juce::String getCurrentSceneCollection() override { return collection; }
    void setEventHandler (EventHandler newHandler) override { handler = std::move (newHandler); }
    obs_fader_t* createVolumeFader() override;

    void sendEvent (int event) { if (handler) handler (event); }

    std::string currentName();
    std::string previewName();

    bool studioMode = false;
    int transitions = 0;
    std::vector<int> tbarPositions;
    int tbarReleases = 0;
    bool tbarSyncWorks = true;
    std::vector<int> tbarSyncs;
    bool fadersFail = false;
    juce::String collection { "Untitled" };

private:
    static void set (obs_source_t*& slot, obs_source_t* scene);

    std::vector<obs_source_t*> scenes;
    obs_source_t* current = nullptr;
    obs_source_t* preview = nullptr;
    EventHandler handler;
};
} // namespace zel::test
