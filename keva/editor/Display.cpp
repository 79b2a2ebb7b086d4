#include "keva/editor/Display.h"

#include "keva/editor/KevaStyle.h"
#include "keva/editor/MeterScale.h"

#include <cmath>

namespace kevaui
{
Display::Display()
{
    inputHistory.fill (-70.0f);
    outputHistory.fill (-70.0f);
    reductionHistory.fill (0.0f);
    setInterceptsMouseClicks (false, false);
    setOpaque (true);
}

void Display::resized()
{
    background = {};
}

void Display::push (float in, float out, float reduction, float shortTermLoudness)
{
    inputHistory[(size_t) writeIndex] = in;
    outputHistory[(size_t) writeIndex] = out;
    reductionHistory[(size_t) writeIndex] = reduction;
    shortTerm = shortTermLoudness;
    writeIndex = (writeIndex + 1) % historyLength;
    repaint();
}

void Display::paintBackground (juce::Graphics& g) const
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.setGradientFill (juce::ColourGradient (Palette::displayTop, 0.0f, 0.0f, Palette::displayBottom, 0.0f, h, false));
    g.fillAll();

    const juce::Rectangle<float> plot (0.0f, 10.0f, std::max (w - 34.0f, 0.0f), std::max (std::max (h - 10.0f, 0.0f) - 6.0f, 0.0f));

    g.setFont (makeFont (10.5f));
    for (int level = -36; level <= -6; level += 6)
    {
        const auto y = levelToY ((float) level, plot);
        if (plot.getWidth() > 0.0f)
        {
            g.setColour (Palette::line);
            g.fillRect (plot.getX(), (float) juce::roundToInt (y), plot.getWidth(), 1.0f);
        }
        g.setColour (Palette::faint);
        g.drawText (juce::String (level), juce::Rectangle<float> (plot.getRight() + 4.0f, y - 7.0f, 28.0f, 14.0f),
                    juce::Justification::centredLeft, false);
    }

    const auto step = plot.getWidth() / (float) (historyLength - 1);
    g.setColour (Palette::line.withAlpha ((juce::uint8) 0x73));
    for (int k = 30; k <= 300; k += 30)
        g.fillRect ((float) juce::roundToInt (plot.getRight() - (float) k * step), plot.getY(), 1.0f, plot.getHeight());
}

void Display::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    // The still part is drawn once at the physical resolution it lands on
    // and then copied pixel for pixel; a change of scale draws it again.
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (background.isNull() || scale != backgroundScale)
    {
        backgroundScale = scale;
        background = juce::Image (juce::Image::RGB, std::max (1, juce::roundToInt (w * scale)),
                                  std::max (1, juce::roundToInt (h * scale)), false);
        juce::Graphics bg (background);
        bg.addTransform (juce::AffineTransform::scale ((float) background.getWidth() / std::max (w, 1.0f),
                                                       (float) background.getHeight() / std::max (h, 1.0f)));
        paintBackground (bg);
    }
    g.drawImage (background, getLocalBounds().toFloat());

    const juce::Rectangle<float> plot (0.0f, 10.0f, std::max (w - 34.0f, 0.0f), std::max (std::max (h - 10.0f, 0.0f) - 6.0f, 0.0f));
    const auto step = plot.getWidth() / (float) (historyLength - 1);
    const auto columnX = [&] (int i) { return plot.getX() + (float) i * step; };
    const auto entry = [&] (int i) { return (size_t) ((writeIndex + i) % historyLength); };

    // A run of columns at one height (silence, a level pinned at the scale's
    // end) is one straight segment: the same line, far fewer joints to stroke.
    const auto trace = [&] (const std::array<float, historyLength>& history) {
        juce::Path path;
        path.preallocateSpace (3 * historyLength + 3);
        auto previousY = levelToY (history[entry (0)], plot);
        path.startNewSubPath (columnX (0), previousY);
        for (int i = 1; i < historyLength; ++i)
        {
            const auto y = levelToY (history[entry (i)], plot);
            const auto runContinues = i + 1 < historyLength && y == previousY
                                   && levelToY (history[entry (i + 1)], plot) == y;
            if (! runContinues)
                path.lineTo (columnX (i), y);
            previousY = y;
        }
        return path;
    };

    {
        const auto input = trace (inputHistory);
        juce::Path dashed;
        const float dashes[] = { 2.0f, 3.0f };
        juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt)
            .createDashedStroke (dashed, input, dashes, 2);
        g.setColour (Palette::input.withAlpha ((juce::uint8) 0xcc));
        g.fillPath (dashed);
    }
    {
        const auto output = trace (outputHistory);
        const auto stroke = [&] (float thickness, juce::uint8 alpha) {
            g.setColour (Palette::accent.withAlpha (alpha));
            g.strokePath (output, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        };
        stroke (9.0f, 0x1a);
        stroke (4.0f, 0x38);
        stroke (1.8f, 0xff);
    }

    for (int i = 0; i < historyLength - 1; i += 2)
    {
        const auto r = reductionHistory[entry (i)];
        if (! (r >= 0.0f))
            continue;
        const auto e = std::min (r, 18.0f);
        if (e < 0.2f)
            continue;
        const auto alpha = juce::jlimit (0.0f, 1.0f, e * 0.4f / 18.0f + 0.35f) * 255.0f;
        g.setColour (Palette::reduction.withAlpha ((juce::uint8) juce::roundToInt (alpha)));
        const auto b = e / 18.0f * plot.getHeight() * 0.22f;
        g.fillRect (columnX (i), plot.getBottom() - b, 1.2f, b);
    }

    {
        const auto y = levelToY (target, plot);
        g.setColour (Palette::good.withAlpha ((juce::uint8) 0xbf));
        g.fillRect (plot.getX(), (float) juce::roundToInt (y), plot.getWidth(), 1.0f);
        g.setFont (makeFont (11.0f));
        g.drawText ("Target " + formatDb (target, 1) + " LUFS",
                    juce::Rectangle<float> (plot.getRight() - 150.0f, y - 16.0f, 146.0f, 14.0f),
                    juce::Justification::centredRight, false);
    }

    {
        const auto m = plot.getX() + 12.0f;
        const auto n = plot.getBottom() - 62.0f;
        g.setColour (Palette::displayBottom.withAlpha ((juce::uint8) 0xbf));
        g.fillRoundedRectangle (m - 6.0f, n - 2.0f, 162.0f, 56.0f, 3.0f);
        g.setFont (makeFont (30.0f));
        g.setColour (shortTerm > -69.9f ? Palette::text : Palette::faint);
        g.drawText (formatDb (shortTerm, 1), juce::Rectangle<float> (m, n, 150.0f, 32.0f), juce::Justification::centredLeft, false);
        g.setFont (makeFont (10.5f));
        g.setColour (Palette::textDim);
        g.drawText ("SHORT-TERM LUFS", juce::Rectangle<float> (m, n + 32.0f, 150.0f, 20.0f), juce::Justification::topLeft, false);
    }
}
} // namespace kevaui
