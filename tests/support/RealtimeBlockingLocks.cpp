/*
 * Puts counting versions of pthread_mutex_lock, pthread_rwlock_rdlock and pthread_rwlock_wrlock in
 * front of glibc's, except under ThreadSanitizer. Each one hands its return address to note, which
 * decides whether the call counts, and then forwards to glibc, so the lock is taken as usual. The
 * counting state is shared by the whole process: starting resets it, so counts must not overlap.
 */
#include "tests/support/RealtimeBlockingLocks.h"

#include "tests/support/RealtimeAllocations.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#if defined(__has_feature)
 #if __has_feature(thread_sanitizer)
  #define STAGELINK_AUDIT_UNDER_TSAN 1
 #endif
#endif
#if defined(__SANITIZE_THREAD__)
 #define STAGELINK_AUDIT_UNDER_TSAN 1
#endif

namespace
{
std::atomic<bool> counting { false };
std::atomic<int> blockingLocks { 0 };
std::atomic<const void*> objectBase { nullptr };
// STAGELINK_LOCK_TRACE=1 prints where each counted call came from (to find
// it; the printing itself may allocate on the watched thread).
std::atomic<bool> tracing { false };

// Gives the load address of the object that holds the address, or null when dladdr cannot place
// it. A null base means no limit, so an address that cannot be placed makes calls from everywhere
// count.
const void* baseOf (const void* address) noexcept
{
    Dl_info info {};
    return address != nullptr && dladdr (address, &info) != 0 ? info.dli_fbase : nullptr;
}

// Only watched threads reach dladdr, and only while counting.
void note (const void* caller) noexcept
{
    if (! counting.load (std::memory_order_relaxed) || ! zel::test::isThisThreadWatched())
        return;
    const auto* base = objectBase.load (std::memory_order_relaxed);
    if (base != nullptr && baseOf (caller) != base)
        return;
    blockingLocks.fetch_add (1, std::memory_order_relaxed);
    if (tracing.load (std::memory_order_relaxed))
    {
        void* frames[16];
        const int depth = backtrace (frames, 16);
        backtrace_symbols_fd (frames, depth, STDERR_FILENO);
        (void) ! write (STDERR_FILENO, "--\n", 3);
    }
}
} // namespace

#if ! defined(STAGELINK_AUDIT_UNDER_TSAN)
// glibc's own entry points under their older names, which stay exported.
extern "C" int stagelinkRealMutexLock (pthread_mutex_t*);
extern "C" int stagelinkRealRwlockRdlock (pthread_rwlock_t*);
extern "C" int stagelinkRealRwlockWrlock (pthread_rwlock_t*);
// Calling pthread_mutex_lock by its own name in the replacement would enter the replacement again
// without end. GLIBC_2.2.5 is the base symbol version on x86-64; other architectures use different
// ones.
__asm__ (".symver stagelinkRealMutexLock, __pthread_mutex_lock@GLIBC_2.2.5");
__asm__ (".symver stagelinkRealRwlockRdlock, __pthread_rwlock_rdlock@GLIBC_2.2.5");
__asm__ (".symver stagelinkRealRwlockWrlock, __pthread_rwlock_wrlock@GLIBC_2.2.5");

// A scoped_lock of two free mutexes counts once: the first is locked here, the second through
// pthread_mutex_trylock, which is not replaced.
extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    // Must be read here: inside note it would give an address in this function, not in the
    // caller's object.
    note (__builtin_return_address (0));
    return stagelinkRealMutexLock (mutex);
}

extern "C" int pthread_rwlock_rdlock (pthread_rwlock_t* lock)
{
    note (__builtin_return_address (0));
    return stagelinkRealRwlockRdlock (lock);
}

extern "C" int pthread_rwlock_wrlock (pthread_rwlock_t* lock)
{
    note (__builtin_return_address (0));
    return stagelinkRealRwlockWrlock (lock);
}
#endif

namespace zel::test
{
bool blockingLocksCounted() noexcept
{
#if defined(STAGELINK_AUDIT_UNDER_TSAN)
    return false;
#else
    return true;
#endif
}

void startCountingBlockingLocks (const void* inObjectOf) noexcept
{
    objectBase.store (baseOf (inObjectOf), std::memory_order_relaxed);
    tracing.store (std::getenv ("STAGELINK_LOCK_TRACE") != nullptr, std::memory_order_relaxed);
    blockingLocks.store (0, std::memory_order_relaxed);
    // Switched on last, once the limit, the tracing and the zeroed total are in place.
    counting.store (true, std::memory_order_release);
}

int stopCountingBlockingLocks() noexcept
{
    counting.store (false, std::memory_order_release);
    return blockingLocks.load (std::memory_order_relaxed);
}
} // namespace zel::test
