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

#include "tests/support/JuceMessageLoop.h"
#include "tests/support/FakeAudioDevices.h"

#include "module/devices/AudioClient.h"
#include "module/devices/AudioDeviceHandler.h"
#include "module/devices/AudioServer.h"
#include "module/devices/SyncBuffer.h"
#include "module/filters/DeviceIo2.h"

#include "BenchRow.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace
{
using namespace zel;

constexpr int obsBlock = 1024;
constexpr double rate = 48000.0;

std::map<std::string, double> nsPerBlock;

void BM_DeviceIo2Block (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    auto world = std::make_shared<test::FakeWorld>();
    test::FakeDeviceSpec spec;
    spec.blockSize = obsBlock;
    spec.manual = true;
    world->add ("Bench", spec);

    auto* server = AudioServer::getInstance();
    {
        auto manager = std::make_unique<juce::AudioDeviceManager>();
        manager->addAudioDeviceType (std::make_unique<test::FakeDeviceType> ("ALSA", world));
        server->initialize (std::move (manager));
        server->getInputDevices();
        test::runMessagesUntil ([&] { return ! server->getInputDevices().empty(); }, 3000);
    }
    {
        DeviceIo2 io;
        AudioClientState wanted;
        wanted.deserialize ("IN:2;ALSA|Bench:0:in;ALSA|Bench:1:in;OUT:2;ALSA|Bench:0:out;ALSA|Bench:1:out");
        io.getClient().setSubscriptions (wanted);
        test::runMessagesUntil ([&] { return io.getClient().getNumOutputSubscriptions() == 2; }, 3000);
        auto* handler = server->getDeviceHandler ("ALSA|Bench");
        if (handler == nullptr || io.getClient().getNumInputSubscriptions() != 2)
        {
            state.SkipWithError ("device did not bind");
        }
        else
        {
            // Device inputs mixed into the OBS channels; the mix also leaves through the device.
            io.setInputMapping ({ { true, false }, { false, true }, { true, false }, { false, true } });
            io.setOutputMapping ({ { true, false }, { false, true }, { true, false }, { false, true } });
            DeviceIo2Settings settings;
            settings.inputGainDb = -3.0f;
            settings.outputGainDb = -6.0f;
            io.applySettings (settings);
            io.setOutputDelayMs (100.0f);

            juce::AudioBuffer<float> block (2, obsBlock), deviceIn (2, obsBlock), deviceOut (2, obsBlock);
            deviceIn.clear();
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (deviceIn.getWritePointer (ch), 0.1f, obsBlock);
            auto** planes = const_cast<float**> (block.getArrayOfWritePointers());
            auto runDevice = [&] {
                handler->audioDeviceIOCallbackWithContext (deviceIn.getArrayOfReadPointers(), 2, deviceOut.getArrayOfWritePointers(),
                                                           2, obsBlock, {});
            };

            for (int i = 0; i < 64; ++i)
            {
                block.clear();
                io.process (planes, 2, obsBlock, rate);
                io.prepareIfNeeded();
                runDevice();
            }
            if (! io.isPreparedFor (2, obsBlock, rate))
                state.SkipWithError ("buffers were not built");

            for (auto _ : state)
            {
                juce::FloatVectorOperations::fill (block.getWritePointer (0), 0.25f, obsBlock);
                juce::FloatVectorOperations::fill (block.getWritePointer (1), -0.25f, obsBlock);
                io.process (planes, 2, obsBlock, rate);
                benchmark::DoNotOptimize (block.getReadPointer (0));
                state.PauseTiming();
                runDevice();
                state.ResumeTiming();
            }
        }
        io.getClient().setSubscriptions ({});
        test::runMessagesFor (50);
    }
    server->shutdown();
    AudioServer::deleteInstance();
}

void BM_SourceMixerSlot (benchmark::State& state)
{
    SyncBuffer buffer ("SourceMixer");
    juce::AudioBuffer<float> source (2, obsBlock), scratch (2, obsBlock), out (2, obsBlock);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (source.getWritePointer (ch), 0.25f, obsBlock);
    std::mutex lock;
    auto runBlock = [&] {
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
    };
    for (int i = 0; i < 64; ++i)
        runBlock();
    for (auto _ : state)
    {
        runBlock();
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }
}

BENCHMARK (BM_DeviceIo2Block)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_SourceMixerSlot)->Unit (benchmark::kMicrosecond);

// Keeps each benchmark's CPU time per iteration (the audio thread's own
// cost, whatever else the machine runs) for the ratio line.
class Collector : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
            if (run.iterations > 0 && ! run.error_occurred)
                nsPerBlock[run.run_name.function_name] = run.GetAdjustedCPUTime() * 1000.0;
    }
};
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks (&collector);
    benchmark::Shutdown();

    const auto filter = nsPerBlock.find ("BM_DeviceIo2Block");
    const auto slot = nsPerBlock.find ("BM_SourceMixerSlot");
    if (filter != nsPerBlock.end() && slot != nsPerBlock.end() && slot->second > 0.0)
    {
        std::printf ("device filter block / Source Mixer slot = %.2f  (goal <= 2.00) [%.2f us / %.2f us per 1024 stereo frames]\n",
                     filter->second / slot->second, filter->second / 1000.0, slot->second / 1000.0);
        zel::bench::printRow ("device filter block / Source Mixer slot, 1024 stereo frames", zel::bench::format ("%.2f us", filter->second / 1000.0),
                              zel::bench::format ("Source Mixer slot %.2f us", slot->second / 1000.0), filter->second / slot->second, "<= 2");
    }
    else
        zel::bench::printRow ("device filter block / Source Mixer slot, 1024 stereo frames", "-", "Source Mixer slot", "-", "<= 2");
    return 0;
}
