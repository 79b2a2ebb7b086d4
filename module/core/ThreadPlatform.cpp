#include "module/core/ThreadPlatform.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <utility>

#include <dlfcn.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

namespace zel::platform
{
namespace
{
    bool readNumber (const std::filesystem::path& file, long& value)
    {
        std::ifstream in (file);
        return static_cast<bool> (in >> value);
    }

    bool isCpuDirectoryName (const std::string& name)
    {
        if (name.size() < 4 || name.compare (0, 3, "cpu") != 0)
            return false;
        for (std::size_t i = 3; i < name.size(); ++i)
            if (name[i] < '0' || name[i] > '9')
                return false;
        return true;
    }

    void wait (const void* word, std::uint32_t expected) noexcept
    {
        syscall (SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
    }

    void wake (const void* word, int count) noexcept
    {
        syscall (SYS_futex, word, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
    }

    void onInterrupt (int) {}

    // Ours, or installed now where nobody had one; asked every time, so that
    // a handler someone set after ours is never sent our signal.
    bool haveInterruptHandler() noexcept
    {
        static std::mutex lock;
        const std::lock_guard<std::mutex> guard (lock);

        struct sigaction current {};
        if (sigaction (interruptSignal(), nullptr, &current) != 0)
            return false;
        if ((current.sa_flags & SA_SIGINFO) != 0)
            return false;
        if (current.sa_handler == &onInterrupt)
            return true;
        if (current.sa_handler != SIG_DFL)
            return false;

        struct sigaction action {};
        action.sa_handler = &onInterrupt;
        sigemptyset (&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART: the blocked call returns EINTR
        if (sigaction (interruptSignal(), &action, nullptr) != 0)
            return false;
        // The handler is the module's code and stays installed: the module
        // stays mapped with it, so that a later signal never jumps into an
        // unloaded library.
        keepModuleLoaded();
        return true;
    }

    static_assert (sizeof (std::atomic<std::uint32_t>) == 4 && sizeof (std::atomic<std::int32_t>) == 4,
                   "futex words are 32-bit");
} // namespace

int countPhysicalCores (const std::string& cpuDirectory, const std::function<bool (int cpu)>& mayRunOn)
{
    std::error_code error;
    std::set<std::pair<long, long>> cores;

    for (const auto& entry : std::filesystem::directory_iterator (cpuDirectory, error))
    {
        const auto name = entry.path().filename().string();
        if (! isCpuDirectoryName (name))
            continue;
        if (mayRunOn && ! mayRunOn (std::atoi (name.c_str() + 3)))
            continue;

        long package = 0, core = 0;
        const auto topology = entry.path() / "topology";
        if (readNumber (topology / "physical_package_id", package) && readNumber (topology / "core_id", core))
            cores.emplace (package, core);
    }

    return static_cast<int> (cores.size());
}

int getPhysicalCoreCount()
{
    // Workers beyond the processors the process may use only take turns on
    // them, and real-time ones then starve everything else there.
    cpu_set_t allowed;
    CPU_ZERO (&allowed);
    const bool masked = sched_getaffinity (0, sizeof (allowed), &allowed) == 0;
    const auto mayRunOn = [&allowed] (int cpu) { return cpu >= 0 && cpu < CPU_SETSIZE && CPU_ISSET (cpu, &allowed); };

    const auto cores = masked ? countPhysicalCores ("/sys/devices/system/cpu", mayRunOn)
                              : countPhysicalCores ("/sys/devices/system/cpu");
    if (cores >= 1)
        return cores;

    if (masked && CPU_COUNT (&allowed) >= 1)
        return CPU_COUNT (&allowed);
    return std::max (1, static_cast<int> (std::thread::hardware_concurrency()));
}

int raiseCurrentThreadToTimeCritical() noexcept
{
    const int low = sched_get_priority_min (SCHED_FIFO);
    const int high = sched_get_priority_max (SCHED_FIFO);
    if (low < 0 || high < 0)
        return errno;

    // High enough to pre-empt ordinary work, low enough to leave room above
    // for the sound server's and the kernel's own real-time threads.
    sched_param param {};
    param.sched_priority = low + (high - low) / 2;
    return pthread_setschedparam (pthread_self(), SCHED_FIFO, &param);
}

void setCurrentThreadName (const char* name) noexcept
{
    char truncated[16] {};
    for (int i = 0; i < 15 && name[i] != 0; ++i)
        truncated[i] = name[i];
    pthread_setname_np (pthread_self(), truncated);
}

int getCurrentProcessor() noexcept
{
    return sched_getcpu();
}

int interruptSignal() noexcept
{
    // Ignored unless handled, so that nobody else in the process has a use
    // for it (no socket of OBS's asks for urgent data), and debuggers pass it
    // on without stopping the process (gdb's default), where a stop would
    // freeze every thread for seconds.
    return SIGURG;
}

int getCurrentKernelThreadId() noexcept
{
    return static_cast<int> (syscall (SYS_gettid));
}

bool interruptBlockingCall (int kernelThreadId) noexcept
{
    if (kernelThreadId <= 0 || ! haveInterruptHandler())
        return false;
    return syscall (SYS_tgkill, static_cast<int> (getpid()), kernelThreadId, interruptSignal()) == 0;
}

void keepModuleLoaded() noexcept
{
    Dl_info info {};
    if (dladdr (reinterpret_cast<void*> (&keepModuleLoaded), &info) != 0 && info.dli_fname != nullptr)
        dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

void futexWait (const std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept { wait (&word, expected); }
void futexWait (const std::atomic<std::int32_t>& word, std::int32_t expected) noexcept { wait (&word, static_cast<std::uint32_t> (expected)); }
void futexWake (const std::atomic<std::uint32_t>& word, int count) noexcept { wake (&word, count); }
void futexWake (const std::atomic<std::int32_t>& word, int count) noexcept { wake (&word, count); }
} // namespace zel::platform
