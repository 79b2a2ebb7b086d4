// The one place KEVA's editor talks to the window system itself: on Linux
// the X11 server moves the pixels (XCopyArea within the component's window);
// elsewhere nothing moves and the caller repaints as usual.

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "keva/editor/ScreenScroll.h"

#include <cmath>
#include <vector>

#if JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>
#endif

namespace kevaui
{
namespace
{
bool isWhole (float v)
{
    return std::abs (v - std::round (v)) < 1.0e-3f;
}
} // namespace

#if JUCE_LINUX || JUCE_BSD

struct ScreenScroll::Native
{
    // JUCE loads libX11 at run time and publishes only what it calls
    // itself; the two calls it lacks come from the same, already loaded,
    // library (the plug-in does not link it, so it loads on machines
    // without X11 too).
    using CopyArea = int (*) (::Display*, ::Drawable, ::Drawable, ::GC, int, int, unsigned int, unsigned int, int, int);
    using PutBackEvent = int (*) (::Display*, ::XEvent*);

    Native()
    {
        if (auto* lib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
        {
            copyArea = reinterpret_cast<CopyArea> (dlsym (lib, "XCopyArea"));
            putBackEvent = reinterpret_cast<PutBackEvent> (dlsym (lib, "XPutBackEvent"));
            dlclose (lib); // JUCE holds it open
        }
    }

    ~Native() { release(); }

    void release()
    {
        if (gc != nullptr)
            if (auto* system = juce::XWindowSystem::getInstanceWithoutCreating(); system != nullptr && system->getDisplay() == display)
            {
                juce::XWindowSystemUtilities::ScopedXLock lock;
                juce::X11Symbols::getInstance()->xFreeGC (display, gc);
            }
        gc = nullptr;
        gcWindow = 0;
    }

    // Graphics exposures on (the default): the server reports where it
    // could not read what it was asked to copy.
    ::GC gcFor (::Display* d, ::Window w)
    {
        if (gc != nullptr && (w != gcWindow || d != display))
            release();
        if (gc == nullptr)
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            gc = juce::X11Symbols::getInstance()->xCreateGC (d, w, 0, nullptr);
            display = d;
            gcWindow = w;
        }
        return gc;
    }

    CopyArea copyArea = nullptr;
    PutBackEvent putBackEvent = nullptr;
    ::Display* display = nullptr;
    ::Window gcWindow = 0;
    ::GC gc = nullptr;
    ::Atom wakeAtom = None;

    // Set by begin for moveLeft: where the owner lies in the window, in
    // window pixels, and how many of them one owner unit spans.
    ::Window window = 0;
    juce::Point<int> origin;
    float pixelsPerUnit = 1.0f;
};

ScreenScroll::ScreenScroll (juce::Component& c) : owner (c), native (std::make_unique<Native>()) {}

ScreenScroll::~ScreenScroll() = default;

bool ScreenScroll::begin (float pixelScale)
{
    native->window = 0;
    auto* peer = owner.getPeer();
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    if (peer == nullptr || system == nullptr || system->getDisplay() == nullptr || native->copyArea == nullptr
        || native->putBackEvent == nullptr || ! owner.isShowing() || peer->isMinimised() || pixelScale <= 0.0f)
        return false;
    const auto window = (::Window) peer->getNativeHandle();
    if (window == 0)
        return false;

    // The owner's pixels must be whole window pixels, one for one, or the
    // pixels moved would not be the ones the owner draws.
    const auto scale = (float) peer->getPlatformScaleFactor();
    auto& top = peer->getComponent();
    const auto w = (float) owner.getWidth(), h = (float) owner.getHeight();
    const auto topLeft = top.getLocalPoint (&owner, juce::Point<float>()) * scale;
    const auto topRight = top.getLocalPoint (&owner, juce::Point<float> (w, 0.0f)) * scale;
    const auto bottomLeft = top.getLocalPoint (&owner, juce::Point<float> (0.0f, h)) * scale;
    if (! isWhole (topLeft.x) || ! isWhole (topLeft.y) || ! isWhole (w * pixelScale) || ! isWhole (h * pixelScale)
        || std::abs (topRight.x - topLeft.x - w * pixelScale) > 1.0e-3f || std::abs (topRight.y - topLeft.y) > 1.0e-3f
        || std::abs (bottomLeft.y - topLeft.y - h * pixelScale) > 1.0e-3f || std::abs (bottomLeft.x - topLeft.x) > 1.0e-3f)
        return false;

    // What the window waits to show goes out now; while an earlier paint is
    // still being taken up by the server nothing can go out, and the caller
    // repaints instead.
    system->processPendingPaintsForWindow (window);
    if (system->getNumPaintsPendingForWindow (window) > 0)
        return false;
    peer->performAnyPendingRepaintsNow();

    native->window = window;
    native->origin = topLeft.roundToInt();
    native->pixelsPerUnit = pixelScale;
    return true;
}

juce::RectangleList<int> ScreenScroll::moveLeft (juce::Rectangle<int> area, int pixels)
{
    juce::RectangleList<int> lost;
    const auto window = native->window;
    native->window = 0;
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    if (window == 0 || system == nullptr || area.isEmpty())
        return lost;
    auto* display = system->getDisplay();
    auto* x = juce::X11Symbols::getInstance();
    const auto origin = native->origin;
    const auto toUnits = [&] (juce::Rectangle<int> r) {
        return (r - origin).toFloat().transformedBy (juce::AffineTransform::scale (1.0f / native->pixelsPerUnit))
            .getSmallestIntegerContainer();
    };

    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        const auto gc = native->gcFor (display, window);
        if (pixels > 0 && pixels < area.getWidth())
            native->copyArea (display, window, window, gc, origin.x + area.getX() + pixels, origin.y + area.getY(),
                              (unsigned int) (area.getWidth() - pixels), (unsigned int) area.getHeight(),
                              origin.x + area.getX(), origin.y + area.getY());
        // The server answers the copy with where it could not read (covered
        // or off the screen), or that it could read everything.
        x->xSync (display, False);

        ::XEvent event;
        while (x->xCheckTypedWindowEvent (display, window, GraphicsExpose, &event))
        {
            const auto& e = event.xgraphicsexpose;
            lost.add (toUnits ({ e.x, e.y, e.width, e.height }));
        }
        while (x->xCheckTypedWindowEvent (display, window, NoExpose, &event))
        {
        }

        // A part of the window exposed and not yet painted held no picture:
        // what the copy took from it is as stale as it is. The events stay
        // for JUCE, which repaints the exposed parts themselves.
        std::vector<::XEvent> exposed;
        while (x->xCheckTypedWindowEvent (display, window, Expose, &event))
        {
            exposed.push_back (event);
            const auto& e = event.xexpose;
            const juce::Rectangle<int> r (e.x, e.y, e.width, e.height);
            lost.add (toUnits (r.withLeft (r.getX() - pixels)));
        }
        for (auto it = exposed.rbegin(); it != exposed.rend(); ++it)
            native->putBackEvent (display, &*it);

        // The wait for the answer read in whatever else had arrived, where
        // JUCE's event loop (which wakes when the connection has data) would
        // not see it until the next event came: a message to the window
        // itself, which JUCE ignores, wakes it.
        if (x->xEventsQueued (display, QueuedAlready) > 0)
        {
            if (native->wakeAtom == None)
                native->wakeAtom = x->xInternAtom (display, "_KEVA_SCREEN_SCROLL_WAKE", False);
            ::XEvent wake {};
            wake.xclient.type = ClientMessage;
            wake.xclient.window = window;
            wake.xclient.message_type = native->wakeAtom;
            wake.xclient.format = 32;
            x->xSendEvent (display, window, False, NoEventMask, &wake);
            x->xFlush (display);
        }
    }

    // What is in front of the owner stays where it is: where it was copied
    // to and where it stands are painted again.
    const auto shift = (int) std::ceil ((float) pixels / native->pixelsPerUnit) + 1;
    auto front = shownInFront;
    front.add (inFront());
    for (auto r : front)
        lost.add (r.withLeft (r.getX() - shift));
    return lost;
}

#else

struct ScreenScroll::Native
{
};

ScreenScroll::ScreenScroll (juce::Component& c) : owner (c), native (std::make_unique<Native>()) {}

ScreenScroll::~ScreenScroll() = default;

bool ScreenScroll::begin (float)
{
    return false;
}

juce::RectangleList<int> ScreenScroll::moveLeft (juce::Rectangle<int>, int)
{
    return {};
}

#endif

void ScreenScroll::painted()
{
    shownInFront = inFront();
}

juce::RectangleList<int> ScreenScroll::inFront() const
{
    juce::RectangleList<int> areas;
    const auto bounds = owner.getLocalBounds();
    for (const auto* c = &owner; c->getParentComponent() != nullptr; c = c->getParentComponent())
    {
        const auto* parent = c->getParentComponent();
        for (auto i = parent->getIndexOfChildComponent (c) + 1; i < parent->getNumChildComponents(); ++i)
        {
            const auto* sibling = parent->getChildComponent (i);
            if (! sibling->isVisible())
                continue;
            const auto area = owner.getLocalArea (sibling, sibling->getLocalBounds().toFloat()).getSmallestIntegerContainer();
            if (area.intersects (bounds))
                areas.add (area.getIntersection (bounds));
        }
    }
    return areas;
}
} // namespace kevaui
