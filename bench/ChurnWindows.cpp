/*
 * Queries the X window tree over one connection opened on first use. Counting and name listing
 * share a recursive walk that hands each descendant to a callback. The walk makes a separate
 * server request per window, so its result is not an atomic snapshot.
 */
#include "ChurnWindows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>

namespace zel::bench
{
namespace
{
    Display* display()
    {
        // Opened once: a failed open is kept as null too, and not retried.
        static Display* const shared = XOpenDisplay (nullptr);
        return shared;
    }

    // Walks the tree under `window`, depth first, the window itself left out.
    void forEachUnder (Window window, const std::function<void (Window)>& visit)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (display() == nullptr || XQueryTree (display(), window, &root, &parent, &children, &count) == 0)
            return;
        for (unsigned int i = 0; i < count; ++i)
        {
            visit (children[i]);
            forEachUnder (children[i], visit);
        }
        if (children != nullptr)
            XFree (children);
    }

    std::string nameOf (Window window)
    {
        XTextProperty text {};
        std::string name;
        if (XGetWMName (display(), window, &text) != 0 && text.value != nullptr)
        {
            // Raw bytes, with no conversion from the property's encoding, so names compare byte
            // for byte.
            name.assign (reinterpret_cast<const char*> (text.value), text.nitems);
            XFree (text.value);
        }
        return name;
    }

    // A window destroyed while the tree is walked answers with an error: not one to end the program over.
    int ignoreErrors (Display*, XErrorEvent*) { return 0; }
    // Initialising this constant installs the handler process-wide, replacing Xlib's default,
    // which exits.
    const bool errorsIgnored = (XSetErrorHandler (ignoreErrors), true);
} // namespace

int countWindowsUnder (unsigned long window)
{
    // Waits until the server has handled this connection's earlier requests; False keeps queued
    // events.
    XSync (display(), False);
    int count = 0;
    forEachUnder (window, [&count] (Window) { ++count; });
    return count;
}

int countMappedWindowsNamed (const std::string& name)
{
    if (display() == nullptr)
        return 0;
    XSync (display(), False);
    int count = 0;
    forEachUnder (DefaultRootWindow (display()), [&] (Window w)
    {
        XWindowAttributes attributes {};
        // IsViewable also needs every ancestor mapped; a mapped window inside an unmapped parent
        // is not counted.
        if (nameOf (w) == name && XGetWindowAttributes (display(), w, &attributes) != 0 && attributes.map_state == IsViewable)
            ++count;
    });
    return count;
}

std::vector<std::string> windowNames()
{
    std::vector<std::string> names;
    if (display() == nullptr)
        return names;
    forEachUnder (DefaultRootWindow (display()), [&names] (Window w)
    {
        // Unnamed windows are skipped; duplicate names stay.
        if (auto name = nameOf (w); ! name.empty())
            names.push_back (name);
    });
    return names;
}
} // namespace zel::bench
