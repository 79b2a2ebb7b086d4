// Matching and dispatching one incoming message against 10 to 10000
// mappings, against a plain linear scan over the same records in the same
// run (what matching every message against every mapping costs). Goal: under
// 2 us per message at 10000 mappings, and flat from 100 to 10000. The
// mappings carry no action, so only the engine itself is timed; exactly one
// mapping matches the message at every size. The table rows
// (bench/BenchRow.h) come last.

#include "module/midicontrol/MidiControlController.h"

#include "BenchRow.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <map>
#include <vector>

namespace
{
using zel::MidiControlMapping;

constexpr int sizes[] = { 10, 100, 1000, 10000 };
constexpr int addressesPerDevice = 16 * 128;

// Every mapping has an address of its own: channel and controller number
// run through all 2048 pairs, then the next device takes over.
std::vector<MidiControlMapping> makeMappings (int count)
{
    std::vector<MidiControlMapping> list;
    for (int i = 0; i < count; ++i)
    {
        MidiControlMapping m;
        m.mappingId = zel::createMappingId();
        m.messageType = zel::midiMessageCC;
        m.inputDeviceName = "Pads " + juce::String (i / addressesPerDevice + 1);
        m.channel = 1 + i % 16;
        m.data1 = (i / 16) % 128;
        m.bank = i % 9;
        list.push_back (m);
    }
    return list;
}

// The message addresses the last mapping of the list.
zel::MidiMessageQueue::Entry lastOf (const std::vector<MidiControlMapping>& list)
{
    const auto& m = list.back();
    return { juce::MidiMessage::controllerEvent (m.channel, m.data1, 100), 0, m.inputDeviceName, {} };
}

bool linearMatch (const MidiControlMapping& m, const zel::MidiMessageQueue::Entry& event)
{
    const auto& msg = event.message;
    return (m.inputDeviceName.isEmpty() || m.inputDeviceName == event.deviceName)
        && (m.channel == 0 || m.channel == msg.getChannel())
        && msg.isController() && msg.getControllerNumber() == m.data1;
}

std::map<std::pair<int, int>, double> nsPerMessage; // (way, size)

void record (benchmark::State& state, int way, double seconds)
{
    if (state.iterations() > 0)
        nsPerMessage[{ way, (int) state.range (0) }] = seconds * 1e9 / (double) state.iterations();
    state.SetItemsProcessed (state.iterations());
}

void controllerDispatch (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    zel::MidiControlController controller (zel::MidiControlFrontend::createObsFrontend());
    const auto list = makeMappings ((int) state.range (0));
    juce::String error;
    if (! controller.setMappings (list, error))
        state.SkipWithError (error.toRawUTF8());
    const auto event = lastOf (list);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        controller.dispatchEvent (event);
    record (state, 0, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
}

void plainLinearScan (benchmark::State& state)
{
    const auto list = makeMappings ((int) state.range (0));
    const auto event = lastOf (list);
    int matched = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        matched = 0;
        for (const auto& m : list)
            if (linearMatch (m, event))
                ++matched;
        benchmark::DoNotOptimize (matched);
    }
    record (state, 1, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    if (matched != 1)
        state.SkipWithError ("the message does not match exactly one mapping");
}

void printSummary()
{
    using zel::bench::format;
    using zel::bench::printRow;

    std::printf ("\nper incoming message (us):  mappings   dispatch   linear scan   growth dispatch / scan\n");
    for (std::size_t i = 0; i < std::size (sizes); ++i)
    {
        const auto n = sizes[i];
        std::printf ("                            %8d   %8.3f   %11.3f", n, nsPerMessage[{ 0, n }] / 1e3, nsPerMessage[{ 1, n }] / 1e3);
        if (i > 0)
            std::printf ("   %6.2f / %6.2f", nsPerMessage[{ 0, n }] / std::max (1e-9, nsPerMessage[{ 0, sizes[i - 1] }]),
                         nsPerMessage[{ 1, n }] / std::max (1e-9, nsPerMessage[{ 1, sizes[i - 1] }]));
        std::printf ("\n");
    }
    std::printf ("\n");

    for (const auto n : sizes)
    {
        const auto ours = nsPerMessage[{ 0, n }] / 1e3, scan = nsPerMessage[{ 1, n }] / 1e3;
        printRow (format ("dispatch of one message, %d mappings", n), format ("%.3f us", ours),
                  format ("linear scan %.3f us", scan), ours > 0.0 ? scan / ours : 0.0, n == 10000 ? "< 2 us" : "-");
    }
    const auto flat = nsPerMessage[{ 0, 10000 }] / std::max (1e-9, nsPerMessage[{ 0, 100 }]);
    printRow ("dispatch, time at 10000 / time at 100 mappings", format ("%.2fx", flat),
              format ("linear scan %.2fx", nsPerMessage[{ 1, 10000 }] / std::max (1e-9, nsPerMessage[{ 1, 100 }])), flat, "<= 1.5");
}
} // namespace

BENCHMARK (controllerDispatch)->Arg (10)->Arg (100)->Arg (1000)->Arg (10000);
BENCHMARK (plainLinearScan)->Arg (10)->Arg (100)->Arg (1000)->Arg (10000);

int main (int argc, char** argv)
{
    if (! zel::bench::runBenchmarks (argc, argv).first)
        return 1;
    printSummary();
    return 0;
}
