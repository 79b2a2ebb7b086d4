// What a device filter costs the OBS audio thread per block, against the
// Source Mixer's cost per slot, in the same run.
//
// BM_DeviceIo2Block: one DeviceIo2 block of 1024 stereo frames with two
// device inputs and two device outputs of one device (input and output gain,
// routing, a 100 ms output delay), the device side (its callback) untimed.
// BM_SourceMixerSlot: one Source Mixer slot's work for the same block: the
// capture side's write of the slot's source audio into its clock-bridging
// buffer, and the mix side's read and sum into the output, as the mixer does
// them. Goal: the filter within 2x of the slot.
// BM_DeviceIo2BlockAgainstSlot: the two in turns, 16 blocks of each per
// iteration, so that the machine's other load weighs on both alike; the
// table's row is the ratio of their medians.

#include "tests/support/JuceMessageLoop.h"
#include "tests/support/FakeAudioDevices.h"

#include "module/devices/AudioClient.h"
#include "module/devices/AudioDeviceHandler.h"
#include "module/devices/AudioServer.h"
#include "module/devices/SyncBuffer.h"
#include "module/filters/DeviceIo2.h"

#include "BenchRow.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace
{
using namespace zel;

constexpr int obsBlock = 1024;
constexpr double rate = 48000.0;

// One DeviceIo2 on a fake device of the AudioServer, bound and warmed up;
// block() is the OBS audio thread's work, runDevice() the device's callback.
class FilterBlock
{
public:
    FilterBlock()
    {
        test::FakeDeviceSpec spec;
        spec.blockSize = obsBlock;
        spec.manual = true;
        world->add ("Bench", spec);
        {
            auto manager = std::make_unique<juce::AudioDeviceManager>();
            manager->addAudioDeviceType (std::make_unique<test::FakeDeviceType> ("ALSA", world));
            server->initialize (std::move (manager));
            server->getInputDevices();
            test::runMessagesUntil ([&] { return ! server->getInputDevices().empty(); }, 3000);
        }
        io = std::make_unique<DeviceIo2>();
        AudioClientState wanted;
        wanted.deserialize ("IN:2;ALSA|Bench:0:in;ALSA|Bench:1:in;OUT:2;ALSA|Bench:0:out;ALSA|Bench:1:out");
        io->getClient().setSubscriptions (wanted);
        test::runMessagesUntil ([&] { return io->getClient().getNumOutputSubscriptions() == 2; }, 3000);
        handler = server->getDeviceHandler ("ALSA|Bench");
        if (handler == nullptr || io->getClient().getNumInputSubscriptions() != 2)
        {
            problem = "device did not bind";
            return;
        }
        // Device inputs mixed into the OBS channels; the mix also leaves through the device.
        io->setInputMapping ({ { true, false }, { false, true }, { true, false }, { false, true } });
        io->setOutputMapping ({ { true, false }, { false, true }, { true, false }, { false, true } });
        DeviceIo2Settings settings;
        settings.inputGainDb = -3.0f;
        settings.outputGainDb = -6.0f;
        io->applySettings (settings);
        io->setOutputDelayMs (100.0f);

        deviceIn.clear();
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (deviceIn.getWritePointer (ch), 0.1f, obsBlock);
        for (int i = 0; i < 64; ++i)
        {
            block.clear();
            io->process (planes, 2, obsBlock, rate);
            io->prepareIfNeeded();
            runDevice();
        }
        if (! io->isPreparedFor (2, obsBlock, rate))
            problem = "buffers were not built";
    }

    ~FilterBlock()
    {
        io->getClient().setSubscriptions ({});
        test::runMessagesFor (50);
        io.reset();
        server->shutdown();
        AudioServer::deleteInstance();
    }

    void process()
    {
        juce::FloatVectorOperations::fill (block.getWritePointer (0), 0.25f, obsBlock);
        juce::FloatVectorOperations::fill (block.getWritePointer (1), -0.25f, obsBlock);
        io->process (planes, 2, obsBlock, rate);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    void runDevice()
    {
        handler->audioDeviceIOCallbackWithContext (deviceIn.getArrayOfReadPointers(), 2, deviceOut.getArrayOfWritePointers(), 2,
                                                   obsBlock, {});
    }

    const char* problem = nullptr;

private:
    juce::ScopedJuceInitialiser_GUI juceInit;
    std::shared_ptr<test::FakeWorld> world = std::make_shared<test::FakeWorld>();
    AudioServer* server = AudioServer::getInstance();
    std::unique_ptr<DeviceIo2> io;
    AudioDeviceHandler* handler = nullptr;
    juce::AudioBuffer<float> block { 2, obsBlock }, deviceIn { 2, obsBlock }, deviceOut { 2, obsBlock };
    float** const planes = const_cast<float**> (block.getArrayOfWritePointers());
};

// One Source Mixer slot, warmed up: its write and its read and sum per block.
class MixerSlot
{
public:
    MixerSlot()
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (source.getWritePointer (ch), 0.25f, obsBlock);
        for (int i = 0; i < 64; ++i)
            runBlock();
    }

    void process()
    {
        runBlock();
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }

private:
    void runBlock()
    {
        buffer.write (source.getArrayOfReadPointers(), 2, obsBlock, rate);
        out.clear();
        const std::lock_guard<std::mutex> guard (lock);
        if (buffer.read (scratch.getArrayOfWritePointers(), 2, obsBlock, rate, SyncBuffer::getCurrentTimeSeconds()))
            for (int c = 0; c < 2; ++c)
            {
                auto* o = out.getWritePointer (c);
                const auto* in = scratch.getReadPointer (c);
                for (int j = 0; j < obsBlock; ++j)
                    o[j] += in[j];
            }
    }

    SyncBuffer buffer { "SourceMixer" };
    juce::AudioBuffer<float> source { 2, obsBlock }, scratch { 2, obsBlock }, out { 2, obsBlock };
    std::mutex lock;
};

void BM_DeviceIo2Block (benchmark::State& state)
{
    FilterBlock filter;
    if (filter.problem != nullptr)
        return state.SkipWithError (filter.problem);
    for (auto _ : state)
    {
        filter.process();
        state.PauseTiming();
        filter.runDevice();
        state.ResumeTiming();
    }
}

void BM_SourceMixerSlot (benchmark::State& state)
{
    MixerSlot slot;
    for (auto _ : state)
        slot.process();
}

// The table's row: the filter's blocks and the slot's in turns (bench/BenchRow.h),
// the median of each side's mean block per turn. A turn runs 16 blocks of
// each side, the filter's each after the device's callback (untimed), as
// the two benchmarks above do, each side first in every other turn. With
// one block of each per turn the slot ran on what the filter and the device
// had left in the caches (half again its time alone) while the filter still
// found its input warm from the callback.
void BM_DeviceIo2BlockAgainstSlot (benchmark::State& state)
{
    constexpr int blocksPerTurn = 16;
    FilterBlock filter;
    if (filter.problem != nullptr)
        return state.SkipWithError (filter.problem);
    MixerSlot slot;
    zel::bench::Turns turns;
    bool filterFirst = false;
    for (auto _ : state)
    {
        const auto filterBlocks = [&] {
            double seconds = 0.0;
            for (int i = 0; i < blocksPerTurn; ++i)
            {
                filter.runDevice();
                seconds += zel::bench::Turns::secondsOf ([&] { filter.process(); });
            }
            return seconds;
        };
        const auto slotBlocks = [&] {
            return zel::bench::Turns::secondsOf ([&] { for (int i = 0; i < blocksPerTurn; ++i) slot.process(); });
        };
        // Each side opens every other turn, as Turns::take has them.
        filterFirst = ! filterFirst;
        double filterSeconds = 0.0, slotSeconds = 0.0;
        if (filterFirst)
        {
            filterSeconds = filterBlocks();
            slotSeconds = slotBlocks();
        }
        else
        {
            slotSeconds = slotBlocks();
            filterSeconds = filterBlocks();
        }
        turns.add (filterSeconds / blocksPerTurn, slotSeconds / blocksPerTurn);
    }
    const auto filterSeconds = turns.oursMedian(), slotSeconds = turns.peerMedian();
    state.counters["filter_us"] = filterSeconds * 1e6;
    state.counters["slot_us"] = slotSeconds * 1e6;
    state.counters["filter/slot"] = filterSeconds / std::max (1e-12, slotSeconds);
}

BENCHMARK (BM_DeviceIo2Block)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_SourceMixerSlot)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_DeviceIo2BlockAgainstSlot)->Unit (benchmark::kMicrosecond);
} // namespace

int main (int argc, char** argv)
{
    using zel::bench::counterOf;
    using zel::bench::format;
    const auto [understood, results] = zel::bench::runBenchmarks (argc, argv);
    if (! understood)
        return 1;

    const auto* run = zel::bench::find (results, "BM_DeviceIo2BlockAgainstSlot");
    const auto filterUs = run != nullptr ? counterOf (*run, "filter_us") : 0.0;
    const auto slotUs = run != nullptr ? counterOf (*run, "slot_us") : 0.0;
    if (slotUs > 0.0)
    {
        std::printf ("device filter block / Source Mixer slot = %.2f  (goal <= 2.00) [%.2f us / %.2f us per 1024 stereo frames]\n",
                     filterUs / slotUs, filterUs, slotUs);
        zel::bench::printRow ("device filter block / Source Mixer slot, 1024 stereo frames", format ("%.2f us", filterUs),
                              format ("Source Mixer slot %.2f us", slotUs), filterUs / slotUs, "<= 2");
    }
    else
        zel::bench::printRow ("device filter block / Source Mixer slot, 1024 stereo frames", "-", "Source Mixer slot", "-", "<= 2");
    return 0;
}
