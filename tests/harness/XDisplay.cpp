// Kept apart from Qt code: Xlib's macros clash with Qt's headers.
#include <X11/Xlib.h>

namespace zel::test
{
void* openXDisplay()
{
    return XOpenDisplay (nullptr);
}
} // namespace zel::test
