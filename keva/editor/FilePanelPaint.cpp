/*
 * Draws the whole file panel from its members and changes none of them, so a repaint is enough to
 * show a new state. One pass runs top to bottom: background, header row, then either two waveform
 * lanes with a play cursor or a dashed drop area, and a bottom band of suggestions and
 * measurements. Whether a recording is installed picks between lanes and drop area, while the job
 * state adds the progress bar and changes the prompts. The lane and table helpers get positions
 * and flags from the paint pass and set their own fonts and colours.
 */
#include "keva/editor/FilePanel.h"

#include "keva/editor/KevaStyle.h"
#include "keva/processor/KevaProcessor.h"

namespace kevaui
{
void FilePanel::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    // Height left for the lanes: 62 px lie above them and 84 below, for the time line and the
    // bottom band. A panel 446 px high gives 300; one under 146 gives 0, not a negative height.
    const auto l = std::max (0, h - 146);

    g.setGradientFill (juce::ColourGradient (Palette::displayTop, 0.0f, 0.0f, Palette::displayBottom, 0.0f, (float) h, false));
    g.fillAll();
    g.setColour (Palette::line);
    g.fillRect (0, 40, w, 1);

    // Header row: the file's line, then progress and status.
    g.setFont (makeFont (12.0f));
    // Measured with the font set just above, so that call must come first. The 18 px keep the
    // status off the file line, and the cap at half the inner width leaves it room: at w = 828 the
    // file line gets at most 400 px and is then shortened with an ellipsis.
    const auto infoWidth = std::min (g.getCurrentFont().getStringWidth (infoLine) + 18, (w - 28) / 2);
    g.setColour (Palette::text);
    g.drawText (infoLine, 14, 43, infoWidth, 18, juce::Justification::centredLeft, true);

    auto statusArea = juce::Rectangle<int> (14 + infoWidth, 43, std::max (0, w - 14 - (14 + infoWidth)), 18);
    if (state.load() != idle)
    {
        const auto barWidth = std::min (180, statusArea.getWidth());
        const juce::Rectangle<float> track ((float) (statusArea.getRight() - barWidth), 48.0f, (float) barWidth, 8.0f);
        g.setColour (Palette::line);
        g.fillRoundedRectangle (track, 3.0f);
        g.setColour (Palette::accent);
        // Progress is clamped to 0..1 so the fill can't leave its track; 0.5 fills 90 of 180 px.
        g.fillRoundedRectangle (track.withWidth (track.getWidth() * juce::jlimit (0.0f, 1.0f, signals.progress.load())), 3.0f);
        // The status text gives up the bar's width plus an 8 px gap, so it is drawn after the bar
        // has been placed.
        statusArea.setRight (statusArea.getRight() - barWidth - 8);
    }
    // A notice takes the place of the status text until it is empty again.
    g.setColour (noticeText.isNotEmpty() ? Palette::warning : Palette::textDim);
    g.drawText (noticeText.isNotEmpty() ? noticeText : statusText, statusArea, juce::Justification::centredRight, true);

    if (recording != nullptr)
    {
        const auto processed = listeningProcessed();
        drawLane (g, getLaneBounds (false), originalThumbnail, true, Palette::input, "ORIGINAL", ! processed);
        const auto second = getLaneBounds (true);
        drawLane (g, second, processedThumbnail, processedRecording != nullptr, Palette::accent, "KEVA", processed);
        if (processedRecording == nullptr)
        {
            g.setFont (makeFont (12.5f));
            g.setColour (Palette::faint);
            g.drawText (state.load() == processing ? "Processing..." : "Press Process to create the KEVA version",
                        second, juce::Justification::centred, true);
        }

        // At least 1, so an empty recording doesn't divide by zero below.
        const auto frames = std::max (1, recording->getNumSamples());
        const auto position = processor.previewPosition.load();
        // The product is a double, so the division keeps its fraction. At w = 828, frame 24000 of
        // 96000 puts the cursor at 14 + 200 = 214.
        const auto x = 14 + (int) ((double) (w - 28) * position / frames);
        g.setColour (Palette::text.withAlpha (0.9f));
        g.fillRect (x, 62, 1, l);

        g.setFont (makeFont (11.0f));
        g.setColour (Palette::textDim);
        g.drawText (formatTime (position / sampleRate) + " / " + formatTime (frames / sampleRate), w - 134, l + 64,
                    120, 14, juce::Justification::centredRight, false);
    }
    else
    {
        juce::Path outline;
        outline.addRoundedRectangle (15.0f, 63.0f, (float) (w - 30), (float) std::max (0, l - 2), 8.0f);
        juce::Path dashed;
        const float dashes[] { 6.0f, 5.0f };
        // The stroker returns the dashes (6 px on, 5 px off) as closed shapes, which is why the
        // result is filled, not stroked.
        juce::PathStrokeType (1.2f).createDashedStroke (dashed, outline, dashes, 2);
        g.setColour (Palette::outline);
        g.fillPath (dashed);

        g.setFont (makeFont (17.0f, true));
        g.setColour (Palette::text);
        g.drawText (state.load() == loading ? "Loading..." : "Drop a recording here", 14, 62, w - 28,
                    std::max (0, l - 26), juce::Justification::centred, true);
        g.setFont (makeFont (12.5f));
        g.setColour (Palette::textDim);
        g.drawText ("or click to open   WAV  AIFF  FLAC  MP3  OGG", 14, 92, w - 28, std::max (0, l - 30),
                    juce::Justification::centred, true);
    }

    // Bottom band: the suggestion and the comparison table.
    const auto y0 = h - std::min (h, 66);
    const auto tableWidth = std::min (w - 28, 300);
    const auto x0 = 14 + w - 28 - tableWidth;
    if (! suggestionLines.isEmpty())
    {
        // The block ends a margin above the panel's edge, however many lines
        // it has; left of the table it may start above the table's rows.
        const auto lines = std::min (4, suggestionLines.size());
        // The heading takes 15 px and the lines step by 13, but a line is 14 high, hence the extra
        // 1. With four lines the block starts at h - 76 and its last line ends at h - 8.
        const auto top = std::max (0, h - suggestionMargin - 15 - 13 * lines - 1);
        g.setFont (makeFont (11.5f, true));
        g.setColour (Palette::good);
        g.drawText ("SUGGESTED", 14, top, 200, 14, juce::Justification::centredLeft, false);
        g.setFont (makeFont (11.5f));
        g.setColour (Palette::textDim);
        for (int i = 0; i < lines; ++i)
            g.drawText (suggestionLines[i], 14, top + 15 + 13 * i, std::max (0, w - 28 - tableWidth - 10), 14,
                        juce::Justification::centredLeft, true);
    }
    if (recording != nullptr)
        drawTable (g, y0, x0);
}

// Lays out four rows of 14 px from y0; the columns take 120 + 80 + 90 px, which fits the 300 px
// the caller reserves when the panel is wide enough.
void FilePanel::drawTable (juce::Graphics& g, int y0, int x0)
{
    struct Row
    {
        const char* label;
        juce::String original, processed;
    };
    const auto& a = originalAnalysis;
    const auto& b = processedAnalysis;
    const Row rows[] {
        { "", "ORIGINAL", "KEVA" },
        { "Loudness", formatLoudness (a.integratedLufs, " LUFS"), formatLoudness (b.integratedLufs, " LUFS") },
        { "Peak", formatLoudness (a.samplePeakDb, " dB"), formatLoudness (b.samplePeakDb, " dB") },
        { "Noise floor", formatNoise (a.noiseFloorDb), formatNoise (b.noiseFloorDb) },
    };
    for (int i = 0; i < 4; ++i)
    {
        const auto y = y0 + 14 * i;
        const auto header = i == 0;
        g.setFont (makeFont (11.5f, header));
        g.setColour (header ? Palette::faint : Palette::textDim);
        g.drawText (rows[i].label, x0, y, 120, 14, juce::Justification::centredLeft, false);
        g.setColour (header ? Palette::faint : Palette::input);
        g.drawText (rows[i].original, x0 + 120, y, 80, 14, juce::Justification::centredRight, false);
        // Until a processed analysis exists its fields hold only initial values, so the column
        // shows its heading and no figures.
        if (header || hasProcessedAnalysis)
        {
            g.setColour (header ? Palette::faint : Palette::accent);
            g.drawText (rows[i].processed, x0 + 200, y, 90, 14, juce::Justification::centredRight, false);
        }
    }
}

// Paints back to front: plate, border, centre line, waveform, caption. A lane without data still
// gets its frame and caption, so the layout stays put before processing.
void FilePanel::drawLane (juce::Graphics& g, juce::Rectangle<int> r, juce::AudioThumbnail& thumbnail, bool dataPresent,
                          juce::Colour colour, const juce::String& label, bool active)
{
    const auto area = r.toFloat();
    g.setColour (juce::Colour (0xff141317));
    g.fillRoundedRectangle (area, 5.0f);
    // The cast selects the 0..255 overload of withAlpha; 140 is about 0.55 opacity. The float
    // overload used for the waveform expects 0..1.
    g.setColour (active ? colour.withAlpha ((juce::uint8) 140) : Palette::line);
    // The half-pixel inset puts the 1 px stroke on whole pixels, inside the lane.
    g.drawRoundedRectangle (area.getX() + 0.5f, area.getY() + 0.5f, std::max (0.0f, area.getWidth() - 1.0f),
                            std::max (0.0f, area.getHeight() - 1.0f), 5.0f, 1.0f);
    if (r.getWidth() - 8 > 0)
    {
        g.setColour (Palette::line.withAlpha ((juce::uint8) 153));
        g.fillRect (r.getX() + 4, r.getY() + r.getHeight() / 2, r.getWidth() - 8, 1);
    }
    if (dataPresent && thumbnail.getTotalLength() > 0.0)
    {
        g.setColour (colour.withAlpha (active ? 0.95f : 0.55f));
        thumbnail.drawChannels (g, { r.getX() + 4, r.getY() + 6, std::max (0, r.getWidth() - 8), std::max (0, r.getHeight() - 12) },
                                0.0, thumbnail.getTotalLength(), 1.0f);
    }
    // The caption on a plate of the lane's colour: the waveform passes
    // under it, not through its letters.
    const auto captionFont = makeFont (11.5f, true);
    const juce::Rectangle<float> caption ((float) r.getX() + 10.0f, (float) r.getY() + 6.0f,
                                          std::ceil (captionFont.getStringWidthFloat (label)), 14.0f);
    g.setColour (juce::Colour (0xff141317).withAlpha ((juce::uint8) 0xd9));
    // The plate is 4 px wider than the text on each side, and the intersection keeps it inside the
    // border when the lane is very small.
    g.fillRoundedRectangle (caption.expanded (4.0f, 1.0f).getIntersection (area.reduced (1.0f)), 3.0f);
    g.setFont (captionFont);
    g.setColour (active ? colour : Palette::textDim);
    // The wider box keeps the text from being cut at its measured width; being left-aligned, it
    // still starts where the plate expects it.
    g.drawText (label, caption.withWidth (200.0f), juce::Justification::centredLeft, false);
}
} // namespace kevaui
