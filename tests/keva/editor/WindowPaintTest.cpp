// In a window the display copies its pixels straight into the window's
// image (WindowRenderer) instead of having JUCE draw them: what the window
// then shows must be exactly what JUCE's own drawing of the whole editor
// shows, at every size the editor takes, and the copy must keep to what the
// repaint may touch (the repainted region, minus an opaque component lying
// over the display). Painted the way the window's peer paints (its image
// cleared where it repaints, then a context from the window's look and
// feel), into an image whose every other pixel holds a marker that must
// survive; and in a real window under the display, read back from the
// server after the ticks' own partial repaints.

#include "EditorFixture.h"

#include "keva/editor/Display.h"
#include "keva/editor/WindowRenderer.h"

#include "tests/support/KevaMeterReadings.h"
#include "tests/support/QuietXErrors.h"
#include "tests/support/TestDesktop.h"
#include "tests/support/WindowRepaints.h"

#include <cmath>
#include <map>

namespace
{
using keva::test::EditorFixture;

const juce::Colour marker { 0xff12ff34 };

// An opaque component over part of the display, as a panel or a pop-up
// lying on it would be; JUCE leaves it out of the display's clip.
struct Cover : juce::Component
{
    Cover() { setOpaque (true); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff5020a0)); }
};

class WindowPaintTest : public EditorFixture, public ::testing::WithParamInterface<int>
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        zel::test::ignoreXErrors();
        editor->setSize (GetParam(), KevaEditor::heightForWidth (GetParam()));
        display = keva::test::findChild<kevaui::Display> (content(), [] (auto&) { return true; });
        ASSERT_NE (display, nullptr);
    }

    void TearDown() override
    {
        if (cover != nullptr)
            content().removeChildComponent (cover.get());
        cover.reset();
        EditorFixture::TearDown();
    }

    void feedTicks (int ticks)
    {
        for (int i = 0; i < ticks; ++i, ++tick)
        {
            zel::test::setSpeechLikeMeters (processor, (float) std::sin (0.6 * tick), (float) std::sin (0.02 * tick));
            runTicks (1);
        }
    }

    // Canvas units (where the content lays out) to the window's pixels; the
    // canvas positions used below land on whole pixels at every test width.
    juce::Rectangle<int> inWindow (const juce::Component& c, juce::Rectangle<int> area) const
    {
        return editor->getLocalArea (&c, area);
    }

    void addCover (juce::Rectangle<int> onCanvas)
    {
        cover = std::make_unique<Cover>();
        content().addAndMakeVisible (*cover);
        cover->setBounds (onCanvas);
    }

    // As the Linux peer paints a repaint: the region cleared in its image,
    // then the whole editor painted into it through a context clipped to
    // the region, from the window's look and feel (the window context) or
    // JUCE's own.
    void paintAsThePeer (juce::Image& window, const juce::RectangleList<int>& region, bool windowContext)
    {
        for (const auto& r : region)
            window.clear (r);
        auto context = windowContext ? editor->getLookAndFeel().createGraphicsContext (window, {}, region)
                                     : std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (window, juce::Point<int>(), region);
        juce::Graphics g (*context);
        editor->paintEntireComponent (g, true);
    }

    // A region painted with the window context into a cleared image.
    juce::Image painted (const juce::RectangleList<int>& region)
    {
        juce::Image window (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
        paintAsThePeer (window, region, true);
        return window;
    }

    // JUCE's drawing of the whole editor.
    juce::Image drawnWhole()
    {
        juce::Image window (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
        paintAsThePeer (window, juce::RectangleList<int> (window.getBounds()), false);
        return window;
    }

    kevaui::Display* display = nullptr;
    std::unique_ptr<Cover> cover;
    int tick = 0;
};

// Pixels of `a` that differ from `b` (both the editor's size) by more than
// `tolerance` in a channel, and their bounds, as a message; empty when none.
juce::String differences (const juce::Image& a, const juce::Image& b, int tolerance = 0)
{
    int count = 0;
    juce::Rectangle<int> bounds;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            if (keva::test::channelDistance (p, q) > tolerance || std::abs (p.getAlpha() - q.getAlpha()) > tolerance)
                bounds = count++ == 0 ? juce::Rectangle<int> (x, y, 1, 1) : bounds.getUnion ({ x, y, 1, 1 });
        }
    return count == 0 ? juce::String() : juce::String (count) + " pixels differ within " + bounds.toString();
}
} // namespace

// Each region painted into a marked image with the window context: inside
// the region the pixels are JUCE's drawing of the whole editor, outside it
// every marker is left, and the display really was copied straight in.
TEST_P (WindowPaintTest, CopiesOnlyWhatTheRegionAndTheClipAllow)
{
    // Over the display's plot, where the traces run (canvas units).
    const juce::Rectangle<int> coverOnCanvas (296, 152, 120, 60);
    addCover (coverOnCanvas);
    feedTicks (40);

    const auto whole = drawnWhole(); // brings the display up to the history
    const auto shown = inWindow (*display, display->getLocalBounds());
    const auto covered = inWindow (content(), coverOnCanvas);
    ASSERT_TRUE (shown.contains (covered));

    juce::RectangleList<int> aroundCover (shown);
    aroundCover.subtract (covered);
    const juce::Rectangle<int> band (shown.getX(), covered.getY() - 12, shown.getWidth(), covered.getHeight() + 24);
    struct Case
    {
        const char* name;
        juce::RectangleList<int> region;
        bool copies; // the display is in the region, so it is copied
    };
    const Case cases[] = {
        { "the whole window", juce::RectangleList<int> (whole.getBounds()), true },
        { "the display", juce::RectangleList<int> (shown), true },
        // From inside the display out over the meter strip and the panel.
        { "part of the display and beyond",
          juce::RectangleList<int> (juce::Rectangle<int> (shown.getCentreX(), shown.getCentreY(), whole.getWidth(), whole.getHeight())
                                        .getIntersection (whole.getBounds())),
          true },
        // The cover is not repainted: the window's pixels there are not the display's to touch.
        { "the display around the cover", aroundCover, true },
        { "a band across the cover", juce::RectangleList<int> (band), true },
        { "two pieces of one row", [&] {
              juce::RectangleList<int> r;
              r.add (shown.withWidth (shown.getWidth() / 3).withHeight (8).translated (0, shown.getHeight() / 2));
              r.add (shown.withTrimmedLeft (2 * shown.getWidth() / 3).withHeight (8).translated (0, shown.getHeight() / 2));
              return r;
          }(),
          true },
        { "the panel below, not the display", juce::RectangleList<int> (whole.getBounds().withTop (shown.getBottom())), false },
    };
    for (const auto& c : cases)
    {
        std::map<bool, juce::Image> byContext;
        for (const auto windowContext : { true, false })
        {
            juce::Image window (juce::Image::ARGB, whole.getWidth(), whole.getHeight(), false);
            window.clear (window.getBounds(), marker);
            const auto copiesBefore = kevaui::WindowRenderer::copiesMade();
            paintAsThePeer (window, c.region, windowContext);
            const auto copied = kevaui::WindowRenderer::copiesMade() > copiesBefore;
            const auto context = windowContext ? "window context" : "JUCE's context";
            EXPECT_EQ (copied, windowContext && c.copies) << c.name << ", " << context << ", at width " << GetParam();
            int touched = 0;
            for (int y = 0; y < window.getHeight(); ++y)
                for (int x = 0; x < window.getWidth(); ++x)
                    if (! c.region.containsPoint ({ x, y }) && window.getPixelAt (x, y) != marker)
                        ++touched;
            EXPECT_EQ (touched, 0) << c.name << ", " << context << ", at width " << GetParam() << ": pixels outside the region";
            byContext[windowContext] = window;
        }
        EXPECT_EQ (differences (byContext[true], byContext[false]), "") << c.name << " at width " << GetParam();
    }
    // Painted whole, the window context draws JUCE's whole picture.
    EXPECT_EQ (differences (painted (juce::RectangleList<int> (whole.getBounds())), whole), "") << "at width " << GetParam();
}

// A real window: each tick repaints what changed (the display's rows, the
// meters, the read-out) and the display copies its part straight in; every
// so often the window's pixels, read back from the server, must be JUCE's
// drawing of the whole editor. The cover over the display's right edge lies
// outside the rows a tick repaints and must show intact.
TEST_P (WindowPaintTest, AWindowShowsWhatTheWholeEditorDraws)
{
    addCover ({ 840, 120, 16, 200 }); // over the display, right of where the traces reach
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);
    ASSERT_NE (editor->getPeer(), nullptr);

    const auto copiesBefore = kevaui::WindowRenderer::copiesMade();
    for (int round = 0; round < 4; ++round)
    {
        feedTicks (25);
        ASSERT_TRUE (zel::test::paintPendingRepaints (*editor)) << "round " << round;
        const auto picture = keva::test::captureWindow ((unsigned long) (juce::pointer_sized_int) editor->getPeer()->getNativeHandle());
        ASSERT_EQ (picture.width, editor->getWidth());
        ASSERT_EQ (picture.height, editor->getHeight());
        juce::Image shown (juce::Image::ARGB, picture.width, picture.height, false);
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x)
                shown.setPixelAt (x, y, juce::Colour (picture.pixels[(size_t) (y * picture.width + x)]));
        const auto whole = drawnWhole().convertedToFormat (juce::Image::RGB).convertedToFormat (juce::Image::ARGB);
        if (round == 3)
        {
            keva::test::keepArtefact (shown, "window-" + juce::String (GetParam()));
            keva::test::keepArtefact (whole, "window-drawn-whole-" + juce::String (GetParam()));
        }
        // Antialiased edges (the read-out's rounded plate) can come out a
        // step apart where a partial repaint's clip cuts through the shape,
        // with JUCE's drawing of the display as with the copy; anything a
        // repaint left out is further off than that.
        EXPECT_EQ (differences (shown, whole, 1), "") << "round " << round << " at width " << GetParam();
    }
    EXPECT_GT (kevaui::WindowRenderer::copiesMade(), copiesBefore) << "the window never copied the display straight in";
    editor->removeFromDesktop();
}

// The row copy at every length around its four-pixel steps (and the six
// pixels a step needs left), against JUCE's own pixel conversion.
TEST (WindowRendererRows, CopyRGBRowsAsOpaqueARGB)
{
    juce::Random random (7);
    for (int width = 0; width <= 41; ++width)
    {
        std::vector<juce::uint8> rgb ((size_t) (3 * width + 1));
        for (auto& b : rgb)
            b = (juce::uint8) random.nextInt (256);
        // The source row starts off word alignment; the word after the copied row stays as it was.
        std::vector<juce::uint32> argb ((size_t) width + 1, 0x5a5a5a5au);
        kevaui::WindowRenderer::copyRow (reinterpret_cast<juce::uint8*> (argb.data()), rgb.data() + 1, width);
        for (int x = 0; x < width; ++x)
        {
            juce::PixelARGB expected;
            expected.set (*reinterpret_cast<const juce::PixelRGB*> (rgb.data() + 1 + 3 * x));
            EXPECT_EQ (argb[(size_t) x], expected.getNativeARGB()) << "pixel " << x << " of " << width;
        }
        EXPECT_EQ (argb[(size_t) width], 0x5a5a5a5au) << "past a row of " << width;
    }
}

INSTANTIATE_TEST_SUITE_P (Widths, WindowPaintTest, ::testing::Values (940, 705, 1410));

// The embedding window (a plug-in wrapper's, the standalone's) borrows the
// window look while it holds the editor and has it back when the editor
// leaves or goes; a window with a look of its own keeps it.
TEST_F (EditorFixture, LendsTheWindowLookOnlyWhileEmbedded)
{
    const auto lentTo = [] (juce::Component& c) { return dynamic_cast<kevaui::WindowLookAndFeel*> (&c.getLookAndFeel()) != nullptr; };
    const auto defaultLook = [] (juce::Component& c) { return &c.getLookAndFeel() == &juce::LookAndFeel::getDefaultLookAndFeel(); };

    // Lent on the message loop's next turn, so a window being built keeps
    // its layout; taken back at once.
    juce::Component wrapper;
    wrapper.setSize (300, 200);
    wrapper.addAndMakeVisible (*editor);
    EXPECT_TRUE (defaultLook (wrapper));
    EXPECT_TRUE (waitFor ([&] { return lentTo (wrapper); }));
    wrapper.removeChildComponent (editor.get());
    EXPECT_TRUE (defaultLook (wrapper));
    zel::test::runMessagesPostedSoFar (5000);
    EXPECT_TRUE (defaultLook (wrapper));

    // Moved on before the loan: the window it left never gets it.
    juce::Component other;
    wrapper.addAndMakeVisible (*editor);
    other.addAndMakeVisible (*editor);
    EXPECT_TRUE (waitFor ([&] { return lentTo (other); }));
    EXPECT_TRUE (defaultLook (wrapper));

    // The editor goes while embedded.
    EXPECT_EQ (editor->getWidth(), KevaContent::canvasWidth) << "the loan resized the editor";
    editor.reset();
    EXPECT_TRUE (defaultLook (other));

    juce::LookAndFeel_V4 own;
    juce::Component styled;
    styled.setLookAndFeel (&own);
    editor.reset (static_cast<KevaEditor*> (processor.createEditor()));
    styled.addAndMakeVisible (*editor);
    zel::test::runMessagesPostedSoFar (5000);
    EXPECT_EQ (&styled.getLookAndFeel(), &own);
    editor.reset();
    EXPECT_EQ (&styled.getLookAndFeel(), &own);
    styled.setLookAndFeel (nullptr);
}
