#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace keva
{
// A few tasks run beside the calling thread for the length of one job of
// file mode's worker, so that measurements which need no result of one
// another use the machine's other cores.
//
// Threading: owned and driven by one thread (the one that creates it); the
// tasks run on threads of their own and share with that thread only what
// the caller arranges (each task writes its own result; the caller reads it
// after `join`). A task that cannot get a thread (the system refuses one)
// runs on the owner in `join` instead, so a task may wait only for what the
// owner has finished before it joins. Nothing thrown by a task leaves its
// thread: the first exception is kept and thrown again by `join` on the
// owner. The destructor waits for the running threads (dropping what they
// threw, not running kept tasks) so that no thread outlives the data it
// reads: whatever a running task waits for must be released before then.
class HelperThreads
{
public:
    HelperThreads() = default;
    HelperThreads (const HelperThreads&) = delete;
    HelperThreads& operator= (const HelperThreads&) = delete;
    ~HelperThreads();

    // Starts `task` on a new thread (true), or keeps it for `join` when no
    // thread can be had (false).
    bool run (std::function<void()> task);
    // Waits for every task (running the kept ones here); rethrows the first
    // exception any task threw.
    void join();

private:
    struct Slot
    {
        std::function<void()> task;
        std::thread thread;
        std::exception_ptr failure;
    };
    std::vector<std::unique_ptr<Slot>> slots;

    void waitAll (bool runKept) noexcept;
};
} // namespace keva
