// The status line's two faces, the audiobook tips and the suggested target.

#include "keva/editor/KevaStyle.h"
#include "keva/editor/StatusLine.h"

#include <gtest/gtest.h>

using namespace kevaui;

namespace
{
// The true minus sign, U+2212, spelled as UTF-8 bytes. The expected texts must be built with it,
// because an ASCII hyphen in front of a number would fail the string comparison.
const juce::String minus = juce::String::fromUTF8 ("\xe2\x88\x92");
// Two en dashes, which the loudness face shows for a missing reading. The ACX cases expect two
// ASCII hyphens instead, so the two placeholders are not interchangeable in the tables below.
const juce::String dashes = juce::String::fromUTF8 ("\xe2\x80\x93\xe2\x80\x93");

// The defaults describe a reading that is ready to be judged: 12 s is past the 10 s the ACX
// verdict waits for, and the floor counts as measured. A case names the later arguments just where
// it departs from that. The levels are all plain floats, so swapping two of them still compiles.
StatusReadings acx (float rms, float peak, float floor, float seconds = 12.0f, bool floorValid = true, float target = -20.0f)
{
    StatusReadings r;
    r.rms = rms;
    r.acxPeak = peak;
    r.noiseFloor = floor;
    r.seconds = seconds;
    r.noiseFloorValid = floorValid;
    r.target = target;
    return r;
}

// Colours are compared as hex text with the alpha included, so a failed expectation prints two
// readable values and a difference in opacity alone also fails.
std::string show (juce::Colour c)
{
    return c.toDisplayString (true).toStdString();
}
} // namespace

// Walks the ACX face through its states: no reading, numbers without a verdict, and numbers with
// one. Each row fixes the text, the colour of each item and the closing word together, so a
// changed limit shows up in all three places.
TEST (AcxStatus, ItemsWordsAndColours)
{
    struct Case
    {
        const char* what;
        StatusReadings readings;
        juce::String rms, peak, noise;
        juce::Colour rmsColour, peakColour, noiseColour;
        juce::String word;
        juce::Colour wordColour;
    };
    const auto good = Palette::good, warn = Palette::warning, text = Palette::text;
    // A verdict is the number, two spaces, then ok, high or low. At 9.9 s the numbers already show
    // but carry no verdict and keep the plain text colour. The limits themselves are inside the
    // range: a peak of -3.0 is ok and -2.9 is high, an RMS of -18.0 is ok and -17.9 is high. One
    // item out of range is enough to turn the word, and an unmeasured floor does so too, although
    // its own item stays a neutral "--".
    const Case cases[] {
        { "right after Reset", acx (-120.0f, -120.0f, -120.0f, 0.0f, false),
          "--", "--", "--", text, text, text, "ACX: play 10 s+", Palette::textDim },
        { "measuring, not yet 10 s", acx (-20.0f, -4.1f, -65.0f, 9.9f),
          minus + "20.0", minus + "4.1", minus + "65.0", text, text, text, "ACX: play 10 s+", Palette::textDim },
        { "all in range", acx (-20.0f, -4.1f, -65.0f),
          minus + "20.0  ok", minus + "4.1  ok", minus + "65.0  ok", good, good, good, "ACX: in range", good },
        { "peak too high", acx (-20.0f, -2.5f, -65.0f),
          minus + "20.0  ok", minus + "2.5  high", minus + "65.0  ok", good, warn, good, "ACX: out of range", warn },
        { "peak exactly at the limit is in (no higher than -3 dB)", acx (-20.0f, -3.0f, -65.0f),
          minus + "20.0  ok", minus + "3.0  ok", minus + "65.0  ok", good, good, good, "ACX: in range", good },
        { "peak just over the limit is out", acx (-20.0f, -2.9f, -65.0f),
          minus + "20.0  ok", minus + "2.9  high", minus + "65.0  ok", good, warn, good, "ACX: out of range", warn },
        { "floor exactly at the limit is in (no higher than -60 dB)", acx (-20.0f, -4.0f, -60.0f),
          minus + "20.0  ok", minus + "4.0  ok", minus + "60.0  ok", good, good, good, "ACX: in range", good },
        { "floor too high", acx (-18.0f, -4.0f, -55.0f),
          minus + "18.0  ok", minus + "4.0  ok", minus + "55.0  high", good, good, warn, "ACX: out of range", warn },
        { "RMS too low", acx (-26.0f, -9.0f, -68.0f),
          minus + "26.0  low", minus + "9.0  ok", minus + "68.0  ok", warn, good, good, "ACX: out of range", warn },
        { "RMS too high", acx (-17.9f, -4.0f, -68.0f),
          minus + "17.9  high", minus + "4.0  ok", minus + "68.0  ok", warn, good, good, "ACX: out of range", warn },
        { "no floor measured counts as out", acx (-20.0f, -4.0f, -120.0f, 12.0f, false),
          minus + "20.0  ok", minus + "4.0  ok", "--", good, good, text, "ACX: out of range", warn },
    };
    for (const auto& c : cases)
    {
        const auto line = makeAcxStatus (c.readings);
        // Stops the whole test on a wrong count, before the items are indexed below.
        ASSERT_EQ (line.numItems, 3) << c.what;
        EXPECT_EQ (line.items[0].label, "RMS");
        EXPECT_EQ (line.items[1].label, "Peak");
        EXPECT_EQ (line.items[2].label, "Noise");
        EXPECT_EQ (line.items[0].value, c.rms) << c.what;
        EXPECT_EQ (line.items[1].value, c.peak) << c.what;
        EXPECT_EQ (line.items[2].value, c.noise) << c.what;
        EXPECT_EQ (show (line.items[0].colour), show (c.rmsColour)) << c.what;
        EXPECT_EQ (show (line.items[1].colour), show (c.peakColour)) << c.what;
        EXPECT_EQ (show (line.items[2].colour), show (c.noiseColour)) << c.what;
        EXPECT_EQ (line.word, c.word) << c.what;
        EXPECT_EQ (show (line.wordColour), show (c.wordColour)) << c.what;
    }
}

TEST (AcxStatus, TipsAndSuggestedTarget)
{
    const juce::String floorTip = "ACX tip: noise floor is high. Reduce room noise before KEVA (noise reduction or a quieter room)";
    struct Case { const char* what; StatusReadings readings; juce::String tip; };
    // Tips follow the RMS and the floor. The first row has a peak of -2.5, which the status calls
    // high, and still expects no tip. The floor's limit belongs to the good side, so -60.0 gives
    // none and -59.9 does. An RMS out of range gets a tip that carries the suggested target, which
    // ties these rows to the table below.
    const Case cases[] {
        { "in range, low floor: no tip", acx (-20.0f, -2.5f, -65.0f), {} },
        { "in range, floor not measured: no tip", acx (-20.0f, -4.0f, -120.0f, 12.0f, false), {} },
        { "in range, floor high", acx (-20.0f, -4.0f, -55.0f), floorTip },
        { "in range, floor exactly at the limit: no tip", acx (-23.0f, -4.0f, -60.0f), {} },
        { "in range, floor just over the limit", acx (-23.0f, -4.0f, -59.9f), floorTip },
        { "RMS low", acx (-26.0f, -4.0f, -65.0f, 12.0f, true, -20.0f),
          "ACX tip: RMS is low. Set Target to " + minus + "14.5 LUFS, then press Reset" },
        { "RMS high", acx (-10.0f, -4.0f, -65.0f, 12.0f, true, -12.0f),
          "ACX tip: RMS is high. Set Target to " + minus + "22.5 LUFS, then press Reset" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (makeAcxTip (c.readings), c.tip) << c.what;

    struct Suggestion { float rms, target, expected; };
    // The expected targets move the RMS to -20.5, the middle of -23 to -18: target + (-20.5 -
    // rms), rounded to half steps. For -25 at -20 that is -20 + 4.5 = -15.5. The last two rows
    // would land on 3.5 and -45.5, so they pin the clamp at -9 and -30.
    const Suggestion suggestions[] {
        { -25.0f, -20.0f, -15.5f },
        { -26.0f, -20.0f, -14.5f },
        { -10.0f, -12.0f, -22.5f },
        { -24.25f, -20.0f, -16.5f }, // -16.25: half steps round away from zero
        { -40.0f, -16.0f, -9.0f },   // clamped to the Target's range
        { 0.0f, -25.0f, -30.0f },
    };
    for (const auto& s : suggestions)
        EXPECT_FLOAT_EQ (suggestAcxTarget (s.rms, s.target), s.expected) << s.rms << " at " << s.target;
}

// Checks the loudness face, where the peak and the word are judged apart: a true peak over the
// ceiling changes the colour of its item, while the word still compares the integrated loudness
// with the target.
TEST (LoudnessStatus, IntegratedTruePeakAndWord)
{
    struct Case
    {
        const char* what;
        float integrated, truePeak, target;
        int ceilingIndex;
        juce::String integratedText, peakText;
        juce::Colour peakColour;
        juce::String word;
        juce::Colour wordColour;
    };
    // Without a reading the integrated item keeps its unit after the dashes, but the peak item
    // drops its own. A reading 0.9 below the target still counts as on target. The peak of -1.04
    // is printed as -1.0 and stays in the plain colour, being under the -1 ceiling of index 0,
    // while -0.9 is over it. Index 3 stands for a -3 ceiling, so -2.5 is over there.
    const Case cases[] {
        { "nothing gated yet", -70.0f, -120.0f, -16.0f, 0, dashes + " LUFS", dashes, Palette::text, "Listening", Palette::textDim },
        { "just above the floor", -69.8f, -30.0f, -16.0f, 0, minus + "69.8 LUFS", minus + "30.0 dBTP", Palette::text, "Below target", Palette::warning },
        { "on target", -16.9f, -3.0f, -16.0f, 0, minus + "16.9 LUFS", minus + "3.0 dBTP", Palette::text, "On target", Palette::good },
        { "above", -12.0f, -1.04f, -16.0f, 0, minus + "12.0 LUFS", minus + "1.0 dBTP", Palette::text, "Above target", Palette::warning },
        { "peak over the ceiling", -16.0f, -0.9f, -16.0f, 0, minus + "16.0 LUFS", minus + "0.9 dBTP", Palette::reduction, "On target", Palette::good },
        { "over a -3 ceiling", -20.0f, -2.5f, -20.0f, 3, minus + "20.0 LUFS", minus + "2.5 dBTP", Palette::reduction, "On target", Palette::good },
        { "nothing selected counts as -1", -20.0f, -1.5f, -20.0f, -1, minus + "20.0 LUFS", minus + "1.5 dBTP", Palette::text, "On target", Palette::good },
    };
    for (const auto& c : cases)
    {
        StatusReadings r;
        r.integrated = c.integrated;
        r.truePeak = c.truePeak;
        r.target = c.target;
        r.ceilingIndex = c.ceilingIndex;
        const auto line = makeLoudnessStatus (r);
        ASSERT_EQ (line.numItems, 2);
        EXPECT_EQ (line.items[0].label, "Integrated");
        EXPECT_EQ (line.items[1].label, "True peak");
        EXPECT_EQ (line.items[0].value, c.integratedText) << c.what;
        EXPECT_EQ (line.items[1].value, c.peakText) << c.what;
        EXPECT_EQ (show (line.items[1].colour), show (c.peakColour)) << c.what;
        EXPECT_EQ (line.word, c.word) << c.what;
        EXPECT_EQ (show (line.wordColour), show (c.wordColour)) << c.what;
    }
}
