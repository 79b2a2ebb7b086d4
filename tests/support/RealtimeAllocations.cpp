/*
 * Counts how often chosen threads use the global heap while counting is on. The operators below
 * all go through allocate, allocateAligned or release, which call note before handing over to the
 * C heap. A thread marks itself with watchThisThread, and the work to measure then runs between
 * startCountingAllocations and stopCountingAllocations, which returns the total over the watched
 * threads. Direct calls to malloc or free are not counted.
 */
#include "tests/support/RealtimeAllocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

// Every replaceable form of operator new and delete is replaced, the aligned
// ones too: an alignas (64) type (a pool's job batch, a worker) is allocated
// through them, and an audit that missed them would pass a real-time path that
// allocates.
namespace
{
std::atomic<bool> counting { false };
std::atomic<int> heapUses { 0 };
// Per thread and false at first, so a thread that is to be audited has to call watchThisThread
// itself.
thread_local bool watchedThread = false;

void note() noexcept
{
    if (watchedThread && counting.load (std::memory_order_relaxed))
        heapUses.fetch_add (1, std::memory_order_relaxed);
}

void* allocate (std::size_t size) noexcept
{
    note();
    // malloc (0) may return null, which allocateOrThrow would take for a failure.
    return std::malloc (size == 0 ? 1 : size);
}

void* allocateAligned (std::size_t size, std::align_val_t alignment) noexcept
{
    note();
    const auto align = static_cast<std::size_t> (alignment);
    // aligned_alloc wants a size that is a multiple of the alignment.
    const auto rounded = (size == 0 ? align : (size + align - 1) / align * align);
    // For example, 100 bytes aligned to 64 become (100 + 63) / 64 * 64 = 128.
    return std::aligned_alloc (align, rounded);
}

void release (void* p) noexcept
{
    // Deleting null leaves the heap alone and is not counted; a new and its delete on a watched
    // thread count as two uses.
    if (p != nullptr)
        note();
    // free takes blocks from malloc and aligned_alloc alike, so one release serves both kinds.
    std::free (p);
}

template <typename Allocation>
void* allocateOrThrow (Allocation&& allocation)
{
    if (void* p = allocation())
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size)   { return allocateOrThrow ([=] { return allocate (size); }); }
void* operator new[] (std::size_t size) { return allocateOrThrow ([=] { return allocate (size); }); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept   { return allocate (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }

void* operator new (std::size_t size, std::align_val_t a)   { return allocateOrThrow ([=] { return allocateAligned (size, a); }); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateOrThrow ([=] { return allocateAligned (size, a); }); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept   { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAligned (size, a); }

void operator delete (void* p) noexcept                          { release (p); }
void operator delete[] (void* p) noexcept                        { release (p); }
void operator delete (void* p, std::size_t) noexcept             { release (p); }
void operator delete[] (void* p, std::size_t) noexcept           { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept   { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept                             { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept                           { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept                { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept              { release (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept      { release (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept    { release (p); }

namespace zel::test
{
void watchThisThread (bool watched) noexcept { watchedThread = watched; }
bool isThisThreadWatched() noexcept { return watchedThread; }

void startCountingAllocations() noexcept
{
    // Cleared before counting goes on, so that no use of the new run is wiped.
    heapUses.store (0, std::memory_order_relaxed);
    counting.store (true, std::memory_order_release);
}

int stopCountingAllocations() noexcept
{
    counting.store (false, std::memory_order_release);
    // A thread already past the check in note can still add after this read, so the total is
    // complete only when the watched work has finished.
    return heapUses.load (std::memory_order_relaxed);
}
} // namespace zel::test
