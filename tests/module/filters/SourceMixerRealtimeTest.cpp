// The Source Mixer's two real-time paths on a real libobs: the mix on OBS's
// audio thread and the capture on the thread that emits a bound source's
// audio touch no heap and take no lock they could wait on (try-locks only),
// in a steady state and across what restarts a slot: packets longer than the
// scratch, a slot bound and unbound, a Post-Mute source muted. Only the
// module's own lock calls are counted: libobs locks around its callbacks.

#include "SourceMixerFixture.h"

#include "harness/ObsModuleEnvironment.h"
#include "tests/support/RealtimeAllocations.h"
#include "tests/support/RealtimeBlockingLocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace zel::test;

namespace
{
const bool environmentAdded = (::testing::AddGlobalTestEnvironment (new ObsModuleEnvironment), true);

// Pushes constant blocks of a length the test may change, from a watched
// thread, at real-time pace; the blocks are made beforehand.
class WatchedFeeder
{
public:
    explicit WatchedFeeder (TestAudioSource& source)
        : target (source), shortBlock (constantBlock (2, 1024, 0.25f)), longBlock (constantBlock (2, 4096, 0.25f))
    {
        thread = std::thread ([this]
        {
            watchThisThread (true);
            auto next = std::chrono::steady_clock::now();
            while (running.load())
            {
                const auto& block = useLong.load() ? longBlock : shortBlock;
                target.push (block);
                ++pushed;
                next += std::chrono::microseconds ((long long) block[0].size() * 1000000 / 48000);
                std::this_thread::sleep_until (next);
            }
            watchThisThread (false);
        });
    }

    ~WatchedFeeder() { running.store (false); thread.join(); }

    std::atomic<bool> useLong { false };
    std::atomic<int> pushed { 0 };

private:
    TestAudioSource& target;
    const std::vector<std::vector<float>> shortBlock, longBlock;
    std::atomic<bool> running { true };
    std::thread thread;
};

// Marks OBS's audio thread as watched from a raw mix callback of its own.
void watchObsAudioThread (void*, size_t, audio_data*)
{
    if (! isThisThreadWatched())
        watchThisThread (true);
}

// Counts the mixer's output blocks without allocating (on OBS's audio thread)
// and keeps the last sample of the first plane.
struct OutputProbe
{
    static void onAudio (void* param, obs_source_t*, const audio_data* audio, bool)
    {
        auto* probe = static_cast<OutputProbe*> (param);
        if (audio->frames > 0 && audio->data[0] != nullptr)
            probe->last.store (reinterpret_cast<const float*> (audio->data[0])[audio->frames - 1]);
        ++probe->blocks;
    }
    std::atomic<int> blocks { 0 };
    std::atomic<float> last { 0.0f };
};

void set (obs_source_t* mixer, const std::function<void (obs_data_t*)>& change)
{
    auto* settings = obs_source_get_settings (mixer);
    change (settings);
    obs_source_update (mixer, settings);
    obs_data_release (settings);
}
} // namespace

TEST (SourceMixerRealtime, MixAndCaptureNeitherAllocateNorBlockAcrossSlotRestarts)
{
    if (! blockingLocksCounted())
        GTEST_SKIP() << "ThreadSanitizer replaces the lock calls the audit counts";

    // Any address in the module's code or data names the module to count in.
    const void* inModule = obs_source_get_display_name ("mirovane_source_mixer");
    ASSERT_NE (inModule, nullptr);

    TestAudioSource first ("rt-first"), second ("rt-second");
    WatchedFeeder feedFirst (first), feedSecond (second);
    obs_add_raw_audio_callback (0, nullptr, &watchObsAudioThread, nullptr);

    auto* settings = obs_data_create();
    obs_data_set_string (settings, "sidechain_source1", "rt-first");
    obs_data_set_bool (settings, "post_mute1", true);
    obs_data_set_bool (settings, "post_fader1", false);
    obs_data_set_bool (settings, "post_fader2", false);
    auto* mixer = obs_source_create ("mirovane_source_mixer", "rt-mixer", settings, nullptr);
    obs_data_release (settings);
    ASSERT_NE (mixer, nullptr);
    OutputProbe probe;
    obs_source_add_audio_capture_callback (mixer, &OutputProbe::onAudio, &probe);

    // Warm up: the first slot bound and mixing.
    ASSERT_TRUE (processEventsUntil ([&] { return std::abs (probe.last.load() - 0.25f) < 1e-3f; }, 10000))
        << probe.last.load();

    struct Step { const char* what; std::function<void()> run; };
    const Step steps[] = {
        { "steady", [] {} },
        { "longer packets", [&] { feedFirst.useLong.store (true); } },
        { "second slot bound", [&] { set (mixer, [] (obs_data_t* s) { obs_data_set_string (s, "sidechain_source2", "rt-second"); }); } },
        { "Post-Mute source muted", [&] { obs_source_set_muted (first.get(), true); } },
        { "unmuted", [&] { obs_source_set_muted (first.get(), false); } },
        { "shorter packets", [&] { feedFirst.useLong.store (false); } },
        { "second slot unbound", [&] { set (mixer, [] (obs_data_t* s) { obs_data_set_string (s, "sidechain_source2", ""); }); } },
    };

    startCountingAllocations();
    startCountingBlockingLocks (inModule);
    const int blocksBefore = probe.blocks.load();
    for (const auto& step : steps)
    {
        step.run();
        pumpQt (400);
    }
    const int locks = stopCountingBlockingLocks();
    const int heapUses = stopCountingAllocations();

    EXPECT_EQ (locks, 0);
    EXPECT_EQ (heapUses, 0);
    EXPECT_GT (probe.blocks.load() - blocksBefore, 50) << "the mix ran throughout";
    EXPECT_TRUE (processEventsUntil ([&] { return std::abs (probe.last.load() - 0.25f) < 1e-3f; }, 10000))
        << "back to the first source alone: " << probe.last.load();

    obs_source_remove_audio_capture_callback (mixer, &OutputProbe::onAudio, &probe);
    obs_source_release (mixer);
    obs_remove_raw_audio_callback (0, &watchObsAudioThread, nullptr);
}
