// The Source Mixer on an OBS whose output is mono: whatever speaker layout the
// mixer announces, it supplies a plane for every announced channel. (libobs
// audio is set up once per program, hence a program of its own.)

#include "SourceMixerFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>

using namespace zel::test;

namespace
{
class MonoObsEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        work = makeTempDir ("obs-mono");
        harness = std::make_unique<ObsHarness> (work);
        ASSERT_TRUE (harness->started());
        ASSERT_TRUE (harness->resetVideo());
        ASSERT_TRUE (harness->resetAudio (48000, SPEAKERS_MONO));
        ASSERT_TRUE (harness->openAndInitModule (builtModulePath(), moduleDataDir()));
    }

    void TearDown() override
    {
        harness.reset();
        std::filesystem::remove_all (work);
    }

private:
    std::string work;
    std::unique_ptr<ObsHarness> harness;
};

const bool environmentAdded = (::testing::AddGlobalTestEnvironment (new MonoObsEnvironment), true);
} // namespace

TEST (SourceMixerOnMonoMix, EveryAnnouncedLayoutCarriesTheMixedChannel)
{
    ASSERT_EQ (audio_output_get_channels (obs_get_audio()), 1u);

    TestAudioSource source ("mono-input", 1);
    Feeder feed (source, 0.25f, 1);

    // OBS folds the announced channels into its one channel with its down-mix
    // weights (front pair 1/sqrt 2 each). Only when every announced plane
    // carries the mix do the weights add up like this; a silent or missing
    // plane would lower the level or crash. A layout the list does not offer
    // (5.1) plays as Default.
    struct Case { const char* what; int layout; float level; };
    const float root2 = std::sqrt (2.0f);
    const Case cases[] = {
        { "Default", 0, 0.25f },
        { "Mono", 1, 0.25f },
        { "Stereo", 2, 0.25f * root2 },
        { "5.1, not offered", 6, 0.25f },
    };

    for (const auto& c : cases)
    {
        MixerOutput mixer ([&] (obs_data_t* s)
        {
            obs_data_set_int (s, "layout", c.layout);
            obs_data_set_string (s, "sidechain_source1", "mono-input");
        }, c.what);
        ASSERT_NE (mixer.get(), nullptr);

        EXPECT_TRUE (mixer.settlesAt (c.level)) << c.what << ": " << mixer.recentLevel();
        EXPECT_TRUE (mixer.staysAt (c.level, 200)) << c.what << ": " << mixer.recentLevel();
    }
}
