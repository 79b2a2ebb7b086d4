// No heap on the audio thread or the pool's worker in steady state, with
// KEVA hosted, directly and in multi-core mode, beyond what the plug-in uses
// itself: JUCE 7.0.5's VST3 plug-in wrapper copies its channel mappings on
// every block, so KEVA's own call is measured alone and the host must add
// nothing to it.

#include "module/core/RealtimeThreadPool.h"
#include "module/pluginhost/HostAudioProcessor.h"
#include "module/pluginhost/PluginHost.h"
#include "PluginHostTestSupport.h"
#include "tests/support/RealtimeAllocations.h"
#include "tests/support/RealtimeBlockingLocks.h"

#include <gtest/gtest.h>

#include <thread>


namespace
{
constexpr int frames = 480;

void watchWorker (void*) { zel::test::watchThisThread (true); }
} // namespace

TEST (PluginHostAllocations, NoneInSteadyStateInEitherMode)
{
    juce::ScopedJuceInitialiser_GUI juce;
    // One worker, so that the one thread the job can run on is watched.
    auto* pool = zel::RealtimeThreadPool::getInstance();
    ASSERT_TRUE (pool->initialize (1));
    ASSERT_TRUE (pool->tryPost (&watchWorker, nullptr));

    const auto keva = zel::test::kevaDescription();
    for (const bool multiCore : { false, true })
    {
        SCOPED_TRACE (multiCore ? "multi-core" : "direct");
        auto host = std::make_unique<zel::PluginHost>();
        host->prepare (2, frames, 48000.0);
        auto* processor = host->getProcessor();
        processor->knownPlugins.addType (keva);
        processor->setNewPlugin (keva, zel::EditorStyle::inHostWindow, {});
        ASSERT_TRUE (zel::test::runMessagesUntil ([&] { return host->isPrepared() && processor->hasHostedPlugin(); }, 10000));
        host->setMultiCore (multiCore);
        ASSERT_TRUE (zel::test::runMessagesPostedSoFar (5000)); // KEVA's latency message and the like

        int allocations = -1, pluginOwn = -1, locks = -1, pluginOwnLocks = -1;
        std::thread audio ([&]
        {
            std::vector<std::vector<float>> planes (4, std::vector<float> (frames, 0.0f));
            std::vector<float*> pointers;
            for (auto& p : planes)
                pointers.push_back (p.data());
            juce::Random random (4);
            const zel::test::ScopedWatch watch;
            auto run = [&] (int blocks)
            {
                for (int b = 0; b < blocks; ++b)
                {
                    for (auto& p : planes)
                        for (auto& s : p)
                            s = 0.1f * (random.nextFloat() - 0.5f);
                    host->process (pointers.data(), 2, frames, 48000.0);
                    std::this_thread::sleep_for (std::chrono::milliseconds (2));
                }
            };
            run (100); // warm-up: first-block preparations
            zel::test::startCountingAllocations();
            zel::test::startCountingBlockingLocks();
            run (300);
            // The message thread's wait, here only to let the last job end.
            zel::test::watchThisThread (false);
            host->waitForJobIdle (5000);
            zel::test::watchThisThread (true);
            locks = zel::test::stopCountingBlockingLocks();
            allocations = zel::test::stopCountingAllocations();

            // The plug-in on its own, on the same four channels.
            juce::AudioBuffer<float> buffer (4, frames);
            juce::MidiBuffer midi;
            auto* plugin = processor->getPlugin();
            plugin->processBlock (buffer, midi);
            zel::test::startCountingAllocations();
            zel::test::startCountingBlockingLocks();
            for (int b = 0; b < 300; ++b)
                plugin->processBlock (buffer, midi);
            pluginOwnLocks = zel::test::stopCountingBlockingLocks();
            pluginOwn = zel::test::stopCountingAllocations();
        });
        audio.join();
        EXPECT_EQ (allocations, pluginOwn) << "the plug-in itself: " << pluginOwn;
        EXPECT_EQ (locks, pluginOwnLocks) << "blocking lock calls; the plug-in itself: " << pluginOwnLocks;
        EXPECT_TRUE (host->waitForJobIdle (5000));
        host.reset();
    }
    pool->stop();
}
