#pragma once

#include "module/core/MpmcRing.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace zel
{
// The process-wide pool of real-time worker threads. It runs job batches (a
// fixed set of jobs with dependencies, helped by the calling audio thread) and
// single fire-and-forget tasks posted into one global ring.
//
// Threading contract:
// - Message thread only: getInstance (its first call), deleteInstance,
//   initialize, stop. They allocate, create or join threads and may log;
//   stop must never be called from one of the pool's own workers.
// - Any thread, real-time threads included: isRunning, getNumWorkers,
//   runBatch, tryPost, wakeWorkers, wakeSleepersIfRunning, isWorkerThread,
//   getInstanceWithoutCreating. None
//   of them locks, allocates or logs; runBatch returns only when every job of
//   its batch has run, sleeping on an event count while none of its jobs is
//   ready for the calling thread.
// - Wake-ups go to as many sleepers as there is work for: tryPost wakes one
//   (or, when none sleeps, moves every counter on so that a worker about to
//   sleep looks again); a batch wakes no more sleepers than it has ready jobs
//   beyond the one the thread that made them ready takes next itself.
//   Sleepers that fell asleep on another processor than the waker's are
//   woken first, so that a woken worker does not pre-empt its waker.
// - stop and deleteInstance run only once nothing renders or posts any more.
class RealtimeThreadPool
{
public:
    using JobFunction = void (*) (void*);

    static constexpr int maxWorkerCount = 32;
    static constexpr std::size_t taskRingSize = 8192;
    static constexpr int numBatchSlots = 1024;

    struct Task
    {
        void* argument = nullptr;
        JobFunction function = nullptr;
    };

    // A set of jobs with "runs before" edges, owned by the code that runs it;
    // the pool only borrows it during runBatch.
    //
    // Threading contract: clear, addJob and addDependency are called by the
    // owner (they allocate) while no runBatch of this batch is under way.
    // reset, runJob, tryRunReadyJob and helpAndWait are the running side:
    // lock-free, allocation-free, called by runBatch's caller and the workers.
    class alignas (64) JobBatch
    {
    public:
        static constexpr std::size_t maxJobs = 1024;

        struct ReadyEntry
        {
            std::uint64_t jobIndex = 0;
            std::uint64_t generation = 0;
        };

        JobBatch() noexcept;
        ~JobBatch();

        JobBatch (const JobBatch&) = delete;
        JobBatch& operator= (const JobBatch&) = delete;

        // Removes every job and edge and starts over as a new batch.
        void clear();

        // Appends a job and returns its index. function may be null: the job
        // then only orders its neighbours.
        int addJob (JobFunction function, void* argument);

        // Job `before` runs before job `after`. false, and nothing added, for
        // an index out of range or a job depending on itself. An edge that
        // closes a cycle is recorded but makes the batch unrunnable.
        bool addDependency (int before, int after);

        int getNumJobs() const noexcept { return static_cast<int> (jobs.size()); }

        // Whether the pool can take the batch: at most maxJobs jobs and no
        // cycle. runBatch refuses any other batch, so that the caller does the
        // work itself instead of waiting for jobs that can never become ready.
        bool isRunnable() const noexcept { return ! tooLarge && ! cyclic; }

        // Starts a new generation: every job without predecessors is ready.
        void reset() noexcept;

        // Runs the entry's job once, unless the entry is from another
        // generation or some other thread has already claimed it.
        void runJob (ReadyEntry entry) noexcept;

        // Takes one ready job and runs it; false when none was ready.
        bool tryRunReadyJob() noexcept;

        // Runs ready jobs on the calling thread until every job has finished.
        void helpAndWait() noexcept;

    private:
        friend class RealtimeThreadPool;

        struct Job
        {
            void* argument = nullptr;
            JobFunction function = nullptr;
            std::atomic<std::int32_t> pending { 0 };
            std::atomic<std::uint64_t> claimedGeneration { 0 };
            std::atomic<std::uint64_t> doneGeneration { 0 };
            std::int32_t dependencyCount = 0;
            std::vector<std::uint32_t> predecessors;
            std::vector<std::uint32_t> successors;
            std::uint32_t index = 0;
        };

        bool reaches (std::uint32_t from, std::uint32_t to) const;
        void waitForProgress (std::uint32_t seen) noexcept;

        std::vector<std::unique_ptr<Job>> jobs;
        MpmcRing<ReadyEntry, maxJobs> readyRing;
        std::atomic<std::uint64_t> completed { 0 };
        std::atomic<std::uint64_t> generation { 0 };
        std::atomic<std::uint32_t> progress { 0 };
        std::atomic<std::uint32_t> progressWaiters { 0 };
        std::uint64_t jobCount = 0;
        std::atomic<void (*) (int)> wakeCallback { nullptr };
        bool tooLarge = false;
        bool cyclic = false;
    };

    ~RealtimeThreadPool();

    RealtimeThreadPool (const RealtimeThreadPool&) = delete;
    RealtimeThreadPool& operator= (const RealtimeThreadPool&) = delete;

    // The single instance (JUCE's singleton idiom, as every singleton of the
    // module): getInstance creates it on the first call (on the message
    // thread); getInstanceWithoutCreating answers it or null and never blocks;
    // deleteInstance frees it (the destructor stops the workers), and a later
    // getInstance creates a new one.
    JUCE_DECLARE_SINGLETON (RealtimeThreadPool, false)

    // Starts the workers: maxWorkers of them when it is at least 1, else the
    // physical core count minus 2 (at least 1); never more than 32. Does
    // nothing while running. false (with an error line) when a worker thread
    // cannot be created: the workers already started are stopped and joined
    // and the pool stays stopped.
    bool initialize (int maxWorkers);

    // Stops and joins every worker. Tasks still queued are discarded, so they
    // never run on the workers of a later initialize.
    void stop();

    bool isRunning() const noexcept { return running.load (std::memory_order_acquire); }
    int getNumWorkers() const noexcept { return numWorkers.load (std::memory_order_acquire); }

    // Runs the batch to completion with the calling thread's help. false when
    // the pool is stopped, all registration slots are taken or the batch is
    // not runnable; the caller then does the work itself. true at once for a
    // null or empty batch.
    bool runBatch (JobBatch* batch) noexcept;

    // Queues function(argument) to run once on some worker. false when the
    // pool is stopped or the task ring is full.
    bool tryPost (JobFunction function, void* argument) noexcept;

    // Moves every worker's wake counter on and wakes each sleeping one.
    void wakeWorkers() noexcept;

    // Wakes up to count sleeping workers, each by one waker only; a batch's
    // wake callback while it is registered.
    static void wakeSleepersIfRunning (int count) noexcept;

    bool isWorkerThread() const noexcept;

    // Checks audio timing: false with an error line for a sample rate that is
    // not finite or not above 0, or a block size below 1. Changes nothing.
    bool configureAudioProcessing (double sampleRate, int blockSize) const;

    // The worker count initialize uses for a request and a core count.
    static int computeWorkerCount (int maxWorkers, int physicalCores) noexcept;

private:
    struct alignas (64) Worker
    {
        RealtimeThreadPool* pool = nullptr;
        std::uint32_t index = 0;
        alignas (64) std::atomic<std::uint32_t> wakeCounter { 0 };
        std::atomic<std::uint32_t> sleeping { 0 };
        // The processor the worker went to sleep on (-1 unknown); the kernel
        // wakes a sleeper there first.
        std::atomic<int> sleptOn { -1 };
        std::atomic<bool> stop { false };
        std::atomic<bool> started { false };
        std::atomic<bool> priorityRaised { false };
        std::uint32_t nextSlot = 0;
        std::thread thread;
    };

    struct BatchSlot
    {
        std::atomic<std::uint8_t> claimed { 0 };
        std::atomic<std::int32_t> referenceCount { -1 };
        std::atomic<JobBatch*> batch { nullptr };
    };

    RealtimeThreadPool() = default;

    // Sleepers the caller of a batch wakes, and each worker that takes a job
    // while more are ready: wake-ups spread in a tree instead of in a row.
    static constexpr int callerWakeCount = 4;
    static constexpr int wakeFanOut = 3;

    // Returns how many sleepers it woke.
    int wakeSleepingWorkers (int count) noexcept;
    void workerLoop (Worker& worker) noexcept;
    static void sleepUntilWoken (Worker& worker, std::uint32_t seen) noexcept;
    bool runBatchPass (Worker& worker) noexcept;
    void requestWorkerStop() noexcept;
    void stopWorkers();
    int discardQueuedTasks() noexcept;

    static bool pinSlot (BatchSlot& slot) noexcept;
    static void releasePin (BatchSlot& slot) noexcept;

    std::vector<std::unique_ptr<Worker>> workers;
    MpmcRing<Task, taskRingSize> taskRing;
    BatchSlot slots[numBatchSlots];
    // One past the highest slot a batch was ever registered in; only grows.
    std::atomic<std::uint32_t> slotsInUse { 0 };
    std::atomic<bool> running { false };
    std::atomic<int> numWorkers { 0 };
};
} // namespace zel
