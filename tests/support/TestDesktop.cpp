/*
 * Prepares the X display for tests, counts X errors and reads window pixels back from the server.
 * Preparation holds one connection open, while each capture opens its own and closes it before
 * returning. The public captures choose a window and a rectangle, and the shared helper turns the
 * server's image into pixels. When the display, window or image cannot be had, the picture stays
 * empty.
 */
#include "TestDesktop.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <initializer_list>

namespace keva::test
{
namespace
{
int errors = 0;
Display* display = nullptr; // kept open, so the server keeps the atom

// Xlib ignores the returned value; returning at all is what lets the process go on.
int countError (Display*, XErrorEvent* e)
{
    ++errors;
    std::fprintf (stderr, "X error %d (request %d)\n", (int) e->error_code, (int) e->request_code);
    return 0;
}
} // namespace

void prepareDisplayLikeADesktop()
{
    // A repeated call reuses the open connection; after a failed opening it tries again.
    if (display == nullptr)
        display = XOpenDisplay (nullptr);
    if (display != nullptr)
    {
        // What a window manager has put in place on a desktop; JUCE asks for
        // some of these without checking that they exist.
        for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                                  "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE",
                                  "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_FRAME_EXTENTS", "_NET_WORKAREA" })
            XInternAtom (display, name, False);
        XSync (display, False);
    }
    // Xlib has one error handler per process, so errors on other connections count too, until
    // other code sets its own handler.
    XSetErrorHandler (countError);
}

int xErrorCount()
{
    return errors;
}

namespace
{
// Searches depth first, a window before its children, so an outer window wins over an inner one of
// the same name. Zero stands for not found, as no window has that id.
Window findNamed (Display* d, Window w, const std::string& title)
{
    // The name may be a UTF-8 text property, which XFetchName does not return.
    XTextProperty name {};
    if (XGetWMName (d, w, &name) != 0 && name.value != nullptr)
    {
        const auto matches = title == std::string (reinterpret_cast<const char*> (name.value), name.nitems);
        XFree (name.value);
        XWindowAttributes attributes {};
        // IsViewable also requires each ancestor to be mapped. A match that is not viewable is
        // passed over and its children are still searched.
        if (matches && XGetWindowAttributes (d, w, &attributes) != 0 && attributes.map_state == IsViewable)
            return w;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree (d, w, &root, &parent, &children, &count) != 0)
    {
        for (unsigned int i = 0; i < count && found == 0; ++i)
            found = findNamed (d, children[i], title);
        if (children != nullptr)
            XFree (children);
    }
    return found;
}

// The rectangle is relative to the window's inside corner. If it is not fully on screen or the
// window is not viewable, XGetImage raises an X error, which ends the process unless the counting
// handler is installed.
WindowPicture capture (Display* d, Window w, int left, int top, int width, int height)
{
    WindowPicture picture;
    if (auto* image = XGetImage (d, w, left, top, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap))
    {
        picture.width = width;
        picture.height = height;
        picture.pixels.resize ((size_t) (picture.width * picture.height));
        // Rows are stored top to bottom without padding: at width 10, x 3 and y 2 land at index
        // 23. The top byte is forced opaque, so 0x80123456 becomes 0xff123456.
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x)
                picture.pixels[(size_t) (y * picture.width + x)] = 0xff000000u | (uint32_t) (XGetPixel (image, x, y) & 0xffffffu);
        // Frees the image's pixel data along with the structure, so the pixels have to be copied
        // first.
        XDestroyImage (image);
    }
    return picture;
}
} // namespace

WindowPicture captureWindowNamed (const std::string& title)
{
    WindowPicture picture;
    auto* d = XOpenDisplay (nullptr);
    if (d == nullptr)
        return picture;
    if (const auto w = findNamed (d, DefaultRootWindow (d), title))
    {
        XWindowAttributes attributes {};
        XGetWindowAttributes (d, w, &attributes);
        picture = capture (d, w, 0, 0, attributes.width, attributes.height);
    }
    XCloseDisplay (d);
    return picture;
}

WindowPicture captureWindow (unsigned long window)
{
    WindowPicture picture;
    if (auto* d = XOpenDisplay (nullptr))
    {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes (d, (Window) window, &attributes) != 0)
            picture = capture (d, (Window) window, 0, 0, attributes.width, attributes.height);
        XCloseDisplay (d);
    }
    return picture;
}

WindowPicture captureScreenArea (int x, int y, int width, int height)
{
    WindowPicture picture;
    if (auto* d = XOpenDisplay (nullptr))
    {
        picture = capture (d, DefaultRootWindow (d), x, y, width, height);
        XCloseDisplay (d);
    }
    return picture;
}
} // namespace keva::test
