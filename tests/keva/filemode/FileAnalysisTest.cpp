/*
 * Checks what is measured from a whole recording and which settings are suggested from it, using
 * synthetic signals whose levels can be worked out by hand. Samples go from Signal through analyse
 * into a FileAnalysis, and suggestSettings turns that into settings plus an explanation of four
 * lines. The test of the suggestion rules skips the audio and fills in a FileAnalysis itself, so
 * each threshold can be hit exactly. Random noise uses fixed seeds, which keeps a run repeatable
 * with the same standard library.
 */
#include "keva/processor/FileAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
// Owns one zero-filled buffer per channel, all of the same length. At least one channel is needed,
// since frames() reads the length of the first.
struct Signal
{
    std::vector<std::vector<float>> channels;
    std::vector<const float*> pointers;

    Signal (int numChannels, std::int64_t frames) : channels ((size_t) numChannels, std::vector<float> ((size_t) frames)) {}

    // Rebuilds the pointer table on each call, so it stays right after a Signal is copied or
    // moved. The result points into this object: it must not outlive it, nor be kept across a
    // resize of a channel.
    const float* const* data()
    {
        pointers.clear();
        for (auto& c : channels)
            pointers.push_back (c.data());
        return pointers.data();
    }
    std::int64_t frames() const { return (std::int64_t) channels[0].size(); }
};

FileAnalysis analyse (Signal& s, double rate) { return analyseRecording (s.data(), (int) s.channels.size(), s.frames(), rate); }

// A starting point well inside the rules' limits: spread 3 gives 45%, the room is 40 dB below the
// voice so cleanup is on, and the tone and rumble ratios ask for no correction. A case can then
// move one value and see just that rule react. Fields not set here are left as FileAnalysis makes
// them.
FileAnalysis neutral()
{
    FileAnalysis a;
    a.loudnessSpreadLu = 3.0;
    a.voiceLevelDb = -20.0;
    a.noiseFloorDb = -60.0;
    a.sibilanceRatioDb = -12.0;
    a.airRatioDb = -20.0;
    a.rumbleRatioDb = -30.0;
    return a;
}
} // namespace

TEST (FileAnalysis, DigitalSilenceGivesTheFloorsAndTheirSuggestion)
{
    Signal s (2, 48000 * 4);
    const auto a = analyse (s, 48000.0);
    EXPECT_DOUBLE_EQ (a.durationSeconds, 4.0);
    EXPECT_DOUBLE_EQ (a.integratedLufs, -70.0);
    EXPECT_NEAR (a.samplePeakDb, -240.0, 1e-9);
    EXPECT_DOUBLE_EQ (a.noiseFloorDb, -120.0);
    EXPECT_DOUBLE_EQ (a.voiceLevelDb, -120.0);
    EXPECT_DOUBLE_EQ (a.loudnessSpreadLu, 0.0);
    EXPECT_DOUBLE_EQ (a.sibilanceRatioDb, 0.0);
    EXPECT_DOUBLE_EQ (a.rumbleRatioDb, 0.0);

    // The floors run through the ordinary rules, with no special case expected for silence. Spread
    // 0 is under 2.5, so 30%; voice minus floor is -120 - (-120) = 0 dB, under 55, so cleanup is
    // on; the ratios of 0 dB lie above the sibilance limit of -6 and the rumble limit of -18,
    // hence -0.25 and 100 Hz. Target and ceiling come back as passed in.
    const auto s2 = suggestSettings (a, -19.0, -2.0);
    EXPECT_DOUBLE_EQ (s2.settings.amount, 0.30);
    EXPECT_TRUE (s2.settings.noiseCleanup);
    EXPECT_DOUBLE_EQ (s2.settings.brightness, -0.25);
    EXPECT_DOUBLE_EQ (s2.settings.lowCutHz, 100.0);
    EXPECT_DOUBLE_EQ (s2.settings.targetLufs, -19.0);
    EXPECT_DOUBLE_EQ (s2.settings.ceilingDb, -2.0);
    EXPECT_EQ (s2.explanation, "Amount 30%: the level moves about 0.0 LU while talking.\n"
                               "Noise cleanup ON: the room is 0 dB below the voice.\n"
                               "Brightness -25: strong S sounds.\n"
                               "Low cut 100 Hz: low rumble / handling noise.\n");
}

TEST (FileAnalysis, LevelsSpreadAndAirFollowTheSignal)
{
    // 40 s of a 1 kHz tone whose level steps between -20 and -30 dBFS every
    // 6 s, after a second of a quiet noise bed alone.
    const double rate = 48000.0;
    Signal s (1, (std::int64_t) (rate * 40));
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-1e-3f, 1e-3f);
    auto& x = s.channels[0];
    for (std::int64_t i = 0; i < s.frames(); ++i)
    {
        const auto second = (int) (i / (std::int64_t) rate);
        // Integer division makes the steps: second 0 is noise alone, 1 to 6 are loud, 7 to 12
        // quiet, and so on. That leaves 21 of the 40 seconds loud, more than half, so the upper
        // median of the window powers falls on a loud window and the voice level is that of the
        // loud steps.
        const auto level = second < 1 ? 0.0 : ((second - 1) / 6) % 2 == 0 ? 0.1 : 0.0316;
        x[(size_t) i] = (float) (level * std::sin (2.0 * M_PI * 1000.0 * (double) i / rate)) + noise (random);
    }
    const auto a = analyse (s, rate);
    // The noise rides on the tone, so the peak can reach 0.101, or -19.91 dB, which just fits the
    // tolerance of 0.1.
    EXPECT_NEAR (a.samplePeakDb, -20.0, 0.1);
    // Uniform noise between -a and a has a mean power of a * a / 3, here about -64.8 dB. The
    // opening second without a tone is what lets the floor be seen.
    EXPECT_NEAR (a.noiseFloorDb, 10.0 * std::log10 (1e-6 / 3.0), 0.5); // uniform noise of +-1e-3
    // A sine of amplitude 0.1 has a power of 0.005, which is -23 dB: 3 dB under its peak.
    EXPECT_NEAR (a.voiceLevelDb, -23.0, 0.5);                          // the loud half: a -20 dBFS sine
    EXPECT_GT (a.loudnessSpreadLu, 2.5);
    EXPECT_LT (a.loudnessSpreadLu, 6.0);
    EXPECT_LT (a.sibilanceRatioDb, -20.0); // a pure 1 kHz tone has nothing at 5..10 kHz
    EXPECT_LT (a.airRatioDb, -20.0);

    // Reads the first 220500 samples of the same buffer as if they were recorded at 22.05 kHz.
    // Half that rate is 11025 Hz, below the 12 kHz top of the air band, so a fixed -40 is expected
    // instead of a measurement.
    const auto at22k = analyseRecording (s.data(), 1, (std::int64_t) (22050 * 10), 22050.0);
    EXPECT_DOUBLE_EQ (at22k.airRatioDb, -40.0);
}

TEST (FileAnalysis, ShorterThanThreeSecondsHasNoSpread)
{
    Signal s (1, 48000 * 2);
    // The level jumps by 34 dB every 0.1 s, so the spread of 0 comes from the short length and not
    // from a steady signal. The amount then falls to its lowest step.
    for (std::int64_t i = 0; i < s.frames(); ++i)
        s.channels[0][(size_t) i] = (float) ((i / 4800) % 2 == 0 ? 0.5 : 0.01) * (float) std::sin (0.1 * (double) i);
    const auto a = analyse (s, 48000.0);
    EXPECT_DOUBLE_EQ (a.loudnessSpreadLu, 0.0);
    EXPECT_DOUBLE_EQ (suggestSettings (a, -16.0, -1.0).settings.amount, 0.30);
}

TEST (FileAnalysis, TheTrailingPartialWindowNeverCountsForBandRatios)
{
    // Whole windows of a 2 kHz tone, then 0.4 s (less than a window) of loud
    // 7 kHz: the sibilance ratio must not see the tail.
    const double rate = 48000.0;
    // Half a second at 48 kHz, the window length the analysis uses.
    const auto w = 24000;
    Signal whole (1, w * 8);
    Signal tailed (1, w * 8 + 19200);
    for (auto* s : { &whole, &tailed })
        for (std::int64_t i = 0; i < s->frames(); ++i)
            s->channels[0][(size_t) i] = (float) (i < w * 8 ? 0.3 * std::sin (2.0 * M_PI * 2000.0 * (double) i / rate)
                                                           : 0.9 * std::sin (2.0 * M_PI * 7000.0 * (double) i / rate));
    // One flag for each of the eight whole windows. The tail has no flag of its own. Its 7 kHz
    // lies in the upper band, while the 2 kHz tone lies in the reference band, so a tail that
    // leaked in would raise the ratio clearly.
    const std::vector<std::uint8_t> allVoice (8, 1);
    const auto a = measureBandRatio (whole.data(), 1, whole.frames(), rate, 5000, 10000, 1000, 4000, allVoice, w);
    const auto b = measureBandRatio (tailed.data(), 1, tailed.frames(), rate, 5000, 10000, 1000, 4000, allVoice, w);
    EXPECT_DOUBLE_EQ (a, b);
    // The same must hold through the full analysis, which picks the voice windows itself.
    EXPECT_DOUBLE_EQ (analyse (whole, rate).sibilanceRatioDb, analyse (tailed, rate).sibilanceRatioDb);
}

TEST (FileAnalysis, SuggestionRulesAtTheirEdges)
{
    struct Case
    {
        const char* what;
        double spread, voice, floor, sibilance, air, rumble;
        double amount;
        bool cleanup;
        double brightness, lowCut;
        const char* line; // one line the explanation must contain
    };
    // Limits are tested on the unrounded values, though the text rounds them: a spread of 2.49
    // prints as 2.5 yet gets 30%, and a room 54.9 dB down prints as 55 yet keeps cleanup on.
    // Spread steps and the 55 dB limit include their edge; sibilance, air and rumble must pass
    // theirs, so -6, -30 and -18 change nothing. Strong sibilance is decided before dull air. The
    // balanced row's text spans two lines and so also pins their order.
    const Case cases[] {
        { "spread just under 2.5", 2.49, -20, -60, -12, -20, -30, 0.30, true, 0.0, 80,
          "Amount 30%: the level moves about 2.5 LU while talking.\n" },
        { "spread 2.5", 2.5, -20, -60, -12, -20, -30, 0.45, true, 0.0, 80, "Amount 45%" },
        { "spread 4", 4.0, -20, -60, -12, -20, -30, 0.60, true, 0.0, 80, "Amount 60%" },
        { "spread 6", 6.0, -20, -60, -12, -20, -30, 0.75, true, 0.0, 80, "Amount 75%" },
        { "room 55 dB", 3, -20, -75, -12, -20, -30, 0.45, false, 0.0, 80,
          "Noise cleanup OFF: the room is 55 dB below the voice (already clean).\n" },
        { "room 54.9 dB", 3, -20, -74.9, -12, -20, -30, 0.45, true, 0.0, 80,
          "Noise cleanup ON: the room is 55 dB below the voice.\n" },
        { "bright wins over dull", 3, -20, -60, -5.9, -35, -30, 0.45, true, -0.25, 80, "Brightness -25: strong S sounds.\n" },
        { "dull", 3, -20, -60, -6, -30.1, -30, 0.45, true, 0.25, 80,
          "Brightness +25: the voice sounds a little dull.\n" },
        { "balanced at the edges", 3, -20, -60, -6, -30, -18, 0.45, true, 0.0, 80,
          "Brightness 0: tone is balanced.\nLow cut 80 Hz.\n" },
        { "rumble", 3, -20, -60, -12, -20, -17.9, 0.45, true, 0.0, 100,
          "Low cut 100 Hz: low rumble / handling noise.\n" },
    };
    for (const auto& c : cases)
    {
        auto a = neutral();
        a.loudnessSpreadLu = c.spread;
        a.voiceLevelDb = c.voice;
        a.noiseFloorDb = c.floor;
        a.sibilanceRatioDb = c.sibilance;
        a.airRatioDb = c.air;
        a.rumbleRatioDb = c.rumble;
        const auto s = suggestSettings (a, -16.0, -1.0);
        EXPECT_DOUBLE_EQ (s.settings.amount, c.amount) << c.what;
        EXPECT_EQ (s.settings.noiseCleanup, c.cleanup) << c.what;
        EXPECT_DOUBLE_EQ (s.settings.brightness, c.brightness) << c.what;
        EXPECT_DOUBLE_EQ (s.settings.lowCutHz, c.lowCut) << c.what;
        EXPECT_NE (s.explanation.find (c.line), std::string::npos) << c.what << "\n" << s.explanation;
        // One line for each of the four settings, whichever branch was taken.
        EXPECT_EQ (std::count (s.explanation.begin(), s.explanation.end(), '\n'), 4) << c.what;
    }
}

TEST (FileAnalysis, RatiosAreThoseOfTheBandRatioMeasurement)
{
    // The analysis measures its three ratios in one pass; each must equal
    // what measureBandRatio gives on the same voice windows.
    for (const double rate : { 22050.0, 48000.0 })
    {
        // 6.3 s makes twelve whole windows of half a second and leaves 0.3 s over, so the partial
        // window is exercised here as well.
        Signal s (2, (std::int64_t) (rate * 6.3));
        std::mt19937 random (3);
        std::normal_distribution<float> noise (0.0f, 0.05f);
        for (std::int64_t i = 0; i < s.frames(); ++i)
        {
            // Loud for the first third of each second, quiet for the rest. Every even window
            // therefore holds a burst and every odd one none, which splits the twelve windows into
            // six loud and six quiet.
            const auto burst = (i / (std::int64_t) (rate / 3)) % 3 == 0 ? 1.0f : 0.05f;
            s.channels[0][(size_t) i] = burst * noise (random);
            s.channels[1][(size_t) i] = burst * (float) std::sin (0.07 * (double) i);
        }
        const auto a = analyse (s, rate);
        const auto w = (int) std::floor (0.5 * rate);
        // The voice windows as the analysis defines them: power at or above the upper median.
        std::vector<double> powers;
        // Power is the mean over both channels and over the window. The loop bound drops the
        // partial window, so the flags match the windows measureBandRatio will read.
        for (std::int64_t start = 0; start + w <= s.frames(); start += w)
        {
            double sum = 0.0;
            for (int k = 0; k < w; ++k)
                for (auto& c : s.channels)
                    sum += (double) c[(size_t) (start + k)] * c[(size_t) (start + k)] / 2.0;
            powers.push_back (sum / w);
        }
        auto sorted = powers;
        std::sort (sorted.begin(), sorted.end());
        std::vector<std::uint8_t> voice;
        // Index 6 of the twelve sorted powers is the weakest loud window, so the six loud ones are
        // marked. Because the comparison includes the median itself, at least one window is always
        // voice.
        for (auto p : powers)
            voice.push_back (p >= sorted[sorted.size() / 2] ? 1 : 0);

        const auto* data = s.data();
        EXPECT_NEAR (a.sibilanceRatioDb, measureBandRatio (data, 2, s.frames(), rate, 5000, 10000, 1000, 4000, voice, w), 1e-9) << rate;
        EXPECT_NEAR (a.rumbleRatioDb, measureBandRatio (data, 2, s.frames(), rate, 20, 80, 150, 1000, voice, w), 1e-9) << rate;
        // The air band reaches up to 12 kHz, so of the two rates just 48 kHz can be compared with
        // a measurement; 22.05 kHz must give the fixed value.
        if (rate > 26000.0)
        {
            EXPECT_NEAR (a.airRatioDb, measureBandRatio (data, 2, s.frames(), rate, 8000, 12000, 1000, 4000, voice, w), 1e-9);
        }
        else
        {
            EXPECT_EQ (a.airRatioDb, -40.0);
        }
    }
}
