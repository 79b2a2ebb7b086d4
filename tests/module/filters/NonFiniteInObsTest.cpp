// Speech with NaN and infinite bursts through the module's Delay filter and
// Source Mixer on a real libobs: nothing non-finite comes out of them or
// reaches OBS's mix, and after each burst the output is what it would be
// without it.

#include "harness/ObsMixCapture.h"
#include "harness/TestAudioSource.h"
#include "SourceMixerFixture.h"
#include "tests/support/NonFiniteBursts.h"
#include "tests/support/RealtimeTestThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

using zel::test::constantBlock;
using zel::test::MixerOutput;
using zel::test::NonFiniteBursts;
using zel::test::pumpQt;
using zel::test::TestAudioSource;

namespace
{
// Feeds NaN and infinite samples into the delay filter and the source mixer and checks that their
// output stays finite and recovers. The delay test pushes three versions of the same speech,
// clean, with bursts and with the bursts silenced, through three equal filters and compares the
// captures sample by sample. The mixer test has a thread push a constant level in real time, asks
// it for a burst of each kind, and looks at both the mixer's output and OBS's mix.
constexpr int frames = 1024;
constexpr double rate = 48000.0;
constexpr int delayFrames = 4800; // 100 ms

struct DelayedSource
{
    explicit DelayedSource (const std::string& name) : source (name)
    {
        auto* settings = obs_data_create();
        obs_data_set_double (settings, "ms", 100.0);
        filter = obs_source_create ("mirovane_delay", (name + "-delay").c_str(), settings, nullptr);
        obs_data_release (settings);
        obs_source_filter_add (source.get(), filter);
    }
    // Members are destroyed after this body, so the source is still alive while the filter is
    // taken off it.
    ~DelayedSource()
    {
        obs_source_filter_remove (source.get(), filter);
        obs_source_release (filter);
    }

    TestAudioSource source;
    obs_source_t* filter = nullptr;
};

// Whether frame `i` of the output lies within one block after a burst's
// delayed image (where the outputs may differ from the clean run's).
bool nearABurst (const NonFiniteBursts& s, size_t i)
{
    // For a burst starting at frame 96000 the range begins at 100800, where its delayed image
    // starts, and ends one block after the image does.
    for (const auto start : s.starts)
        if (i >= start + delayFrames && i < start + delayFrames + NonFiniteBursts::length + frames)
            return true;
    return false;
}
} // namespace

TEST (NonFiniteInObs, TheDelayTurnsBurstsIntoSilenceAndIsExactAgainAfterThem)
{
    const auto material = zel::test::speechWithNonFiniteBursts (rate, 8.0, { 2.0, 5.0 });
    const NonFiniteBursts::Planes* inputs[] = { &material.clean, &material.bursts, &material.silenced };
    // In the same order as `inputs`, so index 0 is clean, 1 has the bursts and 2 is silenced, in
    // `outputs` as well.
    DelayedSource sources[] { DelayedSource ("nf-delay-clean"), DelayedSource ("nf-delay-bursts"), DelayedSource ("nf-delay-silenced") };

    // Silence until each filter has prepared and its 0.4 s glide has ended.
    for (int b = 0; b < 40; ++b)
    {
        for (auto& s : sources)
            s.source.push (constantBlock (2, frames));
        pumpQt (15);
    }

    NonFiniteBursts::Planes outputs[3];
    for (int k = 0; k < 3; ++k)
    {
        auto& source = sources[k].source;
        source.startCapture();
        const auto& input = *inputs[k];
        // Pushes whole blocks and would leave out a shorter rest; 8 s at 48 kHz are 384000 frames,
        // or 375 blocks.
        for (size_t start = 0; start + frames <= input[0].size(); start += frames)
            source.push ({ std::vector<float> (input[0].begin() + (long) start, input[0].begin() + (long) start + frames),
                           std::vector<float> (input[1].begin() + (long) start, input[1].begin() + (long) start + frames) });
        outputs[k] = source.captured();
        ASSERT_EQ (outputs[k][0].size(), input[0].size() / frames * frames);
    }

    EXPECT_EQ (zel::test::firstNonFinite (outputs[1]), -1);
    // Compares sample for sample without a tolerance: a burst has to act exactly like zeros in the
    // input.
    EXPECT_TRUE (outputs[1] == outputs[2]) << "the bursts did not come out as silence would";
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < outputs[0][c].size(); ++i)
        {
            if (nearABurst (material, i))
                continue;
            ASSERT_EQ (outputs[1][c][i], outputs[0][c][i]) << "channel " << c << " frame " << i;
        }
    // The first 4800 frames still hold the silence pushed before the capture, so the comparison
    // starts after them. A delay of whole samples returns the input unchanged, hence the exact
    // match.
    for (size_t i = delayFrames; i < outputs[0][0].size(); ++i)
        ASSERT_EQ (outputs[0][0][i], material.clean[0][i - delayFrames]) << "the clean run is the input 100 ms later";
}

namespace
{
// Pushes a constant level in real time, as a capture device would; a burst
// asked for goes into the next block (NaN, then +inf/-inf alternating).
class BurstFeeder
{
public:
    BurstFeeder (TestAudioSource& s, float level) : source (s), value (level)
    {
        // Started in the constructor's body, when the members it reads have been initialised.
        thread = std::thread ([this]
        {
            zel::test::raiseTestAudioThread();
            auto next = std::chrono::steady_clock::now();
            while (running.load())
            {
                auto block = constantBlock (2, frames, value);
                // The exchange takes the request and clears it in one step, so a burst goes into
                // one block. Kind 1 is NaN; kind 2 alternates, with +inf at frame 100 and -inf at
                // 101.
                if (const auto kind = burst.exchange (0); kind != 0)
                    for (auto& plane : block)
                        for (int i = 100; i < 100 + NonFiniteBursts::length; ++i)
                            plane[(size_t) i] = kind == 1 ? std::numeric_limits<float>::quiet_NaN()
                                                          : (i % 2 == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity();
                source.push (block);
                // Steps on from the previous deadline, not from the present time, so a late
                // wake-up does not slow the feed for good. One block is 21333 microseconds.
                next += std::chrono::microseconds ((int) (1.0e6 * frames / rate));
                std::this_thread::sleep_until (next);
            }
        });
    }
    // Joins before the members go, as the thread uses them. The source is held by reference, so it
    // must be declared before the feeder and outlive it.
    ~BurstFeeder() { running.store (false); thread.join(); }

    void nanBurst() { burst.store (1); }
    void infiniteBurst() { burst.store (2); }

private:
    TestAudioSource& source;
    const float value;
    std::atomic<int> burst { 0 };
    std::atomic<bool> running { true };
    std::thread thread;
};
} // namespace

TEST (NonFiniteInObs, TheSourceMixerStaysFiniteThroughBurstsAndSettlesAgain)
{
    // The mixer exists before its source does; the slot binds once "nf-mix-a" has been created,
    // which the first settlesAt() waits for.
    MixerOutput mixer ([] (obs_data_t* s)
    {
        obs_data_set_string (s, "sidechain_source1", "nf-mix-a");
        obs_data_set_double (s, "dB1", 0.0);
    }, "nf-mixer");
    ASSERT_NE (mixer.get(), nullptr);
    zel::test::ObsMixCapture mix (mixer.get());
    ASSERT_TRUE (mix.connected());

    TestAudioSource a ("nf-mix-a");
    BurstFeeder feed (a, 0.25f);
    ASSERT_TRUE (mixer.settlesAt (0.25f)) << "level " << mixer.recentLevel();
    // Marks the point where the level is steady, so the samples examined later cover both bursts
    // but not the start-up.
    const auto from = mixer.recorded();

    feed.nanBurst();
    // Lets the burst pass through first; otherwise the level from before it could satisfy the next
    // check.
    pumpQt (500);
    EXPECT_TRUE (mixer.settlesAt (0.25f)) << "after the NaN burst: level " << mixer.recentLevel();
    feed.infiniteBurst();
    pumpQt (500);
    EXPECT_TRUE (mixer.settlesAt (0.25f)) << "after the infinite burst: level " << mixer.recentLevel();
    pumpQt (300);

    const auto samples = mixer.samplesFrom (from);
    // The three waits alone add up to 1.3 s, so more than one second must have been recorded. This
    // keeps the count of zero below from passing on an empty recording.
    ASSERT_GT (samples.size(), (size_t) rate);
    size_t nonFinite = 0;
    for (const auto x : samples)
        nonFinite += std::isfinite (x) ? 0 : 1;
    EXPECT_EQ (nonFinite, 0u) << "of " << samples.size() << " samples out of the mixer";
    EXPECT_GT (mix.frames(), (std::uint64_t) rate);
    EXPECT_EQ (mix.nonFiniteSamples(), 0u) << "in OBS's mix";
    // One source at 0 dB, so OBS's mix should end at the level that was fed in.
    EXPECT_NEAR (mix.lastLevel(), 0.25f, 2e-3f) << "OBS's mix carries the mixer";
}
