// The PluginHost module hosting KEVA: blocks pass through until the message
// thread has configured it, format changes, multi-core mode and its teardown,
// and the state text.

#include "module/pluginhost/HostAudioProcessor.h"
#include "module/pluginhost/PluginHost.h"
#include "module/core/RealtimeThreadPool.h"
#include "PluginHostTestSupport.h"
#include "tests/support/CapturedLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using zel::PluginHost;
using zel::test::runMessagesUntil;

namespace
{
constexpr double rate = 48000.0;
constexpr int frames = 1024;

// A stereo block with its two side-chain planes.
struct Block
{
    explicit Block (int channels = 2) : planes ((size_t) (2 * channels), std::vector<float> ((size_t) frames, 0.0f))
    {
        for (auto& p : planes)
            pointers.push_back (p.data());
    }
    void fill (juce::Random& random)
    {
        for (auto& p : planes)
            for (auto& s : p)
                s = 0.25f * (2.0f * random.nextFloat() - 1.0f);
    }
    std::vector<std::vector<float>> planes;
    std::vector<float*> pointers;
};

class PluginHostModuleTest : public ::testing::Test
{
protected:
    void SetUp() override { keva = zel::test::kevaDescription(); }

    std::unique_ptr<PluginHost> makeHost (bool withKeva)
    {
        auto host = std::make_unique<PluginHost>();
        host->prepare (2, frames, rate);
        EXPECT_TRUE (runMessagesUntil ([&] { return host->isPrepared(); }, 5000));
        if (withKeva)
        {
            auto* p = host->getProcessor();
            p->knownPlugins.addType (keva);
            p->setNewPlugin (keva, zel::EditorStyle::inHostWindow, {});
            EXPECT_TRUE (runMessagesUntil ([&] { return p->hasHostedPlugin(); }, 10000));
        }
        return host;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    juce::PluginDescription keva;
};
} // namespace

TEST_F (PluginHostModuleTest, BlocksPassThroughUntilConfiguredThenRunThroughThePlugin)
{
    auto host = std::make_unique<PluginHost>();
    auto* p = host->getProcessor();
    p->knownPlugins.addType (keva);
    p->setNewPlugin (keva, zel::EditorStyle::inHostWindow, {}); // waits for the configuration

    Block b;
    juce::Random random (1);
    b.fill (random);
    const auto before = b.planes;
    host->process (b.pointers.data(), 2, frames, rate);
    EXPECT_EQ (b.planes, before) << "unconfigured: untouched";
    EXPECT_FALSE (host->isPrepared());

    ASSERT_TRUE (runMessagesUntil ([&] { return host->isPrepared() && p->hasHostedPlugin(); }, 10000));
    double change = 0.0;
    for (int i = 0; i < 10; ++i)
    {
        b.fill (random);
        const auto in = b.planes;
        host->process (b.pointers.data(), 2, frames, rate);
        for (int s = 0; s < frames; ++s)
            change += std::abs (b.planes[0][(size_t) s] - in[0][(size_t) s]);
    }
    EXPECT_GT (change, 1.0);
    EXPECT_EQ (host->getHostedChannelCount(), 2);
    // KEVA reports its look-ahead through a component restart, a message.
    EXPECT_TRUE (runMessagesUntil ([&] { return host->getLatencyMs() >= 20; }, 5000)) << host->getLatencyMs();
}

TEST_F (PluginHostModuleTest, AFormatChangePassesBlocksUntilReconfigured)
{
    auto host = makeHost (false);
    struct Case { const char* name; int channels; int length; double sampleRate; };
    for (const Case c : { Case { "channel count", 1, frames, rate }, Case { "sample rate", 2, frames, 44100.0 },
                          Case { "longer block", 2, frames, rate } })
    {
        SCOPED_TRACE (c.name);
        std::vector<std::vector<float>> planes ((size_t) (2 * c.channels), std::vector<float> ((size_t) frames * 2, 0.5f));
        std::vector<float*> pointers;
        for (auto& p : planes)
            pointers.push_back (p.data());
        const int length = std::string (c.name) == "longer block" ? frames * 2 : c.length;
        host->process (pointers.data(), c.channels, length, c.sampleRate);
        EXPECT_FALSE (host->isPrepared());
        for (auto& p : planes)
            EXPECT_EQ (p[0], 0.5f);
        ASSERT_TRUE (runMessagesUntil ([&] { return host->isPrepared(); }, 5000));
        EXPECT_EQ (host->getProcessor()->getBlockSize(), std::string (c.name) == "longer block" ? 2 * frames : frames);
    }
}

TEST_F (PluginHostModuleTest, MultiCoreModeAddsExactlyOneBlockOfDelay)
{
    auto direct = makeHost (true);
    auto threaded = makeHost (true);
    threaded->setMultiCore (true);
    ASSERT_TRUE (zel::RealtimeThreadPool::getInstance()->isRunning());

    juce::Random random (9);
    std::vector<std::vector<std::vector<float>>> directOut, threadedOut;
    for (int i = 0; i < 40; ++i)
    {
        Block a, b;
        a.fill (random);
        b.planes = a.planes;
        direct->process (a.pointers.data(), 2, frames, rate);
        threaded->process (b.pointers.data(), 2, frames, rate);
        ASSERT_TRUE (threaded->waitForJobIdle (5000));
        directOut.push_back (a.planes);
        threadedOut.push_back (b.planes);
    }
    for (auto& plane : threadedOut[0])
        for (auto s : plane)
            ASSERT_EQ (s, 0.0f) << "the first block after switching on is silent";
    for (size_t i = 1; i < threadedOut.size(); ++i)
        ASSERT_EQ (threadedOut[i], directOut[i - 1]) << "block " << i;
    EXPECT_EQ (threaded->getLateBlockCount(), 0u);

    // Off again: the next blocks run directly, without waiting.
    threaded->setMultiCore (false);
    Block c;
    c.fill (random);
    threaded->process (c.pointers.data(), 2, frames, rate);
    threaded->setMultiCore (true);
    Block d;
    threaded->process (d.pointers.data(), 2, frames, rate);
    for (auto& plane : d.planes)
        EXPECT_EQ (plane[0], 0.0f) << "primed afresh: silence";
}

TEST_F (PluginHostModuleTest, TeardownWithJobsInFlightAndTogglingIsClean)
{
    for (int round = 0; round < 5; ++round)
    {
        auto host = makeHost (round % 2 == 0);
        host->setMultiCore (true);
        std::atomic<bool> stop { false };
        std::thread audio ([&]
        {
            Block b;
            juce::Random random (round);
            while (! stop.load())
            {
                b.fill (random);
                host->process (b.pointers.data(), 2, frames, rate);
            }
        });
        for (int i = 0; i < 20; ++i)
        {
            host->setMultiCore (i % 2 == 0);
            runMessagesUntil ([] { return false; }, 5);
        }
        host->setMultiCore (true);
        juce::Thread::sleep (20);
        stop.store (true);
        audio.join();
        host.reset(); // a job may still be queued or running
    }
    juce::Thread::sleep (50);
}

TEST_F (PluginHostModuleTest, StateTextRoundTripsAndASaveNeverLosesAWaitingState)
{
    auto host = makeHost (true);
    std::string saved;
    host->getState (saved);
    EXPECT_EQ (saved.rfind ("MULTICORE:0\nDOCKVISIBLE:0\nDOCKFLOATING:1\nDOCKAREA:0\nDOCKGEOM:0,0,0,0\n<?xml", 0), 0u) << saved;
    EXPECT_NE (saved.find ("<PLUGIN"), std::string::npos);

    // A new module given the text saves it unchanged, before and after it is applied.
    auto restored = std::make_unique<PluginHost>();
    restored->getProcessor()->knownPlugins.addType (keva);
    restored->setState (saved);
    std::string early;
    restored->getState (early);
    EXPECT_EQ (early, saved);
    restored->prepare (2, frames, rate);
    ASSERT_TRUE (runMessagesUntil ([&] { return restored->getProcessor()->hasHostedPlugin(); }, 10000));
    std::string late;
    restored->getState (late);
    EXPECT_EQ (late, saved);

    // The dock placement read from a text is written back while there is no dock.
    const std::string placed = "MULTICORE:1\nDOCKVISIBLE:0\nDOCKFLOATING:0\nDOCKAREA:2\nDOCKGEOM:-1200,80,640,480\n";
    restored->setState (placed + saved.substr (saved.find ("<?xml")));
    EXPECT_TRUE (restored->isMultiCoreEnabled());
    restored->getState (late);
    EXPECT_EQ (late.rfind (placed, 0), 0u) << late;
}

// A state text that finds the multi-core job busy past the wait limit is
// kept, and applied as soon as the job is idle again, without another load.
// The test plug-in holds its block at a gate file for as long as the test
// needs; the text to load swaps the two OBS channels on their way in.
TEST_F (PluginHostModuleTest, AStateLoadedWhileTheJobIsBusyIsAppliedOnceTheJobFrees)
{
    const auto gate = juce::File::createTempFile ("gate");
    ::setenv ("STAGELINK_TEST_PLUGIN_GATE", gate.getFullPathName().toRawUTF8(), 1);
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, juce::String (STAGELINK_TEST_PLUGINS_DIR) + "/StagelinkTestGain.vst3");
    ASSERT_EQ (types.size(), 1);
    auto host = std::make_unique<PluginHost>();
    host->prepare (2, frames, rate);
    ASSERT_TRUE (runMessagesUntil ([&] { return host->isPrepared(); }, 5000));
    auto* processor = host->getProcessor();
    processor->knownPlugins.addType (*types[0]);
    processor->setNewPlugin (*types[0], zel::EditorStyle::inHostWindow, {});
    ASSERT_TRUE (runMessagesUntil ([&] { return processor->hasHostedPlugin(); }, 10000));
    ::unsetenv ("STAGELINK_TEST_PLUGIN_GATE");

    std::string swapped;
    host->getState (swapped);
    // The input mapping's first two rows (OBS left and right) trade places.
    const std::string left = "<Row data=\"1000\"/>", right = "<Row data=\"0100\"/>";
    const auto first = swapped.find (left);
    ASSERT_NE (first, std::string::npos) << swapped;
    const auto second = swapped.find (right, first);
    ASSERT_NE (second, std::string::npos) << swapped;
    swapped.replace (second, right.size(), left);
    swapped.replace (first, left.size(), right);

    // What OBS's left channel gets back for left 0.5 and right 0.25, in direct mode.
    Block block;
    auto leftOut = [&] {
        std::fill (block.planes[0].begin(), block.planes[0].end(), 0.5f);
        std::fill (block.planes[1].begin(), block.planes[1].end(), 0.25f);
        host->process (block.pointers.data(), 2, frames, rate);
        return block.planes[0][frames / 2];
    };
    EXPECT_EQ (leftOut(), 0.5f);

    host->setMultiCore (true);
    host->setJobWaitLimitMs (20);
    ASSERT_TRUE (gate.create());
    host->process (block.pointers.data(), 2, frames, rate); // the job now waits at the gate
    ASSERT_FALSE (host->waitForJobIdle (0));

    zel::test::CapturedLog log;
    host->setState (swapped);
    ASSERT_TRUE (runMessagesUntil ([&] { return log.count ("the state waits") == 1; }, 5000));
    std::string saved;
    host->getState (saved);
    EXPECT_EQ (saved, swapped) << "the waiting text is what a save writes";

    gate.deleteFile();
    host->setMultiCore (false); // waits for the job, then blocks run directly again
    EXPECT_TRUE (runMessagesUntil ([&] { return leftOut() == 0.25f; }, 5000)) << "the kept state was never applied";
    host.reset();
}
