// The graph host's DeviceIo2 node with its device module on a real JACK server
// (dummy backend) and a headless libobs for the scenes: in a graph between its
// audio input and output, a graph channel leaves
// through a subscribed device output, comes back through a jack_connect
// loopback onto the other graph channel, and is muted while the graph host's
// owner source is not shown, as the device filters are.

#include "harness/ObsHarness.h"
#include "tests/support/AudioServerFixture.h"
#include "tests/support/JackDummyServer.h"
#include "tests/support/LoopbackSignal.h"

#include "module/core/ObsSourceIdentity.h"
#include "module/devices/JackAudioIODeviceType.h"
#include "module/filters/DeviceIo2.h"
#include "module/filters/ObsSceneQueries.h"
#include "module/graph/AudioProcessorGraphMT.h"
#include "module/pluginhost2/DeviceIo2Plugin.h"
#include "module/pluginhost2/InternalPlugin.h"
#include "module/pluginhost2/InternalPluginFormat.h"

#include <obs.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace zel::test
{
namespace
{
    constexpr int graphBlock = 1024;
    constexpr double graphRate = 48000.0;

    // Holds the reference that obs_scene_create returns and releases it at the end. The pointer
    // from source() is borrowed: it adds no reference and must not be released by the caller.
    struct Scene
    {
        explicit Scene (const char* name) : scene (obs_scene_create (name)) {}
        ~Scene() { obs_scene_release (scene); }
        obs_source_t* source() const { return obs_scene_get_source (scene); }
        obs_scene_t* scene;
    };

    class DeviceIo2NodeJack : public ServerFixture
    {
    protected:
        // Both servers are started once and shared by the tests of the suite, so a test has to
        // leave the program output and other global settings as it found them.
        static void SetUpTestSuite()
        {
            jack = std::make_unique<JackDummyServer> (48000, 256);
            // libobs alone (no module, no video or audio): enough for scenes.
            obs = std::make_unique<ObsHarness> (makeTempDir ("ph2-device-node"));
        }

        static void TearDownTestSuite()
        {
            jack.reset();
            obs.reset();
        }

        void SetUp() override
        {
            // A failed assertion here skips the test body, but TearDown still runs, which is why
            // TearDown asks again whether libobs has started before calling it.
            ASSERT_TRUE (obs->started()) << "libobs did not start";
            ASSERT_TRUE (jack->isReady()) << "jackd (dummy backend) did not come up";
            std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
            types.emplace_back (std::make_unique<zel::JackAudioIODeviceType>());
            startServer (std::move (types));
        }

        void TearDown() override
        {
            // The output channel holds a reference to the source set on it, so it is emptied to
            // let the test's scenes go.
            if (obs->started())
                obs_set_output_source (0, nullptr);
            ServerFixture::TearDown();
        }

        // A node made as a graph makes it, told who owns its graph host.
        struct Node
        {
            explicit Node (obs_source_t* owner) : plugin (InternalPluginFormat().createByName ("DeviceIo2"))
            {
                // Set straight after creation, so the owner is known before the node is put in a
                // graph, prepared or ticked.
                InternalPlugin::setOwnerSourceUuid (plugin.get(), obsx::getSourceIdentifier (owner).toStdString());
            }
            DeviceIo2Plugin& node() { return dynamic_cast<DeviceIo2Plugin&> (dynamic_cast<InternalPlugin&> (*plugin).getWrapped()); }
            std::unique_ptr<juce::AudioPluginInstance> plugin;
        };

        static std::unique_ptr<JackDummyServer> jack;
        static std::unique_ptr<ObsHarness> obs;
    };

    std::unique_ptr<JackDummyServer> DeviceIo2NodeJack::jack;
    std::unique_ptr<ObsHarness> DeviceIo2NodeJack::obs;

    // Root mean square of one stretch, summed in double. The stretch must lie inside the vector
    // and length must be above 0, because neither is checked.
    double rmsOf (const std::vector<float>& v, int start, int length)
    {
        double sum = 0.0;
        for (int n = start; n < start + length; ++n)
            sum += (double) v[(size_t) n] * v[(size_t) n];
        return std::sqrt (sum / length);
    }

    TEST_F (DeviceIo2NodeJack, AGraphChannelLoopsThroughTheDeviceAndIsMutedWhileTheOwnerIsNotShown)
    {
        Scene owner ("devnode owner"), shown ("devnode shown"), elsewhere ("devnode elsewhere");
        // The owner is itself a scene, nested as an item in the shown scene. This is what makes it
        // count as shown while that scene is the program.
        obs_sceneitem_t* item = obs_scene_add (shown.scene, owner.source());
        ASSERT_NE (item, nullptr);
        obs_set_output_source (0, shown.source());

        // The node between a graph's audio input and output, made as the graph
        // document makes it; the graph prepares it on the message thread.
        Node n (owner.source());
        // Taken before the plugin moves into the graph. The reference stays good because the
        // object itself does not move, whereas n.node() would dereference an empty pointer
        // afterwards.
        auto& device = n.node();
        AudioProcessorGraphMT graph;
        graph.setPlayConfigDetails (2, 2, graphRate, graphBlock);
        using IO = AudioProcessorGraphMT::AudioGraphIOProcessor;
        const auto input = graph.addNode (std::make_unique<IO> (IO::audioInputNode))->nodeID;
        const auto output = graph.addNode (std::make_unique<IO> (IO::audioOutputNode))->nodeID;
        const auto deviceNode = graph.addNode (std::move (n.plugin))->nodeID;
        for (int ch = 0; ch < 2; ++ch)
        {
            ASSERT_TRUE (graph.addConnection ({ { input, ch }, { deviceNode, ch } }));
            ASSERT_TRUE (graph.addConnection ({ { deviceNode, ch }, { output, ch } }));
        }
        graph.prepareToPlay (graphRate, graphBlock);
        // The message loop is run while waiting, up to 5 s, because the module may be built by
        // work that is queued on this thread.
        ASSERT_TRUE (runMessagesUntil ([&] { return device.getModule() != nullptr; }, 5000)) << "preparing the graph builds the node's module";
        auto* io = device.getModule();

        AudioClientState subs;
        subs.deserialize ("IN:1;JACK|system:0:in;OUT:1;JACK|system:0:out");
        io->getClient().setSubscriptions (subs);
        // Subscriptions take effect while messages are handled, so both are awaited before the
        // ports are connected.
        ASSERT_TRUE (runMessagesUntil ([&] { return io->getClient().getNumInputSubscriptions() == 1
                                                     && io->getClient().getNumOutputSubscriptions() == 1; }, 5000));
        ASSERT_TRUE (jack->connect ("JUCEJack:out_1", "JUCEJack:in_1"));
        // Graph channel 0 stays and also leaves through the device; the device input replaces channel 1.
        io->setInputMapping ({ { true, false }, { false, false }, { false, true } });
        // Both tables have a row for each of the two graph channels and a third for the device
        // channel. On input the third row puts the device on graph channel 1; on output it feeds
        // the device from graph channel 0.
        io->setOutputMapping ({ { true, false }, { false, true }, { true, false } });
        // The node's gain reaches the module with its next tick.
        device.setOutputGainDb (-6.0f);

        constexpr int total = 48000 * 8;
        // The owner is shown from 0 to 3 s, hidden from 3 to 5 s and shown again until the end at
        // 8 s.
        constexpr int hideAt = 48000 * 3, showAt = 48000 * 5;
        const auto sent = makeLoopbackSignal (total);
        std::vector<float> received ((size_t) total, 0.0f);
        // Written by the audio thread and read on the message thread. It is advanced after a block
        // has been stored, so it never counts samples that are not yet in the received vector.
        std::atomic<int> position { 0 };
        {
            // These live in an inner scope together with the audio thread object, which is
            // therefore destroyed before the received samples are evaluated. The buffers are
            // declared first, so they outlast the thread that uses them.
            juce::AudioBuffer<float> block (2, graphBlock);
            juce::MidiBuffer midi;
            PacedAudioThread audio (graphBlock, graphRate, [&] (int count, double) {
                const int at = position.load();
                // A block that would pass the end is dropped. With 1024 frames the total of 384000
                // is exactly 375 blocks, so nothing is lost and the position ends at the total.
                if (at + count > total)
                    return;
                block.copyFrom (0, 0, sent.data() + at, count);
                // Channel 1 goes in silent, so whatever is found on it afterwards came back
                // through the device and not straight through the graph.
                block.clear (1, 0, count);
                graph.processBlock (block, midi);
                std::copy (block.getReadPointer (1), block.getReadPointer (1) + count, received.begin() + at);
                position = at + count;
            });

            // The scene changes come from the message thread, as the UI makes them.
            bool hidden = false, shownAgain = false;
            // The condition is evaluated again and again while messages are handled, so the two
            // flags make each scene change happen once. It ends when no further block fits; the 30
            // s limit leaves room beyond the 8 s of audio.
            ASSERT_TRUE (runMessagesUntil ([&] {
                const int at = position.load();
                if (! hidden && at >= hideAt)
                {
                    obs_set_output_source (0, elsewhere.source());
                    hidden = true;
                }
                if (! shownAgain && at >= showAt)
                {
                    obs_set_output_source (0, shown.source());
                    shownAgain = true;
                }
                return at + graphBlock > total;
            }, 30000));
        }

        constexpr int window = 4096;
        // Looks for a lag from 0 to 24000 samples, half a second, since the delay around the loop
        // is not known beforehand. The lag found is reused below.
        const auto before = align (sent, received, hideAt - window, window, 0, 24000);
        ASSERT_GT (before.correlation, 0.999) << "no trace of the sent signal before the owner was hidden";
        // The level of the sent signal before any gain, the reference for both the muted and the
        // restored level.
        const double level = rmsOf (sent, hideAt - window, window);

        // Hidden: faded out within the transition time (0.3 s) and the ticks' delay.
        const int mutedFrom = hideAt + 48000;
        // The stretch checked runs from 4 s to 5 s, leaving a full second after hiding for the
        // fade and the loop delay. A factor of 1.0e-3 is 60 dB below the sent level.
        EXPECT_LT (rmsOf (received, mutedFrom, showAt - mutedFrom), level * 1.0e-3) << "heard while the owner was not shown";

        // The search is limited to 2000 samples, about 42 ms, around the first lag, so the signal
        // must return with nearly the same delay as before.
        const auto after = align (sent, received, total - 48000 - window, window, before.lag - 2000, before.lag + 2000);
        EXPECT_GT (after.correlation, 0.999) << "not heard again once the owner was shown";
        // -6 dB is a factor of about 0.501, which shows that the output gain set on the node
        // reached the module. The reference level comes from an earlier stretch, so this relies on
        // the sent signal being about equally loud throughout.
        EXPECT_NEAR (rmsOf (received, total - 48000 - window, window) / level, std::pow (10.0, -6.0 / 20.0), 0.05);
        std::printf ("loopback lag %d samples (%d after showing again)\n", before.lag, after.lag);

        io->getClient().setSubscriptions ({});
        graph.releaseResources();
    }

    TEST_F (DeviceIo2NodeJack, SceneAndVolumeAnswersFollowTheOwnerAndRepeatWhenUndecided)
    {
        // Held as a raw pointer and not in a Scene, because the last step releases it in the
        // middle of the test; a Scene would release it a second time.
        auto* ownerScene = obs_scene_create ("devnode answers owner");
        auto* owner = obs_scene_get_source (ownerScene);
        Scene shown ("devnode answers shown"), elsewhere ("devnode answers elsewhere");
        obs_scene_add (shown.scene, owner);
        Node n (owner);
        n.node().setFollowSourceVolume (true);
        // A process-wide setting, given a value other than the 0.3 restored at the end, so the
        // check of fadeSeconds proves that the node reads the current one.
        setTransitionDurationSeconds (0.4);

        struct Step
        {
            const char* what;
            std::function<void()> change;
            bool known, hidden;
            float volume;
            bool muted;
        };
        // The steps build on one another and must stay in this order: the settings of one step are
        // the starting point of the next. The first entry expects hidden to be true although the
        // state is not known, so an undecided owner starts out as hidden.
        const Step steps[] = {
            { "owner not decided yet: undetermined", [] {}, false, true, 1.0f, false },
            { "program shows the owner", [&] { obs_set_output_source (0, shown.source()); }, true, false, 1.0f, false },
            { "no program scene: the last answer stays", [] { obs_set_output_source (0, nullptr); }, true, false, 1.0f, false },
            { "program without the owner: hidden", [&] { obs_set_output_source (0, elsewhere.source()); }, true, true, 1.0f, false },
            { "the owner's volume and mute", [&] { obs_source_set_volume (owner, 0.25f); obs_source_set_muted (owner, true); },
              true, true, 0.25f, true },
            { "monitor only counts as muted", [&] { obs_source_set_muted (owner, false);
                                                     // Monitor only means the source is heard on the
                                                     // monitoring device but not in the output mix, so
                                                     // the node reports it as muted even though its mute
                                                     // switch was just turned off.
                                                     obs_source_set_monitoring_type (owner, OBS_MONITORING_TYPE_MONITOR_ONLY); },
              true, true, 0.25f, true },
            { "owner deleted: the last scene answer stays, volume 1", [&] {
                  // Removing marks the source as removed and tells its holders to let go; the
                  // reference from obs_scene_create still has to be released separately.
                  obs_source_remove (owner);
                  obs_scene_release (ownerScene);
                  ownerScene = nullptr;
              }, true, true, 1.0f, false },
        };
        for (const auto& step : steps)
        {
            SCOPED_TRACE (step.what);
            step.change();
            // One tick has to be enough to pick up a change, since the settings are read directly
            // afterwards without running the message loop.
            n.node().tick();
            const auto& s = n.node().getLastSettings();
            EXPECT_EQ (s.sceneStateKnown, step.known);
            EXPECT_EQ (s.sceneHidden, step.hidden);
            // Volume and mute fall back to 1 and unmuted once the owner is gone, unlike the scene
            // answer, which is kept.
            EXPECT_FLOAT_EQ (s.sourceVolume, step.volume);
            EXPECT_EQ (s.sourceMuted, step.muted);
            EXPECT_DOUBLE_EQ (s.fadeSeconds, 0.4);
        }
        // The duration outlives this test, so it is put back for whatever runs next in the same
        // process.
        setTransitionDurationSeconds (0.3);
    }
} // namespace
} // namespace zel::test
