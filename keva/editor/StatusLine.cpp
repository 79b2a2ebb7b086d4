/*
 * Turns one set of meter readings into the text and colours of a status line, in a loudness or an
 * audiobook form, and works out where its pieces go. The audiobook line and its tip judge level
 * and noise through the same range checks, so the two cannot disagree on those limits. Nothing
 * here keeps state: each result depends only on the arguments, which lets a caller build a new
 * line and compare it with the last one shown before repainting.
 */
#include "keva/editor/StatusLine.h"

#include "keva/editor/KevaStyle.h"

#include <cmath>

namespace kevaui
{
namespace
{
constexpr float acxRmsLow = -23.0f;
constexpr float acxRmsHigh = -18.0f;
constexpr float acxPeakLimit = -3.0f;
constexpr float acxFloorLimit = -60.0f;
constexpr float acxEnoughSeconds = 10.0f;

bool rmsInRange (const StatusReadings& r) { return r.rms >= acxRmsLow && r.rms <= acxRmsHigh; }
// ACX asks for peaks and a noise floor no higher than their limits: the
// limit itself is in range.
bool peakInRange (const StatusReadings& r) { return r.acxPeak <= acxPeakLimit; }
// A floor that is not valid never passes, whatever number it holds.
bool floorInRange (const StatusReadings& r) { return r.noiseFloorValid && r.noiseFloor <= acxFloorLimit; }
} // namespace

bool StatusLine::looksLike (const StatusLine& other) const
{
    if (numItems != other.numItems || word != other.word || wordColour != other.wordColour)
        return false;
    // The counts are equal by now, so entries past numItems are ignored: they are not drawn.
    for (int i = 0; i < numItems; ++i)
    {
        const auto &a = items[(size_t) i], &b = other.items[(size_t) i];
        if (a.label != b.label || a.value != b.value || a.colour != b.colour)
            return false;
    }
    return true;
}

StatusLayout layoutStatusLine (const StatusLine& line, const juce::Font& labelFont, const juce::Font& valueFont)
{
    StatusLayout layout;
    // x advances by the measured text, rounded up to whole units, while `right` follows the fixed
    // box widths. A first label 58.3 wide puts its value at 16 + 59 + 7 = 82, and `right` becomes
    // 82 + 120 = 202. The maximum is kept because the box of an earlier piece can reach past a
    // later one.
    float x = 16.0f;
    for (int i = 0; i < line.numItems; ++i)
    {
        const auto& item = line.items[(size_t) i];
        layout.labelX[(size_t) i] = x;
        layout.right = std::max (layout.right, x + StatusLayout::labelBox);
        x += std::ceil (labelFont.getStringWidthFloat (item.label)) + 7.0f;
        layout.valueX[(size_t) i] = x;
        layout.right = std::max (layout.right, x + StatusLayout::valueBox);
        x += std::ceil (valueFont.getStringWidthFloat (item.value)) + 24.0f;
    }
    layout.wordX = x;
    layout.right = std::max (layout.right, x + 12.0f + StatusLayout::wordBox);
    return layout;
}

float ceilingForIndex (int index)
{
    static constexpr float ceilings[] { -1.0f, -1.5f, -2.0f, -3.0f };
    return ceilings[juce::jlimit (0, 3, index)];
}

StatusLine makeLoudnessStatus (const StatusReadings& r)
{
    StatusLine line;
    line.items[0] = { "Integrated", formatDb (r.integrated, 1) + " LUFS", Palette::text };
    // The 0.05 dB of slack keeps a peak sitting at the ceiling in the normal colour: with a
    // ceiling of -1.0, -0.96 stays normal and -0.94 is highlighted.
    line.items[1] = { "True peak",
                      r.truePeak < -100.0f ? notMeasuredText() : formatDb (r.truePeak, 1) + " dBTP",
                      r.truePeak > ceilingForIndex (r.ceilingIndex) + 0.05f ? Palette::reduction : Palette::text };
    line.numItems = 2;

    // Tested first, since the -70 a reading starts from would otherwise count as below target.
    if (r.integrated <= -69.9f)
    {
        line.word = "Listening";
        line.wordColour = Palette::textDim;
    }
    else if (std::abs (r.integrated - r.target) <= 1.0f)
    {
        line.word = "On target";
        line.wordColour = Palette::good;
    }
    else
    {
        line.word = r.target > r.integrated ? "Below target" : "Above target";
        line.wordColour = Palette::warning;
    }
    return line;
}

StatusLine makeAcxStatus (const StatusReadings& r)
{
    // Until 10 s have been measured the numbers appear without a verdict: neutral colour and no
    // suffix.
    const auto enough = r.seconds >= acxEnoughSeconds;
    const auto colourFor = [&] (bool inRange) {
        return ! enough ? Palette::text : (inRange ? Palette::good : Palette::warning);
    };
    const auto suffixFor = [&] (bool inRange, const char* whenOut) {
        return ! enough ? juce::String() : juce::String (inRange ? "  ok" : whenOut);
    };
    const auto measured = r.seconds > 0.0f;

    StatusLine line;
    line.items[0] = { "RMS",
                      measured ? formatDb (r.rms, 1) + suffixFor (rmsInRange (r), r.rms < acxRmsLow ? "  low" : "  high") : "--",
                      colourFor (rmsInRange (r)) };
    line.items[1] = { "Peak",
                      measured ? formatDb (r.acxPeak, 1) + suffixFor (peakInRange (r), "  high") : "--",
                      colourFor (peakInRange (r)) };
    line.items[2] = r.noiseFloorValid
                      ? StatusItem { "Noise", formatDb (r.noiseFloor, 1) + suffixFor (floorInRange (r), "  high"), colourFor (floorInRange (r)) }
                      : StatusItem { "Noise", "--", Palette::text };
    line.numItems = 3;

    if (! enough)
    {
        line.word = "ACX: play 10 s+";
        line.wordColour = Palette::textDim;
    }
    else if (rmsInRange (r) && peakInRange (r) && floorInRange (r))
    {
        line.word = "ACX: in range";
        line.wordColour = Palette::good;
    }
    else
    {
        line.word = "ACX: out of range";
        line.wordColour = Palette::warning;
    }
    return line;
}

float suggestAcxTarget (float rms, float target)
{
    // -20.5 is the middle of the -23 to -18 window. An RMS of -25.3 with the target at -16 gives
    // -11.2, which steps to -11.0; the clamp then holds the result within -30 to -9.
    const auto raw = -20.5f - rms + target;
    const auto stepped = (float) std::round (2.0 * (double) raw) / 2.0f; // half away from zero
    return juce::jlimit (-30.0f, -9.0f, stepped);
}

juce::String makeAcxTip (const StatusReadings& r)
{
    // A level out of range takes precedence, so the noise tip appears only once RMS fits.
    if (rmsInRange (r))
    {
        if (r.noiseFloorValid && ! floorInRange (r))
            return "ACX tip: noise floor is high. Reduce room noise before KEVA (noise reduction or a quieter room)";
        return {};
    }
    return "ACX tip: RMS is " + juce::String (r.rms < acxRmsLow ? "low" : "high") + ". Set Target to "
         + formatDb (suggestAcxTarget (r.rms, r.target), 1) + " LUFS, then press Reset";
}
} // namespace kevaui
