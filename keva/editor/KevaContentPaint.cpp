// What KevaContent draws itself: beneath its children the header, the
// control panel, the knob captions and the status line; above them the
// BYPASSED / BEFORE veils and the audiobook tip.

#include "keva/editor/KevaContent.h"

#include "keva/editor/KevaStyle.h"
#include "keva/processor/KevaProcessor.h"

#include <cmath>

using namespace kevaui;

// The header band is tested as 37 high, not 36, because the text box of "voice leveler" runs from
// y 1 to 37.
void KevaContent::paint (juce::Graphics& g)
{
    // A meter tick repaints small pieces of the canvas; a band the clip
    // misses is skipped whole, since laying out its text costs even where
    // nothing of it is drawn. The bands do not overlap.
    if (g.clipRegionIntersects ({ 0, 0, canvasWidth, 37 }))
        paintHeader (g);
    if (g.clipRegionIntersects ({ 0, 388, canvasWidth, 144 }))
        paintControlPanel (g);
    if (g.clipRegionIntersects ({ 0, 532, canvasWidth, 28 }))
    {
        // Has to come before the two captions, since it fills the whole band with the background.
        // Each caption box ends 4 pixels left of its combo box.
        drawStatusLine (g);

        g.setColour (Palette::textDim);
        g.setFont (makeFont (11.5f));
        g.drawText ("Low cut", lowCutBox.getX() - 52, 532, 48, 28, juce::Justification::centredRight, false);
        g.drawText ("Ceiling", ceilingBox.getX() - 52, 532, 48, 28, juce::Justification::centredRight, false);
    }
}

void KevaContent::paintHeader (juce::Graphics& g)
{
    g.setColour (Palette::background);
    g.fillRect (0, 0, canvasWidth, 36);

    g.setColour (Palette::accent);
    // The ring and the bar share the centre (26, 18): the ring spans x 18.5 to 33.5 and the bar x
    // 24.9 to 27.1, so they have to be moved together.
    g.drawEllipse (18.5f, 12.5f, 15.0f, 11.0f, 2.2f);
    g.fillRect (24.9f, 8.0f, 2.2f, 20.0f);

    g.setColour (Palette::text);
    g.setFont (makeFont (16.0f, true).withExtraKerningFactor (0.22f));
    g.drawText ("KEVA", 44, 0, 70, 36, juce::Justification::centredLeft, false);
    g.setColour (Palette::textDim);
    g.setFont (makeFont (11.5f));
    g.drawText ("voice leveler", 104, 1, 120, 36, juce::Justification::centredLeft, false);

    g.setColour (Palette::line);
    // These dividers stand in the gaps left by resized: 696 between Copy and Undo, 806 between
    // Redo and Bypass. Moving those buttons means moving the lines.
    g.fillRect (696, 10, 1, 16);
    g.fillRect (806, 10, 1, 16);
}

void KevaContent::paintControlPanel (juce::Graphics& g)
{
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1e1c22), 0.0f, 388.0f,
                                             juce::Colour (0xff18161b), 0.0f, 532.0f, false));
    g.fillRect (0, 388, canvasWidth, 144);
    g.setColour (Palette::line);
    g.fillRect (0, 388, canvasWidth, 1);
    // Separates the knobs from the activity rows, between the platform box ending at x 410 and the
    // rows starting at x 436.
    g.fillRect (412, 404, 1, 112);

    drawKnobCaption (g, amountKnob, "Amount", {});
    drawKnobCaption (g, brightnessKnob, "Brightness", {});
    drawKnobCaption (g, targetKnob, "Target", " LUFS");
}

void KevaContent::drawKnobCaption (juce::Graphics& g, const juce::Slider& knob, const juce::String& label,
                                   const juce::String& suffix)
{
    // The clip test below covers both text lines: it starts 1 pixel under the knob and is 34 high,
    // which is where the value's box ends (17 + 18 = 35 below the knob). A taller caption needs a
    // taller test.
    const auto b = knob.getBounds();
    // The activity rows' ticks repaint the panel beside the captions: laying
    // out text the clip misses costs as much as drawing it.
    if (! g.clipRegionIntersects ({ b.getX() - 30, b.getBottom() + 1, b.getWidth() + 60, 34 }))
        return;
    g.setColour (Palette::textDim);
    g.setFont (makeFont (11.5f));
    g.drawText (label, b.getX() - 30, b.getBottom() + 1, b.getWidth() + 60, 15, juce::Justification::centred, false);

    // Written by updateKnobDisplays. A knob without the property yields an empty string and gets
    // its label alone.
    const auto value = knob.getProperties()["display"].toString();
    if (value.isNotEmpty())
    {
        g.setColour (Palette::text);
        g.setFont (makeFont (12.5f));
        g.drawText (value + suffix, b.getX() - 30, b.getBottom() + 17, b.getWidth() + 60, 18,
                    juce::Justification::centred, false);
    }
}

void KevaContent::drawStatusLine (juce::Graphics& g)
{
    g.setColour (Palette::background);
    g.fillRect (0, 532, canvasWidth, 28);
    g.setColour (Palette::line);
    g.fillRect (0, 532, canvasWidth, 1);

    // Built anew from the shown values, with the same font sizes that repaintStatusTextIfChanged
    // measures with; if they differed, the area it requests would no longer fit the text drawn
    // here.
    const auto line = makeStatusLine();
    const auto labelFont = makeFont (11.5f);
    const auto valueFont = makeFont (12.5f);
    const auto layout = layoutStatusLine (line, labelFont, valueFont);
    for (int i = 0; i < line.numItems; ++i)
    {
        const auto& item = line.items[(size_t) i];
        g.setColour (Palette::textDim);
        g.setFont (labelFont);
        g.drawText (item.label, juce::Rectangle<float> (layout.labelX[(size_t) i], 532.0f, StatusLayout::labelBox, 28.0f),
                    juce::Justification::centredLeft, false);

        g.setColour (item.colour);
        g.setFont (valueFont);
        g.drawText (item.value, juce::Rectangle<float> (layout.valueX[(size_t) i], 532.0f, StatusLayout::valueBox, 28.0f),
                    juce::Justification::centredLeft, false);
    }

    const auto x = layout.wordX;
    g.setColour (line.wordColour);
    // The dot is centred in the 28 pixel band: 543 + 3 = 546 = 532 + 14. The word starts 12 pixels
    // from the dot's left edge, leaving a gap of 6.
    g.fillEllipse (x, 543.0f, 6.0f, 6.0f);
    g.setFont (valueFont);
    g.drawText (line.word, juce::Rectangle<float> (x + 12.0f, 532.0f, StatusLayout::wordBox, 28.0f), juce::Justification::centredLeft, false);
}

// The three overlays exclude each other through the early returns: bypass hides the Before veil,
// and either one hides the audiobook tip, which would share the same strip.
void KevaContent::paintOverChildren (juce::Graphics& g)
{
    const juce::Rectangle<int> veilArea (0, 36, canvasWidth, 352);
    const juce::Rectangle<int> captionArea (0, 36, 856, 44);
    const auto captionFont = makeFont (13.0f, true).withExtraKerningFactor (0.2f);

    if (bypassButton.getToggleState())
    {
        g.setColour (Palette::background.withAlpha ((juce::uint8) 0x73));
        g.fillRect (veilArea);
        g.setColour (Palette::reduction);
        g.setFont (captionFont);
        g.drawText ("BYPASSED", captionArea, juce::Justification::centred, false);
        return;
    }

    if (beforeButton.getToggleState())
    {
        const auto gain = processor.meterBeforeGain.load();
        // An alpha of 0x59 is 89 / 255, about 35 percent, so this veil is lighter than the bypass
        // one at 0x73, about 45 percent.
        g.setColour (Palette::background.withAlpha ((juce::uint8) 0x59));
        g.fillRect (veilArea);
        g.setColour (Palette::good);
        g.setFont (captionFont);
        // The number brings its own minus sign, so a plus is added from zero upwards: 2.34 reads
        // +2.3 dB and -1.26 reads -1.3 dB.
        g.drawText (juce::String::fromUTF8 ("BEFORE  \xc2\xb7  LEVEL-MATCHED ") + (gain >= 0.0f ? "+" : "")
                        + juce::String (gain, 1) + " dB",
                    captionArea, juce::Justification::centred, false);
        return;
    }

    // The 10 second limit must match the one in timerCallback, which requests the repaint when it
    // is crossed. The tip's box, y 46 to 66, also has to stay inside tipArea.
    if (acxButton.getToggleState() && shownSeconds >= 10.0f)
    {
        const auto tip = makeAcxTip (getShownReadings());
        if (tip.isNotEmpty())
        {
            g.setColour (Palette::warning);
            g.setFont (makeFont (12.5f));
            g.drawText (tip, 16, 46, 824, 20, juce::Justification::centredLeft, true);
        }
    }
}
