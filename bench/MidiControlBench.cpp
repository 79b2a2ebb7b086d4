// Matching and dispatching one incoming message against 10 to 10000
// mappings, against a plain linear scan over the same records in the same
// run (what matching every message against every mapping costs). Goal: under
// 2 us per message at 10000 mappings, and flat from 100 to 10000. The
// mappings carry no action, so only the engine itself is timed; exactly one
// mapping matches the message at every size.
//
// The two ways back out are timed at the same sizes, on lists where every
// control carries nine mappings (any bank and banks 1 to 8, as a controller
// with bank layers has them):
//   - feedback's most-specific check of one mapping, against the check as it
//     was before the match index (every mapping of the list compared), in the
//     same run;
//   - a bank switch: the new bank, every mapping's feedback marked and sent
//     (what a switch does while the controller runs), against the figures of
//     the code before the match index when --peer=<file> names an output of
//     this program built from that code, run in the same minutes.
// The table rows (bench/BenchRow.h) come last.

#include "module/midicontrol/MidiControlController.h"
#include "module/midicontrol/MidiControlTargetTokens.h"

#include "BenchRow.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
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

// Bank-layered lists: each control (device, channel, controller number)
// carries nine mappings, for any bank and for banks 1 to 8, each showing
// whether the bank its parameter names is the active one.
std::vector<MidiControlMapping> makeLayeredMappings (int count)
{
    std::vector<MidiControlMapping> list;
    for (int i = 0; i < count; ++i)
    {
        const int control = i / 9;
        MidiControlMapping m;
        m.mappingId = zel::createMappingId();
        m.actionType = zel::actionBankPreset;
        m.messageType = zel::midiMessageCC;
        m.inputDeviceName = "Pads " + juce::String (control / addressesPerDevice + 1);
        m.channel = 1 + control % 16;
        m.data1 = (control / 16) % 128;
        m.bank = i % 9;
        m.targetUuid = zel::makeContextTargetToken (zel::contextTargetBank);
        m.targetParameterToken = zel::makeContextParameterToken (1 + i % 8);
        m.outputMode = zel::outputSpecific;
        m.outputDeviceName = "Bench Out";
        list.push_back (m);
    }
    return list;
}

// The most-specific check as it was before the match index: every mapping
// of the list compared with the one asked about.
bool mostSpecificByScan (const zel::MidiControlController& controller, const std::vector<MidiControlMapping>& list,
                         const MidiControlMapping& mapping)
{
    const int score = controller.computeContextScore (mapping);
    if (score < 0)
        return false;
    for (const auto& other : list)
    {
        if (! other.enabled || other.mappingId == mapping.mappingId)
            continue;
        if (other.inputDeviceName == mapping.inputDeviceName && other.messageType == mapping.messageType
            && other.channel == mapping.channel && other.data1 == mapping.data1
            && controller.computeContextScore (other) > score)
            return false;
    }
    return true;
}

// The mapping of the last control that is active in bank 1 (bank 1 is the
// controller's first bank) and outranks the any-bank one beside it.
const MidiControlMapping& lastBankOneMapping (const std::vector<MidiControlMapping>& list)
{
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->bank == 1)
            return *it;
    return list.back();
}

std::map<std::pair<int, int>, double> nsPerMessage; // (way, size)

void record (benchmark::State& state, int way, double seconds)
{
    if (state.iterations() > 0)
        nsPerMessage[{ way, (int) state.range (0) }] = seconds * 1e9 / (double) state.iterations();
    state.SetItemsProcessed (state.iterations());
}

double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

// A controller (with JUCE around it) holding the case's list of mappings.
struct ControllerWith
{
    ControllerWith (benchmark::State& state, const std::vector<MidiControlMapping>& list)
    {
        juce::String error;
        if (! controller.setMappings (list, error))
            state.SkipWithError (error.toRawUTF8());
    }

    juce::ScopedJuceInitialiser_GUI juce;
    zel::MidiControlController controller { zel::MidiControlFrontend::createObsFrontend() };
};

void controllerDispatch (benchmark::State& state)
{
    const auto list = makeMappings ((int) state.range (0));
    ControllerWith bench (state, list);
    const auto event = lastOf (list);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        bench.controller.dispatchEvent (event);
    record (state, 0, secondsSince (start));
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
    record (state, 1, secondsSince (start));
    if (matched != 1)
        state.SkipWithError ("the message does not match exactly one mapping");
}

// Ways of nsPerMessage beside dispatch (0) and the linear scan (1).
constexpr int mostSpecificIndexed = 2, mostSpecificScanned = 3, bankSwitch = 4;

void feedbackMostSpecific (benchmark::State& state)
{
    const auto list = makeLayeredMappings ((int) state.range (0));
    ControllerWith bench (state, list);
    const auto& mapping = lastBankOneMapping (list);
    bool answer = false;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        answer = bench.controller.isMostSpecificMapping (mapping);
        benchmark::DoNotOptimize (answer);
    }
    record (state, mostSpecificIndexed, secondsSince (start));
    if (answer != mostSpecificByScan (bench.controller, list, mapping) || (list.size() > 1 && ! answer))
        state.SkipWithError ("the check does not answer as the scan does");
}

void feedbackMostSpecificByScan (benchmark::State& state)
{
    const auto list = makeLayeredMappings ((int) state.range (0));
    ControllerWith bench (state, list);
    const auto& mapping = lastBankOneMapping (list);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        const bool answer = mostSpecificByScan (bench.controller, list, mapping);
        benchmark::DoNotOptimize (answer);
    }
    record (state, mostSpecificScanned, secondsSince (start));
}

// One bank switch with every mapping's feedback: the next bank, every
// mapping marked and the pending feedback sent (forced, as after a switch).
void bankSwitchFeedback (benchmark::State& state)
{
    const auto list = makeLayeredMappings ((int) state.range (0));
    ControllerWith bench (state, list);
    auto& controller = bench.controller;
    controller.setDelayedOutputEnabled (false);   // sent at once, not after the idle time
    const auto sentBefore = controller.getFeedbackSendCount();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        controller.setActiveBank (controller.getActiveBank() % 8 + 1);
        controller.markAllFeedbackPending();
        controller.flushPendingFeedback (true);
    }
    record (state, bankSwitch, secondsSince (start));
    if (state.iterations() > 0 && controller.getFeedbackSendCount() - sentBefore < (std::uint64_t) state.iterations() * list.size())
        state.SkipWithError ("a switch sent less than every mapping's feedback");
}

// The bank-switch times of the code before the match index, read from the
// rows of that build's output of this program (--peer=<file>), by size.
std::map<int, double> peerBankSwitchUs;

bool readPeer (const char* path)
{
    std::ifstream in (path);
    if (! in)
        return false;
    std::string line;
    while (std::getline (in, line))
    {
        int n = 0;
        double us = 0.0;
        if (std::sscanf (line.c_str(), "@row | bank switch with feedback of every mapping, %d mappings | %lf us", &n, &us) == 2)
            peerBankSwitchUs[n] = us;
    }
    return true;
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

    std::printf ("\nfeedback (us):  mappings   most-specific check   before the index   bank switch   before the index\n");
    for (const auto n : sizes)
    {
        const auto peer = peerBankSwitchUs.find (n);
        std::printf ("                %8d   %19.3f   %16.3f   %11.1f   %16s\n", n, nsPerMessage[{ mostSpecificIndexed, n }] / 1e3,
                     nsPerMessage[{ mostSpecificScanned, n }] / 1e3, nsPerMessage[{ bankSwitch, n }] / 1e3,
                     peer != peerBankSwitchUs.end() ? format ("%.1f", peer->second).c_str() : "-");
    }
    std::printf ("\n");
    // Ratios as "times faster than before" (no slower: at least 1).
    for (const auto n : sizes)
    {
        const auto ours = nsPerMessage[{ mostSpecificIndexed, n }] / 1e3, scan = nsPerMessage[{ mostSpecificScanned, n }] / 1e3;
        printRow (format ("feedback most-specific check, %d mappings", n), format ("%.3f us", ours),
                  format ("check before the index %.3f us", scan), ours > 0.0 ? scan / ours : 0.0, ">= 1");
    }
    for (const auto n : sizes)
    {
        const auto ours = nsPerMessage[{ bankSwitch, n }] / 1e3;
        const auto peer = peerBankSwitchUs.find (n);
        if (peer == peerBankSwitchUs.end())
            printRow (format ("bank switch with feedback of every mapping, %d mappings", n), format ("%.1f us", ours), "-", "-", "-");
        else
            printRow (format ("bank switch with feedback of every mapping, %d mappings", n), format ("%.1f us", ours),
                      format ("code before the index %.1f us", peer->second), ours > 0.0 ? peer->second / ours : 0.0, ">= 1");
    }
}
} // namespace

BENCHMARK (controllerDispatch)->Arg (10)->Arg (100)->Arg (1000)->Arg (10000);
BENCHMARK (plainLinearScan)->Arg (10)->Arg (100)->Arg (1000)->Arg (10000);
BENCHMARK (feedbackMostSpecific)->Arg (10)->Arg (100)->Arg (1000)->Arg (10000);
BENCHMARK (feedbackMostSpecificByScan)->Arg (10)->Arg (100)->Arg (1000)->Arg (10000);
BENCHMARK (bankSwitchFeedback)->Arg (10)->Arg (100)->Arg (1000)->Arg (10000)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    // --peer=<file> is ours, not Google Benchmark's.
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i)
    {
        if (std::strncmp (argv[i], "--peer=", 7) == 0)
        {
            if (! readPeer (argv[i] + 7))
            {
                std::fprintf (stderr, "cannot read %s\n", argv[i] + 7);
                return 1;
            }
            continue;
        }
        args.push_back (argv[i]);
    }
    int count = (int) args.size();
    if (! zel::bench::runBenchmarks (count, args.data()).first)
        return 1;
    printSummary();
    return 0;
}
