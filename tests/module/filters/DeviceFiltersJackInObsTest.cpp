// DeviceIo2 on a real libobs with the built module loaded and a JACK server of
// the program's own (dummy backend): the filter's glue reads the source's
// volume, mute and monitoring from libobs, and the device output, brought back
// onto the source's second channel by a jack_connect loopback, follows them.

#include "harness/ObsModuleEnvironment.h"
#include "harness/TestAudioSource.h"
#include "SourceMixerFixture.h"

#include "tests/support/JackDummyServer.h"
#include "tests/support/RealtimeTestThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using zel::test::TestAudioSource;
using zel::test::pumpQt;

namespace
{
// Before libobs and the module: the module's audio server finds this server
// through the environment the constructor sets.
class JackEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { server = std::make_unique<zel::test::JackDummyServer> (48000, 256); }
    void TearDown() override { server.reset(); }
    static inline std::unique_ptr<zel::test::JackDummyServer> server;
};

const bool environmentsAdded = (::testing::AddGlobalTestEnvironment (new JackEnvironment),
                                ::testing::AddGlobalTestEnvironment (new zel::test::ObsModuleEnvironment), true);

// Pushes blocks of 0.5 on channel 0 and 0.25 on channel 1 at the pace of a
// capture device, until destroyed.
class TwoLevelFeeder
{
public:
    explicit TwoLevelFeeder (TestAudioSource& source) : target (source)
    {
        thread = std::thread ([this]
        {
            const auto period = std::chrono::microseconds (1024 * 1000000 / 48000);
            zel::test::raiseTestAudioThread();
            auto next = std::chrono::steady_clock::now();
            const std::vector<std::vector<float>> block { std::vector<float> (1024, 0.5f), std::vector<float> (1024, 0.25f) };
            while (running.load())
            {
                target.push (block);
                next += period;
                std::this_thread::sleep_until (next);
            }
        });
    }
    ~TwoLevelFeeder()
    {
        running.store (false);
        thread.join();
    }

private:
    TestAudioSource& target;
    std::atomic<bool> running { true };
    std::thread thread;
};

// Mean of the last 100 ms the source handed on after its filters (NaN before that much).
float recentLevel (const TestAudioSource& source, int channel)
{
    const auto out = source.captured();
    const size_t n = 4800;
    if (out.size() <= (size_t) channel || out[(size_t) channel].size() < n)
        return NAN;
    const auto& samples = out[(size_t) channel];
    double sum = 0.0;
    for (size_t i = samples.size() - n; i < samples.size(); ++i)
        sum += samples[i];
    return (float) (sum / (double) n);
}

// Device input 0 replaces OBS 1; OBS 0 also leaves through device output 0.
const char* const loopbackState = "<DeviceIo2State outputDelayMs=\"0.0\">"
                                  "<InputMapping><Row data=\"10\"/><Row data=\"00\"/><Row data=\"01\"/></InputMapping>"
                                  "<OutputMapping><Row data=\"10\"/><Row data=\"01\"/><Row data=\"10\"/></OutputMapping>"
                                  "<Subscriptions><InputSub device=\"system\" deviceType=\"JACK\" channel=\"0\"/>"
                                  "<OutputSub device=\"system\" deviceType=\"JACK\" channel=\"0\"/></Subscriptions>"
                                  "</DeviceIo2State>";

TEST (DeviceFiltersJackInObs, DeviceOutputFollowsTheSourceVolumeMuteAndMonitoring)
{
    auto& jack = *JackEnvironment::server;
    ASSERT_TRUE (jack.isReady()) << "jackd (dummy backend) did not come up";

    TestAudioSource source ("jack-follow");
    auto* settings = obs_data_create();
    obs_data_set_bool (settings, "follow_scene", false);
    obs_data_set_bool (settings, "follow_source_volume", true);
    obs_data_set_string (settings, "mirovane_device_io2", loopbackState);
    auto* filter = obs_source_create ("mirovane_device_io2", "jack device filter", settings, nullptr);
    obs_data_release (settings);
    ASSERT_NE (filter, nullptr);
    obs_source_filter_add (source.get(), filter);

    // The module's server opens the device for the subscriptions on its own timer.
    bool connected = false;
    for (int i = 0; i < 100 && ! connected; ++i)
    {
        pumpQt (100);
        connected = jack.connect ("JUCEJack:out_1", "JUCEJack:in_1");
    }
    ASSERT_TRUE (connected) << "the module never opened the JACK device";

    struct Case
    {
        const char* what;
        float volume;
        bool muted;
        obs_monitoring_type monitoring;
        bool follow;
        float obs1;
    };
    const Case cases[] = {
        { "volume 0.5", 0.5f, false, OBS_MONITORING_TYPE_NONE, true, 0.25f },
        { "muted", 1.0f, true, OBS_MONITORING_TYPE_NONE, true, 0.0f },
        { "monitor only is not heard", 1.0f, false, OBS_MONITORING_TYPE_MONITOR_ONLY, true, 0.0f },
        { "monitor and output is heard", 1.0f, false, OBS_MONITORING_TYPE_MONITOR_AND_OUTPUT, true, 0.5f },
        { "follow off ignores volume and mute", 0.5f, true, OBS_MONITORING_TYPE_NONE, false, 0.5f },
    };
    {
        TwoLevelFeeder feeder (source);
        for (const auto& c : cases)
        {
            source.startCapture();
            SCOPED_TRACE (c.what);
            obs_source_set_volume (source.get(), c.volume);
            obs_source_set_muted (source.get(), c.muted);
            obs_source_set_monitoring_type (source.get(), c.monitoring);
            auto* update = obs_data_create();
            obs_data_set_bool (update, "follow_source_volume", c.follow);
            obs_source_update (filter, update);
            obs_data_release (update);

            // Generous: libobs's threads and the loop run late on a loaded machine.
            bool settled = false;
            for (int i = 0; i < 200 && ! settled; ++i)
            {
                pumpQt (50);
                settled = std::abs (recentLevel (source, 1) - c.obs1) < 2.0e-3f;
            }
            EXPECT_TRUE (settled) << "OBS 1 " << recentLevel (source, 1);
            EXPECT_NEAR (recentLevel (source, 0), 0.5f, 1.0e-4f) << "OBS 0 never gets the device's gains";
        }
    }

    obs_source_set_monitoring_type (source.get(), OBS_MONITORING_TYPE_NONE);
    obs_source_filter_remove (source.get(), filter);
    obs_source_release (filter);
}
} // namespace
