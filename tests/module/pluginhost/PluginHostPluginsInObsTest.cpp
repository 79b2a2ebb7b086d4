// The "mirovane_plugin_host" filter hosting real plug-ins on a real libobs
// with the built module loaded: the gain test plug-in at unity gain behind
// the input matrix (exact sums, and the side-chain source's audio brought
// into the plug-in) and KEVA on speech-like input.
// Neither is in the module's known-plug-in list at first: the filter's state
// names them, and the module scans each file out of process before it loads it.

#include "harness/FilterInObs.h"
#include "harness/ObsModuleEnvironment.h"
#include "harness/TestAudioSource.h"
#include "tests/support/NonFiniteBursts.h"
#include "tests/support/SpeechLikeSignal.h"
#include "tests/support/TestPlugins.h"
#include "tests/support/RealtimeTestThreads.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <ebur128.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <memory>
#include <thread>

using zel::test::TestAudioSource;

namespace
{
const bool environmentAdded = (::testing::AddGlobalTestEnvironment (new zel::test::ObsModuleEnvironment), true);

constexpr int frames = 1024;
constexpr double rate = 48000.0;

void pumpQt (int ms) { zel::test::processEventsUntil ([] { return false; }, ms); }

// The gain plug-in (unity gain as it starts) behind the given input matrix:
// rows are the filter's two channels, then its two side-chain channels.
std::string gainState (const char* rows)
{
    return ("<state><InputMapping>" + juce::String (rows) + "</InputMapping><PLUGIN"
            + zel::test::scannedPluginElement (zel::test::gainBundle()).fromFirstOccurrenceOf ("<PLUGIN", false, false) + "</state>").toStdString();
}

obs_source_t* makeFilter (const char* name, const std::string& state, const char* sidechain = nullptr)
{
    return zel::test::createFilterWithState ("mirovane_plugin_host", name, state, [sidechain] (obs_data_t* settings)
    {
        if (sidechain != nullptr)
            obs_data_set_string (settings, "sidechain_source", sidechain);
    });
}

void setSidechain (obs_source_t* filter, const char* name)
{
    auto* settings = obs_source_get_settings (filter);
    obs_data_set_string (settings, "sidechain_source", name);
    obs_source_update (filter, settings);
    obs_data_release (settings);
}

// Pushes constant blocks in real time, as a capture device would.
class Feeder
{
public:
    Feeder (TestAudioSource& s, float level, float right = -1.0f) : source (s), value (level), rightValue (right < 0.0f ? level : right)
    {
        thread = std::thread ([this]
        {
            zel::test::raiseTestAudioThread();
            auto next = std::chrono::steady_clock::now();
            while (running.load())
            {
                source.push ({ std::vector<float> (frames, value.load()), std::vector<float> (frames, rightValue) });
                next += std::chrono::microseconds ((int) (1.0e6 * frames / rate));
                std::this_thread::sleep_until (next);
            }
        });
    }
    ~Feeder() { running.store (false); thread.join(); }

private:
    TestAudioSource& source;
    std::atomic<float> value;
    const float rightValue;
    std::atomic<bool> running { true };
    std::thread thread;
};

// The mean of the last block that came out of the source's filters.
float lastLevel (TestAudioSource& source)
{
    const auto out = source.captured();
    if (out.empty() || out[0].size() < (size_t) frames)
        return NAN;
    double sum = 0.0;
    for (size_t i = out[0].size() - frames; i < out[0].size(); ++i)
        sum += out[0][i];
    return (float) (sum / frames);
}

// Waits (running Qt events) until the output level is near `expected`; the
// time it took, or -1 after `limitMs`.
int msUntilLevel (TestAudioSource& source, float expected, int limitMs, float tolerance = 2e-3f)
{
    const auto start = std::chrono::steady_clock::now();
    for (;;)
    {
        pumpQt (20);
        const auto ms = (int) std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();
        if (std::abs (lastLevel (source) - expected) <= tolerance)
            return ms;
        if (ms > limitMs)
            return -1;
    }
}
} // namespace

TEST (PluginHostPluginsInObs, TheGainPluginIsScannedLoadedAndRunsBehindTheMatrix)
{
    // Both filter channels into plug-in channel 0: exactly their sum comes out.
    const auto state = gainState ("<Row data=\"1000\"/><Row data=\"1000\"/><Row data=\"0010\"/><Row data=\"0001\"/>");
    ASSERT_NE (state.find ("<PLUGIN"), std::string::npos) << "the scanner program did not describe the gain plug-in";
    TestAudioSource source ("ph-gain");
    auto* filter = makeFilter ("ph-gain-filter", state);
    ASSERT_NE (filter, nullptr);
    obs_source_filter_add (source.get(), filter);
    source.startCapture();
    {
        Feeder feed (source, 0.25f, 0.125f);
        EXPECT_GE (msUntilLevel (source, 0.375f, 20000, 0.0f), 0) << "level " << lastLevel (source);
        const auto out = source.captured();
        for (size_t i = out[0].size() - frames; i < out[0].size(); ++i)
        {
            ASSERT_EQ (out[0][i], 0.375f) << "exact sum at " << i;
            ASSERT_EQ (out[1][i], 0.0f) << "plug-in channel 1 gets nothing at " << i;
        }
    }
    obs_source_filter_remove (source.get(), filter);
    obs_source_release (filter);
}

TEST (PluginHostPluginsInObs, TheSideChainSourceReachesThePluginsSideChainBus)
{
    // Only the side-chain channels go into the plug-in: the output is the side chain.
    TestAudioSource source ("ph-main");
    auto* filter = makeFilter ("ph-side-filter", gainState ("<Row data=\"0000\"/><Row data=\"0000\"/><Row data=\"1000\"/><Row data=\"0100\"/>"),
                               "ph-late");
    ASSERT_NE (filter, nullptr);
    obs_source_filter_add (source.get(), filter);
    source.startCapture();
    Feeder feed (source, 0.25f);
    EXPECT_GE (msUntilLevel (source, 0.0f, 20000), 0);
    pumpQt (1000);

    {
        // A source created after the filter is bound within 3.5 s (plus the side-chain buffer's fill).
        TestAudioSource late ("ph-late");
        Feeder lateFeed (late, 0.3f);
        const int ms = msUntilLevel (source, 0.3f, 6000, 5e-3f);
        EXPECT_GE (ms, 0) << "level " << lastLevel (source);
        EXPECT_LE (ms, 3500 + 500);

        // Switching quickly binds only the last choice.
        TestAudioSource a ("ph-a"), b ("ph-b");
        Feeder feedA (a, 0.1f), feedB (b, 0.2f);
        setSidechain (filter, "ph-a");
        setSidechain (filter, "ph-b");
        EXPECT_GE (msUntilLevel (source, 0.2f, 6000, 5e-3f), 0) << "level " << lastLevel (source);
        pumpQt (1500);
        EXPECT_NEAR (lastLevel (source), 0.2f, 5e-3f) << "only the last one is attached";
    }
    // Its source gone, the side chain falls silent.
    EXPECT_GE (msUntilLevel (source, 0.0f, 6000, 5e-3f), 0) << "level " << lastLevel (source);
    obs_source_filter_remove (source.get(), filter);
    obs_source_release (filter);
}

TEST (PluginHostPluginsInObs, KevaLevelsSpeechToItsTargetUnderItsCeiling)
{
    const auto element = zel::test::scannedPluginElement (zel::test::kevaBundle());
    ASSERT_TRUE (element.contains ("KEVA"));
    TestAudioSource source ("ph-keva");
    auto* filter = makeFilter ("ph-keva-filter", ("<state><PLUGIN" + element.fromFirstOccurrenceOf ("<PLUGIN", false, false) + "</state>").toStdString());
    ASSERT_NE (filter, nullptr);
    obs_source_filter_add (source.get(), filter);

    // Silence until KEVA is in (scanned, then loaded on the message thread).
    zel::test::sendSilenceWhileLoading (source, 2, frames, 400);

    source.startCapture();
    zel::test::sendInterleaved (source, kevatest::makeSpeechLike (rate, 2, 60.0, 3, 0.3), 2, frames);
    const auto out = source.captured();
    ASSERT_GE (out[0].size(), (size_t) (50 * rate));

    auto* meter = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    const size_t from = out[0].size() - (size_t) (30 * rate);
    std::vector<double> interleaved;
    for (size_t i = from; i < out[0].size(); ++i)
    {
        interleaved.push_back (out[0][i]);
        interleaved.push_back (out[1][i]);
    }
    ebur128_add_frames_double (meter, interleaved.data(), interleaved.size() / 2);
    double loudness = 0.0, peakL = 0.0, peakR = 0.0;
    ebur128_loudness_global (meter, &loudness);
    ebur128_true_peak (meter, 0, &peakL);
    ebur128_true_peak (meter, 1, &peakR);
    ebur128_destroy (&meter);
    EXPECT_NEAR (loudness, -16.0, 1.0) << "integrated loudness of the last 30 s";
    EXPECT_LE (20.0 * std::log10 (std::max (peakL, peakR)), -1.0 + 0.05) << "true peak against the -1 dBTP ceiling";

    obs_source_filter_remove (source.get(), filter);
    obs_source_release (filter);
}

// Speech with a NaN and an infinite burst through KEVA in the filter, beside
// the same speech clean and with silence in the bursts' place, each through a
// filter of its own: what the filter gives OBS's mix is finite, the bursts
// come out as the silence would, and three seconds after the last burst the
// level is the clean run's.
TEST (PluginHostPluginsInObs, KevaTurnsNonFiniteBurstsIntoSilenceAndItsLevelRecovers)
{
    const auto element = zel::test::scannedPluginElement (zel::test::kevaBundle());
    ASSERT_TRUE (element.contains ("KEVA"));
    const auto state = ("<state><PLUGIN" + element.fromFirstOccurrenceOf ("<PLUGIN", false, false) + "</state>").toStdString();
    const auto material = zel::test::speechWithNonFiniteBursts (rate, 20.0);
    const zel::test::NonFiniteBursts::Planes* inputs[] = { &material.clean, &material.bursts, &material.silenced };
    const char* names[] = { "ph-nf-clean", "ph-nf-bursts", "ph-nf-silenced" };

    std::vector<std::unique_ptr<TestAudioSource>> sources;
    std::vector<obs_source_t*> filters;
    for (auto* name : names)
    {
        sources.push_back (std::make_unique<TestAudioSource> (name));
        filters.push_back (makeFilter ((std::string (name) + "-filter").c_str(), state));
        ASSERT_NE (filters.back(), nullptr);
        obs_source_filter_add (sources.back()->get(), filters.back());
    }
    // Silence until KEVA is in each filter (scanned, then loaded on the message thread).
    for (int b = 0; b < 400; ++b)
    {
        for (auto& source : sources)
            source->push (std::vector<std::vector<float>> (2, std::vector<float> (frames, 0.0f)));
        pumpQt (10);
    }

    zel::test::NonFiniteBursts::Planes outputs[3];
    for (size_t k = 0; k < 3; ++k)
    {
        sources[k]->startCapture();
        const auto& input = *inputs[k];
        for (size_t start = 0; start + frames <= input[0].size(); start += frames)
            sources[k]->push ({ std::vector<float> (input[0].begin() + (long) start, input[0].begin() + (long) (start + frames)),
                                std::vector<float> (input[1].begin() + (long) start, input[1].begin() + (long) (start + frames)) });
        outputs[k] = sources[k]->captured();
        ASSERT_EQ (outputs[k][0].size(), input[0].size() / frames * frames);
    }

    EXPECT_EQ (zel::test::firstNonFinite (outputs[1]), -1);
    // From one block after each burst on, every block is the silenced run's.
    for (const auto start : material.starts)
    {
        const auto from = (start / frames + 2) * frames;
        const auto to = std::min (from + (size_t) rate, outputs[1][0].size());
        EXPECT_NEAR (zel::test::rmsDb (outputs[1], from, to), zel::test::rmsDb (outputs[2], from, to), 0.1)
            << "the second after the burst at frame " << start;
    }
    const auto from = (size_t) (15.0 * rate), to = outputs[0][0].size();
    EXPECT_NEAR (zel::test::rmsDb (outputs[1], from, to), zel::test::rmsDb (outputs[0], from, to), 0.1);

    for (size_t k = 0; k < 3; ++k)
    {
        obs_source_filter_remove (sources[k]->get(), filters[k]);
        obs_source_release (filters[k]);
    }
}
