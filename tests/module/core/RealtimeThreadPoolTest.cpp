/*
 * Exercises a shared pool of worker threads that runs batches of jobs joined by dependencies and
 * also takes single posted tasks. The tests get the pool from the fixture, start it with the
 * worker count they need, build a batch or post tasks, and then compare counters the jobs left
 * behind. Batch results can be read as soon as runBatch returns; posted tasks need an explicit
 * wait. Blocking tasks and a logical clock make the order of events observable without depending
 * on timing.
 */
#include "module/core/RealtimeThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace
{
using zel::RealtimeThreadPool;
using JobBatch = RealtimeThreadPool::JobBatch;

// Each test gets a fresh pool and leaves none behind.
class RealtimeThreadPoolTest : public ::testing::Test
{
protected:
    // Getting the instance starts no workers. A test that needs them calls initialize itself, and
    // some rely on the pool still being stopped.
    void SetUp() override { pool = RealtimeThreadPool::getInstance(); }
    void TearDown() override { RealtimeThreadPool::deleteInstance(); }

    RealtimeThreadPool* pool = nullptr;
};

// A job that records the order in which it ran and the thread it ran on.
struct Recorder
{
    // Each job takes one tick when it starts and one when it ends. If a takes 0 and 1 and b starts
    // at 2, a came before b; if b starts at 1 and a ends at 2, they overlapped.
    std::atomic<int> clock { 0 };

    struct Job
    {
        Recorder* owner = nullptr;
        std::atomic<int> runs { 0 };
        std::atomic<int> finishedAt { -1 };
        std::atomic<int> startedAt { -1 };
        // Not atomic, so it is read only after the batch has finished.
        std::thread::id thread;
    };

    // The batch keeps the address of each Job. Holding them by pointer keeps those addresses valid
    // when the vector grows.
    std::vector<std::unique_ptr<Job>> jobs;

    // Returns the index within the batch. It matches the position in jobs only if every job of
    // that batch was added through this recorder.
    int add (JobBatch& batch)
    {
        jobs.push_back (std::make_unique<Job>());
        jobs.back()->owner = this;
        return batch.addJob (&run, jobs.back().get());
    }

    static void run (void* argument)
    {
        auto* job = static_cast<Job*> (argument);
        job->startedAt.store (job->owner->clock.fetch_add (1));
        job->thread = std::this_thread::get_id();
        job->runs.fetch_add (1);
        job->finishedAt.store (job->owner->clock.fetch_add (1));
    }

    // Each run overwrites the ticks, so this describes the latest run only. Its arguments are
    // positions in jobs.
    bool before (int a, int b) const { return jobs[a]->finishedAt.load() < jobs[b]->startedAt.load(); }
};

TEST_F (RealtimeThreadPoolTest, WorkerCountFollowsRequestAndCoreCount)
{
    struct Case { int requested, physicalCores, expected; };
    // A request of zero or less means two fewer than the physical cores, kept between 1 and 32: 15
    // cores give 13, 2 cores give 1 and 64 give 32. A positive request ignores the cores and is
    // only capped, so 40 becomes 32.
    const Case cases[] = {
        { 0, 4, 2 }, { 0, 3, 1 }, { 0, 2, 1 }, { 0, 1, 1 }, { 0, 64, 32 }, { -5, 15, 13 },
        { 3, 1, 3 }, { 3, 64, 3 }, { 40, 4, 32 }, { 32, 4, 32 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (RealtimeThreadPool::computeWorkerCount (c.requested, c.physicalCores), c.expected)
            << "requested " << c.requested << " with " << c.physicalCores << " cores";
}

TEST_F (RealtimeThreadPoolTest, StartsStopsAndRestartsWithFreshWorkers)
{
    EXPECT_FALSE (pool->isRunning());
    ASSERT_TRUE (pool->initialize (3));
    EXPECT_TRUE (pool->isRunning());
    EXPECT_EQ (pool->getNumWorkers(), 3);

    EXPECT_TRUE (pool->initialize (5)) << "initialize while running changes nothing";
    EXPECT_EQ (pool->getNumWorkers(), 3);
    EXPECT_FALSE (pool->isWorkerThread());

    pool->stop();
    EXPECT_FALSE (pool->isRunning());
    EXPECT_EQ (pool->getNumWorkers(), 0);
    // Stopping a pool that is already stopped must do no harm.
    pool->stop();

    ASSERT_TRUE (pool->initialize (2));
    EXPECT_EQ (pool->getNumWorkers(), 2);

    Recorder recorder;
    JobBatch batch;
    recorder.add (batch);
    recorder.add (batch);
    EXPECT_TRUE (pool->runBatch (&batch));
    EXPECT_EQ (recorder.jobs[0]->runs.load() + recorder.jobs[1]->runs.load(), 2);
}

TEST_F (RealtimeThreadPoolTest, InstanceCanBeDeletedAndRecreated)
{
    EXPECT_EQ (RealtimeThreadPool::getInstanceWithoutCreating(), pool);
    ASSERT_TRUE (pool->initialize (1));
    // From here until the reassignment below, the fixture's pointer refers to a deleted pool and
    // must not be used.
    RealtimeThreadPool::deleteInstance();
    EXPECT_EQ (RealtimeThreadPool::getInstanceWithoutCreating(), nullptr);

    pool = RealtimeThreadPool::getInstance();
    ASSERT_NE (pool, nullptr);
    EXPECT_FALSE (pool->isRunning());
}

TEST_F (RealtimeThreadPoolTest, StoppedPoolRefusesWork)
{
    Recorder recorder;
    JobBatch batch;
    recorder.add (batch);
    recorder.add (batch);

    // The pool was never initialized. Both calls must report the refusal and leave the jobs
    // untouched, so the caller knows that the work is still its own to do.
    EXPECT_FALSE (pool->runBatch (&batch));
    EXPECT_FALSE (pool->tryPost (&Recorder::run, recorder.jobs[0].get()));
    EXPECT_EQ (recorder.jobs[0]->runs.load() + recorder.jobs[1]->runs.load(), 0);
}

TEST_F (RealtimeThreadPoolTest, NullAndEmptyBatchesSucceedAtOnce)
{
    ASSERT_TRUE (pool->initialize (2));
    JobBatch empty;
    // Having nothing to run counts as success, which keeps it apart from a refusal, where the
    // caller must act.
    EXPECT_TRUE (pool->runBatch (nullptr));
    EXPECT_TRUE (pool->runBatch (&empty));
}

TEST_F (RealtimeThreadPoolTest, DiamondRunsInDependencyOrderEveryGeneration)
{
    ASSERT_TRUE (pool->initialize (4));

    Recorder recorder;
    JobBatch batch;
    const int a = recorder.add (batch), b = recorder.add (batch), c = recorder.add (batch), d = recorder.add (batch);
    ASSERT_TRUE (batch.addDependency (a, b));
    ASSERT_TRUE (batch.addDependency (a, c));
    ASSERT_TRUE (batch.addDependency (b, d));
    ASSERT_TRUE (batch.addDependency (c, d));
    ASSERT_TRUE (batch.isRunnable());

    // The same batch is run again without being rebuilt. Comparing the run count with the
    // generation catches a job that was skipped as well as one that ran twice.
    for (int generation = 1; generation <= 200; ++generation)
    {
        ASSERT_TRUE (pool->runBatch (&batch));
        for (auto& job : recorder.jobs)
            ASSERT_EQ (job->runs.load(), generation) << "every job runs exactly once per run";
        ASSERT_TRUE (recorder.before (a, b) && recorder.before (a, c));
        ASSERT_TRUE (recorder.before (b, d) && recorder.before (c, d));
    }
}

TEST_F (RealtimeThreadPoolTest, NullFunctionJobReleasesItsSuccessors)
{
    ASSERT_TRUE (pool->initialize (2));

    Recorder recorder;
    JobBatch batch;
    // The gate does no work but must still count as finished, or x and y would never become ready.
    // It takes batch index 0 without going through the recorder, so x is recorder.jobs[0] though
    // its batch index is 1.
    const int gate = batch.addJob (nullptr, nullptr);
    const int x = recorder.add (batch), y = recorder.add (batch);
    batch.addDependency (gate, x);
    batch.addDependency (gate, y);

    ASSERT_TRUE (pool->runBatch (&batch));
    EXPECT_EQ (recorder.jobs[0]->runs.load(), 1);
    EXPECT_EQ (recorder.jobs[1]->runs.load(), 1);
}

TEST_F (RealtimeThreadPoolTest, SingleJobBatchRunsOnTheCallingThread)
{
    ASSERT_TRUE (pool->initialize (2));

    Recorder recorder;
    JobBatch batch;
    recorder.add (batch);
    ASSERT_TRUE (pool->runBatch (&batch));
    EXPECT_EQ (recorder.jobs[0]->thread, std::this_thread::get_id());
}

// Two independent jobs where the first cannot finish before the second has
// run: with one worker, the calling thread must run one of them itself.
TEST_F (RealtimeThreadPoolTest, CallingThreadHelpsRunItsBatch)
{
    ASSERT_TRUE (pool->initialize (1));

    // The first job holds its thread until the second has run, so the two can never share one. Two
    // distinct ids, one of them the caller's, show that the caller took a job. The mutex is needed
    // because both jobs may insert at the same time.
    struct Pair
    {
        std::atomic<bool> secondRan { false };
        std::mutex lock;
        std::set<std::thread::id> threads;
        void note()
        {
            std::scoped_lock guard (lock);
            threads.insert (std::this_thread::get_id());
        }
    } pair;

    JobBatch batch;
    batch.addJob ([] (void* p) {
        auto& pr = *static_cast<Pair*> (p);
        pr.note();
        while (! pr.secondRan.load())
            std::this_thread::yield();
    }, &pair);
    batch.addJob ([] (void* p) {
        auto& pr = *static_cast<Pair*> (p);
        pr.note();
        pr.secondRan.store (true);
    }, &pair);

    ASSERT_TRUE (pool->runBatch (&batch));
    EXPECT_EQ (pair.threads.size(), 2u);
    EXPECT_EQ (pair.threads.count (std::this_thread::get_id()), 1u);
}

TEST_F (RealtimeThreadPoolTest, BatchStartedOnAWorkerRunsEntirelyOnThatWorker)
{
    ASSERT_TRUE (pool->initialize (3));

    struct Context
    {
        RealtimeThreadPool* pool = nullptr;
        Recorder recorder {};
        JobBatch batch {};
        std::thread::id worker {};
        std::atomic<bool> result { false };
        std::atomic<bool> done { false };
    } context;
    context.pool = pool;

    for (int i = 0; i < 6; ++i)
        context.recorder.add (context.batch);

    ASSERT_TRUE (pool->tryPost ([] (void* p) {
        auto& c = *static_cast<Context*> (p);
        c.worker = std::this_thread::get_id();
        // The nested runBatch is reached only if the pool recognises the thread as its worker, so
        // a false result covers both checks.
        c.result.store (c.pool->isWorkerThread() && c.pool->runBatch (&c.batch));
        // done is set after worker and result, so the test may read both once its wait has
        // returned.
        c.done.store (true);
        c.done.notify_all();
    }, &context));

    // Returns at once if done is already true, so a task that finishes before the wait begins is
    // not missed.
    context.done.wait (false);
    EXPECT_TRUE (context.result.load());
    for (auto& job : context.recorder.jobs)
    {
        EXPECT_EQ (job->runs.load(), 1);
        EXPECT_EQ (job->thread, context.worker);
    }
}

// Batches the pool cannot take are refused before anything runs, so that the
// caller renders by itself instead of waiting forever.
TEST_F (RealtimeThreadPoolTest, RefusesBatchesItCannotComplete)
{
    ASSERT_TRUE (pool->initialize (2));

    struct Case { const char* name; int jobs; std::vector<std::pair<int, int>> edges; };
    // In the longer cycle and in the self-dependency, job 0 has no predecessor and could start.
    // Expecting zero runs therefore shows that the whole graph is judged before any job is handed
    // out.
    const Case cases[] = {
        { "more jobs than the ready ring holds", static_cast<int> (JobBatch::maxJobs) + 1, {} },
        { "two-job cycle", 2, { { 0, 1 }, { 1, 0 } } },
        { "longer cycle", 4, { { 0, 1 }, { 1, 2 }, { 2, 3 }, { 3, 1 } } },
        { "job depending on itself", 2, { { 1, 1 } } },
    };

    for (const auto& c : cases)
    {
        std::atomic<int> runs { 0 };
        JobBatch batch;
        for (int i = 0; i < c.jobs; ++i)
            batch.addJob ([] (void* r) { static_cast<std::atomic<int>*> (r)->fetch_add (1); }, &runs);
        for (auto [from, to] : c.edges)
            batch.addDependency (from, to);

        EXPECT_FALSE (batch.isRunnable()) << c.name;
        EXPECT_FALSE (pool->runBatch (&batch)) << c.name;
        EXPECT_EQ (runs.load(), 0) << c.name;

        // Refilling it within the limits makes it runnable again.
        batch.clear();
        batch.addJob ([] (void* r) { static_cast<std::atomic<int>*> (r)->fetch_add (1); }, &runs);
        batch.addJob ([] (void* r) { static_cast<std::atomic<int>*> (r)->fetch_add (1); }, &runs);
        batch.addDependency (0, 1);
        EXPECT_TRUE (pool->runBatch (&batch)) << c.name;
        // The refused batch added nothing to runs, so the two counted here both come from the
        // refilled one.
        EXPECT_EQ (runs.load(), 2) << c.name;
    }

    JobBatch full;
    std::atomic<int> runs { 0 };
    for (std::size_t i = 0; i < JobBatch::maxJobs; ++i)
        full.addJob ([] (void* r) { static_cast<std::atomic<int>*> (r)->fetch_add (1); }, &runs);
    EXPECT_TRUE (pool->runBatch (&full)) << "exactly the ready ring's capacity is allowed";
    EXPECT_EQ (runs.load(), static_cast<int> (JobBatch::maxJobs));
}

TEST_F (RealtimeThreadPoolTest, AddDependencyRejectsIndicesOutOfRange)
{
    JobBatch batch;
    batch.addJob (nullptr, nullptr);
    batch.addJob (nullptr, nullptr);
    // With two jobs the valid indices are 0 and 1. A rejected edge must leave no trace, so the
    // batch stays runnable.
    EXPECT_FALSE (batch.addDependency (-1, 0));
    EXPECT_FALSE (batch.addDependency (0, 2));
    EXPECT_TRUE (batch.isRunnable());
}

TEST_F (RealtimeThreadPoolTest, StaleOrRepeatedReadyEntriesAreIgnored)
{
    Recorder recorder;
    JobBatch batch;
    recorder.add (batch);

    // No pool is started here: the batch is driven by hand. An entry names a job index and the
    // generation it was made ready for, and each reset begins the next generation.
    batch.reset(); // generation 1
    batch.runJob ({ 0, 0 });
    EXPECT_EQ (recorder.jobs[0]->runs.load(), 0) << "an entry of an earlier generation must not run";

    batch.runJob ({ 0, 1 });
    batch.runJob ({ 0, 1 });
    EXPECT_EQ (recorder.jobs[0]->runs.load(), 1) << "a job runs once per generation";

    // Generation 2 begins, so the entry { 0, 1 } that was valid above is now stale.
    batch.reset();
    batch.runJob ({ 0, 1 });
    EXPECT_EQ (recorder.jobs[0]->runs.load(), 1);
    // The job has no predecessors, so the reset alone made it ready. Once it has been taken,
    // nothing is left for a second call.
    EXPECT_TRUE (batch.tryRunReadyJob());
    EXPECT_EQ (recorder.jobs[0]->runs.load(), 2);
    EXPECT_FALSE (batch.tryRunReadyJob());
}

// Several audio threads render their own layered job graphs at once; every
// job must still see all of its predecessors finished.
TEST_F (RealtimeThreadPoolTest, ConcurrentCallersEachGetTheirGraphsRunInOrder)
{
    ASSERT_TRUE (pool->initialize (4));

    constexpr int numCallers = 4, iterations = 150, width = 6, depth = 4;
    std::atomic<int> orderViolations { 0 }, wrongCounts { 0 }, refused { 0 };

    // A node's generation is the number of times it has run. In run g, each predecessor must
    // already stand at exactly g: a lower number means it has not finished, a higher one that it
    // ran too often.
    struct Node
    {
        std::atomic<int> generation { 0 };
        std::vector<Node*> predecessors;
        std::atomic<int>* violations = nullptr;
    };

    auto runNode = [] (void* argument) {
        auto* node = static_cast<Node*> (argument);
        const int g = node->generation.load() + 1;
        for (auto* p : node->predecessors)
            if (p->generation.load() != g)
                node->violations->fetch_add (1);
        // Stored last, so that a successor seeing g knows the predecessor's checks are over. Only
        // the node's own job writes it, so a separate load and store are enough.
        node->generation.store (g);
    };

    std::vector<std::thread> callers;
    // Each caller owns its nodes and its batch; the callers share just the pool and the three
    // counters.
    for (int caller = 0; caller < numCallers; ++caller)
        callers.emplace_back ([&] {
            std::vector<std::unique_ptr<Node>> nodes;
            JobBatch batch;
            for (int layer = 0; layer < depth; ++layer)
                for (int i = 0; i < width; ++i)
                {
                    nodes.push_back (std::make_unique<Node>());
                    nodes.back()->violations = &orderViolations;
                    const int index = batch.addJob (runNode, nodes.back().get());
                    if (layer > 0)
                        for (int p : { (i + width - 1) % width, i, (i + 1) % width })
                        {
                            // Layers are numbered one after another and neighbours wrap around.
                            // Job 0 of layer 2 has index 12 and depends on 11, 6 and 7.
                            const int pred = (layer - 1) * width + p;
                            batch.addDependency (pred, index);
                            nodes.back()->predecessors.push_back (nodes[static_cast<std::size_t> (pred)].get());
                        }
                }

            for (int it = 1; it <= iterations; ++it)
            {
                if (! pool->runBatch (&batch))
                {
                    refused.fetch_add (1);
                    return;
                }
                for (auto& node : nodes)
                    if (node->generation.load() != it)
                        wrongCounts.fetch_add (1);
            }
        });

    for (auto& t : callers)
        t.join();

    EXPECT_EQ (refused.load(), 0);
    EXPECT_EQ (orderViolations.load(), 0);
    EXPECT_EQ (wrongCounts.load(), 0);
}

TEST_F (RealtimeThreadPoolTest, PostedTasksRunOnceOnWorkers)
{
    ASSERT_TRUE (pool->initialize (3));

    constexpr int numTasks = 500;
    struct Counter
    {
        RealtimeThreadPool* pool;
        std::atomic<int> runs { 0 };
        std::atomic<int> offWorker { 0 };
    } counter { pool };

    for (int i = 0; i < numTasks; ++i)
        ASSERT_TRUE (pool->tryPost ([] (void* c) {
            auto& counter = *static_cast<Counter*> (c);
            // Noted before runs is raised, so once runs reaches 500 any task that ran off a worker
            // has been counted as well.
            if (! counter.pool->isWorkerThread())
                counter.offWorker.fetch_add (1);
            counter.runs.fetch_add (1);
            counter.runs.notify_all();
        }, &counter));

    // wait returns when the value differs from seen, and the loop then reads it again. An
    // increment between the load and the wait is therefore not lost.
    for (int seen = counter.runs.load(); seen < numTasks; seen = counter.runs.load())
        counter.runs.wait (seen);

    EXPECT_EQ (counter.runs.load(), numTasks);
    EXPECT_EQ (counter.offWorker.load(), 0);
}

// Holds the pool's one worker in a task until released.
struct Blocker
{
    // Once entered is set, the task has left the queue and occupies the worker. Tests wait for it
    // before they reason about what the queue holds.
    std::atomic<bool> entered { false };
    std::atomic<bool> release { false };

    static void run (void* b)
    {
        auto& blocker = *static_cast<Blocker*> (b);
        blocker.entered.store (true);
        blocker.entered.notify_all();
        blocker.release.wait (false);
    }

    void waitUntilEntered() { entered.wait (false); }
    void open()
    {
        release.store (true);
        release.notify_all();
    }
};

// The argument must point to a std::atomic<int> that outlives the task, as the cast cannot check
// it. The notification wakes tests that wait on the counter.
void countTask (void* counter)
{
    static_cast<std::atomic<int>*> (counter)->fetch_add (1);
    static_cast<std::atomic<int>*> (counter)->notify_all();
}

// A task wakes a single sleeper, or, when none sleeps, moves every worker's
// counter on: one posted at a time, with the workers busy, just falling
// asleep or asleep, each must be picked up without another post behind it.
TEST_F (RealtimeThreadPoolTest, EachLoneTaskIsTakenUpWhateverTheWorkersAreDoing)
{
    ASSERT_TRUE (pool->initialize (4));

    struct Busy
    {
        std::atomic<bool> stop { false };
    } busy;
    // Keeps a worker busy for about 200 microseconds, or less once stop is set.
    const auto spin = [] (void* b) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds (200);
        while (! static_cast<Busy*> (b)->stop.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    };

    std::atomic<int> runs { 0 };
    // Spins may still be queued or running when the loop ends (or an
    // assertion returns): the workers stop before busy and runs go.
    struct StopWorkersFirst
    {
        // Declared after busy and runs, so it is destroyed before them on every way out of the
        // test. Raising the flag before stopping the pool lets running spins end early.
        zel::RealtimeThreadPool& pool;
        std::atomic<bool>& spinsStop;
        ~StopWorkersFirst()
        {
            spinsStop.store (true);
            pool.stop();
        }
    } stopWorkersFirst { *pool, busy.stop };
    for (int i = 0; i < 3000; ++i)
    {
        // Every third round some workers are still busy with earlier tasks;
        // the gaps let the others reach their sleep at different moments.
        if (i % 3 == 0)
        {
            // Posts zero to three spins: i = 3 gives three, i = 6 two, i = 9 one and i = 12 none.
            for (int k = 0; k < i % 4; ++k)
                ASSERT_TRUE (pool->tryPost (spin, &busy));
        }
        // The pause is (i % 7) * 20 microseconds, so between 0 and 120; i = 5 sleeps for 100.
        if (i % 5 == 0)
            std::this_thread::sleep_for (std::chrono::microseconds (i % 7 * 20));

        ASSERT_TRUE (pool->tryPost (&countTask, &runs));
        // The deadline turns a missed wake-up into a failed assertion naming the task, where an
        // unbounded wait would hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
        while (runs.load() < i + 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_EQ (runs.load(), i + 1) << "task " << i << " was never picked up";
    }
}

TEST_F (RealtimeThreadPoolTest, TaskRingRefusesTheTaskBeyondItsCapacity)
{
    ASSERT_TRUE (pool->initialize (1));

    Blocker blocker;
    ASSERT_TRUE (pool->tryPost (&Blocker::run, &blocker));
    // The blocker must have left the ring first. If it still held a slot, one push fewer than
    // taskRingSize would fit.
    blocker.waitUntilEntered();

    std::atomic<int> runs { 0 };
    for (std::size_t i = 0; i < RealtimeThreadPool::taskRingSize; ++i)
        ASSERT_TRUE (pool->tryPost (&countTask, &runs)) << i;
    EXPECT_FALSE (pool->tryPost (&countTask, &runs));

    blocker.open();
    const int expected = static_cast<int> (RealtimeThreadPool::taskRingSize);
    for (int seen = runs.load(); seen < expected; seen = runs.load())
        runs.wait (seen);
    // The refused task must not show up in the count either.
    EXPECT_EQ (runs.load(), expected);
}

TEST_F (RealtimeThreadPoolTest, TasksQueuedAtStopNeverRunAfterARestart)
{
    ASSERT_TRUE (pool->initialize (1));

    Blocker blocker;
    ASSERT_TRUE (pool->tryPost (&Blocker::run, &blocker));
    blocker.waitUntilEntered();

    std::atomic<int> stale { 0 };
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE (pool->tryPost (&countTask, &stale));

    // stop runs on a thread of its own because the only worker is still held in the blocker. The
    // blocker is opened after isRunning has turned false, so the worker returns to a pool that is
    // already stopping, with ten tasks still queued.
    std::thread stopper ([this] { pool->stop(); });
    while (pool->isRunning())
        std::this_thread::yield();
    blocker.open();
    stopper.join();
    EXPECT_EQ (stale.load(), 0) << "a stopping worker must leave the queue alone";

    // The single worker of the new session runs tasks in order, so once the
    // sentinel has run every task queued before it would have run too.
    ASSERT_TRUE (pool->initialize (1));
    std::atomic<int> sentinel { 0 };
    ASSERT_TRUE (pool->tryPost (&countTask, &sentinel));
    sentinel.wait (0);
    EXPECT_EQ (stale.load(), 0);
}

TEST_F (RealtimeThreadPoolTest, AudioTimingValidation)
{
    struct Case { double rate; int block; bool valid; };
    // Each invalid case has one bad value beside a usable one, so the two checks are tested apart.
    // A block of one sample is the smallest accepted. The pool need not be running.
    const Case cases[] = {
        { 48000.0, 0, false },
        { std::numeric_limits<double>::quiet_NaN(), 512, false },
        { std::numeric_limits<double>::infinity(), 512, false },
        { 0.0, 512, false },
        { -44100.0, 512, false },
        { 44100.0, 1, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (pool->configureAudioProcessing (c.rate, c.block), c.valid) << c.rate << " / " << c.block;
}
} // namespace
