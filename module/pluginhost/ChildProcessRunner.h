#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace zel
{
// Runs one program to its end within one deadline for the whole run, with
// its standard output and standard error read together through one pipe.
//
// juce::ChildProcess cannot do this job: its read blocks, so a child that
// hangs without writing cannot be timed out, and it reports a child killed
// by a signal as exit code 0.
//
// The child runs in a process group of its own with standard input on
// /dev/null and no other descriptor of ours. When it ends, and when the
// deadline passes, the whole group is killed (SIGKILL) before the child is
// reaped, so neither the child nor any grandchild it left survives the run.
//
// Threading: run() blocks the calling thread until the child has been
// reaped (at most about the deadline, or about 50 ms after *cancel turned
// true on any thread); calls on different threads are independent. No JUCE,
// no allocation beyond the output text.
class ChildProcessRunner
{
public:
    struct Result
    {
        bool started = false;   // false: the program could not be started
        bool timedOut = false;  // the deadline passed and the group was killed
        bool cancelled = false; // *cancel turned true and the group was killed
        int exitCode = 0;       // the exit status, or minus the signal that ended it
        int processGroup = 0;   // the child's process group (its pid), for tests
        std::string output;     // standard output and standard error, as written
        bool outputTruncated = false; // more than maxOutputBytes arrived (the rest is dropped)
    };

    // arguments[0] is the program's path (not searched for on PATH).
    // cancel (may be null; the caller keeps it alive for the call) ends the
    // run early, as the deadline does.
    static Result run (const std::vector<std::string>& arguments, int timeoutMs,
                       std::size_t maxOutputBytes = std::size_t (16) << 20,
                       const std::atomic<bool>* cancel = nullptr);
};
} // namespace zel
