#pragma once

// One row of the table scripts/bench prints at the end of a run. Every
// benchmark program prints its rows with printRow, after its own report; the
// table script reads nothing else from the program's output:
//
//   @row | <measure> | <value> | <peer> | <ratio> | <goal>
//
//   measure  what is measured, unique within the program ("(c) 256 empty nodes")
//   value    the measured value with its unit ("31.2 us", "3.4 % of a core")
//   peer     what it is compared with, with its value ("JUCE 33.0 us"), or "-"
//   ratio    the comparison as one number (how many times better or worse
//            than the peer, as the goal states it), or "-" without a peer
//   goal     "<op> <number>" with op one of >=, <=, > or <, and the number as
//            plain text or with a "%" or "x" after it; it applies to the ratio
//            when there is one, else to the number the value starts with;
//            "-" for none
//
// A field never holds "|". A row with a value of "-" tells that the program
// could not measure it (the table shows it as not measured).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zel::bench
{
inline std::string format (const char* pattern, ...)
{
    char text[512];
    va_list args;
    va_start (args, pattern);
    std::vsnprintf (text, sizeof (text), pattern, args);
    va_end (args);
    std::string result (text);
    for (auto& c : result)
        if (c == '|')
            c = '/';
    return result;
}

inline void printRow (const std::string& measure, const std::string& value, const std::string& peer,
                      const std::string& ratio, const std::string& goal)
{
    std::printf ("@row | %s | %s | %s | %s | %s\n", measure.c_str(), value.c_str(),
                 peer.empty() ? "-" : peer.c_str(), ratio.empty() ? "-" : ratio.c_str(), goal.empty() ? "-" : goal.c_str());
    std::fflush (stdout);
}

// A row with a numeric ratio (printed with two decimals).
inline void printRow (const std::string& measure, const std::string& value, const std::string& peer,
                      double ratio, const std::string& goal)
{
    printRow (measure, value, peer, format ("%.2f", ratio), goal);
}

// What Google Benchmark measured, by run name ("BM_ServerFanOut/8"), for
// programs whose rows come from their runs: the console shows the runs as
// usual, and runBenchmarks answers them afterwards.
struct RunResult
{
    double secondsPerIteration = 0.0;   // real time
    std::map<std::string, double> counters;
};

class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    // Colours only on a terminal, as Google Benchmark's own console does.
    CollectingReporter() : ConsoleReporter (isatty (fileno (stdout)) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns (const std::vector<Run>& runs) override
    {
        benchmark::ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
        {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations <= 0)
                continue;
            auto& result = results[run.benchmark_name()];
            result.secondsPerIteration = run.real_accumulated_time / (double) run.iterations;
            for (const auto& [name, counter] : run.counters)
                result.counters[name] = counter.value;
        }
    }

    std::map<std::string, RunResult> results;
};

// Initializes Google Benchmark, runs what the arguments select and answers
// every run's result; false in the pair when an argument was not understood.
inline std::pair<bool, std::map<std::string, RunResult>> runBenchmarks (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return { false, {} };
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return { true, std::move (reporter.results) };
}

// The result of a run, or null when it did not run (filtered out or failed).
// The name may leave out what Google Benchmark appends to it ("/min_time:1.000",
// "/manual_time", ...): the first run it begins, up to a "/", is answered.
inline const RunResult* find (const std::map<std::string, RunResult>& results, const std::string& name)
{
    for (auto it = results.lower_bound (name); it != results.end() && it->first.compare (0, name.size(), name) == 0; ++it)
        if (it->first.size() == name.size() || it->first[name.size()] == '/')
            return &it->second;
    return nullptr;
}

inline double counterOf (const RunResult& result, const std::string& name)
{
    const auto found = result.counters.find (name);
    return found == result.counters.end() ? 0.0 : found->second;
}

// The median of the values (reordered); 0 for none.
inline double median (std::vector<double>& values)
{
    if (values.empty())
        return 0.0;
    const auto middle = values.begin() + (std::ptrdiff_t) (values.size() / 2);
    std::nth_element (values.begin(), middle, values.end());
    return *middle;
}

// Our work and the peer's timed in turns, one right after the other in one
// loop, so that whatever else the machine does weighs on both alike: a ratio
// of two benchmarks run one after the other reads a burst of load during one
// of them as a difference of the code. Every turn's two times are kept (up to
// the capacity), and the ratio comes from the median or the best of each: a
// turn another process pre-empted measures that process, not the code.
// A caller that times its turns itself (add) may run each side a few times
// in a row per turn: each then meets the caches as its own last run left
// them, as it does when it runs alone, instead of as the other side did.
class Turns
{
public:
    explicit Turns (std::size_t capacity = std::size_t (1) << 16)
    {
        oursSeconds.reserve (capacity);
        peerSeconds.reserve (capacity);
    }

    template <typename Work>
    static double secondsOf (Work&& work)
    {
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    // Times ours and the peer one right after the other, in the order asked:
    // (ours, peer) in seconds.
    template <typename Ours, typename Peer>
    static std::pair<double, double> timeBoth (bool oursFirst, Ours&& ours, Peer&& peer)
    {
        using Clock = std::chrono::steady_clock;
        const auto seconds = [] (Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double> (to - from).count(); };
        const auto t0 = Clock::now();
        if (oursFirst)
            ours();
        else
            peer();
        const auto t1 = Clock::now();
        if (oursFirst)
            peer();
        else
            ours();
        const auto t2 = Clock::now();
        return oursFirst ? std::pair { seconds (t0, t1), seconds (t1, t2) } : std::pair { seconds (t1, t2), seconds (t0, t1) };
    }

    // One turn of each. Each side goes first in every other turn: what the
    // one before leaves behind (the caches, the allocator's free lists) then
    // weighs on both alike, and neither always meets it.
    template <typename Ours, typename Peer>
    void take (Ours&& ours, Peer&& peer)
    {
        oursFirst = ! oursFirst;
        const auto [oursSeconds, peerSeconds] = timeBoth (oursFirst, ours, peer);
        add (oursSeconds, peerSeconds);
    }

    // A turn the caller timed (when untimed work goes between the runs).
    void add (double ours, double peer)
    {
        if (oursSeconds.size() < oursSeconds.capacity())
        {
            oursSeconds.push_back (ours);
            peerSeconds.push_back (peer);
        }
    }

    std::size_t count() const { return oursSeconds.size(); }
    double oursMedian() { return median (oursSeconds); }
    double peerMedian() { return median (peerSeconds); }
    double oursBest() const { return best (oursSeconds); }
    double peerBest() const { return best (peerSeconds); }

private:
    static double best (const std::vector<double>& values)
    {
        return values.empty() ? 0.0 : *std::min_element (values.begin(), values.end());
    }

    std::vector<double> oursSeconds, peerSeconds;
    bool oursFirst = false;
};
} // namespace zel::bench
