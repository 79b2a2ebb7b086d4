/*
 * Gives JUCE components the colours of the OBS theme and draws the menu bar and rotary sliders in
 * them. One instance is shared through a weak holder: the first request creates it, its
 * constructor makes it JUCE's default and applies the remembered or default colours, and it goes
 * when the last owner lets go. A later theme change takes the same path through the colour scheme
 * and then notifies the open windows.
 */
#include "LookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace zel
{
namespace
{
    // Message-thread state, kept for the whole process so that a new
    // instance opens in the last OBS theme.
    LookAndFeel* currentInstance = nullptr;
    juce::Colour rememberedWindowColour;
    juce::Colour rememberedTextColour;
    // Tells a remembered pair from the untouched colours above, which start out as transparent
    // black.
    bool coloursRemembered = false;
} // namespace

LookAndFeel::SharedHolder& LookAndFeel::getModuleHolder()
{
    static SharedHolder holder;
    return holder;
}

std::shared_ptr<LookAndFeel> LookAndFeel::getSharedInstance (SharedHolder& holder)
{
    // Held over both the check and the creation, so two callers cannot each make an instance. The
    // constructor runs under it too and notifies open windows; a spin lock is not re-entrant, so
    // nothing reached from there may ask for the same holder's instance.
    const juce::SpinLock::ScopedLockType lock (holder.lock);

    if (auto existing = holder.instance.lock())
        return existing;

    auto created = std::make_shared<LookAndFeel>();
    holder.instance = created;
    return created;
}

LookAndFeel::LookAndFeel()
{
    juce::LookAndFeel::setDefaultLookAndFeel (this);
    currentInstance = this;

    if (coloursRemembered)
        applyThemeColours (rememberedWindowColour, rememberedTextColour);
    else
        applyThemeColours (getDefaultWindowColour(), getDefaultTextColour());
}

LookAndFeel::~LookAndFeel()
{
    // A newer instance may already have taken the pointer, and it must keep it.
    if (currentInstance == this)
        currentInstance = nullptr;

    // Null sends JUCE back to its built-in look, so the default no longer points at this object.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

LookAndFeel* LookAndFeel::getCurrentInstance() noexcept { return currentInstance; }

void LookAndFeel::rememberThemeColours (juce::Colour windowColour, juce::Colour textColour)
{
    rememberedWindowColour = windowColour;
    rememberedTextColour = textColour;
    coloursRemembered = true;
}

bool LookAndFeel::areThemeColoursRemembered() noexcept { return coloursRemembered; }

juce::Colour LookAndFeel::getDefaultWindowColour()
{
    return juce::Colour::fromString ("ff272a33");
}

juce::Colour LookAndFeel::getDefaultTextColour()
{
    const auto window = getDefaultWindowColour();
    const juce::Colour inverted ((juce::uint8) (255 - window.getRed()),
                                 (juce::uint8) (255 - window.getGreen()),
                                 (juce::uint8) (255 - window.getBlue()));
    // The inverted colour keeps its hue and saturation but takes the complement of the window's
    // brightness. For the default window (39, 42, 51) the inverse is (216, 213, 204); the window's
    // brightness is 51 / 255 = 0.2, so the text gets 0.8, about (204, 201, 193).
    return inverted.withBrightness (1.0f - window.getBrightness());
}

void LookAndFeel::applyThemeColours (juce::Colour windowColour, juce::Colour textColour)
{
    // The constructor comes through here as well, so the default pair also counts as remembered
    // from then on.
    rememberThemeColours (windowColour, textColour);

    setColour (juce::ResizableWindow::backgroundColourId, windowColour);

    // This is a copy; nothing changes until setColourScheme puts it back, which also resets the
    // component colours derived from the scheme.
    auto scheme = getCurrentColourScheme();
    using UI = ColourScheme::UIColour;
    scheme.setUIColour (UI::windowBackground, windowColour);
    scheme.setUIColour (UI::widgetBackground, windowColour);
    scheme.setUIColour (UI::menuBackground, windowColour);
    scheme.setUIColour (UI::outline, textColour);
    scheme.setUIColour (UI::defaultText, textColour);
    scheme.setUIColour (UI::highlightedText, textColour);
    scheme.setUIColour (UI::menuText, textColour);
    // Lightened because the backgrounds above all equal the window colour, and a highlight in that
    // colour would not show.
    scheme.setUIColour (UI::highlightedFill, windowColour.brighter (0.3f));
    setColourScheme (scheme);

    auto& desktop = juce::Desktop::getInstance();
    // The count is read again on each turn and the pointer checked, because a window's reaction to
    // the change may close windows.
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i))
            window->sendLookAndFeelChange();
}

void LookAndFeel::drawMenuBarBackground (juce::Graphics& g, int, int, bool, juce::MenuBarComponent&)
{
    // Our own window colour, so the bar blends with the window whatever the
    // menu bar component's colours say.
    g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));
}

void LookAndFeel::drawMenuBarItem (juce::Graphics& g, int width, int height, int itemIndex,
                                   const juce::String& itemText, bool isMouseOverItem, bool isMenuOpen,
                                   bool, juce::MenuBarComponent& menuBar)
{
    // Tested first, so a disabled bar shows no highlight under the mouse.
    if (! menuBar.isEnabled())
    {
        g.setColour (menuBar.findColour (juce::TextButton::textColourOffId).withMultipliedAlpha (0.5f));
    }
    else if (isMenuOpen || isMouseOverItem)
    {
        juce::Path highlight;
        highlight.addRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 3.0f, 3.0f);
        // fillAll covers the whole clip region, so narrowing the clip gives the highlight its
        // rounded corners. The clip stays in force for the text below.
        g.reduceClipRegion (highlight);
        g.fillAll (juce::Colours::black.withAlpha (0.5f));
        g.setColour (menuBar.findColour (juce::TextButton::textColourOnId));
    }
    else
    {
        g.setColour (menuBar.findColour (juce::TextButton::textColourOffId));
    }

    g.setFont (getMenuBarFont (menuBar, itemIndex, itemText));
    g.drawFittedText (itemText, 0, 0, width, height, juce::Justification::centred, 1);
}

void LookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                    float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                                    juce::Slider& slider)
{
    const auto outline = slider.findColour (juce::Slider::rotarySliderOutlineColourId);
    const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId);

    const auto bounds = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (10);
    const auto radius = juce::jmin (bounds.getWidth(), bounds.getHeight()) / 2.0f;
    // The position runs from 0 to 1 between the two angles, so 0.5 lands midway.
    const auto toAngle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    const auto lineW = juce::jmin (8.0f, radius * 0.5f);
    const auto arcRadius = radius - lineW * 0.5f;
    const juce::PathStrokeType stroke (lineW, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path backgroundArc;
    backgroundArc.addCentredArc (bounds.getCentreX(), bounds.getCentreY(), arcRadius, arcRadius,
                                 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (outline);
    g.strokePath (backgroundArc, stroke);

    // A disabled slider loses the value arc, but its thumb still marks the position.
    if (slider.isEnabled())
    {
        juce::Path valueArc;
        valueArc.addCentredArc (bounds.getCentreX(), bounds.getCentreY(), arcRadius, arcRadius,
                                0.0f, rotaryStartAngle, toAngle, true);
        g.setColour (fill);
        g.strokePath (valueArc, stroke);
    }

    // A thumb as wide as the arc sits on it instead of sticking out.
    const auto thumbDiameter = lineW;
    // JUCE measures arc angles clockwise from the top, while cos and sin start at the right, hence
    // the quarter turn taken off. Angle 0 gives cos 0 and sin -1, a point straight above the
    // centre.
    const juce::Point<float> thumbCentre (
        bounds.getCentreX() + arcRadius * std::cos (toAngle - juce::MathConstants<float>::halfPi),
        bounds.getCentreY() + arcRadius * std::sin (toAngle - juce::MathConstants<float>::halfPi));

    g.setColour (slider.findColour (juce::Slider::thumbColourId));
    g.fillEllipse (juce::Rectangle<float> (thumbDiameter, thumbDiameter).withCentre (thumbCentre));
}

juce::Component* LookAndFeel::getParentComponentForMenuOptions (const juce::PopupMenu::Options& options)
{
    // The menu becomes a child of the plugin editor around its target. Without a target or such an
    // editor the result is null, and JUCE opens the menu as a desktop window of its own.
    if (auto* target = options.getTargetComponent())
        return target->findParentComponentOfClass<juce::AudioProcessorEditor>();
    return nullptr;
}

std::shared_ptr<LookAndFeel> getSharedLookAndFeel()
{
    // The caller must keep the returned pointer, since the holder alone does not keep the instance
    // alive.
    return LookAndFeel::getSharedInstance (LookAndFeel::getModuleHolder());
}
} // namespace zel
