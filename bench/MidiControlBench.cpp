// Matching and dispatching one incoming message against 1, 100 and 1000
// mappings, against a plain linear scan over the same records in the same
// run (the floor: what dispatch adds is the context scores, the candidate
// list and the outcome bookkeeping). Goal: 1000 mappings under 20 us per
// message. The mappings carry no action, so only the engine itself is timed.

#include "module/midicontrol/MidiControlController.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <vector>

namespace
{
using zel::MidiControlMapping;

std::vector<MidiControlMapping> makeMappings (int count)
{
    std::vector<MidiControlMapping> list;
    for (int i = 0; i < count; ++i)
    {
        MidiControlMapping m;
        m.mappingId = zel::createMappingId();
        m.messageType = zel::midiMessageCC;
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
    return { juce::MidiMessage::controllerEvent (m.channel, m.data1, 100), 0, "Pads", {} };
}

void controllerDispatch (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    zel::MidiControlController controller (zel::MidiControlFrontend::createObsFrontend());
    const auto list = makeMappings ((int) state.range (0));
    juce::String error;
    controller.setMappings (list, error);
    const auto event = lastOf (list);
    for (auto _ : state)
        controller.dispatchEvent (event);
    state.SetItemsProcessed (state.iterations());
}

void plainLinearScan (benchmark::State& state)
{
    const auto list = makeMappings ((int) state.range (0));
    const auto event = lastOf (list);
    for (auto _ : state)
    {
        int matched = 0;
        for (const auto& m : list)
        {
            const auto& msg = event.message;
            if ((m.inputDeviceName.isEmpty() || m.inputDeviceName == event.deviceName)
                && (m.channel == 0 || m.channel == msg.getChannel())
                && msg.isController() && msg.getControllerNumber() == m.data1)
                ++matched;
        }
        benchmark::DoNotOptimize (matched);
    }
    state.SetItemsProcessed (state.iterations());
}
} // namespace

BENCHMARK (controllerDispatch)->Arg (1)->Arg (100)->Arg (1000);
BENCHMARK (plainLinearScan)->Arg (1)->Arg (100)->Arg (1000);
BENCHMARK_MAIN();
