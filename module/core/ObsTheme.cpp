/*
 * Carries the window and text colours of the OBS Qt palette over to the JUCE look and feel. The
 * main-window entry point fetches the palette and passes it to the palette version, which updates
 * the current instance or leaves the colours for a later one.
 */
#include "ObsTheme.h"

#include "Log.h"
#include "LookAndFeel.h"

#include <obs-frontend-api.h>

#include <QPalette>
#include <QWidget>

namespace zel
{
namespace
{
    constexpr const char* category = "UI";

    juce::Colour toOpaqueColour (const QColor& colour)
    {
        // The three-argument juce::Colour constructor sets full alpha.
        return juce::Colour ((juce::uint8) colour.red(), (juce::uint8) colour.green(), (juce::uint8) colour.blue());
    }
} // namespace

void applyThemeColorsFromPalette (const QPalette& palette)
{
    const auto window = toOpaqueColour (palette.color (QPalette::Window));
    const auto text = toOpaqueColour (palette.color (QPalette::WindowText));

    if (auto* current = LookAndFeel::getCurrentInstance())
        current->applyThemeColours (window, text);
    else
        LookAndFeel::rememberThemeColours (window, text);
}

void applyThemeColorsFromObsMainWindow()
{
    auto* mainWindow = static_cast<QWidget*> (obs_frontend_get_main_window());
    // Without a main window the colours in use stay as they are.
    if (mainWindow == nullptr)
    {
        logWarning (category, "applyThemeColorsFromObsMainWindow: obs_frontend_get_main_window returned null");
        return;
    }

    const QPalette palette = mainWindow->palette();
    applyThemeColorsFromPalette (palette);
    logDebug (category, "applyThemeColorsFromObsMainWindow: applied OBS theme colors");
}
} // namespace zel
