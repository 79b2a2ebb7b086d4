#include "module/core/ThreadPlatform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <set>

#include <sched.h>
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
} // namespace
