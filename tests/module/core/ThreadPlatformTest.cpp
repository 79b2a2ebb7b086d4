#include "module/core/ThreadPlatform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <set>

#include <sched.h>
#include <signal.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

// A throw-away copy of the sysfs layout the core count reads.
class FakeCpuTree
{
public:
    FakeCpuTree() : root (fs::temp_directory_path() / ("stagelink-cpu-" + std::to_string (::getpid()) + "-" + std::to_string (counter++)))
    {
        fs::create_directories (root);
    }
    ~FakeCpuTree() { fs::remove_all (root); }

    void addCpu (const std::string& dirName, int package, int core)
    {
        const auto topology = root / dirName / "topology";
        fs::create_directories (topology);
        std::ofstream (topology / "physical_package_id") << package << "\n";
        std::ofstream (topology / "core_id") << core << "\n";
    }

    void addDirectory (const std::string& dirName) { fs::create_directories (root / dirName); }
    std::string path() const { return root.string(); }

private:
    static inline int counter = 0;
    fs::path root;
};

TEST (ThreadPlatformTest, CountsDistinctPackageAndCorePairs)
{
    FakeCpuTree tree;
    // Two packages with two cores each, every core with two hardware threads;
    // core ids repeat across packages.
    int cpu = 0;
    for (int package = 0; package < 2; ++package)
        for (int core = 0; core < 2; ++core)
            for (int thread = 0; thread < 2; ++thread)
                tree.addCpu ("cpu" + std::to_string (cpu++), package, core);
    // Siblings of the cpu directories that are not processors.
    tree.addDirectory ("cpufreq");
    tree.addDirectory ("cpuidle");
    tree.addDirectory ("cpu99"); // offline: no topology

    EXPECT_EQ (zel::platform::countPhysicalCores (tree.path()), 4);
}

TEST (ThreadPlatformTest, OnlyTheProcessorsTheProcessMayRunOnCount)
{
    FakeCpuTree tree;
    // Four cores of two hardware threads each: cpuN is core N % 4.
    for (int cpu = 0; cpu < 8; ++cpu)
        tree.addCpu ("cpu" + std::to_string (cpu), 0, cpu % 4);

    const struct { std::set<int> allowed; int cores; } cases[] = {
        { { 0, 1, 2, 3, 4, 5, 6, 7 }, 4 },
        { { 0, 4 }, 1 },        // both threads of one core
        { { 0, 1, 2 }, 3 },
        { { 5 }, 1 },
        { {}, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (zel::platform::countPhysicalCores (tree.path(), [&] (int cpu) { return c.allowed.count (cpu) > 0; }), c.cores)
            << c.allowed.size() << " processors allowed";
}

TEST (ThreadPlatformTest, TheCoreCountFollowsTheAffinityMask)
{
    cpu_set_t before;
    ASSERT_EQ (sched_getaffinity (0, sizeof (before), &before), 0);
    int first = 0;
    while (first < CPU_SETSIZE && ! CPU_ISSET (first, &before))
        ++first;

    cpu_set_t one;
    CPU_ZERO (&one);
    CPU_SET (first, &one);
    ASSERT_EQ (sched_setaffinity (0, sizeof (one), &one), 0);
    const auto cores = zel::platform::getPhysicalCoreCount();
    sched_setaffinity (0, sizeof (before), &before);
    EXPECT_EQ (cores, 1);
}

TEST (ThreadPlatformTest, UnreadableTreeCountsNothingAndTheMachineHasAtLeastOneCore)
{
    FakeCpuTree tree;
    EXPECT_EQ (zel::platform::countPhysicalCores (tree.path()), 0);
    EXPECT_EQ (zel::platform::countPhysicalCores (tree.path() + "/missing"), 0);
    EXPECT_GE (zel::platform::getPhysicalCoreCount(), 1);
}
// A read nobody will ever answer, on another thread, ends with EINTR once
// interrupted (again while it has not ended: the first signal may come before
// the read begins).
TEST (ThreadPlatformTest, AnInterruptEndsABlockedReadWithEintr)
{
    int ends[2] {};
    ASSERT_EQ (::pipe (ends), 0);
    std::atomic<int> reader { 0 };
    auto read = std::async (std::launch::async, [&]
    {
        reader = zel::platform::getCurrentKernelThreadId();
        char byte = 0;
        return ::read (ends[0], &byte, 1) < 0 ? errno : 0;
    });
    while (reader.load() == 0)
        std::this_thread::yield();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    bool sent = true;
    while (sent && read.wait_for (std::chrono::milliseconds (20)) != std::future_status::ready
           && std::chrono::steady_clock::now() < deadline)
        sent = zel::platform::interruptBlockingCall (reader.load());
    if (read.wait_for (std::chrono::seconds (0)) != std::future_status::ready)
    {
        const char byte = 0;
        EXPECT_EQ (::write (ends[1], &byte, 1), 1); // the test ends instead of hanging
    }
    EXPECT_TRUE (sent);
    EXPECT_EQ (read.get(), EINTR);
    ::close (ends[0]);
    ::close (ends[1]);
}

// A handler some other part of the process set for the signal is left alone
// and never called: nothing is sent.
TEST (ThreadPlatformTest, AnInterruptSignalTakenByAnotherHandlerIsNeverSent)
{
    static std::atomic<int> calls { 0 };
    struct sigaction theirs {}, before {};
    theirs.sa_handler = [] (int) { ++calls; };
    sigemptyset (&theirs.sa_mask);
    ASSERT_EQ (sigaction (zel::platform::interruptSignal(), &theirs, &before), 0);

    EXPECT_FALSE (zel::platform::interruptBlockingCall (zel::platform::getCurrentKernelThreadId()));
    struct sigaction now {};
    sigaction (zel::platform::interruptSignal(), &before, &now);
    EXPECT_EQ (now.sa_handler, theirs.sa_handler) << "their handler was replaced";
    EXPECT_EQ (calls.load(), 0);
}
} // namespace
