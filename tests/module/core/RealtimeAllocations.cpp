/*
 * Replaces the program's global operator new and delete with versions that count heap uses, but
 * only on threads that have opted in and only while counting is switched on. Starting resets the
 * shared counter before raising the flag; stopping lowers the flag and returns the total.
 * Allocations and frees add to the same number.
 */
#include "tests/module/core/RealtimeAllocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<bool> counting { false };
std::atomic<int> heapUses { 0 };
thread_local bool watchedThread = false;

void note() noexcept
{
    if (watchedThread && counting.load (std::memory_order_relaxed))
        heapUses.fetch_add (1, std::memory_order_relaxed);
}

void* allocate (std::size_t size)
{
    note();
    // malloc (0) may return null, which operator new would report as bad_alloc, so one byte is
    // requested instead.
    return std::malloc (size == 0 ? 1 : size);
}

void release (void* p) noexcept
{
    // Deleting null does not touch the heap and is not counted.
    if (p != nullptr)
        note();
    std::free (p);
}
} // namespace

void* operator new (std::size_t size)
{
    if (void* p = allocate (size))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size) { return operator new (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }

namespace zel::test
{
void watchThisThread (bool watched) noexcept { watchedThread = watched; }

void startCountingAllocations() noexcept
{
    heapUses.store (0, std::memory_order_relaxed);
    counting.store (true, std::memory_order_release);
}

int stopCountingAllocations() noexcept
{
    counting.store (false, std::memory_order_release);
    return heapUses.load (std::memory_order_relaxed);
}
} // namespace zel::test
