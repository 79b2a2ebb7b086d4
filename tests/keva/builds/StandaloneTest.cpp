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

#include <fcntl.h>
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
// Starts the program with HOME set to `home`, its standard error into `errors`.
pid_t startProgram (const std::string& home, const std::string& errors)
{
    std::vector<std::string> environment;
    for (auto** e = environ; *e != nullptr; ++e)
        if (std::string (*e).rfind ("HOME=", 0) != 0)
            environment.emplace_back (*e);
    environment.push_back ("HOME=" + home);
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char program[] = KEVA_STANDALONE_BINARY;
    char* argv[] = { program, nullptr };
    pid_t pid = 0;
    const auto spawned = posix_spawn (&pid, program, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy (&actions);
    return spawned == 0 ? pid : 0;
}

bool quit (pid_t pid, int& status)
{
    kill (pid, SIGINT);
    const auto exited = waitFor ([&] { return ! stillRunning (pid, status); }, 10000);
    if (! exited)
    {
        kill (pid, SIGKILL);
        waitpid (pid, &status, 0);
    }
    return exited;
}
} // namespace

// A settings file JUCE's standalone application would choke on (a
// "filterState" whose base64 size is -1 throws std::bad_alloc inside JUCE
// before any of KEVA runs) is set aside before JUCE opens it: the program
// starts from its defaults, keeps the file beside its place and says so once.
TEST (KevaStandalone, ASettingsFileJuceCannotReadIsSetAsideBeforeItOpens)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "needs an X display";
    const juce::TemporaryFile home;
    const auto config = home.getFile().getChildFile (".config");
    ASSERT_TRUE (config.createDirectory());
    const auto settings = config.getChildFile ("KEVA.settings");
    const juce::String refused = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                 "  <VALUE name=\"filterState\" val=\"-1.\"/>\n</PROPERTIES>\n";
    ASSERT_TRUE (settings.replaceWithText (refused, false, false, nullptr));
    const auto errors = home.getFile().getChildFile ("stderr.txt");

    const auto pid = startProgram (home.getFile().getFullPathName().toStdString(), errors.getFullPathName().toStdString());
    ASSERT_NE (pid, 0);
    int status = 0;
    ASSERT_TRUE (waitFor ([&] { return ! stillRunning (pid, status) || windowTitled ("KEVA"); }, 20000));
    ASSERT_TRUE (stillRunning (pid, status)) << "exited early with status " << status;
    EXPECT_TRUE (quit (pid, status));

    EXPECT_EQ (config.getChildFile ("KEVA.settings.unreadable").loadFileAsString(), refused);
    juce::StringArray lines;
    lines.addLines (errors.loadFileAsString());
    int refusals = 0;
    for (const auto& line : lines)
        refusals += line.contains ("KEVA: refused the settings file") ? 1 : 0;
    EXPECT_EQ (refusals, 1) << errors.loadFileAsString();
    home.getFile().deleteRecursively();
}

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
