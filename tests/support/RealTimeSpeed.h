#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

// How many times faster than real time a benchmark's work runs, kept by name
// for the ratios a benchmark program prints after its run.
namespace kevatest
{
// Audio seconds per wall-clock second of each measured benchmark.
inline std::map<std::string, double>& realTimeSpeeds()
{
    static std::map<std::string, double> speeds;
    return speeds;
}

// Runs `work` (which returns false when it could not run) once per
// iteration over `audioSeconds` of material; sets the "x_realtime" counter
// and keeps the speed under `name`.
template <typename Work>
void measureRealTime (benchmark::State& state, const std::string& name, double audioSeconds, Work&& work)
{
    double wall = 0.0;
    long runs = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        if (! work())
        {
            state.SkipWithError ((name + " could not run").c_str());
            return;
        }
        wall += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        ++runs;
    }
    const double speed = audioSeconds * runs / wall;
    state.counters["x_realtime"] = speed;
    realTimeSpeeds()[name] = speed;
}
} // namespace kevatest
