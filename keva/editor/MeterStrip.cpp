#include "keva/editor/MeterStrip.h"

#include "keva/editor/KevaStyle.h"
#include "keva/editor/MeterScale.h"

namespace kevaui
{
void MeterStrip::setLevels (float newIn, float newOut, float newReduction, float newTarget)
{
    const auto newInHold = std::max (inHold - 0.25f, newIn);
    const auto newOutHold = std::max (outHold - 0.25f, newOut);
    // Steady readings with settled holds draw the same pixels again.
    const auto same = newIn == in && newOut == out && newReduction == reduction && newTarget == target
                   && newInHold == inHold && newOutHold == outHold;
    in = newIn;
    out = newOut;
    reduction = newReduction;
    target = newTarget;
    inHold = newInHold;
    outHold = newOutHold;
    if (! same)
        repaint();
}

void MeterStrip::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.fillAll (juce::Colour (0xff18161b));
    g.setColour (Palette::line);
    g.fillRect (0.0f, 0.0f, 1.0f, h);

    const juce::Rectangle<float> area (12.0f, 10.0f, std::max (w - 24.0f, 0.0f),
                                       std::max (std::max (h - 20.0f, 0.0f) - 16.0f, 0.0f));
    const auto gap = (area.getWidth() - 36.0f) / 2.0f;

    const auto label = [&] (float x, const char* text) {
        g.setColour (Palette::textDim);
        g.setFont (makeFont (9.5f));
        g.drawText (text, juce::Rectangle<float> (x - 8.0f, area.getBottom() + 3.0f, 28.0f, 12.0f),
                    juce::Justification::centred, false);
    };
    const auto trackAt = [&] (float x) {
        g.setColour (juce::Colour (0xff0f0e12));
        g.fillRect (x, area.getY(), 12.0f, area.getHeight());
    };
    const auto levelBar = [&] (float x, float level, float hold, juce::Colour colour, const char* text) {
        trackAt (x);
        const auto y = levelToY (level, area);
        g.setGradientFill (juce::ColourGradient (colour, 0.0f, area.getY(), colour.withAlpha ((juce::uint8) 0x8c),
                                                 0.0f, area.getBottom(), false));
        g.fillRect (x, y, 12.0f, std::max (area.getBottom() - y, 0.0f));
        g.setColour (colour);
        g.fillRect (x, levelToY (hold, area) - 1.0f, 12.0f, 1.5f);
        label (x, text);
    };

    levelBar (area.getX(), in, inHold, Palette::input, "IN");
    levelBar (area.getX() + 12.0f + gap, out, outHold, Palette::accent, "OUT");

    const auto gx = area.getX() + 2.0f * (gap + 12.0f);
    trackAt (gx);
    g.setColour (Palette::reduction);
    g.fillRect (gx, area.getY(), 12.0f, std::max (area.getHeight() * juce::jlimit (0.0f, 1.0f, reduction / 18.0f), 0.0f));
    label (gx, "GR");

    g.setColour (Palette::good);
    g.fillRect (area.getX() - 3.0f, levelToY (target, area) - 0.5f, gap + 30.0f, 1.0f);
}
} // namespace kevaui
