// The audit itself: every form of operator new and delete on a watched thread
// is counted (the aligned forms are what alignas (64) types such as the pool's
// job batches use), and nothing is counted on other threads or while off.

#include "tests/support/RealtimeAllocations.h"
#include "tests/support/RealtimeBlockingLocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <thread>

namespace zel::test
{
namespace
{
    struct alignas (64) CacheLine { char bytes[64] {}; };
    struct alignas (256) WideLine { char bytes[256] {}; };

    // The compiler may drop a new-expression whose result goes unused; a
    // pointer that escapes keeps each allocation real.
    template <typename T>
    T* kept (T* p)
    {
        asm volatile ("" : : "g" (p) : "memory");
        return p;
    }

    struct HeapUse
    {
        const char* what;
        std::function<void()> allocateAndFree;
    };

    // Each case allocates once and frees once: two uses.
    const HeapUse heapUses[] = {
        { "new/delete",                 [] { delete kept (new int (1)); } },
        { "new[]/delete[]",             [] { delete[] kept (new int[3]); } },
        { "nothrow new",                [] { delete kept (new (std::nothrow) int (1)); } },
        { "nothrow new[]",              [] { delete[] kept (new (std::nothrow) int[3]); } },
        { "alignas (64) new",           [] { delete kept (new CacheLine); } },
        { "alignas (64) new[]",         [] { delete[] kept (new CacheLine[2]); } },
        { "alignas (64) nothrow new",   [] { delete kept (new (std::nothrow) CacheLine); } },
        { "alignas (256) new",          [] { delete kept (new WideLine); } },
        { "alignas (64) make_unique",   [] { kept (std::make_unique<CacheLine>().get()); } },
        { "aligned operator new",       [] { ::operator delete (kept (::operator new (24, std::align_val_t { 32 })), std::align_val_t { 32 }); } },
        { "aligned nothrow new",        [] { ::operator delete (kept (::operator new (24, std::align_val_t { 32 }, std::nothrow)), std::align_val_t { 32 }, std::nothrow); } },
    };

    // A blocking lock call and a try-lock of each kind real-time code meets.
    struct LockUse
    {
        const char* what;
        int blocking;
        std::function<void()> use;
    };

    std::mutex plain, other;
    std::recursive_mutex recursive;
    std::shared_mutex shared;

    const LockUse lockUses[] = {
        { "lock_guard",            1, [] { const std::lock_guard<std::mutex> g (plain); } },
        { "scoped_lock of two",    1, [] { const std::scoped_lock g (plain, other); } },
        { "recursive_mutex lock",  1, [] { const std::lock_guard<std::recursive_mutex> g (recursive); } },
        { "shared_mutex lock",     1, [] { const std::unique_lock<std::shared_mutex> g (shared); } },
        { "shared_mutex shared",   1, [] { const std::shared_lock<std::shared_mutex> g (shared); } },
        { "try_to_lock",           0, [] { const std::unique_lock<std::mutex> g (plain, std::try_to_lock); } },
        { "shared try_to_lock",    0, [] { const std::shared_lock<std::shared_mutex> g (shared, std::try_to_lock); } },
    };

    int countLocksOnThisThread (const std::function<void()>& use, bool watched, const void* inObjectOf = nullptr)
    {
        watchThisThread (watched);
        startCountingBlockingLocks (inObjectOf);
        use();
        const auto counted = stopCountingBlockingLocks();
        watchThisThread (false);
        return counted;
    }

    int countOnThisThread (const std::function<void()>& use, bool watched)
    {
        watchThisThread (watched);
        startCountingAllocations();
        use();
        const auto counted = stopCountingAllocations();
        watchThisThread (false);
        return counted;
    }

    TEST (RealtimeAllocations, EveryFormOfNewAndDeleteOnAWatchedThreadIsCounted)
    {
        for (const auto& use : heapUses)
            EXPECT_EQ (countOnThisThread (use.allocateAndFree, true), 2) << use.what;
    }

    TEST (RealtimeAllocations, AlignedAllocationsKeepTheirAlignment)
    {
        const ScopedWatch watch;
        auto line = std::make_unique<CacheLine>();
        auto wide = std::make_unique<WideLine>();
        EXPECT_EQ (reinterpret_cast<std::uintptr_t> (line.get()) % 64, 0u);
        EXPECT_EQ (reinterpret_cast<std::uintptr_t> (wide.get()) % 256, 0u);
    }

    TEST (RealtimeAllocations, UnwatchedThreadsAndPausedCountingAreNotCounted)
    {
        for (const auto& use : heapUses)
            EXPECT_EQ (countOnThisThread (use.allocateAndFree, false), 0) << use.what;

        // Another, unwatched thread allocating while counting runs is not counted.
        startCountingAllocations();
        std::thread ([] { delete kept (new CacheLine); }).join();
        EXPECT_EQ (stopCountingAllocations(), 0);

        const ScopedWatch watch;
        delete kept (new CacheLine);   // counting is off
        startCountingAllocations();
        EXPECT_EQ (stopCountingAllocations(), 0);
    }
    TEST (RealtimeBlockingLocks, BlockingLockCallsOnAWatchedThreadAreCountedAndTryLocksAreNot)
    {
        if (! blockingLocksCounted())
            GTEST_SKIP() << "ThreadSanitizer replaces the lock calls itself";
        for (const auto& use : lockUses)
            EXPECT_EQ (countLocksOnThisThread (use.use, true), use.blocking) << use.what;
        for (const auto& use : lockUses)
            EXPECT_EQ (countLocksOnThisThread (use.use, false), 0) << use.what << ", unwatched";

        // Limited to an object's code: this program's own locks count only
        // when the object is this program.
        static int inThisProgram = 0;
        EXPECT_EQ (countLocksOnThisThread (lockUses[0].use, true, &inThisProgram), 1);
        EXPECT_EQ (countLocksOnThisThread (lockUses[0].use, true, reinterpret_cast<const void*> (&std::free)), 0);
    }
} // namespace
} // namespace zel::test
