#pragma once

// For benchmark programs that open windows: without a DISPLAY the program
// runs itself again under a private Xvfb (tests/harness/with-display.sh, the
// program's STAGELINK_WITH_DISPLAY), with the same arguments.

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace zel::bench
{
// Returns only when there is a display already; false when the program
// could not be run again under one (the caller then ends with status 1).
inline bool haveDisplayOrRunUnderOne (int argc, char** argv)
{
    if (std::getenv ("DISPLAY") != nullptr)
        return true;
    std::vector<char*> args { const_cast<char*> (STAGELINK_WITH_DISPLAY), argv[0] };
    for (int i = 1; i < argc; ++i)
        args.push_back (argv[i]);
    args.push_back (nullptr);
    execv (STAGELINK_WITH_DISPLAY, args.data());
    std::perror ("with-display");
    return false;
}
} // namespace zel::bench
