#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace zel
{
// The one look and feel of the module's JUCE windows, coloured from the OBS
// theme. While it exists it is JUCE's default look and feel.
//
// Sharing: windows take it from a holder (getSharedInstance) and keep the
// reference while they live; the holder only keeps a weak reference, so the
// instance goes away with the last window and the next one is built afresh
// in the last theme colours applied.
//
// Threading: getSharedInstance may be called from any thread (the holder's
// spin lock guards it). Construction, destruction, applyThemeColours and the
// remembered theme colours belong to the message thread (OBS's Qt main thread).
class LookAndFeel : public juce::LookAndFeel_V4
{
public:
    struct SharedHolder
    {
        juce::SpinLock lock;
        std::weak_ptr<LookAndFeel> instance;
    };

    // The module's process-wide holder.
    static SharedHolder& getModuleHolder();

    // The instance the holder still refers to, or a new one it then refers to.
    static std::shared_ptr<LookAndFeel> getSharedInstance (SharedHolder& holder = getModuleHolder());

    LookAndFeel();
    ~LookAndFeel() override;

    // Colours every V4 colour id from the OBS window and window-text colours,
    // remembers them for later instances and repaints open windows.
    void applyThemeColours (juce::Colour windowColour, juce::Colour textColour);

    // The newest living instance, or null.
    static LookAndFeel* getCurrentInstance() noexcept;

    // Remembers theme colours without an instance to apply them to.
    static void rememberThemeColours (juce::Colour windowColour, juce::Colour textColour);
    static bool areThemeColoursRemembered() noexcept;

    // Used until OBS has reported a theme: "ff272a33" and its inverse with the
    // opposite brightness.
    static juce::Colour getDefaultWindowColour();
    static juce::Colour getDefaultTextColour();

    void drawMenuBarBackground (juce::Graphics&, int width, int height, bool isMouseOverBar,
                                juce::MenuBarComponent&) override;
    void drawMenuBarItem (juce::Graphics&, int width, int height, int itemIndex, const juce::String& itemText,
                          bool isMouseOverItem, bool isMenuOpen, bool isMouseOverBar,
                          juce::MenuBarComponent&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    // Menus opened inside a hosted plug-in's editor become children of that
    // editor; all others get a window of their own.
    juce::Component* getParentComponentForMenuOptions (const juce::PopupMenu::Options& options) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LookAndFeel)
};

// LookAndFeel::getSharedInstance on the module's holder.
std::shared_ptr<LookAndFeel> getSharedLookAndFeel();
} // namespace zel
