// Worker pool figures, each against a peer measured in the same run (the
// program also runs SyncBufferBench.cpp's, and prints the table rows of both):
// - BatchSpeedup/N: N independent jobs of ~200 us on the pool (the calling
//   thread helping) against the same jobs run serially on the calling thread;
//   reported as speed-up and as a fraction of the ideal N / ceil(N / (workers + 1)).
// - EmptyBatchOverhead: a 16-job batch of empty jobs, median and 99th
//   percentile, with the workers asleep before every batch (as between audio
//   blocks) and back to back; the peer is one sleeping thread woken and
//   answering through the same sleeping primitive.
#include "module/core/RealtimeThreadPool.h"
#include "module/core/ThreadPlatform.h"

#include "BenchRow.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using zel::RealtimeThreadPool;

// Takes a start point from the steady clock, which never runs backwards, so the difference cannot
// come out negative. The result is in seconds as a double; callers scale it to us or ms for
// display.
double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

// One per job. A job reads its own iteration count and writes its own sink once, at the end, so
// jobs running at the same time have no variable in common.
struct Work
{
    std::uint64_t iterations = 0;
    double sink = 0.0;
};

// Has the void (*) (void*) shape the batch takes, so the serial half and the pool half of
// BatchSpeedup run the very same function. The argument must point to a Work that outlives the
// call.
void fixedWork (void* argument)
{
    auto* work = static_cast<Work*> (argument);
    double x = 1.0;
    // Every step needs the x of the step before, so the time grows in proportion to the iteration
    // count. The value stays small: about 1.106 after a million steps.
    for (std::uint64_t i = 0; i < work->iterations; ++i)
        x = x * 1.0000001 + 1.0e-9;
    // Without a use of x the compiler could drop the whole loop and the job would take no time.
    benchmark::DoNotOptimize (x);
    work->sink = x;
}

// Iterations of fixedWork that take about `seconds` on this machine.
std::uint64_t calibrate (double seconds)
{
    Work probe { 1u << 16 };
    for (;;)
    {
        const auto start = Clock::now();
        fixedWork (&probe);
        const double took = secondsSince (start);
        // A probe of over 20 ms makes clock resolution and call cost negligible; shorter ones are
        // doubled and tried again. If 4,194,304 iterations took 0.025 s, a target of 200 us gives
        // 4,194,304 * 0.0002 / 0.025, cut to 33,554.
        if (took > 0.02)
            return static_cast<std::uint64_t> (static_cast<double> (probe.iterations) * seconds / took);
        probe.iterations *= 2;
    }
}

// Both pool benchmarks begin here, and the library may enter a benchmark function several times,
// so initialize is called repeatedly. The pool is not released here: main deletes it after the
// last benchmark.
RealtimeThreadPool& startedPool()
{
    auto* pool = RealtimeThreadPool::getInstance();
    pool->initialize (0);
    return *pool;
}

// Sorts its own copy, so the caller's samples keep their order. The list must hold at least one
// value, since the code always reads an element.
double percentile (std::vector<double> values, double p)
{
    std::sort (values.begin(), values.end());
    // Takes the element at floor (p * n) without interpolating: of 3000 samples, p = 0.5 reads
    // index 1500 and p = 0.99 index 2970. The minimum keeps p = 1 on the last element.
    const auto index = static_cast<std::size_t> (std::min<double> (static_cast<double> (values.size() - 1), std::floor (p * static_cast<double> (values.size()))));
    return values[index];
}

void BatchSpeedup (benchmark::State& state)
{
    auto& pool = startedPool();
    const int n = static_cast<int> (state.range (0));
    // Static, so the calibration runs once and the runs with 4, 16 and 64 jobs all use the same
    // job length.
    static const auto iterations = calibrate (200.0e-6);

    // Created at full size, because the batch is given pointers to the elements; growing the
    // vector later would leave those pointers dangling.
    std::vector<Work> work (static_cast<std::size_t> (n), Work { iterations });
    RealtimeThreadPool::JobBatch batch;
    for (auto& w : work)
        batch.addJob (&fixedWork, &w);

    double serialTotal = 0.0, poolTotal = 0.0;
    for (auto _ : state)
    {
        // The serial pass runs in the same iteration as the pool pass, so a change in clock speed
        // or load during the run tends to touch both totals.
        auto start = Clock::now();
        for (auto& w : work)
            fixedWork (&w);
        serialTotal += secondsSince (start);

        start = Clock::now();
        const bool ran = pool.runBatch (&batch);
        const double took = secondsSince (start);
        poolTotal += took;
        // A refused batch marks the run as failed, so that its time does not pass for a speed-up.
        if (! ran)
            state.SkipWithError ("the pool refused the batch");
        state.SetIterationTime (took);
    }

    const int threads = pool.getNumWorkers() + 1;
    // The calling thread counts as one more worker. With 5 workers there are 6 threads: 16 jobs
    // need ceil (16 / 6) = 3 rounds, so the ideal is 16 / 3 = 5.33 and not 6.
    const double ideal = static_cast<double> (n) / std::ceil (static_cast<double> (n) / threads);
    const double speedup = serialTotal / poolTotal;
    state.counters["workers"] = pool.getNumWorkers();
    state.counters["speedup"] = speedup;
    state.counters["ideal"] = ideal;
    state.counters["of_ideal"] = speedup / ideal;
    // Mean serial time per iteration, which also checks the calibration: 16 jobs of 200 us should
    // read about 3.2.
    state.counters["serial_ms"] = 1000.0 * serialTotal / static_cast<double> (state.iterations());
}
// With manual time the reported time, and the one second to be reached, count the pool pass alone;
// the serial pass appears only in the counters.
BENCHMARK (BatchSpeedup)->Arg (4)->Arg (16)->Arg (64)->UseManualTime()->Unit (benchmark::kMicrosecond)->MinTime (1.0);

// With nothing to do in the job, what remains in the measured time is the handing out, waking and
// finishing of the batch.
void emptyJob (void*) {}

void EmptyBatchOverhead (benchmark::State& state)
{
    auto& pool = startedPool();
    const bool idleBefore = state.range (0) != 0;

    RealtimeThreadPool::JobBatch batch;
    for (int i = 0; i < 16; ++i)
        batch.addJob (&emptyJob, nullptr);

    std::vector<double> samples;
    for (auto _ : state)
    {
        if (idleBefore)
        {
            state.PauseTiming();
            // The pause gives the workers time to go to sleep, so that the next batch has to wake
            // them. It lies outside the measured time, which runs only from start to the return of
            // runBatch.
            std::this_thread::sleep_for (std::chrono::microseconds (500));
            state.ResumeTiming();
        }
        const auto start = Clock::now();
        pool.runBatch (&batch);
        const double took = secondsSince (start);
        samples.push_back (took);
        state.SetIterationTime (took);
    }

    state.counters["median_us"] = 1.0e6 * percentile (samples, 0.5);
    state.counters["p99_us"] = 1.0e6 * percentile (samples, 0.99);
}
// The fixed count gives each run 3000 samples, so 29 of them lie above the one reported as the
// 99th percentile.
BENCHMARK (EmptyBatchOverhead)->ArgName ("workers_asleep")->Arg (1)->Arg (0)->UseManualTime()->Unit (benchmark::kMicrosecond)->Iterations (3000);

// Peer: one thread asleep on a futex word is woken and answers on another.
void WakeOneSleepingThread (benchmark::State& state)
{
    // Each word has one writer while measuring: this thread raises request, the sleeper raises
    // answer. Each side sleeps on the word the other one raises.
    std::atomic<std::uint32_t> request { 0 }, answer { 0 };
    std::atomic<bool> quit { false };

    std::thread sleeper ([&] {
        std::uint32_t seen = 0;
        while (! quit.load())
        {
            // The wait sleeps only if request still equals seen, so a request raised between the
            // check and the wait is not lost. The loop checks again after a wake-up without a new
            // request.
            while (request.load() == seen && ! quit.load())
                zel::platform::futexWait (request, seen);
            seen = request.load();
            answer.fetch_add (1);
            zel::platform::futexWake (answer, 1);
        }
    });

    std::vector<double> samples;
    for (auto _ : state)
    {
        state.PauseTiming();
        std::this_thread::sleep_for (std::chrono::microseconds (500));
        // Must be read before request is raised. Read afterwards, it could already include the
        // answer, and the loop below would wait for one that never comes.
        const auto before = answer.load();
        state.ResumeTiming();

        const auto start = Clock::now();
        request.fetch_add (1);
        zel::platform::futexWake (request, 1);
        while (answer.load() == before)
            zel::platform::futexWait (answer, before);
        const double took = secondsSince (start);
        samples.push_back (took);
        state.SetIterationTime (took);
    }

    // quit is set before request changes, so the sleeper finds it set once it sees the new value.
    // Raising request matters too: with the word unchanged, a sleeper just about to wait could
    // miss the wake and join would hang.
    quit.store (true);
    request.fetch_add (1);
    zel::platform::futexWake (request, 1);
    sleeper.join();

    state.counters["median_us"] = 1.0e6 * percentile (samples, 0.5);
    state.counters["p99_us"] = 1.0e6 * percentile (samples, 0.99);
}
BENCHMARK (WakeOneSleepingThread)->UseManualTime()->Unit (benchmark::kMicrosecond)->Iterations (3000);
} // namespace

int main (int argc, char** argv)
{
    using zel::bench::counterOf;
    using zel::bench::format;
    // Runs the registered benchmarks first and keeps their results; the rows below are only built
    // from the counters.
    const auto [understood, results] = zel::bench::runBenchmarks (argc, argv);
    // Comes before the early return, so the pool is deleted on both ways out.
    zel::RealtimeThreadPool::deleteInstance();
    if (! understood)
        return 1;

    std::printf ("\n");
    for (int jobs : { 4, 16, 64 })
    {
        const auto measure = format ("%d jobs of 200 us, speed-up as a fraction of the ideal", jobs);
        // A benchmark with no result, for instance one left out by a filter, still gets its row,
        // filled with dashes, so the table keeps its shape.
        if (const auto* run = zel::bench::find (results, "BatchSpeedup/" + std::to_string (jobs)))
            zel::bench::printRow (measure, format ("%.2fx faster than serial", counterOf (*run, "speedup")),
                                  format ("ideal %.2fx", counterOf (*run, "ideal")), counterOf (*run, "of_ideal"), "-");
        else
            zel::bench::printRow (measure, "-", "ideal", "-", "-");
    }
    const auto* wake = zel::bench::find (results, "WakeOneSleepingThread");
    for (int asleep : { 1, 0 })
    {
        const auto measure = format ("empty 16-job batch, workers %s, median / one thread woken", asleep != 0 ? "asleep" : "awake");
        const auto* run = zel::bench::find (results, "EmptyBatchOverhead/workers_asleep:" + std::to_string (asleep));
        // Needs both results, since the ratio divides the batch's median by that of the single
        // wake-up. The lower bound of 1e-9 keeps a zero median from dividing.
        if (run != nullptr && wake != nullptr)
            zel::bench::printRow (measure, format ("%.2f us (p99 %.2f us)", counterOf (*run, "median_us"), counterOf (*run, "p99_us")),
                                  format ("one thread woken %.2f us", counterOf (*wake, "median_us")),
                                  counterOf (*run, "median_us") / std::max (1e-9, counterOf (*wake, "median_us")), "-");
        else
            zel::bench::printRow (measure, "-", "one thread woken", "-", "-");
    }

    if (const auto* cost = zel::bench::find (results, "SyncBufferCost"))
        zel::bench::printRow ("clock bridge, resampling write + read, ours / bare ring copy",
                              format ("%.2f ns per frame and channel", counterOf (*cost, "ns_per_frame_channel")),
                              format ("ring copy %.2f ns", counterOf (*cost, "ring_copy_ns_per_frame_channel")),
                              counterOf (*cost, "ratio_to_ring_copy"), "-");
    else
        zel::bench::printRow ("clock bridge, resampling write + read, ours / bare ring copy", "-", "ring copy", "-", "-");
    for (int ppm : { 300, -300 })
    {
        const auto measure = format ("clock bridge, clocks %+d ppm apart, worst latency error once settled", ppm);
        if (const auto* drift = zel::bench::find (results, "SyncBufferDrift/ppm:" + std::to_string (ppm)))
            zel::bench::printRow (measure, format ("%.2f ms", counterOf (*drift, "latency_error_worst_ms")),
                                  format ("settles in %.2f s", counterOf (*drift, "settle_s")), "-", "-");
        else
            zel::bench::printRow (measure, "-", "-", "-", "-");
    }
    return 0;
}
