// The standalone KEVA program under a display: it starts, reaches its main
// window showing KEVA's editor (a screenshot is kept), stays up, and quits
// cleanly on an interrupt.

#include <juce_graphics/juce_graphics.h>

#include "tests/support/TestDesktop.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
bool windowTitled (const std::string& title)
{
    auto* pipe = popen ("xwininfo -root -tree 2>/dev/null", "r");
    if (pipe == nullptr)
        return false;
    std::string listing;
    char chunk[4096];
    while (auto n = fread (chunk, 1, sizeof (chunk), pipe))
        listing.append (chunk, n);
    pclose (pipe);
    return listing.find ("\"" + title + "\"") != std::string::npos;
}

bool stillRunning (pid_t pid, int& status)
{
    return waitpid (pid, &status, WNOHANG) == 0;
}

// Polls every 50 ms until the condition holds or the time is up.
template <typename Condition>
bool waitFor (Condition condition, int milliseconds)
{
    for (int waited = 0; waited < milliseconds; waited += 50)
    {
        if (condition())
            return true;
        usleep (50 * 1000);
    }
    return condition();
}
} // namespace

TEST (KevaStandalone, StartsShowsItsWindowAndQuitsOnInterrupt)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "needs an X display";

    // A private home, so the program's settings file stays out of the user's.
    char home[] = "/tmp/keva-standalone-XXXXXX";
    ASSERT_NE (mkdtemp (home), nullptr);
    std::vector<std::string> environment;
    for (auto** e = environ; *e != nullptr; ++e)
        if (std::string (*e).rfind ("HOME=", 0) != 0)
            environment.emplace_back (*e);
    environment.push_back (std::string ("HOME=") + home);
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    char program[] = KEVA_STANDALONE_BINARY;
    char* argv[] = { program, nullptr };
    pid_t pid = 0;
    ASSERT_EQ (posix_spawn (&pid, program, nullptr, nullptr, argv, envp.data()), 0);

    int status = 0;
    const auto shown = waitFor ([&] { return ! stillRunning (pid, status) || windowTitled ("KEVA"); }, 20000);
    ASSERT_TRUE (shown);
    ASSERT_TRUE (stillRunning (pid, status)) << "exited early with status " << status;
    EXPECT_TRUE (windowTitled ("KEVA"));

    // Stays up, showing the editor: the header's background and the accent
    // of its product mark and controls. The screenshot is kept.
    EXPECT_FALSE (waitFor ([&] { return ! stillRunning (pid, status); }, 3000));
    const auto picture = keva::test::captureWindowNamed ("KEVA");
    ASSERT_GE (picture.width, 940);
    ASSERT_GE (picture.height, 560);
    juce::Image image (juce::Image::RGB, picture.width, picture.height, false);
    int background = 0, accent = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
        {
            const auto argb = picture.pixels[(size_t) (y * picture.width + x)];
            image.setPixelAt (x, y, juce::Colour (argb));
            background += (argb & 0xffffffu) == 0x141316u ? 1 : 0;
            accent += (argb & 0xffffffu) == 0xff7a59u ? 1 : 0;
        }
    EXPECT_GT (background, 940 * 36 / 2) << "the editor's header";
    EXPECT_GT (accent, 40) << "the product mark and the accented controls";
    {
        juce::File folder (KEVA_STANDALONE_ARTEFACTS);
        folder.createDirectory();
        auto file = folder.getChildFile ("standalone-window.png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    kill (pid, SIGINT);
    const auto exited = waitFor ([&] { return ! stillRunning (pid, status); }, 10000);
    if (! exited)
    {
        kill (pid, SIGKILL);
        waitpid (pid, &status, 0);
    }
    EXPECT_TRUE (exited) << "did not quit on SIGINT";
    EXPECT_TRUE (WIFEXITED (status)) << "status " << status;
    EXPECT_EQ (WEXITSTATUS (status), 0);

    std::system ((std::string ("rm -rf '") + home + "'").c_str());
}
