/*
 * Swaps Xlib's process-wide error handler for one that drops the error.
 */
#include "tests/support/QuietXErrors.h"

#include <X11/Xlib.h>

namespace zel::test
{
void ignoreXErrors()
{
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
}
} // namespace zel::test
