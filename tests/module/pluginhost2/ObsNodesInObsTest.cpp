// The OBS Source and OBS Output nodes on a real libobs with the module started
// in this program: a tone source heard at the graph's output, MIDI moving the
// source's own fader and mute with the node following them, the editor's
// source list (what it offers, ticking and unticking the chosen one), the graph's
// audio read back from the output node's helper source, the helper adopted
// after a scene-collection reload (not duplicated) and removed with a node the
// user deletes, a connected source deleted while the graph renders, and
// graph-host filters holding both nodes created and destroyed off the message
// thread. Built with AddressSanitizer (STAGELINK_ASAN=1 scripts/test) any use
// of freed memory ends the program.

#include "harness/ObsHarness.h"
#include "harness/TestAudioSource.h"

#include "GraphTestHost.h"

#include "module/core/ObsSourceIdentity.h"
#include "module/core/root/ModuleStartup.h"
#include "module/devices/SyncBuffer.h"
#include "module/pluginhost2/ObsOutputAudioProcessor.h"
#include "module/pluginhost2/ObsSourceAudioProcessor.h"
#include "module/pluginhost2/ObsSourceEditor.h"
#include "tests/support/RealtimeTestThreads.h"

#include <gtest/gtest.h>

#include <obs-frontend-api.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

using namespace zel::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 480;
constexpr int pushFrames = 1024;

std::unique_ptr<ObsHarness> obs;
std::string workDir;

struct ObsWithModule : ::testing::Environment
{
    void SetUp() override
    {
        workDir = makeTempDir ("ph2-obs-nodes");
        obs = std::make_unique<ObsHarness> (workDir);
        ASSERT_TRUE (obs->started());
        ASSERT_TRUE (obs->resetVideo());
        ASSERT_TRUE (obs->resetAudio());
        ASSERT_TRUE (zel::startup::load());
    }
    void TearDown() override
    {
        zel::startup::unload();
        obs.reset();
        std::filesystem::remove_all (workDir);
    }
};
const bool environmentAdded = (::testing::AddGlobalTestEnvironment (new ObsWithModule), true);

void pump (int ms) { processEventsUntil ([] { return false; }, ms); }
bool pumpUntil (const std::function<bool()>& condition, int ms) { return processEventsUntil (condition, ms); }

// The helper sources OBS lists now (not removed).
std::vector<obs_source_t*> helpers()
{
    std::vector<obs_source_t*> found;
    obs_enum_sources ([] (void* param, obs_source_t* s) {
        const char* id = obs_source_get_id (s);
        if (id != nullptr && std::strcmp (id, "mirovane_ph2helper") == 0 && ! obs_source_removed (s))
            static_cast<std::vector<obs_source_t*>*> (param)->push_back (s);
        return true;
    }, &found);
    return found;
}

float ramp (std::int64_t n, int channel) { return (float) (n % 48000) / 48000.0f * (channel == 0 ? 1.0f : -1.0f); }

// A graph document rendered in real time (one block of 10 ms every 10 ms) on
// a thread of its own, as a device or OBS would; the input gets a ramp.
struct RenderedGraph
{
    GraphTestHost host;
    zel::PluginGraph graph { host };
    std::thread renderer;
    std::atomic<bool> running { false };
    std::mutex outputLock;
    std::vector<float> output;           // left channel, everything rendered
    std::vector<double> blockTimes;      // when each block was rendered
    std::atomic<std::int64_t> rendered { 0 };
    // A controller message (channel << 16 | number << 8 | value) the next block carries; -1 for none.
    std::atomic<int> pendingController { -1 };

    void sendController (int channel, int number, int value) { pendingController = (channel << 16) | (number << 8) | value; }

    explicit RenderedGraph (const juce::XmlElement& filterGraph)
    {
        graph.graph.setPlayConfigDetails (2, 2, rate, block);
        graph.restoreFromXml (filterGraph);
        EXPECT_EQ (graph.graph.getNodes().size(), countChildren (filterGraph, "FILTER"));
        graph.graph.prepareToPlay (rate, block);
        pump (100);
    }

    ~RenderedGraph() { stop(); }

    void start()
    {
        running = true;
        renderer = std::thread ([this] {
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            zel::test::raiseTestAudioThread();
            auto next = std::chrono::steady_clock::now();
            for (std::int64_t b = 0; running; ++b)
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < block; ++i)
                        buffer.setSample (c, i, ramp (b * block + i, c));
                const double now = zel::SyncBuffer::getCurrentTimeSeconds();
                midi.clear();
                if (const int cc = pendingController.exchange (-1); cc >= 0)
                    midi.addEvent (juce::MidiMessage::controllerEvent (cc >> 16, (cc >> 8) & 0xff, cc & 0xff), 0);
                graph.graph.processBlock (buffer, midi);
                {
                    const std::lock_guard<std::mutex> lock (outputLock);
                    output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
                    blockTimes.push_back (now);
                }
                ++rendered;
                next += std::chrono::milliseconds (10);
                std::this_thread::sleep_until (next);
            }
        });
    }

    void stop()
    {
        running = false;
        if (renderer.joinable())
            renderer.join();
    }

    template <typename P>
    P& node (int uid)
    {
        auto* n = graph.graph.getNodeForId (zel::AudioProcessorGraphMT::NodeID ((juce::uint32) uid));
        EXPECT_NE (n, nullptr);
        return dynamic_cast<P&> (dynamic_cast<zel::InternalPlugin&> (*n->getProcessor()).getWrapped());
    }
};

// Pushes blocks into a test source in real time from a thread of its own:
// silence until the tone is switched on, then a 440 Hz sine at 0.5.
struct Feeder
{
    TestAudioSource* source;
    std::thread thread;
    std::atomic<bool> running { true };
    std::atomic<bool> tone { false };
    std::atomic<double> toneStart { 0.0 };

    explicit Feeder (TestAudioSource& s) : source (&s)
    {
        thread = std::thread ([this] {
            std::vector<std::vector<float>> planes (2, std::vector<float> (pushFrames));
            zel::test::raiseTestAudioThread();
            auto next = std::chrono::steady_clock::now();
            for (std::int64_t b = 0; running; ++b)
            {
                const bool on = tone.load();
                if (on && toneStart.load() == 0.0)
                    toneStart = zel::SyncBuffer::getCurrentTimeSeconds();
                for (int i = 0; i < pushFrames; ++i)
                {
                    const float v = on ? 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * (double) (b * pushFrames + i) / rate) : 0.0f;
                    planes[0][(size_t) i] = planes[1][(size_t) i] = v;
                }
                source->push (planes);
                next += std::chrono::microseconds (pushFrames * 1000000 / (int) rate);
                std::this_thread::sleep_until (next);
            }
        });
    }
    ~Feeder() { stop(); }
    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }
};

juce::XmlElement sourceGraph()
{
    juce::XmlElement root ("FILTERGRAPH");
    addFilter (root, 1, "OBS Source");
    addFilter (root, 3, "Audio Output");
    addConnection (root, 1, 0, 3, 0);
    addConnection (root, 1, 1, 3, 1);
    return root;
}

juce::XmlElement outputGraph()
{
    juce::XmlElement root ("FILTERGRAPH");
    addFilter (root, 2, "Audio Input");
    addFilter (root, 5, "OBS Output");
    addConnection (root, 2, 0, 5, 0);
    addConnection (root, 2, 1, 5, 1);
    return root;
}

void chooseByState (zel::ObsSourceAudioProcessor& node, obs_source_t* source)
{
    juce::XmlElement state ("Parameters");
    auto* selected = state.createNewChildElement ("SelectedSource");
    selected->setAttribute ("sourceUuid", zel::obsx::getSourceIdentifier (source));
    selected->setAttribute ("source", obs_source_get_name (source));
    juce::MemoryBlock data;
    juce::AudioProcessor::copyXmlToBinary (state, data);
    node.setStateInformation (data.getData(), (int) data.getSize());
}

// Everything the helper's audio capture hands over, per channel.
struct HelperCapture
{
    obs_source_t* helper;
    std::mutex lock;
    std::vector<float> planes[2];

    explicit HelperCapture (obs_source_t* h) : helper (obs_source_get_ref (h))
    {
        obs_source_add_audio_capture_callback (helper, &HelperCapture::onAudio, this);
    }
    ~HelperCapture()
    {
        obs_source_remove_audio_capture_callback (helper, &HelperCapture::onAudio, this);
        obs_source_release (helper);
    }
    static void onAudio (void* param, obs_source_t*, const audio_data* audio, bool)
    {
        auto* self = static_cast<HelperCapture*> (param);
        const std::lock_guard<std::mutex> guard (self->lock);
        for (int c = 0; c < 2; ++c)
            if (audio->data[c] != nullptr)
                self->planes[c].insert (self->planes[c].end(), reinterpret_cast<const float*> (audio->data[c]),
                                        reinterpret_cast<const float*> (audio->data[c]) + audio->frames);
    }
    size_t frames()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return planes[0].size();
    }
};
} // namespace

TEST (ObsNodesInObs, AToneSourceIsHeardAtTheGraphOutputWithItsLevelAndLatency)
{
    TestAudioSource tone ("ph2-tone");
    RenderedGraph rig (sourceGraph());
    auto& node = rig.node<zel::ObsSourceAudioProcessor> (1);
    chooseByState (node, tone.get());
    Feeder feeder (tone);
    rig.start();

    // The restored choice is taken up by the timer 2 s after the first request.
    const auto asked = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (pumpUntil ([&] { return node.isSourceConnected(); }, 4000));
    const auto waited = juce::Time::getMillisecondCounterHiRes() - asked;
    EXPECT_GE (waited, 1900.0);
    pump (1000); // the clock-bridging buffer settles on silence

    size_t onsetSearchFrom = 0;
    {
        const std::lock_guard<std::mutex> lock (rig.outputLock);
        onsetSearchFrom = rig.output.size();
        for (size_t i = 0; i < onsetSearchFrom; ++i)
            ASSERT_EQ (rig.output[i], 0.0f) << "sound before the tone, at " << i;
    }
    feeder.tone = true;
    pump (1500);
    rig.stop();

    const std::lock_guard<std::mutex> lock (rig.outputLock);
    size_t onset = onsetSearchFrom;
    while (onset < rig.output.size() && std::abs (rig.output[onset]) < 0.05f)
        ++onset;
    ASSERT_LT (onset, rig.output.size()) << "the tone never reached the output";
    const double latency = rig.blockTimes[onset / block] + (double) (onset % block) / rate - feeder.toneStart.load();
    std::printf ("OBS Source node: tone onset at the graph output %.1f ms after it was pushed\n", latency * 1000.0);
    EXPECT_LT (latency, 0.25);

    // Level of the last second: a 0.5 sine has an RMS of 0.354.
    ASSERT_GT (rig.output.size(), onset + 48000u);
    double sum = 0.0;
    for (size_t i = rig.output.size() - 48000; i < rig.output.size(); ++i)
        sum += (double) rig.output[i] * rig.output[i];
    const double rms = std::sqrt (sum / 48000.0);
    std::printf ("OBS Source node: output RMS %.4f (sine 0.5: 0.3536)\n", rms);
    EXPECT_NEAR (rms, 0.5 / std::sqrt (2.0), 0.02);
}

TEST (ObsNodesInObs, MidiMovesTheSourcesFaderAndMuteAndTheNodeFollowsThem)
{
    TestAudioSource tone ("ph2-fader");
    auto graph = sourceGraph();
    addFilter (graph, 2, "MIDI Input");
    addConnection (graph, 2, zel::AudioProcessorGraphMT::midiChannelIndex, 1, zel::AudioProcessorGraphMT::midiChannelIndex);
    RenderedGraph rig (graph);
    auto& node = rig.node<zel::ObsSourceAudioProcessor> (1);
    auto& state = node.getParameterState();
    for (const char* id : { "midi", "midiMute" })
        state.getParameter (id)->setValueNotifyingHost (1.0f);
    node.setFollowVolume (true);
    node.setFollowMute (true);
    node.toggleSourceSelection (obs_source_get_name (tone.get()));
    ASSERT_TRUE (node.isSourceConnected());
    Feeder feeder (tone);
    feeder.tone = true;
    rig.start();

    const auto rmsOfLast = [&rig] (size_t frames) {
        const std::lock_guard<std::mutex> lock (rig.outputLock);
        double sum = 0.0;
        for (size_t i = rig.output.size() - frames; i < rig.output.size(); ++i)
            sum += (double) rig.output[i] * rig.output[i];
        return std::sqrt (sum / (double) frames);
    };
    pump (1000);
    EXPECT_NEAR (rmsOfLast (9600), 0.3536, 0.02);

    // Controller 1 on channel 1 moves the source's own fader to (64/127)^3; the node hears it.
    rig.sendController (1, 1, 64);
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (obs_source_get_volume (tone.get()) - 0.12797607f) < 1e-5f; }, 1000))
        << obs_source_get_volume (tone.get());
    pump (500);
    EXPECT_NEAR (rmsOfLast (9600), 0.3536 * 0.12797607, 0.004);

    // Another channel leaves it alone; controller 2 at 63 mutes, at 64 unmutes.
    rig.sendController (2, 1, 127);
    pump (300);
    EXPECT_NEAR (obs_source_get_volume (tone.get()), 0.12797607f, 1e-5f);
    rig.sendController (1, 2, 63);
    ASSERT_TRUE (pumpUntil ([&] { return obs_source_muted (tone.get()); }, 1000));
    pump (500);
    EXPECT_EQ (rmsOfLast (4800), 0.0);
    rig.sendController (1, 2, 64);
    ASSERT_TRUE (pumpUntil ([&] { return ! obs_source_muted (tone.get()); }, 1000));

    // Monitor only counts as muted for the node.
    obs_source_set_monitoring_type (tone.get(), OBS_MONITORING_TYPE_MONITOR_ONLY);
    pump (500);
    EXPECT_EQ (rmsOfLast (4800), 0.0);
    obs_source_set_monitoring_type (tone.get(), OBS_MONITORING_TYPE_NONE);
    pump (500);
    EXPECT_GT (rmsOfLast (4800), 0.03);
    rig.stop();
}

TEST (ObsNodesInObs, TheSourceListOffersOtherAudioSourcesAndTicksTheChosenOne)
{
    TestAudioSource owner ("ph2-list-owner"), mic ("ph2-list-mic"), helperLike ("ph2-list-pH2oUt-copy");
    RenderedGraph rig (sourceGraph());
    auto& node = rig.node<zel::ObsSourceAudioProcessor> (1);
    node.setOwnerSourceUuid (zel::obsx::getSourceIdentifier (owner.get()).toStdString());
    std::unique_ptr<juce::AudioProcessorEditor> editor (node.createEditor());
    auto& list = dynamic_cast<zel::ObsSourceAudioProcessorEditor&> (*editor).getSourceList();

    const auto& rows = list.getRows();
    const auto offered = [&rows] (const char* name) { return std::find (rows.begin(), rows.end(), name) != rows.end(); };
    EXPECT_TRUE (offered ("ph2-list-mic"));
    EXPECT_FALSE (offered ("ph2-list-owner")) << "the graph's own source";
    EXPECT_FALSE (offered ("ph2-list-pH2oUt-copy")) << "a helper's name in any case";
    const int row = (int) (std::find (rows.begin(), rows.end(), "ph2-list-mic") - rows.begin());

    list.toggleSourceSelection (row);
    EXPECT_TRUE (node.isSourceConnected());
    EXPECT_TRUE (list.isRowTicked (row));
    EXPECT_EQ (node.getSelectedSourceUuid(), zel::obsx::getSourceIdentifier (mic.get()));

    // The ticked row again: deselected, both properties gone, disconnected.
    list.toggleSourceSelection (row);
    EXPECT_FALSE (node.isSourceConnected());
    EXPECT_FALSE (list.isRowTicked (row));
    const auto selected = node.getParameterState().state.getChildWithName ("SelectedSource");
    EXPECT_FALSE (selected.hasProperty ("sourceUuid"));
    EXPECT_FALSE (selected.hasProperty ("source"));
    list.toggleSourceSelection ((int) rows.size()); // past the end: nothing
    EXPECT_FALSE (node.isSourceConnected());

    editor.reset();
}

TEST (ObsNodesInObs, TheGraphsAudioComesOutOfTheHelperSourceSampleForSample)
{
    RenderedGraph rig (outputGraph());
    auto& node = rig.node<zel::ObsOutputAudioProcessor> (5);
    ASSERT_TRUE (helpers().empty());
    rig.start();
    ASSERT_TRUE (pumpUntil ([&] { return node.isHelperConnected(); }, 4000));
    const auto found = helpers();
    ASSERT_EQ (found.size(), 1u);
    EXPECT_STREQ (obs_source_get_name (found[0]), "Ph2Out");
    EXPECT_TRUE (obs_source_enabled (found[0]));
    EXPECT_EQ (zel::obsx::getSourceIdentifier (found[0]), node.getCurrentHelperUuid());

    {
        HelperCapture capture (found[0]);
        ASSERT_TRUE (pumpUntil ([&] { return capture.frames() >= 48000; }, 4000));
        rig.stop();
        const std::lock_guard<std::mutex> lock (capture.lock);
        // The first captured sample tells where in the ramp the capture began;
        // from there every sample of both channels is the graph's own.
        const auto start = (std::int64_t) std::lround (capture.planes[0][0] * 48000.0f);
        size_t mismatches = 0;
        for (size_t i = 0; i < capture.planes[0].size(); ++i)
            for (int c = 0; c < 2; ++c)
                mismatches += capture.planes[c][i] != ramp (start + (std::int64_t) i, c);
        EXPECT_EQ (mismatches, 0u) << "of " << capture.planes[0].size() << " frames";
    }
    EXPECT_EQ (node.getRefusedBlocks(), 0u);
    std::printf ("OBS Output node: %llu blocks skipped while the helper was being changed\n",
                 (unsigned long long) node.getSkippedBlocks());
}

TEST (ObsNodesInObs, AfterACollectionReloadTheHelperIsAdoptedNotDuplicatedAndADeletedNodeRemovesIt)
{
    std::unique_ptr<juce::XmlElement> saved;
    juce::String helperUuid;
    auto* scene = obs_scene_create ("ph2-scene");
    {
        RenderedGraph first (outputGraph());
        first.start();
        auto& node = first.node<zel::ObsOutputAudioProcessor> (5);
        ASSERT_TRUE (pumpUntil ([&] { return node.isHelperConnected(); }, 4000));
        ASSERT_EQ (helpers().size(), 1u);
        // Where OBS's front end puts a new helper: the current scene.
        obs_scene_add (scene, helpers()[0]);
        helperUuid = node.getCurrentHelperUuid();
        first.stop();
        saved = first.graph.createXml();
    }
    // The graph went (as with the filter at a collection switch): its helper stays.
    ASSERT_EQ (helpers().size(), 1u);

    // The collection is saved, unloaded and loaded again.
    auto* collection = obs_save_sources();
    obs_source_remove (obs_scene_get_source (scene));
    obs_scene_release (scene);
    ASSERT_TRUE (pumpUntil ([] { return helpers().empty(); }, 2000));
    // OBS's front end holds what it loads; here the test does.
    std::vector<obs_source_t*> held;
    obs_load_sources (collection, [] (void* param, obs_source_t* s) {
        static_cast<std::vector<obs_source_t*>*> (param)->push_back (obs_source_get_ref (s));
    }, &held);
    obs_data_array_release (collection);
    const auto loaded = helpers();
    ASSERT_EQ (loaded.size(), 1u);
    ASSERT_EQ (zel::obsx::getSourceIdentifier (loaded[0]), helperUuid);

    {
        RenderedGraph second (*saved);
        auto& node = second.node<zel::ObsOutputAudioProcessor> (5);
        EXPECT_EQ (node.getSavedHelperUuid(), helperUuid);
        second.start();
        ASSERT_TRUE (pumpUntil ([&] { return node.isHelperConnected(); }, 4000));
        EXPECT_EQ (helpers().size(), 1u) << "a second helper was created";
        EXPECT_EQ (node.getCurrentHelperUuid(), helperUuid);
        {
            HelperCapture capture (loaded[0]);
            EXPECT_TRUE (pumpUntil ([&] { return capture.frames() > 4800; }, 2000)) << "the adopted helper gets no audio";
        }

        // Deleted by the user: the helper goes from OBS, and no new one comes.
        second.graph.deleteNode (zel::AudioProcessorGraphMT::NodeID (5));
        EXPECT_TRUE (helpers().empty());
        pump (2500);
        EXPECT_TRUE (helpers().empty());
        second.stop();
    }

    // Everything the load brought back is let go.
    for (auto* s : held)
    {
        obs_source_remove (s);
        obs_source_release (s);
    }
}

TEST (ObsNodesInObs, AReplacementHelperGivesWayToTheSavedOneWhenACollectionBringsItBack)
{
    // A state naming a helper no source has: the node makes a replacement.
    auto* original = obs_source_create ("mirovane_ph2helper", "Ph2Out", nullptr, nullptr);
    const auto originalUuid = zel::obsx::getSourceIdentifier (original);
    auto* kept = obs_save_source (original);
    obs_source_remove (original);
    obs_source_release (original);
    ASSERT_TRUE (helpers().empty());

    auto graph = outputGraph();
    {
        juce::XmlElement state ("Parameters");
        state.setAttribute ("helperSourceUuid", originalUuid);
        juce::MemoryBlock data;
        juce::AudioProcessor::copyXmlToBinary (state, data);
        graph.getChildByName ("FILTER")->getNextElement()->createNewChildElement ("STATE")->addTextElement (data.toBase64Encoding());
    }
    RenderedGraph rig (graph);
    auto& node = rig.node<zel::ObsOutputAudioProcessor> (5);
    ASSERT_EQ (node.getSavedHelperUuid(), originalUuid);
    rig.start();
    ASSERT_TRUE (pumpUntil ([&] { return node.isHelperConnected(); }, 4000));
    ASSERT_EQ (helpers().size(), 1u);
    const auto replacementUuid = node.getCurrentHelperUuid();
    EXPECT_NE (replacementUuid, originalUuid);

    // The original comes back with a collection; OBS reports the change.
    auto* restored = obs_load_source (kept);
    obs_data_release (kept);
    zel::ObsOutputAudioProcessor::handleFrontendEvent (OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED, &node);
    EXPECT_EQ (node.getCurrentHelperUuid(), originalUuid);
    const auto now = helpers();
    ASSERT_EQ (now.size(), 1u) << "the replacement was not removed";
    EXPECT_EQ (now[0], restored);

    // At exit the node lets go of its helper and never takes one again.
    zel::ObsOutputAudioProcessor::handleFrontendEvent (OBS_FRONTEND_EVENT_EXIT, &node);
    EXPECT_FALSE (node.isHelperConnected());
    pump (2500);
    EXPECT_FALSE (node.isHelperConnected());
    EXPECT_EQ (helpers().size(), 1u);
    rig.stop();
    obs_source_remove (restored);
    obs_source_release (restored);
}

TEST (ObsNodesInObs, DeletingTheConnectedSourceWhileTheGraphRendersIsSafe)
{
    RenderedGraph rig (sourceGraph());
    auto& node = rig.node<zel::ObsSourceAudioProcessor> (1);
    rig.start();
    for (int round = 0; round < 3; ++round)
    {
        auto tone = std::make_unique<TestAudioSource> ("ph2-doomed-" + std::to_string (round));
        node.toggleSourceSelection (obs_source_get_name (tone->get()));
        ASSERT_TRUE (node.isSourceConnected());
        node.setFollowVolume (true);
        node.setFollowMute (true);
        {
            Feeder feeder (*tone);
            feeder.tone = true;
            ASSERT_TRUE (pumpUntil ([&] {
                const std::lock_guard<std::mutex> lock (rig.outputLock);
                return ! rig.output.empty() && std::abs (rig.output.back()) > 0.01f;
            }, 3000)) << "round " << round;
            // The user deletes the source in OBS while blocks keep coming:
            // noticed by the node's timer, or (odd rounds) gone for good
            // before the message thread runs again.
            obs_source_remove (tone->get());
            if (round % 2 == 0)
                pump (200);
        }
        tone.reset(); // the last reference: the source is destroyed
        EXPECT_TRUE (pumpUntil ([&] { return ! node.isSourceConnected(); }, 1000)) << "round " << round;
        pump (300);
        const std::lock_guard<std::mutex> lock (rig.outputLock);
        for (size_t i = rig.output.size() - 4 * block; i < rig.output.size(); ++i)
            ASSERT_EQ (rig.output[i], 0.0f) << "round " << round;
    }
    // The choice stays: the node keeps asking, and finds nothing.
    EXPECT_FALSE (node.getSelectedSourceUuid().isEmpty());
    pump (2500);
    EXPECT_FALSE (node.isSourceConnected());
    rig.stop();
}

TEST (ObsNodesInObs, GraphFiltersWithBothNodesComeAndGoOnOtherThreads)
{
    TestAudioSource tone ("ph2-threads-tone");
    TestAudioSource carrier ("ph2-threads-carrier");
    juce::XmlElement graph ("FILTERGRAPH");
    addFilter (graph, 1, "Audio Input");
    addFilter (graph, 3, "Audio Output");
    addFilter (graph, 5, "OBS Source");
    addFilter (graph, 6, "OBS Output");
    addConnection (graph, 1, 0, 3, 0);
    addConnection (graph, 1, 1, 3, 1);
    addConnection (graph, 5, 0, 6, 0);
    addConnection (graph, 5, 1, 6, 1);
    const auto state = "<MirovanePluginHost2State>" + graph.toString (juce::XmlElement::TextFormat().withoutHeader().singleLine())
                     + "</MirovanePluginHost2State>";

    // Runs the call on another thread while this one, the message thread, keeps going.
    const auto offThread = [] (std::function<void()> call) {
        std::atomic<bool> done { false };
        std::thread worker ([&] { call(); done = true; });
        pumpUntil ([&] { return done.load(); }, 10000);
        worker.join();
    };
    auto* scene = obs_scene_create ("ph2-threads-scene");
    for (int round = 0; round < 2; ++round)
    {
        obs_source_t* filter = nullptr;
        offThread ([&] {
            auto* settings = obs_data_create();
            obs_data_set_string (settings, "mirovane_plugin_host2", state.toRawUTF8());
            filter = obs_source_create ("mirovane_plugin_host2", "ph2-threads-filter", settings, nullptr);
            obs_data_release (settings);
        });
        ASSERT_NE (filter, nullptr);
        obs_source_filter_add (carrier.get(), filter);
        std::vector<std::vector<float>> planes (2, std::vector<float> (pushFrames, 0.1f));
        for (int b = 0; b < 150; ++b) // about 3 s: the helper is made on the way
        {
            carrier.push (planes);
            tone.push (planes);
            pump (20);
        }
        EXPECT_EQ (helpers().size(), (size_t) round + 1) << "round " << round;
        // Where OBS's front end puts a new helper: the current scene.
        for (auto* h : helpers())
        {
            if (auto* item = obs_scene_sceneitem_from_source (scene, h))
                obs_sceneitem_release (item);
            else
                obs_scene_add (scene, h);
        }
        obs_source_filter_remove (carrier.get(), filter);
        offThread ([filter] { obs_source_release (filter); });
        pump (300);
        // The filter's teardown is no deletion by the user: the helper stays for
        // the next load to adopt (the second round's node makes its own, as its
        // state names none).
        EXPECT_EQ (helpers().size(), (size_t) round + 1) << "round " << round;
    }
    for (auto* h : helpers())
        obs_source_remove (h);
    obs_source_remove (obs_scene_get_source (scene));
    obs_scene_release (scene);
}
