#pragma once

// Counts heap allocations and frees made by watched threads, through every
// form of the global operator new/delete, aligned and nothrow ones included
// (RealtimeAllocations.cpp: a test program that includes this links
// stagelink_allocation_audit). A test marks the threads that stand for
// real-time threads, warms the path up, then counts a steady stretch.

namespace zel::test
{
// Marks or unmarks the calling thread as one whose heap use (and, with
// RealtimeBlockingLocks.h, blocking lock calls) is counted.
void watchThisThread (bool watched) noexcept;
bool isThisThreadWatched() noexcept;

// Starts counting from zero / stops and answers the number of allocations
// plus frees seen on watched threads since startCounting.
void startCountingAllocations() noexcept;
int stopCountingAllocations() noexcept;

// Watches the calling thread for its scope.
struct ScopedWatch
{
    ScopedWatch() noexcept { watchThisThread (true); }
    ~ScopedWatch() { watchThisThread (false); }
    ScopedWatch (const ScopedWatch&) = delete;
    ScopedWatch& operator= (const ScopedWatch&) = delete;
};
} // namespace zel::test
