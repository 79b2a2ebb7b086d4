// What every audio filter tells OBS alike: the open/close button pair and the
// last pass over the samples handed back to OBS's mix.

#include "module/core/ObsAudioFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace zel::obsx;

namespace
{
struct Toggles
{
    std::vector<std::pair<void*, bool>> calls;
};

// The callback receives nothing but the data pointer and the flag, so its record has to live where
// a plain function can reach it. The test clears it at the start of each round.
Toggles toggles;

void recordToggle (void* data, bool visible) { toggles.calls.emplace_back (data, visible); }
} // namespace

TEST (ObsAudioFilter, OpenAndCloseButtonsSwapAndToggleTheFiltersWindow)
{
    int filter = 0;
    // The null round shows that null is passed on as it is and not replaced by the clicked source.
    for (void* data : { static_cast<void*> (&filter), static_cast<void*> (nullptr) })
    {
        toggles.calls.clear();
        auto* props = obs_properties_create();
        addOpenCloseButtons (props, data, "open_x", "Open X", "close_x", "Close X", recordToggle);
        auto* open = obs_properties_get (props, "open_x");
        auto* close = obs_properties_get (props, "close_x");
        ASSERT_NE (open, nullptr);
        ASSERT_NE (close, nullptr);
        EXPECT_STREQ (obs_property_description (open), "Open X");
        EXPECT_STREQ (obs_property_description (close), "Close X");
        EXPECT_TRUE (obs_property_visible (open));
        EXPECT_FALSE (obs_property_visible (close));

        // OBS hands a button the source it was clicked for; the pair answers
        // with the data get_properties was given, whatever that is.
        int other = 0;
        EXPECT_TRUE (obs_property_button_clicked (open, &other));
        EXPECT_FALSE (obs_property_visible (open));
        EXPECT_TRUE (obs_property_visible (close));
        EXPECT_TRUE (obs_property_button_clicked (close, &other));
        EXPECT_TRUE (obs_property_visible (open));
        EXPECT_FALSE (obs_property_visible (close));

        // Opening comes first, then closing, and both calls carry data and never the address of
        // other.
        const std::vector<std::pair<void*, bool>> expected { { data, true }, { data, false } };
        EXPECT_EQ (toggles.calls, expected);
        obs_properties_destroy (props);
    }
}

TEST (ObsAudioFilter, OnlyNonFiniteSamplesAreSilencedAndOnlyWithinTheBlock)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float tiny = std::numeric_limits<float>::denorm_min();
    // Each plane holds five samples while the call covers four, so the last one in each is a guard
    // that must keep its non-finite value.
    std::vector<float> left { 0.5f, nan, -inf, tiny, nan };
    std::vector<float> right { inf, -0.25f, 0.0f, -tiny, inf };
    float* planes[] = { left.data(), nullptr, right.data() };

    // Three planes are announced and the middle one is null: it has to be skipped without ending
    // the pass, since the right plane after it is checked too.
    silenceNonFinite (planes, 3, 4);

    // The smallest denormal must come through unchanged: small is not the same as non-finite.
    EXPECT_EQ (std::vector<float> (left.begin(), left.begin() + 4), (std::vector<float> { 0.5f, 0.0f, 0.0f, tiny }));
    // NaN compares unequal to itself, so the guard sample needs isnan instead of a vector
    // comparison.
    EXPECT_TRUE (std::isnan (left[4])) << "past the block";
    EXPECT_EQ (right, (std::vector<float> { 0.0f, -0.25f, 0.0f, -tiny, inf }));
}
