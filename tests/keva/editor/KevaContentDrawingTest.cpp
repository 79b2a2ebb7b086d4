// The whole content drawn from known processor readings: meters, the status
// line's two faces, the audiobook tip and the overlays. Each picture is kept
// as an artefact.

#include "EditorFixture.h"

#include "keva/processor/KevaParameters.h"

using keva::test::countPixels;
using keva::test::EditorFixture;
using namespace kevaui;

namespace
{
const juce::Rectangle<int> statusBand (0, 533, 940, 27);
const juce::Rectangle<int> statusItems (0, 533, 460, 27); // left of the selectors
// The start of the tip strip, clear of the centred overlay captions.
const juce::Rectangle<int> tipStrip (16, 46, 250, 20);
const juce::Rectangle<int> overlayCaption (0, 36, 856, 44);

class ContentDrawingTest : public EditorFixture
{
protected:
    void setAcxReadings (float rms, float peak, float floor, float seconds, bool floorValid)
    {
        processor.meterRms = rms;
        processor.meterPeak = peak;
        processor.meterNoiseFloor = floor;
        processor.meterSeconds = seconds;
        processor.meterNoiseFloorValid = floorValid;
    }

    // Draws once the timer has taken the processor's readings (and a few more
    // ticks have filled the display's newest columns).
    juce::Image shoot (const juce::String& name)
    {
        EXPECT_TRUE (waitFor ([&] {
            const auto r = content().getShownReadings();
            return r.integrated == processor.meterOutIntegrated.load() && r.truePeak == processor.meterOutPeak.load()
                && r.rms == processor.meterRms.load() && r.seconds == processor.meterSeconds.load();
        }));
        runTicks (3);
        auto image = snapshot();
        keva::test::keepArtefact (image, name);
        return image;
    }
};
} // namespace

TEST_F (ContentDrawingTest, MetersAtKnownValues)
{
    processor.meterInMomentary = -24.0f;
    processor.meterOutMomentary = -12.0f;
    processor.meterCompressorReduction = 4.0f;
    processor.meterLimiterReduction = 1.0f;
    processor.meterDeEsserReduction = 8.0f; // counts half: 9 dB in all
    processor.meterLevelerGain = 9.0f;
    const auto image = shoot ("content-meters");

    // The strip lies at x 856: IN at 868, OUT at 892, GR at 916; bar area y 46..362.
    const auto yFor = [] (float level) { return 46.0f + 316.0f - 316.0f * (level + 42.0f) / 36.0f; };
    EXPECT_GT (image.getPixelAt (874, (int) yFor (-24.0f) + 10).getBrightness(), 0.3f);
    EXPECT_PIXEL_NEAR (image, 874, (int) yFor (-24.0f) - 10, juce::Colour (0xff0f0e12), 2);
    EXPECT_GT (image.getPixelAt (898, (int) yFor (-12.0f) + 10).getRed(), 0xb0);
    EXPECT_PIXEL_NEAR (image, 898, (int) yFor (-12.0f) - 10, juce::Colour (0xff0f0e12), 2);
    EXPECT_PIXEL_NEAR (image, 922, 46 + 150, Palette::reduction, 2);
    EXPECT_PIXEL_NEAR (image, 922, 46 + 166, juce::Colour (0xff0f0e12), 2);

    // The Leveler row (bipolar, 18 dB) at +9 fills half of the bar's right half:
    // the bar runs from x 436 + 90 over 326, its centre at 689.
    EXPECT_PIXEL_NEAR (image, 689 + 60, 403 + 11, Palette::leveler, 3);
    EXPECT_PIXEL_NEAR (image, 689 + 100, 403 + 11, juce::Colour (0xff0f0e12), 3);
    EXPECT_PIXEL_NEAR (image, 689 - 60, 403 + 11, juce::Colour (0xff0f0e12), 3);

    // The newest column of the output trace sits at the right edge of the plot at -12.
    EXPECT_GT (countPixels (image, { 810, (int) (46 + 336 - 336 * 30.0f / 36.0f) - 3, 12, 7 }, Palette::accent, 10), 0);
}

TEST_F (ContentDrawingTest, LoudnessFaceOnAndOffTarget)
{
    set (KevaParameters::target, -16.0f);
    processor.meterOutIntegrated = -16.4f;
    processor.meterOutPeak = -3.0f;
    auto image = shoot ("status-on-target");
    EXPECT_GE (countPixels (image, statusItems, Palette::good, 2), 12) << "the status dot and word";
    EXPECT_EQ (countPixels (image, statusItems, Palette::warning, 40), 0);

    processor.meterOutIntegrated = -11.0f;
    processor.meterOutPeak = -0.5f; // over the -1 dBTP ceiling
    image = shoot ("status-above-target");
    EXPECT_EQ (countPixels (image, statusItems, Palette::good, 40), 0);
    EXPECT_GE (countPixels (image, statusItems, Palette::warning, 2), 12);

    // Moves of at most 0.05 dB leave the shown readings alone.
    processor.meterOutIntegrated = -11.04f;
    runTicks (2);
    EXPECT_FLOAT_EQ (content().getShownReadings().integrated, -11.0f);
    processor.meterOutIntegrated = -11.2f;
    EXPECT_TRUE (waitFor ([&] { return content().getShownReadings().integrated == -11.2f; }));
}

TEST_F (ContentDrawingTest, AudiobookViewAndItsTips)
{
    click (button ("ACX"));

    // Right after Reset: dashes, "ACX: play 10 s+", no tip.
    setAcxReadings (-120.0f, -120.0f, -120.0f, 0.0f, false);
    auto image = shoot ("acx-after-reset");
    EXPECT_EQ (countPixels (image, statusItems, Palette::good, 40), 0);
    EXPECT_EQ (countPixels (image, statusItems, Palette::warning, 40), 0);
    EXPECT_GE (countPixels (image, statusItems, Palette::textDim, 2), 12) << "the dim status dot";
    EXPECT_EQ (countPixels (image, tipStrip, Palette::warning, 40), 0);

    // In range after 10 s: every item and the word in the good colour.
    setAcxReadings (-20.0f, -4.1f, -65.0f, 12.0f, true);
    image = shoot ("acx-in-range");
    EXPECT_GE (countPixels (image, statusItems, Palette::good, 2), 40);
    EXPECT_EQ (countPixels (image, statusItems, Palette::warning, 40), 0);
    EXPECT_EQ (countPixels (image, tipStrip, Palette::warning, 40), 0);

    // RMS low: out of range, with the suggested target as a tip.
    setAcxReadings (-26.0f, -6.0f, -65.0f, 12.0f, true);
    image = shoot ("acx-rms-low-tip");
    EXPECT_GE (countPixels (image, statusItems, Palette::warning, 2), 12);
    EXPECT_GE (countPixels (image, tipStrip, Palette::warning, 40), 50);

    // Bypass hides the tip behind its own caption.
    click (button ("Bypass"));
    image = shoot ("acx-bypassed");
    EXPECT_EQ (countPixels (image, tipStrip, Palette::warning, 40), 0);
    EXPECT_GE (countPixels (image, overlayCaption, Palette::reduction, 40), 30);
}

TEST_F (ContentDrawingTest, BypassWinsOverBefore)
{
    processor.meterBeforeGain = -3.4f;
    click (button ("Before"));
    auto image = shoot ("before-overlay");
    EXPECT_GE (countPixels (image, overlayCaption, Palette::good, 40), 30);

    click (button ("Bypass"));
    image = shoot ("bypass-and-before");
    EXPECT_EQ (countPixels (image, overlayCaption, Palette::good, 60), 0);
    EXPECT_GE (countPixels (image, overlayCaption, Palette::reduction, 40), 30);
    // The veil darkens the display.
    EXPECT_LT (image.getPixelAt (400, 200).getBrightness(), juce::Colour (Palette::displayTop).getBrightness());
}

TEST_F (ContentDrawingTest, WholeEditorAtItsDefaultSize)
{
    processor.meterInMomentary = -20.0f;
    processor.meterOutMomentary = -16.0f;
    processor.meterOutShortTerm = -16.2f;
    processor.meterOutIntegrated = -16.1f;
    processor.meterOutPeak = -2.0f;
    runTicks (4);
    auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    keva::test::keepArtefact (image, "editor-940");
    EXPECT_PIXEL_NEAR (image, 5, 5, Palette::background, 1);
    // The product mark's bar in the header.
    EXPECT_PIXEL_NEAR (image, 26, 10, Palette::accent, 3);
    // The knob panel's top, below its rule.
    EXPECT_PIXEL_NEAR (image, 20, 390, juce::Colour (0xff1e1c22), 2);

    editor->setSize (1410, KevaEditor::heightForWidth (1410));
    image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    keva::test::keepArtefact (image, "editor-1410");
    EXPECT_PIXEL_NEAR (image, 39, 15, Palette::accent, 3); // the mark's bar, scaled by 1.5
}
