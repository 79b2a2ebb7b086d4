#pragma once

// A JACK server of our own on the dummy backend: real device callback threads
// without a sound card. Started under a name of a small pool that no live
// server holds (see start); the process environment points libjack at it.
// The owner's destructor kills it, and it ends with the test program if that
// dies first. Start and stop it from the test's main thread: the server ends
// when the thread that started it does.
// The server runs real-time where the system allows it (RealtimeTestThreads.h).

#include "tests/support/RealtimeTestThreads.h"

#include <juce_core/juce_core.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <vector>
#include <cstdlib>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zel::test
{
class JackDummyServer
{
public:
    JackDummyServer (int sampleRate = 48000, int period = 256) : rate (sampleRate), frames (period)
    {
        ::setenv ("JACK_NO_AUDIO_RESERVATION", "1", 1);
        ::setenv ("JACK_NO_START_SERVER", "1", 1);
        start();
    }

    ~JackDummyServer()
    {
        stop();
        ::unsetenv ("JACK_DEFAULT_SERVER");
    }

    // Stops the server, as a server that goes away under its clients.
    void stop()
    {
        ready = false;
        if (pid <= 0)
            return;
        ::kill (pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 200 && ::waitpid (pid, &status, WNOHANG) == 0; ++i)
            juce::Thread::sleep (10);
        if (::waitpid (pid, &status, WNOHANG) == 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
        }
        pid = -1;
    }

    // Starts the server: the first time under a free name of the test pool,
    // after stop() under the same name again; true once it is ready.
    //
    // JACK keeps its servers in a registry of eight slots, and a server that
    // dies without unregistering (killed outright, crashed) holds its slot
    // until a server of the same name starts. Names unique to each run would
    // leave such slots taken for good, and a few of them later make every
    // server fail to start; names from a small pool reclaim them.
    // Test programs choose and start their servers one at a time (a lock
    // file), so a name no live server answers to is free until it is taken.
    // When every slot is taken (more tests with a server running at once than
    // JACK has slots), it waits for one to free, up to a minute.
    bool start()
    {
        if (pid > 0)
            return ready;
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 60000.0;
        for (;;)
        {
            if (startOnce())
                return true;
            if (juce::Time::getMillisecondCounterHiRes() > deadline)
                return false;
            juce::Thread::sleep (250);
        }
    }

    bool isReady() const noexcept { return ready; }
    const juce::String& getName() const noexcept { return name; }

    // Connects two ports with the command-line client; true on success.
    bool connect (const juce::String& from, const juce::String& to) const
    {
        return run ({ "jack_connect", from, to });
    }

private:
    static constexpr int poolSize = 16;

    bool startOnce()
    {
        const StartLock lock;
        if (name.isNotEmpty())
            return launch (name);

        const int first = (int) (::getpid() % poolSize);
        for (int i = 0; i < poolSize; ++i)
        {
            const auto candidate = "stagelink-test-" + juce::String ((int) ::getuid()) + "-" + juce::String ((first + i) % poolSize);
            ::setenv ("JACK_DEFAULT_SERVER", candidate.toRawUTF8(), 1);
            if (run ({ "jack_lsp" }))
                continue; // another test's server
            if (launch (candidate))
            {
                name = candidate;
                return true;
            }
        }
        return false;
    }

    struct StartLock
    {
        StartLock() : fd (::open (("/tmp/stagelink-jack-" + std::to_string (::getuid()) + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
        {
            if (fd >= 0)
                ::flock (fd, LOCK_EX);
        }
        ~StartLock()
        {
            if (fd >= 0)
                ::close (fd);
        }
        const int fd;
    };

    // One server under that name; false when it did not come up.
    bool launch (const juce::String& serverName)
    {
        juce::StringArray args { "jackd" };
        if (mayUseRealtimeThreads())
            args.addArray ({ "--realtime", "--realtime-priority", "60" });
        else
            args.add ("--no-realtime");
        args.addArray ({ "--name", serverName, "-d", "dummy", "-r", juce::String (rate), "-p", juce::String (frames),
                         "-C", "2", "-P", "2" });
        ::setenv ("JACK_DEFAULT_SERVER", serverName.toRawUTF8(), 1);
        pid = spawnServer (args);
        if (pid <= 0)
            return false;

        // Ready once a client can list its ports.
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 10000.0;
        while (juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            int status = 0;
            if (::waitpid (pid, &status, WNOHANG) == pid)
            {
                pid = -1;
                return false;
            }
            // Through the environment, not "-s": jack_lsp's "-s" corrupts its
            // heap for server names of some lengths (24 characters, for one).
            if (run ({ "jack_lsp" }))
            {
                ready = true;
                return true;
            }
            juce::Thread::sleep (50);
        }
        stop();
        return false;
    }

    // An argument vector for exec, built before forking.
    struct Arguments
    {
        explicit Arguments (const juce::StringArray& args)
        {
            for (const auto& a : args)
                storage.push_back (a.toStdString());
            for (auto& s : storage)
                pointers.push_back (s.data());
            pointers.push_back (nullptr);
        }
        std::vector<std::string> storage;
        std::vector<char*> pointers;
    };

    static pid_t spawn (const char* path, const juce::StringArray& args, bool quiet)
    {
        Arguments argv (args);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        if (quiet)
        {
            posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        }
        pid_t child = 0;
        const int rc = posix_spawn (&child, path, &actions, nullptr, argv.pointers.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        return rc == 0 ? child : -1;
    }

    // jackd, quiet, ended with SIGTERM when the thread that started it goes:
    // a test program that dies (a crash, a sanitizer halting it) would
    // otherwise leave its server running, and JACK has room for only a few
    // servers on a machine, so later runs' servers failed to come up.
    static pid_t spawnServer (const juce::StringArray& args)
    {
        Arguments argv (args);

        const pid_t parent = ::getpid();
        const pid_t child = ::fork();
        if (child != 0)
            return child;
        // Only async-signal-safe calls between fork and exec.
        ::prctl (PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit (127);
        const int devnull = ::open ("/dev/null", O_WRONLY);
        if (devnull >= 0)
        {
            ::dup2 (devnull, 1);
            ::dup2 (devnull, 2);
        }
        ::execve ("/usr/bin/jackd", argv.pointers.data(), environ);
        ::_exit (127);
    }

    // Runs a JACK command-line tool to completion (bounded); true on exit code 0.
    static bool run (const juce::StringArray& args)
    {
        const auto child = spawn (("/usr/bin/" + args[0]).toRawUTF8(), args, true);
        if (child <= 0)
            return false;
        int status = 0;
        for (int i = 0; i < 500; ++i)
        {
            if (::waitpid (child, &status, WNOHANG) == child)
                return WIFEXITED (status) && WEXITSTATUS (status) == 0;
            juce::Thread::sleep (10);
        }
        ::kill (child, SIGKILL);
        ::waitpid (child, &status, 0);
        return false;
    }

    juce::String name;
    int rate, frames;
    pid_t pid = -1;
    bool ready = false;
};
} // namespace zel::test
