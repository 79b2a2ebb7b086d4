#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace zel::platform
{
// The processor topology, thread priority and sleeping primitives that the
// worker pool needs from the operating system, and the interrupt that frees a
// thread of ours from a system call that would never return. Every function
// is callable from any thread; futexWait blocks the caller, futexWake and
// cpuPause never do.

// Distinct (package, core) pairs under a sysfs cpu directory such as
// "/sys/devices/system/cpu"; 0 when none can be read. With `mayRunOn`, only
// the processors (by number) it accepts count.
int countPhysicalCores (const std::string& cpuDirectory, const std::function<bool (int cpu)>& mayRunOn = {});

// Physical cores this process may run on (its affinity mask: taskset, a
// container's cpu set), falling back to the hardware threads it may use.
int getPhysicalCoreCount();

// Puts the calling thread into the time-critical (first-in, first-out
// real-time) scheduling class. Returns 0, or the error number on refusal (an
// ordinary user without real-time limits is refused).
int raiseCurrentThreadToTimeCritical() noexcept;

void setCurrentThreadName (const char* name) noexcept;

// The processor the calling thread runs on right now, or -1 when the system
// cannot say. A hint only: the thread may move at any moment.
int getCurrentProcessor() noexcept;

// The calling thread's kernel id (never 0), by which interruptBlockingCall
// names it.
int getCurrentKernelThreadId() noexcept;

// Ends the system call the thread of this process is blocked in (a read from
// a server that never answers) early: the call fails with EINTR, as under a
// debugger's attach. It sends the module's interrupt signal, whose handler does
// nothing and is installed without SA_RESTART. false, and nothing sent, when
// another part of the process has taken that signal. The caller makes sure the
// thread is alive (a kernel id is reused once its thread has ended). Not for
// real-time threads.
bool interruptBlockingCall (int kernelThreadId) noexcept;

// The signal interruptBlockingCall sends.
int interruptSignal() noexcept;

// Keeps the module's code mapped until the process exits, for a thread of ours
// that is left running in it (a later unload would pull the code from under it).
void keepModuleLoaded() noexcept;

// Sleeps while the word still holds `expected` (spurious returns are possible:
// callers re-check their condition).
void futexWait (const std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept;
void futexWait (const std::atomic<std::int32_t>& word, std::int32_t expected) noexcept;

// Wakes up to `count` threads sleeping on the word.
void futexWake (const std::atomic<std::uint32_t>& word, int count) noexcept;
void futexWake (const std::atomic<std::int32_t>& word, int count) noexcept;

inline void cpuPause() noexcept
{
   #if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
   #elif defined(__aarch64__)
    asm volatile ("yield");
   #endif
}
} // namespace zel::platform
