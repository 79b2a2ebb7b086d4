// The child-process runner on small shell programs: what it reads, the exit
// codes it reports, its one deadline, and that nothing of the child is left.

#include "module/pluginhost/ChildProcessRunner.h"
#include "tests/support/TestPlugins.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <thread>
#include <signal.h>

namespace
{
// True when the run has left no process behind. Both checks are needed: a grandchild is not a
// child of this process, so it can be found only by its process group.
bool groupIsGone (int group)
{
    return zel::test::childrenOfThisProcess() == 0
        && ! zel::test::liveProcessExists ([&] (int, int, int g, const std::string&) { return g == group; });
}

TEST (ChildProcessRunner, ReportsOutputExitCodesAndDeadlines)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> arguments;
        int timeoutMs;
        bool started, timedOut;
        int exitCode;
        std::string output;
    };
    // The hanging case uses exec, so the sleep takes the shell's place and no second process is
    // involved. It must still return what was printed before the kill. In the last case cat ends
    // at once on an empty input; with an open one it would wait until the deadline.
    const Case cases[] = {
        { "both streams, in order", { "/bin/sh", "-c", "printf out; printf err >&2; printf more" }, 5000, true, false, 0, "outerrmore" },
        { "an exit code", { "/bin/sh", "-c", "exit 3" }, 5000, true, false, 3, "" },
        { "death by a signal is negative", { "/bin/sh", "-c", "kill -SEGV $$" }, 5000, true, false, -SIGSEGV, "" },
        { "an argument is passed as it is", { "/bin/printf", "%s", "a \"quoted\" 'path' with spaces" }, 5000, true, false, 0,
          "a \"quoted\" 'path' with spaces" },
        { "a silent hang is timed out", { "/bin/sh", "-c", "printf before; exec sleep 30" }, 300, true, true, -SIGKILL, "before" },
        { "a program that does not exist", { "/nonexistent/program" }, 5000, false, false, 0, "" },
        { "standard input is empty", { "/bin/sh", "-c", "cat; printf done" }, 5000, true, false, 0, "done" },
    };
    for (const auto& c : cases)
    {
        const auto start = std::chrono::steady_clock::now();
        const auto result = zel::ChildProcessRunner::run (c.arguments, c.timeoutMs);
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();
        SCOPED_TRACE (c.what);
        EXPECT_EQ (result.started, c.started);
        EXPECT_EQ (result.timedOut, c.timedOut);
        // A program that never started has no exit code or process group to check.
        if (c.started)
        {
            EXPECT_EQ (result.exitCode, c.exitCode);
            EXPECT_TRUE (groupIsGone (result.processGroup));
        }
        EXPECT_EQ (result.output, c.output);
        // Two seconds of slack for a slow machine. The hanging case must end within 300 + 2000 ms,
        // far short of its 30-second sleep.
        EXPECT_LT (elapsed, c.timeoutMs + 2000);
    }
}

// The background sleep inherits the shell's output and keeps the pipe open after the shell has
// exited. A runner that waits for end of file would sit there until the 20-second deadline, so the
// end of the shell itself must finish the run.
TEST (ChildProcessRunner, AGrandchildHoldingThePipeNeitherDelaysTheRunNorSurvivesIt)
{
    const auto start = std::chrono::steady_clock::now();
    const auto result = zel::ChildProcessRunner::run ({ "/bin/sh", "-c", "sleep 30 & printf parent" }, 20000);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE (result.timedOut);
    EXPECT_EQ (result.exitCode, 0);
    EXPECT_EQ (result.output, "parent");
    EXPECT_LT (elapsed, 5000);
    EXPECT_TRUE (groupIsGone (result.processGroup));
}

// A scan whose owner goes away (a filter removed while its plug-in hangs)
// must not hold the owner's thread until the deadline.
TEST (ChildProcessRunner, ACancelEndsAHangingRunAndItsGroupSoon)
{
    // A delay of 0 means the flag is already set when the run starts, and -1 means it is never
    // set.
    struct Case { const char* what; int cancelAfterMs; bool cancelled; };
    for (const auto& c : { Case { "cancelled while it hangs", 200, true }, Case { "set before the start", 0, true },
                           Case { "a flag never set", -1, false } })
    {
        SCOPED_TRACE (c.what);
        std::atomic<bool> cancel { c.cancelAfterMs == 0 };
        // Sets the flag from another thread, because run blocks this one. For delays of 0 and -1
        // it ends without doing anything.
        std::thread setter ([&] {
            if (c.cancelAfterMs > 0)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (c.cancelAfterMs));
                cancel.store (true);
            }
        });
        const auto start = std::chrono::steady_clock::now();
        // The cancelled rows have two sleeps, one in the background, so ending the shell alone
        // would not empty the group.
        const auto result = zel::ChildProcessRunner::run ({ "/bin/sh", "-c", c.cancelled ? "sleep 30 & sleep 30" : "printf done" },
                                                          20000, 1000, &cancel);
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();
        // Must come before the end of the loop body: the thread uses the local flag, and
        // destroying a std::thread that has not been joined ends the program.
        setter.join();
        // Holds for the flag set beforehand too: the program is still started and then cancelled.
        EXPECT_TRUE (result.started);
        EXPECT_EQ (result.cancelled, c.cancelled);
        EXPECT_FALSE (result.timedOut);
        EXPECT_LT (elapsed, 3000);
        EXPECT_TRUE (groupIsGone (result.processGroup));
        if (! c.cancelled)
        {
            EXPECT_EQ (result.output, "done");
        }
    }
}

TEST (ChildProcessRunner, OutputBeyondTheBoundIsCutAndSaidSo)
{
    // The bound of 1000 bytes limits what is kept, not what the child may write. Exit code 0 shows
    // that head got through its 100000 bytes without being stopped.
    const auto result = zel::ChildProcessRunner::run ({ "/bin/sh", "-c", "head -c 100000 /dev/zero" }, 5000, 1000);
    EXPECT_EQ (result.exitCode, 0);
    EXPECT_EQ (result.output.size(), 1000u);
    EXPECT_TRUE (result.outputTruncated);
}
} // namespace
