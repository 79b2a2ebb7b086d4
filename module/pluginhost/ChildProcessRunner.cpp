#include "ChildProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace zel
{
namespace
{
long long nowMs()
{
    timespec t {};
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (long long) t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

struct Fd
{
    int fd = -1;
    ~Fd() { reset(); }
    void reset()
    {
        if (fd >= 0)
            ::close (fd);
        fd = -1;
    }
};

// A descriptor that becomes readable when the child ends (Linux 5.3 on);
// without it the loop below looks at the child every few milliseconds.
int openPidFd (pid_t pid)
{
#ifdef SYS_pidfd_open
    return (int) ::syscall (SYS_pidfd_open, pid, 0);
#else
    (void) pid;
    return -1;
#endif
}

bool hasEnded (pid_t pid)
{
    siginfo_t info {};
    // WNOWAIT leaves the child a zombie, so its pid (and so its group id)
    // cannot be reused before the group is killed.
    return ::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

int reap (pid_t pid)
{
    int status = 0;
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
    if (WIFSIGNALED (status))
        return -WTERMSIG (status);
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

// Reads what is there now; false at end of file or on an error.
bool drain (int fd, ChildProcessRunner::Result& result, std::size_t maxOutputBytes)
{
    char chunk[16384];
    for (;;)
    {
        const auto n = ::read (fd, chunk, sizeof (chunk));
        if (n > 0)
        {
            const auto room = maxOutputBytes - std::min (maxOutputBytes, result.output.size());
            result.output.append (chunk, std::min ((std::size_t) n, room));
            if ((std::size_t) n > room)
                result.outputTruncated = true;
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}
} // namespace

ChildProcessRunner::Result ChildProcessRunner::run (const std::vector<std::string>& arguments, int timeoutMs,
                                                    std::size_t maxOutputBytes, const std::atomic<bool>* cancel)
{
    Result result;
    if (arguments.empty())
        return result;

    const auto deadline = nowMs() + std::max (0, timeoutMs);

    int pipeFds[2];
    if (::pipe2 (pipeFds, O_CLOEXEC) != 0)
        return result;
    Fd readEnd { pipeFds[0] }, writeEnd { pipeFds[1] };

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init (&actions);
    posix_spawnattr_init (&attributes);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, writeEnd.fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, writeEnd.fd, STDERR_FILENO);
    // The host's other descriptors (OBS's sockets and files) stay with it.
    posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);

    sigset_t noSignals, allSignals;
    sigemptyset (&noSignals);
    sigfillset (&allSignals);
    posix_spawnattr_setpgroup (&attributes, 0);
    posix_spawnattr_setsigmask (&attributes, &noSignals);
    posix_spawnattr_setsigdefault (&attributes, &allSignals);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);

    pid_t pid = -1;
    const auto spawned = ::posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    writeEnd.reset();
    if (spawned != 0)
        return result;

    result.started = true;
    result.processGroup = pid;
    ::fcntl (readEnd.fd, F_SETFL, ::fcntl (readEnd.fd, F_GETFL) | O_NONBLOCK);
    Fd pidFd { openPidFd (pid) };

    bool pipeOpen = true;
    bool ended = false;
    for (;;)
    {
        if (pipeOpen)
            pipeOpen = drain (readEnd.fd, result, maxOutputBytes);
        ended = ended || hasEnded (pid);
        // The child has ended and said all it will; a grandchild that still
        // holds the pipe open does not keep the run going.
        if (ended && ! pipeOpen)
            break;
        if (ended)
        {
            drain (readEnd.fd, result, maxOutputBytes);
            break;
        }

        const auto left = deadline - nowMs();
        if (left <= 0)
        {
            result.timedOut = true;
            break;
        }
        if (cancel != nullptr && cancel->load())
        {
            result.cancelled = true;
            break;
        }

        pollfd fds[2];
        nfds_t count = 0;
        if (pipeOpen)
            fds[count++] = { readEnd.fd, POLLIN, 0 };
        if (pidFd.fd >= 0)
            fds[count++] = { pidFd.fd, POLLIN, 0 };
        auto wait = (pidFd.fd >= 0) ? left : std::min<long long> (left, 5);
        if (cancel != nullptr)
            wait = std::min<long long> (wait, 50);   // *cancel is polled, not signalled
        ::poll (fds, count, (int) std::min<long long> (wait, 1 << 30));
    }

    ::kill (-pid, SIGKILL);
    const auto status = reap (pid);
    result.exitCode = status;
    return result;
}
} // namespace zel
