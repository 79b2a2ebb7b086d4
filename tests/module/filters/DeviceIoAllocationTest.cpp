// The device filters on the audio thread touch no heap and take no lock they
// could wait on: DeviceIo2 across subscription changes and delay changes,
// DeviceIo across delay and gain changes, DeviceIo's device callback across
// device restarts, once each has run for a while (the first blocks after a
// change pass through while the message thread builds the new buffers).

#include "DeviceFilterFixture.h"

#include "tests/support/QuietXErrors.h"
#include "tests/support/RealtimeAllocations.h"
#include "tests/support/RealtimeBlockingLocks.h"

#include "module/filters/DeviceIo.h"
#include "module/filters/DeviceIo2.h"
#include "module/filters/DeviceIoApp.h"

#include <atomic>

namespace zel::test
{
namespace
{
    constexpr int frames = 480;
    constexpr double rate = 48000.0;

    AudioClientState subscriptions (const char* text)
    {
        AudioClientState state;
        state.deserialize (text);
        return state;
    }

    class DeviceIoAllocation : public FakeDeviceServer
    {
    protected:
        void SetUp() override
        {
            ignoreXErrors();
            startWith ({ { "Fake A", {} } });
        }

        struct Counts
        {
            int heapUses = 0, blockingLocks = 0;
        };

        // Runs fn on a paced audio thread, watched while it runs fn (not
        // while it waits for the next block), while the message thread runs
        // `steps`, each after `spacingMs`; answers what was counted.
        Counts countWhile (std::function<void (int, double)> block, const std::vector<std::function<void()>>& steps, int spacingMs)
        {
            std::atomic<int> blocks { 0 };
            PacedAudioThread obs (frames, rate, [&] (int n, double r) {
                watchThisThread (true);
                block (n, r);
                watchThisThread (false);
                ++blocks;
            });
            // Warm up: every buffer for the first configuration built and used.
            runMessagesUntil ([&] { return blocks.load() > 40; }, 5000);
            startCountingAllocations();
            startCountingBlockingLocks();
            for (const auto& step : steps)
            {
                step();
                runMessagesFor (spacingMs);
            }
            Counts counts;
            counts.blockingLocks = stopCountingBlockingLocks();
            counts.heapUses = stopCountingAllocations();
            return counts;
        }
    };

    TEST_F (DeviceIoAllocation, DeviceIo2AcrossSubscriptionAndDelayChanges)
    {
        DeviceIo2 io;
        io.getClient().setSubscriptions (subscriptions ("IN:2;ALSA|Fake A:0:in;ALSA|Fake A:1:in;OUT:2;ALSA|Fake A:0:out;ALSA|Fake A:1:out"));
        ASSERT_TRUE (runMessagesUntil ([&] { return io.getClient().getNumOutputSubscriptions() == 2; }, 5000));
        const std::vector<float> levels { 0.5f, 0.25f };
        ObsBlock block (levels, frames);

        std::vector<std::function<void()>> steps;
        for (int i = 0; i < 3; ++i)
        {
            steps.push_back ([&] { io.getClient().setSubscriptions (subscriptions ("IN:1;ALSA|Fake A:1:in;OUT:1;ALSA|Fake A:0:out")); });
            steps.push_back ([&] { io.setOutputDelayMs (250.0f); });
            steps.push_back ([&] { io.getClient().setSubscriptions (subscriptions ("IN:2;ALSA|Fake A:0:in;ALSA|Fake A:1:in;OUT:2;ALSA|Fake A:0:out;ALSA|Fake A:1:out")); });
            steps.push_back ([&] { io.setOutputDelayMs (20.0f); });
        }
        const auto counted = countWhile ([&] (int n, double r) {
            block.fill (levels);
            io.process (block.planes(), 2, n, r);
        }, steps, 150);
        EXPECT_EQ (counted.heapUses, 0);
        EXPECT_EQ (counted.blockingLocks, 0);
        EXPECT_TRUE (io.isPreparedFor (2, frames, rate));
        io.getClient().setSubscriptions ({});
    }

    TEST_F (DeviceIoAllocation, DeviceIoAcrossDelayAndGainChanges)
    {
        DeviceIo io;
        auto& manager = io.getApp()->getDeviceManager();
        manager.setCurrentAudioDeviceType ("Hardware Audio", true);
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        setup.outputDeviceName = setup.inputDeviceName = "Fake A (ALSA)";
        setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
        setup.inputChannels.setRange (0, 2, true);
        setup.outputChannels.setRange (0, 2, true);
        ASSERT_EQ (manager.setAudioDeviceSetup (setup, true), juce::String());
        const std::vector<float> levels { 0.5f, 0.25f };
        ObsBlock block (levels, frames);

        std::vector<std::function<void()>> steps;
        for (int i = 0; i < 4; ++i)
        {
            steps.push_back ([&] { io.setOutputDelayMs (300.0f); io.setMixInput (true); });
            steps.push_back ([&] { io.setOutputDelayMs (5.0f); io.setOutputGain (0.5f); io.setSceneMuted (true); });
            steps.push_back ([&] { io.setMixInput (false); io.setOutputGain (1.0f); io.setSceneMuted (false); });
        }
        const auto counted = countWhile ([&] (int n, double r) {
            block.fill (levels);
            io.process (block.planes(), 2, n, r);
        }, steps, 100);
        EXPECT_EQ (counted.heapUses, 0);
        EXPECT_EQ (counted.blockingLocks, 0);
    }

    // The device callback (here on the paced thread, which also plays OBS's
    // side of both buffers) across device stops and starts: each makes the
    // next callback empty and unprepare both buffers, which must neither wait
    // for OBS's side nor allocate; OBS's side then gets the device's audio again.
    TEST_F (DeviceIoAllocation, DeviceCallbackAcrossDeviceRestarts)
    {
        DeviceIoApp app (2, 2);
        ObsBlock device ({ 0.5f, 0.25f }, frames), deviceOut ({ 0.0f, 0.0f }, frames);
        ObsBlock fromObs ({ 0.125f, 0.125f }, frames), toObs ({ 0.0f, 0.0f }, frames);
        std::atomic<int> delivered { 0 };

        std::vector<std::function<void()>> steps;
        for (int i = 0; i < 4; ++i)
        {
            steps.push_back ([&] { app.audioDeviceStopped(); });
            steps.push_back ([&] { app.audioDeviceAboutToStart (nullptr); });
        }
        const auto counted = countWhile ([&] (int n, double r) {
            app.audioDeviceIOCallbackWithContext (device.planes(), 2, deviceOut.planes(), 2, n, {});
            if (app.getToObs().read (toObs.planes(), 2, n, r))
                ++delivered;
            app.getFromObs().write (fromObs.planes(), 2, n, r);
        }, steps, 150);
        EXPECT_EQ (counted.heapUses, 0);
        EXPECT_EQ (counted.blockingLocks, 0);

        // After the last restart: buffering again, then the device's input.
        const int before = delivered.load();
        PacedAudioThread more (frames, rate, [&] (int n, double r) {
            app.audioDeviceIOCallbackWithContext (device.planes(), 2, deviceOut.planes(), 2, n, {});
            if (app.getToObs().read (toObs.planes(), 2, n, r))
                ++delivered;
            app.getFromObs().write (fromObs.planes(), 2, n, r);
        });
        EXPECT_TRUE (runMessagesUntil ([&] { return delivered.load() > before + 10; }, 5000));
    }
} // namespace
} // namespace zel::test
