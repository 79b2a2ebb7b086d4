// The open editor's display moves its traces on the screen (the X server
// copies the pixels already shown) and repaints only what the move leaves
// stale. What the window then shows, read back from the server, must be
// what the editor drawn whole shows in the same state: at the
// editor's widths, with a window over part of the display while it scrolls
// (the server cannot copy what it does not have) and after it goes away.

// Google Test first: X11's headers define None, a name it uses.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "EditorFixture.h"

#include "keva/editor/Display.h"

#include "tests/support/KevaMeterReadings.h"
#include "tests/support/QuietXErrors.h"

#include <cmath>

namespace
{
using keva::test::EditorFixture;

// The pixels of a window as its X server holds them.
juce::Image windowPixels (::Window window, int width, int height)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    auto* x = juce::X11Symbols::getInstance();
    juce::Image image (juce::Image::RGB, width, height, false);
    juce::XWindowSystemUtilities::ScopedXLock lock;
    x->xSync (display, False);
    auto* got = x->xGetImage (display, window, 0, 0, (unsigned int) width, (unsigned int) height, AllPlanes, ZPixmap);
    if (got == nullptr)
        return {};
    const juce::Image::BitmapData out (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < width; ++i)
        {
            const auto pixel = (juce::uint32) XGetPixel (got, i, y);
            out.setPixelColour (i, y, juce::Colour ((juce::uint8) (pixel >> 16), (juce::uint8) (pixel >> 8), (juce::uint8) pixel));
        }
    x->xDestroyImage (got);
    return image;
}

class ScreenScrollTest : public EditorFixture, public ::testing::WithParamInterface<int>
{
protected:
    void feed (int tick)
    {
        zel::test::setSpeechLikeMeters (processor, (float) std::sin (0.6 * tick), (float) std::sin (0.02 * tick));
    }

    void SetUp() override
    {
        // A bare display lacks some window-manager atoms JUCE asks for.
        zel::test::ignoreXErrors();
        EditorFixture::SetUp();
    }

    void TearDown() override
    {
        cover.reset();
        if (editor != nullptr)
            editor->removeFromDesktop();
        EditorFixture::TearDown();
    }

    ::Window window() { return (::Window) editor->getPeer()->getNativeHandle(); }

    // Sends everything the window waits to show, without letting the
    // editor's timer run in between.
    void flush()
    {
        auto* system = juce::XWindowSystem::getInstance();
        auto* x = juce::X11Symbols::getInstance();
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            for (int wait = 0; wait < 1000 && system->getNumPaintsPendingForWindow (window()) > 0; ++wait)
            {
                {
                    juce::XWindowSystemUtilities::ScopedXLock lock;
                    x->xSync (system->getDisplay(), False);
                }
                system->processPendingPaintsForWindow (window());
            }
            ASSERT_EQ (system->getNumPaintsPendingForWindow (window()), 0) << "the server never took up a paint";
            editor->getPeer()->performAnyPendingRepaintsNow();
        }
    }

    // What the window shows now against what it shows drawn whole.
    void expectShownAsDrawnWhole (const juce::String& when)
    {
        flush();
        const auto shown = windowPixels (window(), editor->getWidth(), editor->getHeight());
        editor->repaint();
        flush();
        const auto whole = windowPixels (window(), editor->getWidth(), editor->getHeight());
        ASSERT_TRUE (shown.isValid() && whole.isValid());

        // The display's pixels. A partial repaint draws the edge of an
        // antialiased shape (the read-out's rounded plate) cut by the clip's
        // rectangles a level off from drawn whole, with or without moves on
        // the screen: a level is allowed, a stale pixel is far more.
        const auto area = (editor->getLocalArea (&display(), display().getLocalBounds().toFloat())
                           * (float) editor->getPeer()->getPlatformScaleFactor()).getSmallestIntegerContainer()
                              .getIntersection (shown.getBounds());
        int count = 0;
        juce::RectangleList<int> differing;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int i = area.getX(); i < area.getRight(); ++i)
                if (keva::test::channelDistance (shown.getPixelAt (i, y), whole.getPixelAt (i, y)) > 1)
                {
                    ++count;
                    differing.add ({ i, y, 1, 1 });
                }
        const auto name = "screen-scroll-" + juce::String (GetParam()) + "-" + when;
        keva::test::keepArtefact (shown, name);
        if (count > 0)
            keva::test::keepArtefact (whole, name + "-whole");
        EXPECT_EQ (count, 0) << "at width " << GetParam() << ", " << when << ": " << count
                             << " pixels differ within " << differing.getBounds().toString();
    }

    kevaui::Display& display()
    {
        auto* d = keva::test::findChild<kevaui::Display> (content(), [] (kevaui::Display&) { return true; });
        if (d == nullptr)
            throw std::runtime_error ("no display");
        return *d;
    }

    std::unique_ptr<juce::Component> cover;
};
} // namespace

TEST_P (ScreenScrollTest, WhatTheWindowShowsAfterMovesIsTheEditorDrawnWhole)
{
    editor->setSize (GetParam(), KevaEditor::heightForWidth (GetParam()));
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);
    ASSERT_TRUE (waitFor ([&] { return editor->getPeer() != nullptr && editor->isShowing(); }));
    runTicks (10);

    int tick = 0;
    const auto run = [&] (int ticks) {
        for (const auto end = tick + ticks; tick < end; ++tick)
        {
            feed (tick);
            runTicks (1);
        }
    };

    // Within one pass of the history (it is drawn whole every 330 ticks).
    const auto movesBefore = display().getMovesOnScreen();
    run (100);
    EXPECT_GT (display().getMovesOnScreen() - movesBefore, 50) << "the window did not let the display move its pixels";
    expectShownAsDrawnWhole ("moved");

    // A window over part of the display: the server cannot copy what it
    // covers, and says so.
    const auto onScreen = editor->localAreaToGlobal (editor->getLocalArea (&display(), display().getLocalBounds()));
    cover = std::make_unique<juce::Component>();
    cover->setOpaque (true);
    cover->setBounds (onScreen.getX() + onScreen.getWidth() / 3, onScreen.getY() + 40, onScreen.getWidth() / 4, onScreen.getHeight() / 2);
    cover->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    cover->setVisible (true);
    run (40);
    cover.reset();
    run (40);
    expectShownAsDrawnWhole ("uncovered");

    // Past a whole drawing of the history and on.
    run (200);
    expectShownAsDrawnWhole ("later");
}

INSTANTIATE_TEST_SUITE_P (Widths, ScreenScrollTest, ::testing::Values (940, 705, 1410));
