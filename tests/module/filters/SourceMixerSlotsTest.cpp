// The Source Mixer's slots on a real libobs with the built module loaded: how
// many slots the settings keep, which of them bind, and when a source drops
// out of the mix.

#include "SourceMixerFixture.h"

#include "harness/ObsModuleEnvironment.h"
#include "module/filters/SourceMixer.h"

#include <gtest/gtest.h>

#include <obs-audio-controls.h>

#include <map>
#include <memory>

using namespace zel::test;

namespace
{
const bool environmentAdded = (::testing::AddGlobalTestEnvironment (new ObsModuleEnvironment), true);

using SlotNames = std::map<int, std::string>;

SlotNames namedSlots (int first, int last)
{
    SlotNames names;
    for (int n = first; n <= last; ++n)
        names[n] = "absent-" + std::to_string (n);
    return names;
}

SlotNames emptySlots (int first, int last)
{
    SlotNames names;
    for (int n = first; n <= last; ++n)
        names[n] = "";
    return names;
}

SlotNames with (SlotNames names, int n, const std::string& name)
{
    names[n] = name;
    return names;
}

void applyNames (obs_data_t* settings, const SlotNames& names)
{
    for (const auto& [n, name] : names)
        obs_data_set_string (settings, numbered ("sidechain_source", n).c_str(), name.c_str());
}

struct RowsCase
{
    const char* what;
    SlotNames initial;
    std::vector<SlotNames> changes {}; // applied one after the other with update
    int rows;
};
} // namespace

// The property sheet shows one row per kept named slot plus one, at least 8,
// so its row count reveals how many slots the update rules kept.
TEST (SourceMixerSlots, UpdateKeepsTheSlotsTheSettingsName)
{
    const auto ten = namedSlots (1, 10);
    const RowsCase cases[] = {
        { "a new source", {}, {}, 8 },
        { "slots 1 to 8 named", namedSlots (1, 8), {}, 9 },
        { "slots 1 to 10 named", ten, {}, 11 },
        { "slot 1 of eight is none", with (namedSlots (1, 8), 1, "none"), {}, 8 },
        { "slot 1 of eight is empty", with (namedSlots (1, 8), 1, ""), {}, 8 },
        // B = 2: 8 slots kept, slot 9 appended again, slot 10 dropped.
        { "slot 3 of ten cleared with none", ten, { SlotNames { { 3, "none" } } }, 9 },
        { "slot 3 of ten cleared with empty", ten, { SlotNames { { 3, "" } } }, 9 },
        { "slot 3 named again", ten, { SlotNames { { 3, "none" } }, SlotNames { { 3, "absent-3" } } }, 11 },
        { "ten named, then all but slot 1 cleared", ten, { emptySlots (2, 10) }, 8 },
    };

    for (const auto& c : cases)
    {
        MixerOutput mixer ([&] (obs_data_t* s) { applyNames (s, c.initial); }, c.what);
        ASSERT_NE (mixer.get(), nullptr) << c.what;
        for (const auto& change : c.changes)
            mixer.update ([&] (obs_data_t* s) { applyNames (s, change); });
        EXPECT_EQ (mixer.propertyRows(), c.rows) << c.what;
    }
}

TEST (SourceMixerSlots, ClearingSlotThreeOfTenDropsSlotTenFromTheMixButKeepsSlotNine)
{
    TestAudioSource nine ("slots-nine"), ten ("slots-ten");
    Feeder feedNine (nine, 0.125f), feedTen (ten, 0.25f);

    auto names = with (with (namedSlots (1, 8), 9, "slots-nine"), 10, "slots-ten");
    MixerOutput mixer ([&] (obs_data_t* s) { applyNames (s, names); });
    ASSERT_TRUE (mixer.settlesAt (0.375f));

    mixer.update ([] (obs_data_t* s) { obs_data_set_string (s, "sidechain_source3", "none"); });
    EXPECT_TRUE (mixer.settlesAt (0.125f)) << mixer.recentLevel();
    EXPECT_TRUE (mixer.staysAt (0.125f, 300));
}

TEST (SourceMixerSlots, NoneUnbindsAtOnceAndTheSlotBindsAgainWhenNamed)
{
    TestAudioSource source ("slots-none");
    Feeder feed (source, 0.25f);

    MixerOutput mixer ([] (obs_data_t* s) { obs_data_set_string (s, "sidechain_source1", "slots-none"); });
    ASSERT_TRUE (mixer.settlesAt (0.25f));

    for (const char* cleared : { "none", "" })
    {
        mixer.update ([&] (obs_data_t* s) { obs_data_set_string (s, "sidechain_source1", cleared); });
        // At once: well within one lookup interval.
        EXPECT_TRUE (mixer.settlesAt (0.0f, 1e-6f, 500)) << "cleared with '" << cleared << "'";

        mixer.update ([] (obs_data_t* s) { obs_data_set_string (s, "sidechain_source1", "slots-none"); });
        EXPECT_TRUE (mixer.settlesAt (0.25f, 2e-3f, 1000)) << "named again after '" << cleared << "'";
    }
}

TEST (SourceMixerSlots, TwoSlotsNamingOneSourceMixItOnce)
{
    TestAudioSource source ("slots-twice");
    Feeder feed (source, 0.25f);

    MixerOutput mixer ([] (obs_data_t* s)
    {
        obs_data_set_string (s, "sidechain_source1", "slots-twice");
        obs_data_set_string (s, "sidechain_source2", "slots-twice");
    });
    ASSERT_TRUE (mixer.settlesAt (0.25f));
    // The unbound slot looks the source up again after 3 s and still does not bind.
    EXPECT_TRUE (mixer.staysAt (0.25f, 3500)) << mixer.recentLevel();

    // Once the first slot lets go, the second one takes the source.
    mixer.update ([] (obs_data_t* s) { obs_data_set_string (s, "sidechain_source1", "none"); });
    EXPECT_TRUE (mixer.settlesAt (0.25f, 2e-3f, 4500)) << mixer.recentLevel();
}

TEST (SourceMixerSlots, ASourceSilentForOverThreeSecondsDropsOutAndReturnsWithoutOldAudio)
{
    TestAudioSource source ("slots-pause");
    MixerOutput mixer ([] (obs_data_t* s) { obs_data_set_string (s, "sidechain_source1", "slots-pause"); });

    {
        Feeder feed (source, 0.25f);
        ASSERT_TRUE (mixer.settlesAt (0.25f));
    }

    // Silent blocks keep coming while the source is quiet.
    const auto before = mixer.recorded();
    pumpQt (3500);
    const auto silent = mixer.samplesFrom (before + 9600);
    EXPECT_GT (silent.size(), (size_t) 48000 * 3);
    for (auto s : silent)
        ASSERT_EQ (s, 0.0f);

    const auto resumedAt = mixer.recorded();
    Feeder feed (source, 0.5f);
    ASSERT_TRUE (mixer.settlesAt (0.5f));

    // Whatever the slot held when the source fell silent is gone.
    int old = 0;
    for (auto s : mixer.samplesFrom (resumedAt))
        if (std::abs (s - 0.25f) < 0.02f)
            ++old;
    EXPECT_LT (old, 16);
}

TEST (SourceMixerSlots, WithNoSlotBoundItOutputsSilentBlocksOfTheMixLength)
{
    MixerOutput mixer ([] (obs_data_t* s) { obs_data_set_string (s, "sidechain_source1", "never-created"); });
    pumpQt (500);
    const auto out = mixer.samplesFrom (0);
    // About 500 ms of OBS's 1024-frame mix blocks.
    EXPECT_GE (out.size(), (size_t) 1024 * 15);
    EXPECT_EQ (out.size() % 1024, 0u);
    for (auto s : out)
        ASSERT_EQ (s, 0.0f);
}

// A source may hand its audio over in long packets at its own pace (a
// capture device's can be a third of a second). Each must reach the slot's
// buffer as one block: the buffer's reserve against a packet that comes late
// grows with its writer's longest block once that is past the 20 ms floor,
// and one cut into pieces would leave it less.
TEST (SourceMixerSlots, ALongPacketReachesItsSlotWholeAndSetsItsReserve)
{
    TestAudioSource source ("slots-long");
    MixerOutput mixer ([] (obs_data_t* s) { obs_data_set_string (s, "sidechain_source1", "slots-long"); });
    Feeder feed (source, 0.25f, 2, 16384);
    ASSERT_TRUE (mixer.settlesAt (0.25f));

    const auto& buffer = static_cast<zel::SourceMixer*> (obs_obj_get_data (mixer.get()))->getSlotBuffer (0);
    ASSERT_TRUE (buffer.isPrepared());
    // OBS's 1024-frame mix blocks and 16384-frame packets, both at 48 kHz:
    // one mix block, 4 samples and a reserve of ceil(16384 x 256 x 0.0003).
    EXPECT_EQ (buffer.getTargetFill(), 1024 + 4 + 1259);
}
