// A PluginHost2 module rendering its graph on a server device of a real JACK
// server (dummy backend) through its runtime audio callback, with the graph's
// chains on the real-time worker pool; a JACK client of the test's own plays
// into the device and records what comes out. While audio runs, the message
// thread switches the device to "OBS Audio" and back, adds and removes a node
// and changes the MIDI output selection, so the callback's lock and the
// graph's published sequence are taken from both sides; the module is then
// destroyed with the device still running.

#include "tests/support/JackDeviceFixture.h"
#include "tests/support/JackLevelProbe.h"
#include "tests/support/QuietXErrors.h"

#include "module/core/RealtimeThreadPool.h"
#include "module/graph/RenderSequence.h"
#include "module/pluginhost2/GainPlugin.h"
#include "module/pluginhost2/InternalPlugin.h"
#include "module/pluginhost2/InternalPluginFormat.h"
#include "module/pluginhost2/PluginGraph.h"
#include "module/pluginhost2/PluginHost2.h"
#include "module/pluginhost2/PluginHost2RuntimeAudioCallback.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>

namespace zel::test
{
namespace
{
    using NodeID = AudioProcessorGraphMT::NodeID;
    using PluginHost2Jack = JackDeviceServer;

    constexpr float played[] = { 0.4f, 0.6f };
    constexpr float gains[] = { 0.5f, 0.25f };

    juce::PluginDescription builtIn (const juce::String& name)
    {
        const InternalPluginFormat format;
        for (const auto& d : format.getBuiltInDescriptions())
            if (d.name == name)
                return d;
        ADD_FAILURE() << "no built-in " << name;
        return {};
    }

    // Adds a Gain Plugin through the graph document, as the editor's menu
    // does, and waits for it; its linear gain set to the value.
    NodeID addGain (PluginGraph& document, float value)
    {
        const auto before = (int) document.graph.getNodes().size();
        document.addPlugin (PluginDescriptionAndPreference (builtIn ("Gain Plugin")), { 0.5, 0.5 });
        if (! runMessagesUntil ([&] { return (int) document.graph.getNodes().size() > before; }, 5000))
            return {};
        auto node = document.graph.getNodes().getLast();
        auto& gain = dynamic_cast<GainPlugin&> (dynamic_cast<InternalPlugin&> (*node->getProcessor()).getWrapped());
        auto* parameter = gain.getParameterState().getParameter ("gain");
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        return node->nodeID;
    }

    NodeID ioNode (const AudioProcessorGraphMT& graph, AudioProcessorGraphMT::AudioGraphIOProcessor::IODeviceType type)
    {
        for (auto* node : graph.getNodes())
            if (auto* io = dynamic_cast<AudioProcessorGraphMT::AudioGraphIOProcessor*> (node->getProcessor()))
                if (io->getType() == type)
                    return node->nodeID;
        return {};
    }

    juce::String selectDevice (juce::AudioDeviceManager& manager, const juce::String& name)
    {
        auto setup = manager.getAudioDeviceSetup();
        setup.inputDeviceName = setup.outputDeviceName = name;
        setup.useDefaultInputChannels = setup.useDefaultOutputChannels = true;
        return manager.setAudioDeviceSetup (setup, true);
    }

    TEST_F (PluginHost2Jack, RuntimeCallbackRendersOnAServerDeviceWhileTheMessageThreadChangesDeviceGraphAndMidiOutput)
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        // The module's window half is built with it, on a display without a window manager.
        ignoreXErrors();
        // The worker pool for the test (stopped after the module is gone,
        // whichever way the test ends); the graph's two chains go to it on
        // every block.
        struct Pool
        {
            Pool() { RenderSequence::setAlwaysUseBatch (true); }
            ~Pool()
            {
                RenderSequence::setAlwaysUseBatch (false);
                RealtimeThreadPool::deleteInstance();
            }
        } poolForTheTest;
        auto* pool = RealtimeThreadPool::getInstance();
        ASSERT_TRUE (pool->initialize (0));
        ASSERT_GT (pool->getNumWorkers(), 0);

        JackLevelProbe probe;
        ASSERT_TRUE (probe.isOpen());
        for (int ch = 0; ch < 2; ++ch)
            probe.setLevel (ch, played[ch]);

        auto host = std::make_unique<PluginHost2>();
        auto& document = *host->getGraph();
        auto& manager = *host->getDeviceManager();
        using IO = AudioProcessorGraphMT::AudioGraphIOProcessor;
        // A new graph has its four I/O nodes, input straight to output.
        ASSERT_TRUE (runMessagesUntil ([&] { return (int) document.graph.getNodes().size() == 4 && document.graph.getConnections().size() == 2; }, 5000));
        const auto input = ioNode (document.graph, IO::audioInputNode);
        const auto output = ioNode (document.graph, IO::audioOutputNode);

        // OBS's audio thread keeps calling the module: its blocks run the
        // graph on "OBS Audio" and are silenced while a server device has it.
        ConstantObsStream obsStream ({ played[0], played[1] }, 480);
        auto obs = std::make_unique<PacedAudioThread> (480, 48000.0, [&] (int n, double rate) {
            obsStream.run (n, rate, [&] (float** planes, int channels, int frames, double r) { host->process (planes, channels, frames, r); });
        });
        const auto obsBlocksAre = [&] (float scale0, float scale1) {
            const int blocks = obsStream.blocks.load();
            return runMessagesUntil ([&] { return obsStream.blocks.load() > blocks + 5 && near (obsStream.last (0), played[0] * scale0)
                                                  && near (obsStream.last (1), played[1] * scale1); }, 5000);
        };

        ASSERT_EQ (selectDevice (manager, "system (JACK)"), juce::String());
        ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);
        auto* callback = host->getRuntimeCallback();
        ASSERT_TRUE (runMessagesUntil ([&] { return callback->isPrepared(); }, 5000));

        // Each device input through a Gain Plugin of its own to its output:
        // two chains, rendered side by side.
        NodeID gain[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            gain[ch] = addGain (document, gains[ch]);
            ASSERT_NE (gain[ch], NodeID());
        }
        for (int ch = 0; ch < 2; ++ch)
        {
            document.graph.removeConnection ({ { input, ch }, { output, ch } });
            ASSERT_TRUE (document.graph.addConnection ({ { input, ch }, { gain[ch], ch } }));
            ASSERT_TRUE (document.graph.addConnection ({ { gain[ch], ch }, { output, ch } }));
        }

        // The device's client ports exist once it runs; the probe plays into
        // its inputs and records its outputs. A reopened device keeps its
        // port names, and connecting again is harmless.
        const auto connectProbe = [&] {
            bool ok = true;
            for (int ch = 0; ch < 2; ++ch)
                ok = probe.connect (probe.playPort (ch), "JUCEJack:in_" + juce::String (ch + 1))
                     && probe.connect ("JUCEJack:out_" + juce::String (ch + 1), probe.recordPort (ch)) && ok;
            return ok;
        };
        const auto heardThroughTheGraph = [&] {
            for (int ch = 0; ch < 2; ++ch)
                if (! near (probe.getReceived (ch), played[ch] * gains[ch]))
                    return false;
            return true;
        };
        // The graph host's CPU meter reads the callback's load on the message
        // thread while the device thread measures it.
        float peakLoad = 0.0f;
        const auto waitForGraphAudio = [&] (const char* when) {
            const bool heard = runMessagesUntil ([&] {
                peakLoad = std::max (peakLoad, callback->getLoadWithPeakHold());
                return connectProbe() && heardThroughTheGraph();
            }, 10000);
            EXPECT_TRUE (heard) << when << ": received " << probe.getReceived (0) << ", " << probe.getReceived (1) << " (want "
                                << played[0] * gains[0] << ", " << played[1] * gains[1] << ")";
            return heard;
        };
        ASSERT_TRUE (waitForGraphAudio ("first start"));
        EXPECT_TRUE (obsBlocksAre (0.0f, 0.0f)) << "OBS blocks are not silenced while the server device renders";

        constexpr int rounds = 6;
        for (int round = 0; round < rounds; ++round)
        {
            SCOPED_TRACE ("round " + std::to_string (round));

            // A third Gain Plugin on channel 0 at zero gain: the graph is rebuilt
            // and a new sequence published under the running callback, and what
            // is heard does not change.
            const auto extra = addGain (document, 0.0f);
            ASSERT_NE (extra, NodeID());
            ASSERT_TRUE (document.graph.addConnection ({ { input, 0 }, { extra, 0 } }));
            ASSERT_TRUE (document.graph.addConnection ({ { extra, 0 }, { output, 0 } }));
            const int periods = probe.getPeriods();
            ASSERT_TRUE (runMessagesUntil ([&] { return probe.getPeriods() > periods + 20; }, 5000));
            EXPECT_TRUE (waitForGraphAudio ("with a node added"));
            document.deleteNode (extra);

            // The MIDI output selection: the manager stops and restarts its
            // callbacks around it and then tells the callback to follow.
            manager.setDefaultMidiOutputDevice ("stagelink-test-midi-out-" + juce::String (round));
            manager.setDefaultMidiOutputDevice ({});
            EXPECT_TRUE (waitForGraphAudio ("after the MIDI output changed"));

            // "OBS Audio" and back: the server device stops, the OBS device
            // runs the graph on OBS's thread, then the server device again.
            ASSERT_EQ (selectDevice (manager, "OBS Audio"), juce::String());
            EXPECT_TRUE (obsBlocksAre (gains[0], gains[1])) << "on OBS Audio: " << obsStream.last (0) << ", " << obsStream.last (1);
            ASSERT_EQ (selectDevice (manager, "system (JACK)"), juce::String());
            EXPECT_TRUE (waitForGraphAudio ("back on the server device"));
            EXPECT_TRUE (obsBlocksAre (0.0f, 0.0f)) << "OBS blocks heard again on the server device";
        }

        EXPECT_GT (peakLoad, 0.0f) << "the callback's load was never measured";
        EXPECT_TRUE (std::isfinite (peakLoad));

        // Teardown with the device running: OBS has sent its last block.
        obs.reset();
        auto* running = manager.getCurrentAudioDevice();
        ASSERT_NE (running, nullptr);
        EXPECT_TRUE (running->isPlaying());
        host.reset();
        const int periods = probe.getPeriods();
        ASSERT_TRUE (runMessagesUntil ([&] { return probe.getPeriods() > periods + 20; }, 5000)) << "JACK stopped with the module";

        std::printf ("%d rounds in %.1f s\n", rounds, (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0);
    }
} // namespace
} // namespace zel::test
