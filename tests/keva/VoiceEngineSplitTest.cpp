// The chain split in two halves on two engines, as file mode's render runs
// it on two threads, gives what one engine gives, bit for bit: glides
// toward the first settings and after later changes (the low cut gliding
// off and coming back, the brightness moving), non-finite input, the slow
// correction moving, and the calls split into runs differently.

#include "keva/processor/VoiceEngine.h"
#include "tests/support/SpeechLikeSignal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <vector>

namespace
{
EngineSettings settingsWith (double amount, double brightness, double lowCutHz, bool cleanup)
{
    EngineSettings s;
    s.amount = amount;
    s.brightness = brightness;
    s.lowCutHz = lowCutHz;
    s.noiseCleanup = cleanup;
    return s;
}

struct Change
{
    double atSeconds;
    EngineSettings settings;
};

// Before the first frame (the glides leave the prepared state), then the
// low cut turning off while the brightness moves down, then the low cut on
// again at once, the cleanup off, the brightness up.
const Change changes[] = {
    { 0.0, settingsWith (0.7, 0.8, 150.0, true) },
    { 3.5, settingsWith (0.4, -0.6, 0.0, true) },
    { 7.0, settingsWith (0.9, 0.3, 120.0, false) },
};

// Calls of these lengths in turn (the whole engine takes calls of 1024).
const int splitCalls[] = { 1024, 333, 1, 4800, 77, 256, 1500 };
} // namespace

TEST (VoiceEngineSplit, FrontAndBackEnginesEqualTheWholeEngine)
{
    struct Case
    {
        const char* name;
        double rate;
        int channels;
    };
    const Case cases[] = { { "48 kHz mono", 48000.0, 1 }, { "44.1 kHz stereo", 44100.0, 2 }, { "22050 Hz, three channels", 22050.0, 3 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // 12 s: the slow correction has its 20 gated blocks after 8 s.
        auto input = kevatest::makeSpeechLike (c.rate, c.channels, 12.0, 17, 0.7);
        const auto frames = (int) (input.size() / (size_t) c.channels);
        for (int i = 0; i < 6; ++i)
            input[(size_t) ((int) (5.0 * c.rate) + i) * (size_t) c.channels] = i % 2 == 0 ? std::nan ("") : HUGE_VAL;

        VoiceEngine whole, front, back;
        for (auto* engine : { &whole, &front, &back })
            engine->prepare (c.rate, c.channels);
        std::vector<VoiceEngine::RunFrame> handoff ((size_t) *std::max_element (std::begin (splitCalls), std::end (splitCalls)));

        auto expected = input, split = input;
        // Calls end at every change, so that both forms take it at the same frame.
        const auto nextChange = [&] (int from) {
            for (const auto& change : changes)
                if (const auto at = (int) (change.atSeconds * c.rate); at > from)
                    return at;
            return frames;
        };
        const auto applyChanges = [&] (int at, std::initializer_list<VoiceEngine*> engines) {
            for (const auto& change : changes)
                if ((int) (change.atSeconds * c.rate) == at)
                    for (auto* engine : engines)
                        engine->setSettings (change.settings);
        };
        for (int at = 0; at < frames;)
        {
            applyChanges (at, { &whole });
            const auto count = std::min ({ 1024, frames - at, nextChange (at) - at });
            whole.processFrames (expected.data() + (size_t) at * (size_t) c.channels, count);
            at += count;
        }
        size_t call = 0;
        for (int at = 0; at < frames; ++call)
        {
            applyChanges (at, { &front, &back });
            const auto count = std::min ({ splitCalls[call % std::size (splitCalls)], frames - at, nextChange (at) - at });
            double* block = split.data() + (size_t) at * (size_t) c.channels;
            front.processFront (block, count, handoff.data());
            back.processBack (block, count, handoff.data());
            at += count;
        }

        EXPECT_TRUE (std::equal (split.begin(), split.end(), expected.begin(), expected.end(),
                                 [] (double a, double b) { return std::memcmp (&a, &b, sizeof a) == 0; }));
        EXPECT_EQ (front.getNonFiniteInputSamples(), 6u);
        EXPECT_EQ (front.getLowCutCurrentHz(), whole.getLowCutCurrentHz());
        EXPECT_EQ (front.isLowCutEnabled(), whole.isLowCutEnabled());
        EXPECT_EQ (back.getFollowerGainDb(), whole.getFollowerGainDb());
        EXPECT_EQ (back.getSlowCorrectionDb(), whole.getSlowCorrectionDb());
        EXPECT_NE (whole.getSlowCorrectionDb(), 0.0) << "the slow correction should have moved";
    }
}
