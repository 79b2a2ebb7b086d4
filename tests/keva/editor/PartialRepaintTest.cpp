// The editor repaints only what changed: drawn the way a window shows it
// (each tick paints just the regions the widgets asked for into the pixels
// the previous ticks left), it must look exactly like the editor drawn whole.
// The editor is buffered to an image, which keeps the earlier pixels and
// paints only the invalidated regions into them, as the window's backing
// store does; a parent draws it, since only a child is drawn from its
// buffer. A region a widget forgot to ask for shows as stale pixels.
// The fixed state's picture (constant readings until the display's history
// is full of them) is kept as an artefact, for comparing before and after a
// change of the drawing code with scripts/compare-screenshots.py.

#include "EditorFixture.h"

#include "tests/support/KevaMeterReadings.h"
#include "tests/support/QuietXErrors.h"
#include "tests/support/TestDesktop.h"
#include "tests/support/WindowRepaints.h"

#include <cmath>

namespace
{
using keva::test::EditorFixture;

class PartialRepaintTest : public EditorFixture, public ::testing::WithParamInterface<int>
{
protected:
    // Readings moving the way speech does, a step per tick.
    void feed (int tick)
    {
        zel::test::setSpeechLikeMeters (processor, (float) std::sin (0.6 * tick), (float) std::sin (0.02 * tick));
    }

    void showInFrame (int width)
    {
        editor->setSize (width, KevaEditor::heightForWidth (width));
        frame.setSize (editor->getWidth(), editor->getHeight());
        frame.addAndMakeVisible (*editor);
        editor->setBufferedToImage (true);
    }

    juce::Image drawnWhole()
    {
        editor->setBufferedToImage (false);
        auto image = frame.createComponentSnapshot (frame.getLocalBounds(), true, 1.0f);
        editor->setBufferedToImage (true);
        return image;
    }

    // What the buffered editor shows: its kept pixels with the regions asked
    // for since the last call painted again.
    juce::Image drawnAsAsked() { return frame.createComponentSnapshot (frame.getLocalBounds(), true, 1.0f); }

    void TearDown() override
    {
        frame.removeAllChildren();
        EditorFixture::TearDown();
    }

    juce::Component frame;

    static juce::Rectangle<int> differingArea (const juce::Image& a, const juce::Image& b, int& count)
    {
        juce::RectangleList<int> differing;
        count = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                {
                    ++count;
                    differing.addWithoutMerging ({ x, y, 1, 1 });
                }
        return differing.getBounds();
    }
};
// The readings of the fixed state the pictures below keep.
void setFixedReadings (KevaProcessor& processor)
{
    processor.meterInMomentary = -24.0f;
    processor.meterOutMomentary = -16.5f;
    processor.meterOutShortTerm = -16.3f;
    processor.meterOutIntegrated = -16.1f;
    processor.meterOutPeak = -2.4f;
    processor.meterLevelerGain = 4.0f;
    processor.meterCompressorReduction = 3.0f;
    processor.meterDeEsserReduction = 1.5f;
    processor.meterLimiterReduction = 0.5f;
    processor.meterCleanupReduction = 2.0f;
}
} // namespace

TEST_P (PartialRepaintTest, RegionsAskedForCoverEverythingThatChanged)
{
    showInFrame (GetParam());
    drawnAsAsked();

    // Long enough for the display to scroll its whole history once and draw
    // it whole again (every 330 ticks), with the readings moving throughout.
    for (int tick = 0; tick < 360; ++tick)
    {
        feed (tick);
        runTicks (1);
        drawnAsAsked();
        if (tick % 45 != 44)
            continue;
        const auto asked = drawnAsAsked();
        const auto whole = drawnWhole();
        int count = 0;
        const auto area = differingArea (asked, whole, count);
        ASSERT_EQ (count, 0) << "at width " << GetParam() << ", tick " << tick << ": " << count
                             << " stale pixels within " << area.toString();
    }
}

INSTANTIATE_TEST_SUITE_P (Widths, PartialRepaintTest, ::testing::Values (940, 705, 1410));

// A fixed state, kept as a picture: constant readings for longer than the
// display's history, so every widget has settled on them.
TEST_F (EditorFixture, FixedStatePicture)
{
    setFixedReadings (processor);
    // 348 ticks of 33 ms: more than the display's 330 columns.
    zel::test::runMessagesFor (11500);
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    keva::test::keepArtefact (image, "fixed-state");
    EXPECT_EQ (image.getWidth(), KevaContent::canvasWidth);

    // The output trace a little above the target runs where the target's
    // label is: the label keeps its plate, the trace passes under it.
    processor.meterOutMomentary = -14.6f;
    zel::test::runMessagesFor (1500); // the trace draws on for a while, for the artefact
    keva::test::keepArtefact (editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f), "trace-under-target-label");
}

// The same fixed state in a real window, as the window's own repaints drew
// it tick by tick, read back from the server: the picture to compare before
// and after a change of how the window paints (scripts/compare-screenshots.py).
TEST_F (EditorFixture, FixedStateInAWindowPicture)
{
    zel::test::ignoreXErrors();
    setFixedReadings (processor);
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);
    zel::test::runMessagesFor (11500); // more than the display's 330 columns
    ASSERT_TRUE (zel::test::paintPendingRepaints (*editor));
    const auto picture = keva::test::captureWindow ((unsigned long) (juce::pointer_sized_int) editor->getPeer()->getNativeHandle());
    ASSERT_EQ (picture.width, KevaContent::canvasWidth);
    juce::Image image (juce::Image::RGB, picture.width, picture.height, false);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            image.setPixelAt (x, y, juce::Colour (picture.pixels[(size_t) (y * picture.width + x)]));
    keva::test::keepArtefact (image, "fixed-state-window");
    editor->removeFromDesktop();
}
