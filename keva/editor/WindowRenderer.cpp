#include "keva/editor/WindowRenderer.h"

#include "keva/processor/CpuLanes.h"

#include <cstring>

#if defined(__x86_64__)
 #include <immintrin.h>
#endif

namespace kevaui
{
namespace
{
using State = juce::RenderingHelpers::SoftwareRendererSavedState;
using RectangleListClip = juce::RenderingHelpers::ClipRegions<State>::RectangleListRegion;

int copies = 0;

// Byte orders the row copy relies on: an RGB pixel's bytes are the low
// three of the opaque ARGB word it becomes.
static_assert (juce::PixelRGB::indexB == 0 && juce::PixelRGB::indexG == 1 && juce::PixelRGB::indexR == 2);
static_assert (juce::PixelARGB::indexB == 0 && juce::PixelARGB::indexG == 1 && juce::PixelARGB::indexR == 2
               && juce::PixelARGB::indexA == 3);
static_assert (sizeof (juce::PixelRGB) == 3 && sizeof (juce::PixelARGB) == 4);

#if defined(__x86_64__) && JUCE_LITTLE_ENDIAN
// Four pixels a shuffle: the three bytes of each spread to a word, its top
// byte set. A load takes 16 bytes for the 12 used, so it runs while six
// pixels are left; the rest go one by one.
__attribute__ ((target ("ssse3"))) int copyRowsBySsse3 (juce::uint8* argb, const juce::uint8* rgb, int width) noexcept
{
    const auto spread = _mm_setr_epi8 (0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const auto opaque = _mm_set1_epi32 ((int) 0xff000000u);
    int done = 0;
    for (; width - done >= 6; done += 4, rgb += 12, argb += 16)
    {
        const auto in = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (rgb));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (argb), _mm_or_si128 (_mm_shuffle_epi8 (in, spread), opaque));
    }
    return done;
}
#endif
} // namespace

void WindowRenderer::copyRow (juce::uint8* argb, const juce::uint8* rgb, int width) noexcept
{
#if defined(__x86_64__) && JUCE_LITTLE_ENDIAN
    // Machines with the engine's wide lanes (AVX2) have the shuffle too.
    if (keva::hasWideLanes())
    {
        const auto done = copyRowsBySsse3 (argb, rgb, width);
        argb += 4 * done;
        rgb += 3 * done;
        width -= done;
    }
#endif
    for (; width > 0; --width, rgb += 3, argb += 4)
        reinterpret_cast<juce::PixelARGB*> (argb)->set (*reinterpret_cast<const juce::PixelRGB*> (rgb));
}

int WindowRenderer::copiesMade() noexcept
{
    return copies;
}

bool WindowRenderer::copyOpaqueImage (juce::Graphics& g, const juce::Image& image, const juce::AffineTransform& placement)
{
    auto* renderer = dynamic_cast<WindowRenderer*> (&g.getInternalContext());
    if (renderer == nullptr || ! image.isValid() || image.getFormat() != juce::Image::RGB)
        return false;
    auto& state = *renderer->stack;
    const auto* clip = dynamic_cast<const RectangleListClip*> (state.clip.get());
    if (clip == nullptr || state.image.getFormat() != juce::Image::ARGB || state.fillType.colour.getAlpha() != 0xff)
        return false;

    // JUCE's own test for copying an image without resampling, and its
    // rounding of the position (SavedStateBase::renderImage): where it would
    // resample, so does the fallback.
    const auto t = state.transform.getTransformWith (placement);
    if (! State::isOnlyTranslationAllowingError (t, 0.002f))
        return false;
    auto tx = (int) (t.getTranslationX() * 256.0f);
    auto ty = (int) (t.getTranslationY() * 256.0f);
    if (((tx | ty) & 224) != 0)
        return false;
    tx = (tx + 128) >> 8;
    ty = (ty + 128) >> 8;

    const auto area = juce::Rectangle<int> (tx, ty, image.getWidth(), image.getHeight()).getIntersection (state.image.getBounds());
    const juce::Image::BitmapData from (image, juce::Image::BitmapData::readOnly);
    for (const auto& rectangle : clip->clip)
    {
        const auto r = rectangle.getIntersection (area);
        if (r.isEmpty())
            continue;
        const juce::Image::BitmapData to (state.image, r.getX(), r.getY(), r.getWidth(), r.getHeight(),
                                          juce::Image::BitmapData::readWrite);
        for (int y = 0; y < r.getHeight(); ++y)
            copyRow (to.getLinePointer (y), from.getPixelPointer (r.getX() - tx, r.getY() + y - ty), r.getWidth());
    }
    ++copies;
    return true;
}

std::unique_ptr<juce::LowLevelGraphicsContext> createWindowContext (const juce::Image& image, juce::Point<int> origin,
                                                                     const juce::RectangleList<int>& initialClip)
{
    return std::make_unique<WindowRenderer> (image, origin, initialClip);
}

namespace
{
juce::LookAndFeel_V4::ColourScheme defaultScheme()
{
    if (auto* v4 = dynamic_cast<juce::LookAndFeel_V4*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        return v4->getCurrentColourScheme();
    return juce::LookAndFeel_V4::getDarkColourScheme();
}
} // namespace

WindowLookAndFeel::WindowLookAndFeel() : juce::LookAndFeel_V4 (defaultScheme()) {}

std::unique_ptr<juce::LowLevelGraphicsContext> WindowLookAndFeel::createGraphicsContext (const juce::Image& image, juce::Point<int> origin,
                                                                                         const juce::RectangleList<int>& initialClip)
{
    return createWindowContext (image, origin, initialClip);
}

TopLevelWindowLook::TopLevelWindowLook (juce::Component& follows) : component (follows)
{
    component.addComponentListener (this);
}

TopLevelWindowLook::~TopLevelWindowLook()
{
    cancelPendingUpdate();
    component.removeComponentListener (this);
    giveBack();
}

void TopLevelWindowLook::componentParentHierarchyChanged (juce::Component&)
{
    // Taken back at once: the component may be on its way out of the window.
    if (component.getTopLevelComponent() != lent.getComponent())
        giveBack();
    triggerAsyncUpdate();
}

void TopLevelWindowLook::handleAsyncUpdate()
{
    auto* top = component.getTopLevelComponent();
    if (top == lent.getComponent())
        return;
    giveBack();
    // Only a top-level that paints in the default look: a look of its own
    // is its owner's, and one that is the component itself paints with the
    // component's.
    if (top == &component || &top->getLookAndFeel() != &juce::LookAndFeel::getDefaultLookAndFeel())
        return;
    // The default look's colours, taken as they are now.
    look.setColourScheme (defaultScheme());
    top->setLookAndFeel (&look);
    lent = top;
}

void TopLevelWindowLook::giveBack()
{
    if (auto* top = lent.getComponent(); top != nullptr && &top->getLookAndFeel() == &look)
        top->setLookAndFeel (nullptr);
    lent = nullptr;
}
} // namespace kevaui
