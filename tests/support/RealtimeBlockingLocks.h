#pragma once

// Counts the blocking lock calls made by the threads the allocation audit
// watches (watchThisThread in RealtimeAllocations.h): pthread_mutex_lock, which
// std::mutex, std::lock_guard, std::scoped_lock and juce::CriticalSection all
// come down to, and pthread_rwlock_rdlock/wrlock (std::shared_mutex).
// Try-locks are not counted: they are what real-time code may take. A test
// program gets this by calling it (RealtimeBlockingLocks.cpp, in
// stagelink_allocation_audit, replaces those calls for the whole program).
// With STAGELINK_LOCK_TRACE set, each counted call prints its stack.

namespace zel::test
{
// False where the counting is off: under ThreadSanitizer, which replaces the
// same calls itself. Counts are then 0; a test should skip what it checks.
bool blockingLocksCounted() noexcept;

// Starts counting from zero. With `inObjectOf`, only calls made from the code
// of the loaded object (program or shared library) that holds that address
// count: a test that watches a thread of a library it does not own (libobs's
// audio thread) counts the calls made from the module only.
void startCountingBlockingLocks (const void* inObjectOf = nullptr) noexcept;
int stopCountingBlockingLocks() noexcept;
} // namespace zel::test
