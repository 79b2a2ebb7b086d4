// What the PluginHost module costs per block beyond the hosted plug-in's own
// processBlock (goals: under 5 us per block for the gain test plug-in, under
// 2 % of the direct call for KEVA). The peer is a second instance of the same
// plug-in, prepared alike and called directly on four channels (filter and
// side-chain) in the same program, block for block beside the hosted one; the
// differences and ratios are printed last. Multi-core mode's extra cost is
// the audio thread's share (queueing and playing back), printed beside them.
//
// Why a second instance: a plug-in that works in hops (KEVA's noise cleanup
// runs an FFT every 256 samples) does its hop work in whichever call crosses
// the hop boundary. One instance called alternately directly and through the
// host sees two interleaved halves of one stream, and at 480 frames the later
// half crosses 8 of every 15 boundaries: the direct call timed against itself
// that way came out 1.036-1.048 "slower" in its second half. Each instance
// here runs its own whole stream, so both cross the same boundaries.

#include "module/core/RealtimeThreadPool.h"
#include "module/pluginhost/HostAudioProcessor.h"
#include "module/pluginhost/PluginHost.h"
#include "tests/support/JuceMessageLoop.h"

#include "BenchRow.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

struct Hosted
{
    std::unique_ptr<zel::PluginHost> host;
    juce::AudioPluginInstance* plugin = nullptr;
    std::unique_ptr<juce::AudioPluginInstance> peer;

    ~Hosted()
    {
        if (peer != nullptr)
            peer->releaseResources();
    }
};

juce::PluginDescription describe (const juce::String& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle);
    return types.isEmpty() ? juce::PluginDescription() : *types[0];
}

std::map<std::string, Hosted>& hosts()
{
    static std::map<std::string, Hosted> h;
    return h;
}

// One host per plug-in and block size, kept for the whole run.
Hosted& hosted (const juce::String& bundle, int frames, bool multiCore)
{
    const auto key = bundle.toStdString() + "/" + std::to_string (frames) + (multiCore ? "/mc" : "");
    auto& h = hosts()[key];
    if (h.host == nullptr)
    {
        const auto description = describe (bundle);
        h.host = std::make_unique<zel::PluginHost>();
        h.host->prepare (2, frames, rate);
        auto* processor = h.host->getProcessor();
        processor->knownPlugins.addType (description);
        processor->setNewPlugin (description, zel::EditorStyle::inHostWindow, {});
        zel::test::runMessagesUntil ([&] { return h.host->isPrepared() && processor->hasHostedPlugin(); }, 10000);
        h.host->setMultiCore (multiCore);
        zel::test::runMessagesFor (100);
        h.plugin = processor->getPlugin();
        if (h.plugin != nullptr && ! multiCore)
        {
            juce::VST3PluginFormat format;
            juce::String error;
            h.peer = format.createInstanceFromDescription (description, rate, frames, error);
            if (h.peer != nullptr)
            {
                h.peer->setBusesLayout (h.plugin->getBusesLayout());
                h.peer->setRateAndBufferSizeDetails (rate, frames);
                h.peer->prepareToPlay (rate, frames);
            }
        }
    }
    return h;
}

std::map<std::string, double>& nanosPerBlock()
{
    static std::map<std::string, double> n;
    return n;
}

struct Planes
{
    explicit Planes (int frames) : data (4, std::vector<float> ((size_t) frames, 0.0f))
    {
        juce::Random random (7);
        for (auto& p : data)
        {
            for (auto& s : p)
                s = 0.1f * (random.nextFloat() - 0.5f);
            pointers.push_back (p.data());
        }
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

// Direct calls (of the peer) and calls through the host alternate, so that
// both see the same machine; multi-core mode times the audio thread's side.
void run (benchmark::State& state, const char* name, const juce::String& bundle, bool multiCore)
{
    const int frames = (int) state.range (0);
    auto& h = hosted (bundle, frames, multiCore);
    if (h.plugin == nullptr || (! multiCore && h.peer == nullptr))
    {
        state.SkipWithError ("the plug-in did not load");
        return;
    }
    Planes planes (frames), direct (frames);
    juce::AudioBuffer<float> buffer (direct.pointers.data(), 4, frames);
    juce::MidiBuffer midi;
    double directNs = 0.0, hostNs = 0.0;
    using clock = std::chrono::steady_clock;
    for (auto _ : state)
    {
        auto t0 = clock::now();
        if (! multiCore)
            h.peer->processBlock (buffer, midi);
        auto t1 = clock::now();
        h.host->process (planes.pointers.data(), 2, frames, rate);
        auto t2 = clock::now();
        directNs += std::chrono::duration<double, std::nano> (t1 - t0).count();
        hostNs += std::chrono::duration<double, std::nano> (t2 - t1).count();
        if (multiCore)
        {
            state.PauseTiming();
            h.host->waitForJobIdle (1000); // the job's own time is the plug-in's
            state.ResumeTiming();
        }
    }
    const auto n = (double) state.iterations();
    const auto key = std::string (name) + "/" + std::to_string (frames);
    if (multiCore)
        nanosPerBlock()[key + "/mc"] = hostNs / n;
    else
    {
        nanosPerBlock()[key + "/direct"] = directNs / n;
        nanosPerBlock()[key + "/host"] = hostNs / n;
    }
}

juce::String kevaBundle() { return juce::File (KEVA_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory().getFullPathName(); }

juce::String gainBundle() { return juce::File (STAGELINK_TEST_PLUGINS_DIR).getChildFile ("StagelinkTestGain.vst3").getFullPathName(); }

void GainDirectAndHosted (benchmark::State& s) { run (s, "Gain", gainBundle(), false); }
void GainMultiCore (benchmark::State& s)       { run (s, "Gain", gainBundle(), true); }
BENCHMARK (GainDirectAndHosted)->Arg (480)->Arg (1024);
BENCHMARK (GainMultiCore)->Arg (480)->Arg (1024);

void KevaDirectAndHosted (benchmark::State& s) { run (s, "KEVA", kevaBundle(), false); }
void KevaMultiCore (benchmark::State& s)       { run (s, "KEVA", kevaBundle(), true); }
BENCHMARK (KevaDirectAndHosted)->Arg (480)->Arg (1024);
BENCHMARK (KevaMultiCore)->Arg (480)->Arg (1024);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (const char* plugin : { "Gain", "KEVA" })
        for (int frames : { 480, 1024 })
        {
            const auto key = [&] (const char* what) { return std::string (plugin) + "/" + std::to_string (frames) + "/" + what; };
            auto& n = nanosPerBlock();
            if (n.count (key ("direct")) == 0 || n.count (key ("host")) == 0)
                continue;
            const double direct = n[key ("direct")], host = n[key ("host")];
            const bool isKeva = std::string (plugin) == "KEVA";
            std::printf ("%s %d frames: host / direct call %.4f (%.2f us more per block, %.2f %%; goal: %s)\n", plugin, frames,
                         host / direct, (host - direct) / 1000.0, 100.0 * (host - direct) / direct,
                         isKeva ? "under 1.02" : "under 5 us more per block");
            if (n.count (key ("mc")) != 0)
                std::printf ("%s %d frames, multi-core mode: the audio thread's share is %.2f us per block\n", plugin, frames,
                             n[key ("mc")] / 1000.0);
            using zel::bench::format;
            const auto measure = format ("%s, %d frames, hosted block", plugin, frames);
            if (isKeva)
                zel::bench::printRow (measure + ", host / direct call", format ("%.2f us", host / 1000.0),
                                      format ("direct call %.2f us", direct / 1000.0), host / direct, "< 1.02");
            else
                zel::bench::printRow (measure + ", more than the direct call", format ("%.2f us", (host - direct) / 1000.0),
                                      format ("direct call %.2f us", direct / 1000.0), "-", "< 5 us");
            if (n.count (key ("mc")) != 0)
                zel::bench::printRow (format ("%s, %d frames, multi-core mode, the audio thread's share", plugin, frames),
                                      format ("%.2f us", n[key ("mc")] / 1000.0), format ("direct call %.2f us", direct / 1000.0),
                                      n[key ("mc")] / direct, "-");
        }
    std::fflush (stdout);
    benchmark::Shutdown();
    hosts().clear();
    zel::RealtimeThreadPool::deleteInstance();
    return 0;
}
