#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kevaui
{
// The context a KEVA window paints with: JUCE's software renderer, which in
// addition lets a component copy an opaque RGB image straight into the
// window's pixels. JUCE's own copy of an RGB image into the window's ARGB
// image goes pixel by pixel through an edge table; this one copies rows.
// A Linux peer asks its top-level component's look and feel for the
// context it paints a repaint with (LookAndFeel::createGraphicsContext);
// the look and feels below answer with this one.
//
// Threading: message thread only, as all painting.
class WindowRenderer : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;

    // What g.drawImageTransformed (image, placement) would draw for an opaque
    // RGB image, written straight into the target's rows; false (and nothing
    // drawn) unless the result is the same as JUCE's: `g` paints with this
    // context into an ARGB image, the clip is a list of whole rectangles,
    // the colour is opaque and the placement lands the image pixel for pixel
    // (the test and rounding JUCE uses for its own unscaled copy).
    static bool copyOpaqueImage (juce::Graphics& g, const juce::Image& image, const juce::AffineTransform& placement);

    // How many copies went straight into the target since the program began
    // (a check that a window paints this way).
    static int copiesMade() noexcept;

    // Copies of pixel rows: an RGB row as opaque ARGB.
    static void copyRow (juce::uint8* argb, const juce::uint8* rgb, int width) noexcept;
};

std::unique_ptr<juce::LowLevelGraphicsContext> createWindowContext (const juce::Image&, juce::Point<int> origin,
                                                                     const juce::RectangleList<int>& initialClip);

// JUCE's default look (LookAndFeel_V4 in the default's colours) with the
// window context: what KEVA's editor lends to the top-level component that
// embeds it (a plug-in wrapper's, the standalone's window) when that has no
// look of its own, so that the whole window paints with the context.
class WindowLookAndFeel : public juce::LookAndFeel_V4
{
public:
    WindowLookAndFeel();
    std::unique_ptr<juce::LowLevelGraphicsContext> createGraphicsContext (const juce::Image&, juce::Point<int> origin,
                                                                          const juce::RectangleList<int>& initialClip) override;
};

// Lends a WindowLookAndFeel to the top-level component above a component
// (the editor), following it as it moves between parents, and takes it back
// (only if still the one lent) when the top-level changes and when this goes.
// A top-level that has a look of its own, or that is the component itself,
// is left alone. The loan is made on the message loop's next turn: a new
// look makes a window lay itself out again, which in the middle of its
// construction (the standalone's window adds the editor before it has its
// size) would squeeze the editor to whatever size the window has then.
//
// Threading: message thread only; belongs to the component it follows and
// must be destroyed while that component is still in its parent.
class TopLevelWindowLook : private juce::ComponentListener, private juce::AsyncUpdater
{
public:
    explicit TopLevelWindowLook (juce::Component& follows);
    ~TopLevelWindowLook() override;

private:
    void componentParentHierarchyChanged (juce::Component&) override;
    void handleAsyncUpdate() override;
    void giveBack();

    juce::Component& component;
    WindowLookAndFeel look;
    juce::Component::SafePointer<juce::Component> lent;
};
} // namespace kevaui
