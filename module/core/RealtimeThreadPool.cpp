/*
 * Runs graphs of dependent jobs and single posted tasks on time-critical worker threads. runBatch
 * publishes a batch in a slot, and the calling thread works through it together with the workers
 * that pin that slot; finishing a job releases its successors into the batch's ready ring. Posted
 * tasks wait in a separate ring that workers turn to when no batch has a ready job. Sleeping and
 * waking go through futex counters, where a sleeper announces itself before its last look at the
 * counter. initialize must succeed before runBatch or tryPost accepts work.
 */
#include "module/core/RealtimeThreadPool.h"

#include "module/core/Log.h"
#include "module/core/ThreadPlatform.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>

namespace zel
{
//==============================================================================
RealtimeThreadPool::JobBatch::JobBatch() noexcept = default;
RealtimeThreadPool::JobBatch::~JobBatch() = default;

// Must not be called while the batch is running: the jobs are destroyed here, and the relaxed
// stores order nothing for other threads.
void RealtimeThreadPool::JobBatch::clear()
{
    jobs.clear();
    readyRing.clear();
    completed.store (0, std::memory_order_relaxed);
    generation.store (0, std::memory_order_relaxed);
    progress.store (0, std::memory_order_relaxed);
    jobCount = 0;
    wakeCallback.store (nullptr, std::memory_order_relaxed);
    tooLarge = false;
    cyclic = false;
}

// The returned index is the handle addDependency expects. Past maxJobs the job is still added and
// only the flag records the excess.
int RealtimeThreadPool::JobBatch::addJob (JobFunction function, void* argument)
{
    auto job = std::make_unique<Job>();
    job->argument = argument;
    job->function = function;
    job->index = static_cast<std::uint32_t> (jobs.size());
    jobs.push_back (std::move (job));

    if (jobs.size() > maxJobs)
        tooLarge = true;

    return static_cast<int> (jobs.size()) - 1;
}

bool RealtimeThreadPool::JobBatch::addDependency (int before, int after)
{
    const auto count = static_cast<int> (jobs.size());
    if (before < 0 || after < 0 || before >= count || after >= count)
        return false;

    // A job waiting for itself could never start, so the edge is left out but the batch is still
    // marked.
    if (before == after)
    {
        cyclic = true;
        return false;
    }

    const auto a = static_cast<std::uint32_t> (before);
    const auto b = static_cast<std::uint32_t> (after);

    // Asked before the edge is added: a path from after back to before means the new edge closes a
    // loop. With 0->1 and 1->2 present, addDependency (2, 0) finds 2 reachable from 0 and marks
    // the batch cyclic.
    if (reaches (b, a))
        cyclic = true;

    jobs[b]->predecessors.push_back (a);
    jobs[a]->successors.push_back (b);
    // Adding the same pair twice stays balanced: the count rises by two and the successor list
    // holds the job twice, so it is also decremented twice.
    ++jobs[b]->dependencyCount;
    return true;
}

// Depth-first search with its own stack. Marking jobs when they are pushed makes it end even on a
// graph that already has a loop. It allocates, so it belongs to building a batch, not to running
// one.
bool RealtimeThreadPool::JobBatch::reaches (std::uint32_t from, std::uint32_t to) const
{
    std::vector<bool> visited (jobs.size(), false);
    std::vector<std::uint32_t> stack { from };
    visited[from] = true;

    while (! stack.empty())
    {
        const auto current = stack.back();
        stack.pop_back();
        if (current == to)
            return true;

        for (auto next : jobs[current]->successors)
        {
            if (! visited[next])
            {
                visited[next] = true;
                stack.push_back (next);
            }
        }
    }
    return false;
}

void RealtimeThreadPool::JobBatch::reset() noexcept
{
    readyRing.clear();
    completed.store (0, std::memory_order_relaxed);
    jobCount = jobs.size();

    // Raised before anything is pushed, so that the ready entries carry the new number and
    // leftovers of an earlier run no longer match.
    const auto g = generation.fetch_add (1, std::memory_order_acq_rel) + 1;

    for (std::size_t i = 0; i < jobs.size(); ++i)
    {
        auto& job = *jobs[i];
        // Ready jobs enter the ring while later jobs still lack their count. That works because
        // runBatch opens the slot to workers only after reset has returned.
        job.pending.store (job.dependencyCount, std::memory_order_relaxed);
        if (job.dependencyCount == 0)
            readyRing.tryPush ({ i, g });
    }
}

void RealtimeThreadPool::JobBatch::runJob (ReadyEntry entry) noexcept
{
    const auto g = entry.generation;
    // An entry from an earlier run, or one whose index no longer exists, is dropped without
    // running anything.
    if (g != generation.load (std::memory_order_acquire) || entry.jobIndex >= jobs.size())
        return;

    auto& job = *jobs[entry.jobIndex];

    auto claimed = job.claimedGeneration.load (std::memory_order_acquire);
    for (;;)
    {
        // Claiming by generation lets a job run once per run of the batch. A failed exchange
        // reloads claimed, so a thread that lost the race leaves here.
        if (claimed >= g)
            return;
        if (job.claimedGeneration.compare_exchange_weak (claimed, g, std::memory_order_acq_rel, std::memory_order_acquire))
            break;
    }

    // Predecessors store doneGeneration before they decrement pending, so this normally falls
    // straight through; the acquire load makes their results visible to this job.
    for (auto p : job.predecessors)
        while (jobs[p]->doneGeneration.load (std::memory_order_acquire) != g)
            platform::cpuPause();

    if (job.function != nullptr)
        job.function (job.argument);

    // Has to precede the decrements below: a successor may start the moment its count reaches
    // zero, and it waits for this value.
    job.doneGeneration.store (g, std::memory_order_release);

    int successorsReady = 0;
    for (auto s : job.successors)
    {
        // fetch_sub returns the old value, so 1 marks the last predecessor. A job with two
        // predecessors goes from 2 to 1 without effect, then from 1 to 0 and into the ring.
        if (jobs[s]->pending.fetch_sub (1, std::memory_order_acq_rel) == 1)
        {
            readyRing.tryPush ({ s, g });
            ++successorsReady;
        }
    }

    // This thread goes back to the ring before it may sleep (a worker's pass,
    // the caller's helpAndWait), so one ready successor is always taken
    // without a wake-up; only the others need sleepers.
    if (successorsReady > 1)
        if (auto* wake = wakeCallback.load (std::memory_order_acquire))
            wake (successorsReady - 1);

    // Counted only after the successors are queued, and before progress moves, so a waiter woken
    // by progress finds the new count.
    completed.fetch_add (1, std::memory_order_acq_rel);
    progress.fetch_add (1, std::memory_order_seq_cst);
    // Skips the system call when nobody has announced itself in waitForProgress.
    if (progressWaiters.load (std::memory_order_seq_cst) != 0)
        platform::futexWake (progress, INT_MAX);
}

bool RealtimeThreadPool::JobBatch::tryRunReadyJob() noexcept
{
    if (auto entry = readyRing.tryPop())
    {
        // True means that an entry was taken, even if runJob then drops it as stale.
        runJob (*entry);
        return true;
    }
    return false;
}

void RealtimeThreadPool::JobBatch::waitForProgress (std::uint32_t seen) noexcept
{
    // Announce the sleeper before the last look, so that a finishing job
    // either sees it and wakes us or has already moved the counter on.
    progressWaiters.fetch_add (1, std::memory_order_seq_cst);
    // The futex sleeps only while progress still equals seen. An early return does no harm, as
    // helpAndWait checks its condition again.
    if (progress.load (std::memory_order_seq_cst) == seen)
        platform::futexWait (progress, seen);
    progressWaiters.fetch_sub (1, std::memory_order_relaxed);
}

void RealtimeThreadPool::JobBatch::helpAndWait() noexcept
{
    while (completed.load (std::memory_order_acquire) < jobCount)
    {
        // Read before the ring is tried: a job that finishes after this point moves progress on,
        // and waitForProgress then does not sleep through the entries it queued.
        const auto seen = progress.load (std::memory_order_acquire);
        if (tryRunReadyJob())
            continue;
        if (completed.load (std::memory_order_acquire) < jobCount)
            waitForProgress (seen);
    }

    const auto g = generation.load (std::memory_order_acquire);
    for (auto& job : jobs)
        while (job->doneGeneration.load (std::memory_order_acquire) != g)
            platform::cpuPause();
}

//==============================================================================
JUCE_IMPLEMENT_SINGLETON (RealtimeThreadPool)

RealtimeThreadPool::~RealtimeThreadPool()
{
    // Workers are joined while the singleton can still be found, because jobs that are finishing
    // may call wakeSleepersIfRunning.
    stop();
    clearSingletonInstance();
}

int RealtimeThreadPool::computeWorkerCount (int maxWorkers, int physicalCores) noexcept
{
    // With no explicit request, 8 physical cores give 6 workers, and 3 or fewer give 1, before the
    // upper limit applies.
    const int requested = maxWorkers >= 1 ? maxWorkers : std::max (1, physicalCores - 2);
    return std::min (requested, maxWorkerCount);
}

bool RealtimeThreadPool::initialize (int maxWorkers)
{
    // A running pool keeps its size; a different maxWorkers has no effect until after a stop.
    if (running.load (std::memory_order_acquire))
        return true;

    // Whatever a poster slipped in after the last stop belongs to a session
    // that has ended.
    if (const auto discarded = discardQueuedTasks(); discarded > 0)
        logWarning ("RealtimeThreadPool::initialize", juce::String (discarded) + " stale tasks discarded");

    const int physicalCores = platform::getPhysicalCoreCount();
    const int count = computeWorkerCount (maxWorkers, physicalCores);

    logInfo ("RealtimeThreadPool::initialize",
             juce::String::formatted ("initializing worker pool with %d workers (physical cores: %d)", count, physicalCores));

    try
    {
        for (int i = 0; i < count; ++i)
        {
            auto worker = std::make_unique<Worker>();
            worker->pool = this;
            worker->index = static_cast<std::uint32_t> (i);
            auto* raw = worker.get();
            // Stored before its thread starts, so stopWorkers also covers a worker whose thread
            // failed to start. The raw pointer stays valid when the vector grows, since only the
            // unique_ptr moves.
            workers.push_back (std::move (worker));
            raw->thread = std::thread ([this, raw] { workerLoop (*raw); });
        }
    }
    catch (const std::exception& e)
    {
        logError ("RealtimeThreadPool::initialize",
                  "could not start worker " + juce::String (static_cast<int> (workers.size())) + ": " + e.what());
        stopWorkers();
        return false;
    }

    int refused = 0;
    for (auto& worker : workers)
    {
        // started is stored with release after priorityRaised, so the relaxed read below sees the
        // settled result.
        while (! worker->started.load (std::memory_order_acquire))
            std::this_thread::yield();
        if (! worker->priorityRaised.load (std::memory_order_relaxed))
            ++refused;
    }

    if (refused > 0)
        logWarning ("RealtimeThreadPool::initialize",
                    "time-critical priority refused for " + juce::String (refused)
                        + " workers; they run at normal priority");

    numWorkers.store (count, std::memory_order_release);
    // Set last, as this is the flag that lets runBatch and tryPost in.
    running.store (true, std::memory_order_release);
    return true;
}

void RealtimeThreadPool::stop()
{
    if (! running.load (std::memory_order_acquire))
        return;

    // A worker that joined the workers would wait for itself.
    if (isWorkerThread())
    {
        logError ("RealtimeThreadPool::stop", "called from a worker thread; ignored");
        return;
    }

    // Workers see their stop flags before anybody sees the pool stopped.
    requestWorkerStop();
    running.store (false, std::memory_order_release);
    stopWorkers();

    if (const auto discarded = discardQueuedTasks(); discarded > 0)
        logInfo ("RealtimeThreadPool::stop", juce::String (discarded) + " queued tasks discarded");
}

void RealtimeThreadPool::requestWorkerStop() noexcept
{
    for (auto& worker : workers)
    {
        // The flag goes up before the counter: a worker woken by the change, or kept from sleeping
        // by it, then sees that it has to leave.
        worker->stop.store (true, std::memory_order_release);
        worker->wakeCounter.fetch_add (1, std::memory_order_seq_cst);
        platform::futexWake (worker->wakeCounter, INT_MAX);
    }
}

void RealtimeThreadPool::stopWorkers()
{
    // Repeated here because initialize comes straight to this method when a thread cannot be
    // started.
    requestWorkerStop();
    for (auto& worker : workers)
        if (worker->thread.joinable())
            worker->thread.join();
    // Worker objects may go only after the joins, since the threads use them by reference to the
    // end.
    workers.clear();
    numWorkers.store (0, std::memory_order_release);
}

int RealtimeThreadPool::discardQueuedTasks() noexcept
{
    int count = 0;
    // The tasks are popped without being called, so nothing their arguments may own is freed here.
    while (taskRing.tryPop())
        ++count;
    return count;
}

bool RealtimeThreadPool::configureAudioProcessing (double sampleRate, int blockSize) const
{
    // Only checks the values; nothing is stored and the workers are not touched.
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0 || blockSize < 1)
    {
        logError ("RealtimeThreadPool::configureAudioProcessing", "invalid audio timing");
        return false;
    }
    return true;
}

//==============================================================================
bool RealtimeThreadPool::runBatch (JobBatch* batch) noexcept
{
    // False from this method means that none of the batch's jobs has run, so the caller may still
    // run them another way. A null or empty batch counts as done.
    if (! running.load (std::memory_order_acquire))
        return false;

    if (batch == nullptr || batch->jobs.empty())
        return true;

    if (! batch->isRunnable())
        return false;

    // A single job gains nothing from helpers. A worker that starts a batch from inside a job runs
    // it alone, without taking a slot or waking others.
    if (batch->jobs.size() == 1 || isWorkerThread())
    {
        batch->reset();
        batch->helpAndWait();
        return true;
    }

    BatchSlot* slot = nullptr;
    std::uint32_t slotIndex = 0;
    for (auto& candidate : slots)
    {
        // The cheap relaxed look avoids an exchange on slots that are plainly taken. The acquire
        // on success pairs with the release that frees a slot at the end.
        if (candidate.claimed.load (std::memory_order_relaxed) == 0)
        {
            std::uint8_t expected = 0;
            if (candidate.claimed.compare_exchange_strong (expected, 1, std::memory_order_acquire))
            {
                slot = &candidate;
                break;
            }
        }
        ++slotIndex;
    }

    if (slot == nullptr)
        return false;

    // Workers scan only the slots ever claimed; the mark is raised before the
    // slot opens, so a worker that finds the slot open also scans that far.
    auto high = slotsInUse.load (std::memory_order_relaxed);
    // Raises the mark to at least slotIndex + 1 and never lowers it; a failed exchange reloads
    // high, so the loop also ends when another caller has gone further.
    while (high <= slotIndex
           && ! slotsInUse.compare_exchange_weak (high, slotIndex + 1, std::memory_order_release, std::memory_order_relaxed))
    {
    }

    batch->wakeCallback.store (&RealtimeThreadPool::wakeSleepersIfRunning, std::memory_order_release);
    batch->reset();
    slot->batch.store (batch, std::memory_order_relaxed);
    // Storing 0 opens the slot. The release publishes the batch pointer and the finished reset to
    // workers that pin it with acquire.
    slot->referenceCount.store (0, std::memory_order_release);

    // Waking every sleeper here would keep this thread in system calls while
    // its own share waits; a few are woken (never more than there are ready
    // jobs besides the one this thread takes), and each worker that finds
    // more ready work wakes a few more (see runBatchPass).
    wakeSleepingWorkers (std::min (callerWakeCount, static_cast<int> (batch->readyRing.approximateSize()) - 1));
    batch->helpAndWait();

    // Close the slot, then wait until no worker holds the batch any more.
    auto count = slot->referenceCount.load (std::memory_order_acquire);
    // The complement closes the slot and keeps the number of pins: 0 becomes -1, 2 becomes -3.
    // pinSlot refuses negative counts, so from here on the pins can only go down.
    while (count >= 0)
        if (slot->referenceCount.compare_exchange_weak (count, ~count, std::memory_order_acq_rel, std::memory_order_acquire))
            break;

    for (;;)
    {
        count = slot->referenceCount.load (std::memory_order_acquire);
        // -1 means closed with no pins left. Returning earlier would let the caller change or
        // destroy the batch while a worker still uses it.
        if (count == -1)
            break;
        platform::futexWait (slot->referenceCount, count);
    }

    slot->batch.store (nullptr, std::memory_order_relaxed);
    batch->wakeCallback.store (nullptr, std::memory_order_relaxed);
    // Freed last, so the next claimant cannot have its batch pointer overwritten by the clean-up
    // above.
    slot->claimed.store (0, std::memory_order_release);
    return true;
}

bool RealtimeThreadPool::tryPost (JobFunction function, void* argument) noexcept
{
    // False means the task was not queued and its argument is still the caller's concern. True
    // means queued, not run: stop discards what is left in the ring.
    if (! running.load (std::memory_order_acquire))
        return false;

    if (! taskRing.tryPush ({ argument, function }))
        return false;

    // One task needs one worker. When no worker is asleep, every counter is
    // moved on instead: a worker that is just going to sleep then makes one
    // more pass and finds the task.
    if (wakeSleepingWorkers (1) == 0)
        wakeWorkers();
    return true;
}

void RealtimeThreadPool::wakeWorkers() noexcept
{
    for (auto& worker : workers)
    {
        worker->wakeCounter.fetch_add (1, std::memory_order_seq_cst);
        // The worker raises its flag before its last look at the counter, so
        // a worker that is not flagged yet will see the increment instead.
        if (worker->sleeping.load (std::memory_order_seq_cst) != 0)
            platform::futexWake (worker->wakeCounter, 1);
    }
}

int RealtimeThreadPool::wakeSleepingWorkers (int count) noexcept
{
    if (count <= 0)
        return 0;

    // A woken worker runs where it fell asleep whenever it can pre-empt what
    // runs there, and a worker outranks an ordinary audio thread: a sleeper
    // that fell asleep on the waker's own processor would push the waker off
    // it for the whole job. Sleepers from other processors go first.
    const int here = platform::getCurrentProcessor();
    int woken = 0;
    // The second pass takes the sleepers that the first one passed over, so they are still used
    // when the others do not suffice. A negative processor number turns the preference off.
    for (int pass = 0; pass < 2 && woken < count; ++pass)
    {
        for (auto& worker : workers)
        {
            if (woken >= count)
                break;
            if (worker->sleeping.load (std::memory_order_seq_cst) == 0)
                continue;
            if (pass == 0 && here >= 0 && worker->sleptOn.load (std::memory_order_relaxed) == here)
                continue;
            // Only one waker gets to rouse a given sleeper.
            std::uint32_t expected = 1;
            if (! worker->sleeping.compare_exchange_strong (expected, 0, std::memory_order_seq_cst))
                continue;
            worker->wakeCounter.fetch_add (1, std::memory_order_seq_cst);
            platform::futexWake (worker->wakeCounter, 1);
            ++woken;
        }
    }
    return woken;
}

void RealtimeThreadPool::wakeSleepersIfRunning (int count) noexcept
{
    // A plain static function, so that it fits the batch's wakeCallback; looking the pool up this
    // way never creates one.
    if (auto* pool = getInstanceWithoutCreating())
        pool->wakeSleepingWorkers (count);
}

bool RealtimeThreadPool::isWorkerThread() const noexcept
{
    const auto self = std::this_thread::get_id();
    // Reads the worker list without a lock, so the list must not change during the call.
    for (auto& worker : workers)
        if (worker->thread.get_id() == self)
            return true;
    return false;
}

//==============================================================================
bool RealtimeThreadPool::pinSlot (BatchSlot& slot) noexcept
{
    // Zero or more is an open slot with that many pins; a negative count is a closed one.
    auto count = slot.referenceCount.load (std::memory_order_acquire);
    while (count >= 0)
        if (slot.referenceCount.compare_exchange_weak (count, count + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            return true;
    return false;
}

void RealtimeThreadPool::releasePin (BatchSlot& slot) noexcept
{
    auto count = slot.referenceCount.load (std::memory_order_acquire);
    for (;;)
    {
        // An open count falls towards 0, a closed one rises towards -1. With two pins closed as
        // -3, the first release gives -2 and the second -1, which wakes the caller in runBatch.
        const auto next = count >= 0 ? count - 1 : count + 1;
        if (slot.referenceCount.compare_exchange_weak (count, next, std::memory_order_acq_rel, std::memory_order_acquire))
        {
            if (next == -1)
                platform::futexWake (slot.referenceCount, INT_MAX);
            return;
        }
    }
}

bool RealtimeThreadPool::runBatchPass (Worker& worker) noexcept
{
    // Slots beyond the highest ever claimed have never held a batch.
    const auto limit = slotsInUse.load (std::memory_order_acquire);
    if (worker.nextSlot >= limit)
        worker.nextSlot = 0;
    for (std::uint32_t k = 0; k < limit; ++k)
    {
        // Starts at the worker's own position and wraps round: nextSlot 2 with limit 3 visits
        // slots 2, 0 and 1.
        auto index = worker.nextSlot + k;
        if (index >= limit)
            index -= limit;
        auto& slot = slots[index];
        // The pin comes before the batch pointer is read, because only a pin keeps runBatch from
        // returning and its batch from going away.
        if (! pinSlot (slot))
            continue;

        auto* batch = slot.batch.load (std::memory_order_acquire);
        if (batch != nullptr)
        {
            if (auto entry = batch->readyRing.tryPop())
            {
                // Done before the job is run, so that waking spreads from worker to worker while
                // this one is busy.
                if (const auto left = static_cast<int> (batch->readyRing.approximateSize()); left > 0)
                    wakeSleepingWorkers (std::min (wakeFanOut, left));
                batch->runJob (*entry);
                // The next pass begins one slot further on, so concurrent batches take turns
                // instead of the first one drawing all workers.
                worker.nextSlot = index + 1 < limit ? index + 1 : 0;
                // Held until runJob is over, as that still touches the batch after the job's
                // function has returned.
                releasePin (slot);
                return true;
            }
        }
        releasePin (slot);
    }
    return false;
}

void RealtimeThreadPool::sleepUntilWoken (Worker& worker, std::uint32_t seen) noexcept
{
    while (! worker.stop.load (std::memory_order_acquire))
    {
        // seen was read before the last search for work, so a different value means that something
        // may have arrived since.
        if (worker.wakeCounter.load (std::memory_order_acquire) != seen)
            return;

        worker.sleptOn.store (platform::getCurrentProcessor(), std::memory_order_relaxed);
        worker.sleeping.store (1, std::memory_order_seq_cst);
        // The second look closes the gap between the first check and raising the flag: a waker
        // either finds the flag set or has already changed the counter.
        if (worker.wakeCounter.load (std::memory_order_seq_cst) == seen && ! worker.stop.load (std::memory_order_acquire))
            platform::futexWait (worker.wakeCounter, seen);
        worker.sleeping.store (0, std::memory_order_relaxed);
    }
}

void RealtimeThreadPool::workerLoop (Worker& worker) noexcept
{
    // Read before started is raised, so a wake-up sent once initialize has returned always differs
    // from this value.
    auto seen = worker.wakeCounter.load (std::memory_order_acquire);

    worker.priorityRaised.store (platform::raiseCurrentThreadToTimeCritical() == 0, std::memory_order_relaxed);
    platform::setCurrentThreadName (("RT worker " + std::to_string (worker.index)).c_str());

    worker.started.store (true, std::memory_order_release);
    if (worker.stop.load (std::memory_order_acquire))
        return;

    for (;;)
    {
        sleepUntilWoken (worker, seen);
        // Taken before the search for work. A task posted during the search moves the counter
        // again, so the next sleepUntilWoken returns at once.
        seen = worker.wakeCounter.load (std::memory_order_acquire);
        if (worker.stop.load (std::memory_order_acquire))
            return;

        for (;;)
        {
            // After each job or task the batches are looked at first again, so a queue of posted
            // tasks delays batch work by one task at most per worker.
            if (runBatchPass (worker))
                continue;

            if (auto task = taskRing.tryPop())
            {
                if (task->function != nullptr)
                    task->function (task->argument);
                // A stopping pool leaves the rest of the queue alone.
                if (worker.stop.load (std::memory_order_acquire))
                    return;
                continue;
            }
            break;
        }

        if (worker.stop.load (std::memory_order_acquire))
            return;
    }
}
} // namespace zel
