/*
 * Draws the editor's buttons, toggles, selectors, knobs, menus and tooltips as vector shapes in
 * place of the stock JUCE look. JUCE calls the overrides while it lays out and paints a component;
 * apart from the colour table filled once in the constructor they keep no state, so every variant
 * is read from the component itself on each call. Changing a property therefore shows only after
 * the next paint or layout. The helpers in the anonymous namespace hold the shared geometry, with
 * angles in radians clockwise from twelve o'clock, as JUCE's own arcs count them.
 */
#include "keva/editor/KevaLookAndFeel.h"

#include "keva/editor/KevaStyle.h"
#include "keva/editor/WindowRenderer.h"

#include <cmath>

namespace kevaui
{
namespace
{
constexpr float pi = juce::MathConstants<float>::pi;

// A control that never sets the property counts as unframed, so frames are opt-in.
bool isFramed (const juce::Component& c)
{
    return (bool) c.getProperties().getWithDefault ("framed", false);
}

bool isCentred (const juce::Component& c)
{
    return (bool) c.getProperties().getWithDefault ("centred", false);
}

// The component or one of its parents is disabled.
bool isShownDisabled (const juce::Component& c)
{
    return ! c.isEnabled();
}

// Sine goes to x and negated cosine to y because y grows downwards: angle 0 gives (cx, cy -
// radius), the top, and pi / 2 gives (cx + radius, cy), the right. This matches addCentredArc, so
// lines and arcs drawn for the same angle meet.
juce::Point<float> onCircle (float cx, float cy, float radius, float angle)
{
    return { cx + radius * std::sin (angle), cy - radius * std::cos (angle) };
}

void strokeArc (juce::Graphics& g, float cx, float cy, float radius, float from, float to, float thickness)
{
    juce::Path arc;
    arc.addCentredArc (cx, cy, radius, radius, 0.0f, from, to, true);
    g.strokePath (arc, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// Draws a piece of a spoke: both ends lie on the same angle, at the inner and outer radius.
void strokeRadial (juce::Graphics& g, float cx, float cy, float angle, float inner, float outer, float thickness)
{
    const auto a = onCircle (cx, cy, inner, angle);
    const auto b = onCircle (cx, cy, outer, angle);
    g.drawLine (a.x, a.y, b.x, b.y, thickness);
}

void fillCircle (juce::Graphics& g, float cx, float cy, float radius)
{
    g.fillEllipse (cx - radius, cy - radius, 2.0f * radius, 2.0f * radius);
}

// Measuring and drawing a tooltip both go through here. A different font or wrapping in one of
// them would make the text miss the box sized for it.
juce::TextLayout layoutTooltip (const juce::String& text, float width)
{
    juce::AttributedString s;
    s.setJustification (juce::Justification::centredLeft);
    s.append (text, makeFont (12.5f), Palette::text);
    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths (s, width);
    return layout;
}
} // namespace

// drawButtonText looks its toggle colours up from this table, while the menu background and the
// tooltip are painted straight from panelColour and the palette. Changing a menu background or
// tooltip text entry here does not change what those two overrides paint.
KevaLookAndFeel::KevaLookAndFeel()
{
    setColour (juce::ResizableWindow::backgroundColourId, Palette::background);
    setColour (juce::ComboBox::textColourId, Palette::text);
    setColour (juce::PopupMenu::backgroundColourId, panelColour);
    setColour (juce::PopupMenu::textColourId, Palette::text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xff26313b));
    setColour (juce::PopupMenu::highlightedTextColourId, Palette::accent);
    setColour (juce::PopupMenu::headerTextColourId, Palette::textDim);
    setColour (juce::TextButton::textColourOffId, Palette::textDim);
    setColour (juce::TextButton::textColourOnId, Palette::accent);
    setColour (juce::TooltipWindow::textColourId, Palette::text);
    setColour (juce::Label::textColourId, Palette::text);
}

void KevaLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                            bool highlighted, bool down)
{
    const auto w = (float) button.getWidth();
    const auto h = (float) button.getHeight();
    if (isFramed (button))
    {
        // Hover and press add up: a pressed button under the mouse is brightened first and
        // darkened after.
        auto fill = panelColour;
        if (highlighted)
            fill = fill.brighter (0.06f);
        if (down)
            fill = fill.darker (0.1f);
        // The half-pixel inset puts the centre of the one-pixel outline in the middle of the edge
        // pixels, so it stays sharp and inside the component. The size is held at zero or more for
        // a button under one pixel.
        const juce::Rectangle<float> r (0.5f, 0.5f, std::max (w - 1.0f, 0.0f), std::max (h - 1.0f, 0.0f));
        g.setColour (fill);
        g.fillRoundedRectangle (r, 3.0f);
        g.setColour (Palette::line);
        g.drawRoundedRectangle (r, 3.0f, 1.0f);
    }
    else if (highlighted)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 10));
        g.fillRoundedRectangle (0.0f, 0.0f, w, h, 3.0f);
    }
}

juce::Font KevaLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return makeFont (12.5f);
}

void KevaLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool)
{
    g.setFont (getTextButtonFont (button, button.getHeight()));
    // The order sets the priority: disabled beats toggled on, and toggled on beats hover, so a lit
    // button keeps its accent under the mouse.
    if (isShownDisabled (button))
        g.setColour (Palette::faint);
    else if (button.getToggleState())
        g.setColour (button.findColour (juce::TextButton::textColourOnId));
    else if (highlighted)
        g.setColour (Palette::text);
    else
        g.setColour (button.findColour (juce::TextButton::textColourOffId));

    g.drawFittedText (button.getButtonText(), 4, 1, std::max (button.getWidth() - 8, 0),
                      std::max (button.getHeight() - 2, 0), juce::Justification::centred, 1);
}

void KevaLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& toggle, bool highlighted, bool)
{
    const auto h = (float) toggle.getHeight();
    // Centres the 7-pixel dot vertically: at height 24 it starts at 8.5 and ends at 15.5.
    const auto ledY = h / 2.0f - 3.5f;
    const auto on = toggle.getToggleState();
    if (on)
    {
        g.setColour (Palette::accent.withAlpha ((juce::uint8) 0x40));
        // The glow shares the dot's centre at x = 6: 13 wide from -0.5 and 7 wide from 2.5. It is
        // drawn first so that the dot lies on top.
        g.fillEllipse (-0.5f, ledY - 3.0f, 13.0f, 13.0f);
    }
    g.setColour (on ? Palette::accent : juce::Colour (0xff2a333c));
    g.fillEllipse (2.5f, ledY, 7.0f, 7.0f);

    if (highlighted)
        g.setColour (Palette::text);
    else if (on)
        g.setColour (Palette::text.withAlpha ((juce::uint8) 0xe6));
    else
        g.setColour (Palette::textDim);
    g.setFont (makeFont (12.5f));
    g.drawText (toggle.getButtonText(), 16, 0, std::max (toggle.getWidth() - 16, 0), toggle.getHeight(),
                juce::Justification::centredLeft, true);
}

void KevaLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (panelColour);
    g.setColour (Palette::outline);
    g.drawRect (0, 0, width, height, 1);
}

juce::Font KevaLookAndFeel::getPopupMenuFont()
{
    return makeFont (13.5f);
}

void KevaLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                    juce::ComboBox& box)
{
    // True also while the mouse is over a child. The text label covers most of the box, and
    // without the flag the hover look would vanish there.
    const auto hovered = box.isMouseOver (true);
    const auto w = (float) width;
    const auto h = (float) height;
    if (isFramed (box))
    {
        const juce::Rectangle<float> r (0.5f, 0.5f, std::max (w - 1.0f, 0.0f), std::max (h - 1.0f, 0.0f));
        g.setColour (hovered ? panelColour.brighter (0.05f) : panelColour);
        g.fillRoundedRectangle (r, 3.0f);
        g.setColour (Palette::line);
        g.drawRoundedRectangle (r, 3.0f, 1.0f);
    }
    else if (hovered)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 10));
        g.fillRoundedRectangle (0.0f, 0.0f, w, h, 3.0f);
    }

    juce::Path arrow;
    // A downward triangle 7 wide and 4 high, centred 9 pixels from the right edge. It is placed
    // from the box width alone, so the button rectangle JUCE passes has no effect.
    arrow.addTriangle (w - 12.5f, h / 2.0f - 1.8f, w - 5.5f, h / 2.0f - 1.8f, w - 9.0f, h / 2.0f + 2.2f);
    g.setColour (hovered ? Palette::text : Palette::textDim);
    g.fillPath (arrow);
}

juce::Font KevaLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return makeFont (12.5f);
}

// In both layouts the label ends 14 pixels before the right edge, clear of the arrow, which starts
// at 12.5. The centred form leaves the same 14 on the left so the text sits in the true middle: a
// box 100 wide gives 14 to 86, against 4 to 86 when left-aligned.
void KevaLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    const auto centred = isCentred (box);
    if (centred)
        label.setBounds (14, 0, box.getWidth() - 28, box.getHeight());
    else
        label.setBounds (4, 0, box.getWidth() - 18, box.getHeight());
    label.setFont (getComboBoxFont (box));

    const auto justification = centred ? juce::Justification::centred : juce::Justification::centredLeft;
    if (label.getJustificationType() != justification)
    {
        label.setJustificationType (justification);
        label.repaint();
    }
}

void KevaLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                                        float startAngle, float endAngle, juce::Slider& slider)
{
    const auto bipolar = (bool) slider.getProperties().getWithDefault ("bipolar", false);
    const auto accentProperty = slider.getProperties()["accent"];
    // The colour is stored as a signed int, so an opaque ARGB value is negative there; casting
    // through int to uint32 restores the same bits.
    const auto accent = accentProperty.isVoid() ? Palette::accent
                                                : juce::Colour ((juce::uint32) (int) accentProperty);
    const auto disabled = isShownDisabled (slider);

    const auto cx = (float) x + (float) width / 2.0f;
    const auto cy = (float) y + (float) height / 2.0f;
    // Position runs from 0 to 1 along the slider's travel; this angle turns the value arc, the
    // grip ridges and the pointer together.
    const auto angle = startAngle + position * (endAngle - startAngle);
    const auto size = (float) std::min (width, height);
    // Everything below scales from here. A 100-pixel knob has a track of 3.5, an arc radius of
    // 46.5, a body radius R of 46.5 - 8.4 = 38.1 and a cap radius C of about 28.2. Under about 57
    // pixels the track stays at 2 so that it remains visible.
    const auto track = std::max (0.035f * size, 2.0f);
    const auto arcRadius = size / 2.0f - track;

    g.setColour (trackColour);
    strokeArc (g, cx, cy, arcRadius, startAngle, endAngle, track);

    // A bipolar knob fills from the middle of its travel, so position 0.5 shows no arc and lower
    // values fill to the left.
    const auto from = bipolar ? (startAngle + endAngle) / 2.0f : startAngle;
    // With round line ends even an arc of almost no length would leave a dot, so it is skipped.
    if (std::abs (angle - from) > 0.002f)
    {
        // The value may lie on either side of the start, so the two angles are put in ascending
        // order.
        const auto a0 = std::min (angle, from);
        const auto a1 = std::max (angle, from);
        g.setColour (accent.withAlpha ((juce::uint8) 0x40));
        strokeArc (g, cx, cy, arcRadius, a0, a1, 2.6f * track);
        g.setColour (disabled ? Palette::faint : accent);
        strokeArc (g, cx, cy, arcRadius, a0, a1, track);
    }

    // Body.
    const auto R = arcRadius - 2.4f * track;
    // Soft shadow: six faint discs from 1.21 R down to 1.035 R, shifted down by a tenth of R. They
    // overlap most near the body, so the shadow fades outwards.
    for (int n = 6; n >= 1; --n)
    {
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x12));
        fillCircle (g, cx, cy + 0.1f * R, R + 0.035f * (float) n * R);
    }
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3a3740), cx, cy - R,
                                             juce::Colour (0xff0e0d10), cx, cy + R, false));
    fillCircle (g, cx, cy, R);

    const juce::Colour ridge (0xff5a5662);
    // The grip is 36 ridges, 10 degrees apart. Counting them from the value angle makes the grip
    // turn with the knob.
    for (int i = 0; i < 36; ++i)
    {
        const auto a = angle + (float) i * 2.0f * pi / 36.0f;
        // Light comes from above and does not turn with the knob: alpha depends on where a ridge
        // stands, about 161 at the top and 46 at the bottom.
        const auto alpha = ((std::cos (a) * 0.5f + 0.5f) * 0.45f + 0.18f) * 255.0f;
        g.setColour (ridge.withAlpha ((juce::uint8) juce::roundToInt (alpha)));
        strokeRadial (g, cx, cy, a, 0.8f * R, 0.985f * R, std::max (0.035f * R, 0.8f));
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x59));
        // The dark groove lies 5 degrees on, halfway to the next ridge.
        strokeRadial (g, cx, cy, a + 0.0872665f, 0.8f * R, 0.985f * R, std::max (0.02f * R, 0.6f));
    }
    {
        juce::Path highlight;
        highlight.addCentredArc (cx, cy, R - 0.6f, R - 0.6f, 0.0f, -1.4137167f, 1.4137167f, true);
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x38));
        g.strokePath (highlight, juce::PathStrokeType (1.0f));
    }

    // Cap.
    const auto C = 0.74f * R;
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff111014), cx, cy - C,
                                             juce::Colour (0xff6c6873), cx, cy + C, false));
    // This slightly larger disc shows around the cap as a thin rim, shaded opposite to the body:
    // dark above, light below.
    fillCircle (g, cx, cy, C + 0.035f * R);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffc9c4cf), cx - C, cy - C,
                                             juce::Colour (0xff6d6873), cx + C, cy + C, false));
    fillCircle (g, cx, cy, C);
    {
        // The clip keeps the sheen and rings inside the cap. It has to end with this block, or it
        // would cut off the outer half of the outline drawn afterwards.
        const juce::Graphics::ScopedSaveState saved (g);
        juce::Path cap;
        cap.addEllipse (cx - C, cy - C, 2.0f * C, 2.0f * C);
        g.reduceClipRegion (cap);

        const auto sector = [&] (float direction, float s, juce::Colour colour) {
            juce::Path pie;
            pie.addPieSegment (cx - C, cy - C, 2.0f * C, 2.0f * C, direction - s, direction + s, 0.0f);
            g.setColour (colour);
            g.fillPath (pie);
        };
        // Each pass lays a wider wedge over the last, so the middle of the sheen collects all six
        // layers and its edges only one. The bright pair faces the upper left and, more weakly,
        // the lower right.
        for (int k = 0; k < 6; ++k)
        {
            const auto s = 0.1f + 0.07f * (float) k;
            sector (-pi / 4.0f, s, juce::Colours::white.withAlpha ((juce::uint8) juce::roundToInt (0.05f * 255.0f)));
            sector (3.0f * pi / 4.0f, s, juce::Colours::white.withAlpha ((juce::uint8) juce::roundToInt (0.03f * 255.0f)));
        }
        // The dark wedges fill the two other diagonals in the same way.
        for (int k = 0; k < 4; ++k)
        {
            const auto s = 0.12f + 0.08f * (float) k;
            sector (pi / 4.0f, s, juce::Colours::black.withAlpha ((juce::uint8) 9));
            sector (-3.0f * pi / 4.0f, s, juce::Colours::black.withAlpha ((juce::uint8) 9));
        }

        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x0b));
        // The 1.1 floor keeps the rings apart on a small cap and makes the loop advance at every
        // size; the last ring stays more than one step inside the edge.
        const auto step = std::max (0.045f * C, 1.1f);
        for (auto r = 0.12f * C; C > r + step; r += step)
            g.drawEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r, 0.6f);

        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x1a));
        fillCircle (g, cx, cy, 0.11f * C);
    }
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x59));
    g.drawEllipse (cx - C, cy - C, 2.0f * C, 2.0f * C, 0.8f);

    // Pointer.
    const auto pointer = std::max (0.085f * C, 1.6f);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x73));
    // The dark stroke is 1.2 wider than the pointer drawn over it, leaving an edge of 0.6 on both
    // sides.
    strokeRadial (g, cx, cy, angle, 0.18f * C, 0.9f * C, pointer + 1.2f);
    g.setColour (disabled ? juce::Colour (0xff55505b) : juce::Colour (0xff1b1a1f));
    strokeRadial (g, cx, cy, angle, 0.18f * C, 0.9f * C, pointer);
}

juce::Rectangle<int> KevaLookAndFeel::getTooltipBounds (const juce::String& text, juce::Point<int> p,
                                                        juce::Rectangle<int> area)
{
    const auto layout = layoutTooltip (text, 280.0f);
    // The 18 and 13 exceed the 16 and 12 that drawTooltip takes off again, so dropping the
    // fraction never makes the text area smaller than measured: a layout 100.7 wide gives 118,
    // which leaves 102.
    const auto w = (int) (layout.getWidth() + 18.0f);
    const auto h = (int) (layout.getHeight() + 13.0f);
    // The box opens towards the middle of the area: left of the pointer in the right half, above
    // it in the lower half. The final constraint moves in a box that would still stick out.
    const auto x = p.x > area.getCentreX() ? p.x - w - 12 : p.x + 12;
    const auto y = p.y > area.getCentreY() ? p.y - (h + 8) : p.y + 16;
    return juce::Rectangle<int> (x, y, w, h).constrainedWithin (area);
}

void KevaLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.setColour (panelColour.withAlpha ((juce::uint8) 0xf0));
    g.fillRect (0, 0, width, height);
    g.setColour (Palette::outline);
    g.drawRect (0, 0, width, height, 1);

    const auto layout = layoutTooltip (text, (float) (width - 16));
    layout.draw (g, juce::Rectangle<float> (8.0f, 6.0f, (float) std::max (width - 16, 0),
                                            (float) std::max (height - 12, 0)));
}
std::unique_ptr<juce::LowLevelGraphicsContext> KevaLookAndFeel::createGraphicsContext (const juce::Image& image, juce::Point<int> origin,
                                                                                       const juce::RectangleList<int>& initialClip)
{
    return createWindowContext (image, origin, initialClip);
}
} // namespace kevaui
