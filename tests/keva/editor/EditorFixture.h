#pragma once

#include "keva/editor/KevaEditor.h"
#include "keva/editor/KevaStyle.h"
#include "keva/processor/KevaProcessor.h"

#include "tests/support/JuceMessageLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <functional>

namespace keva::test
{
// Every test draws with one installed typeface, so text widths (and with
// them the status line's layout) do not depend on the machine's defaults.
inline void pinFont()
{
    static juce::MemoryBlock data;
    if (data.isEmpty())
        juce::File ("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf").loadFileAsData (data);
    ASSERT_GT (data.getSize(), 0u) << "the pinned font is missing";
    juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypeface (
        juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize()));
    juce::Typeface::clearTypefaceCache();
}

inline juce::File artefactFolder()
{
    juce::File folder (KEVA_EDITOR_ARTEFACTS);
    folder.createDirectory();
    return folder;
}

inline void keepArtefact (const juce::Image& image, const juce::String& name)
{
    auto file = artefactFolder().getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

inline int channelDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()) });
}

// Pixels of `area` within `tolerance` (per channel) of `colour`.
inline int countPixels (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 3)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (channelDistance (image.getPixelAt (x, y), colour) <= tolerance)
                ++count;
    return count;
}

#define EXPECT_PIXEL_NEAR(image, x, y, colour, tolerance)                                                       \
    EXPECT_LE (::keva::test::channelDistance ((image).getPixelAt (x, y), (colour)), tolerance)                  \
        << "pixel (" << (x) << ", " << (y) << ") is " << (image).getPixelAt (x, y).toDisplayString (true)       \
        << ", expected " << juce::Colour (colour).toDisplayString (true)

// Finds the one child of `parent` of type T that the predicate picks.
template <typename T>
T* findChild (juce::Component& parent, const std::function<bool (T&)>& pick)
{
    for (auto* child : parent.getChildren())
        if (auto* typed = dynamic_cast<T*> (child); typed != nullptr && pick (*typed))
            return typed;
    return nullptr;
}

inline juce::String tooltipOf (juce::Component& c)
{
    if (auto* client = dynamic_cast<juce::TooltipClient*> (&c))
        return client->getTooltip();
    return {};
}

// A processor and its editor, with helpers to reach the content's controls
// the way a user sees them (by text and tooltip).
class EditorFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pinFont();
        editor.reset (static_cast<KevaEditor*> (processor.createEditor()));
    }

    void TearDown() override { editor.reset(); }

    KevaContent& content() { return editor->getContent(); }

    juce::TextButton& button (const juce::String& text)
    {
        auto* b = findChild<juce::TextButton> (content(), [&] (juce::TextButton& c) { return c.getButtonText() == text; });
        if (b == nullptr)
            throw std::runtime_error ("no button " + text.toStdString());
        return *b;
    }

    juce::Component& withTooltipStarting (const juce::String& start)
    {
        auto* c = findChild<juce::Component> (content(), [&] (juce::Component& c) { return tooltipOf (c).startsWith (start); });
        if (c == nullptr)
            throw std::runtime_error ("no control with tooltip " + start.toStdString());
        return *c;
    }

    juce::ComboBox& platformBox() { return dynamic_cast<juce::ComboBox&> (withTooltipStarting ("Pick the platform")); }
    juce::ComboBox& presetBox() { return dynamic_cast<juce::ComboBox&> (withTooltipStarting ("Factory presets")); }
    juce::Slider& knob (const juce::String& tooltipStart) { return dynamic_cast<juce::Slider&> (withTooltipStarting (tooltipStart)); }

    juce::RangedAudioParameter& parameter (const juce::String& id) { return *processor.parameters.getParameter (id); }
    float valueOf (const juce::String& id) { return parameter (id).convertFrom0to1 (parameter (id).getValue()); }
    void set (const juce::String& id, float value)
    {
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    // Lets the content's 33 ms timer (and the framework's own updates) run for
    // about that many ticks: a window of time the tests draw over, not a wait.
    void runTicks (int ticks = 3) { zel::test::runMessagesFor (ticks * 33 + 10); }

    // Parameter changes reach the value tree (and the undo history) on the
    // framework's own timer, which slows down to 500 ms when idle.
    bool waitFor (const std::function<bool()>& condition) { return zel::test::runMessagesUntil (condition, 3000); }

    // A parameter's value as the state tree (and so the undo history) has it.
    float treeValue (const juce::String& id)
    {
        return (float) processor.parameters.state.getChildWithProperty ("id", id).getProperty ("value");
    }

    // Buttons deliver their clicks as messages.
    void click (juce::Button& b)
    {
        b.triggerClick();
        EXPECT_TRUE (zel::test::runMessagesPostedSoFar (5000));
    }

    juce::Image snapshot() { return content().createComponentSnapshot (content().getLocalBounds(), true, 1.0f); }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    KevaProcessor processor;
    std::unique_ptr<KevaEditor> editor;
};
} // namespace keva::test
