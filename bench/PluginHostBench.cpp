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
#include "PrivateDisplay.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
using zel::bench::median;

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

// Per block, the peer is called directly and the hosted instance is called
// once, through the host on half the blocks and directly (bypassing the host)
// on the others, so that both instances run their whole streams in step. The
// order of the calls is balanced (see the loop), so that no way of calling
// runs more often than another on caches its own instance has just filled.
//
// Each block's pair of times is kept: both instances do the same work in the
// same block (the same hops), so the ratio of a pair leaves out what the
// block's work is. The medians of those ratios over the hosted blocks and over
// the direct ones differ by what the host costs: their quotient is the row's
// ratio. Taking the hosted instance's own direct blocks as the reference, and
// not the peer's, matters: the two instances' heaps lie differently and one
// of them runs up to 2 % faster than the other for as long as the program
// runs, a different one from run to run, which the peer alone cannot tell
// from the host's cost. Medians, not means, because a block the scheduler
// interrupts (the machine is shared) moves a mean by microseconds.
// Multi-core mode times only the audio thread's side.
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
    juce::AudioBuffer<float> peerBuffer (direct.pointers.data(), 4, frames), ownBuffer (planes.pointers.data(), 4, frames);
    juce::MidiBuffer midi;
    // Per block: [0] through the host, [1] the hosted instance called directly.
    std::vector<double> hostNs, ownNs, peerNs[2], ratios[2];
    for (auto* v : { &hostNs, &ownNs, &peerNs[0], &peerNs[1], &ratios[0], &ratios[1] })
        v->reserve ((size_t) state.max_iterations);
    using clock = std::chrono::steady_clock;
    const auto nanos = [] (clock::time_point a, clock::time_point b) { return std::chrono::duration<double, std::nano> (b - a).count(); };
    std::uint64_t block = 0;
    for (auto _ : state)
    {
        if (multiCore)
        {
            const auto t0 = clock::now();
            h.host->process (planes.pointers.data(), 2, frames, rate);
            hostNs.push_back (nanos (t0, clock::now()));
            state.PauseTiming();
            h.host->waitForJobIdle (1000); // the job's own time is the plug-in's
            state.ResumeTiming();
            continue;
        }
        // Over four blocks: host then peer, peer then direct, direct then
        // peer, peer then host. Each of the hosted instance's two ways is
        // preceded once by its own call and once by the peer's, and so is the
        // peer in each kind of block.
        const int phase = (int) (block++ % 4);
        const int kind = phase == 0 || phase == 3 ? 0 : 1;
        const bool peerFirst = phase == 1 || phase == 3;
        const auto own = [&]
        {
            if (kind == 0)
                h.host->process (planes.pointers.data(), 2, frames, rate);
            else
                h.plugin->processBlock (ownBuffer, midi);
        };
        const auto [ownSeconds, peerSeconds] = zel::bench::Turns::timeBoth (! peerFirst, own, [&] { h.peer->processBlock (peerBuffer, midi); });
        const double ownTime = ownSeconds * 1e9, peerTime = peerSeconds * 1e9;
        (kind == 0 ? hostNs : ownNs).push_back (ownTime);
        peerNs[kind].push_back (peerTime);
        ratios[kind].push_back (ownTime / peerTime);
    }
    const auto key = std::string (name) + "/" + std::to_string (frames);
    auto& n = nanosPerBlock();
    if (multiCore)
    {
        n[key + "/mc"] = median (hostNs);
        return;
    }
    // The two times shown are the hosted instance's per block on the scale of
    // the peer's median block, through the host and called directly: their
    // quotient is the ratio. (The raw medians of the two kinds of block also
    // carry whatever the machine did while each kind ran.)
    std::vector<double> allPeer (peerNs[0]);
    allPeer.insert (allPeer.end(), peerNs[1].begin(), peerNs[1].end());
    const double peer = median (allPeer);
    n[key + "/host"] = peer * median (ratios[0]);
    n[key + "/direct"] = peer * median (ratios[1]);
    n[key + "/host raw"] = median (hostNs);
    n[key + "/direct raw"] = median (ownNs);
    n[key + "/ratio"] = median (ratios[0]) / median (ratios[1]);
    n[key + "/instances"] = median (ratios[1]);
    n[key + "/against peer"] = median (ratios[0]);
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
    // Hosted plug-ins open the display: with none set, X would be asked for
    // ":0", whatever server happens to sit there.
    if (! zel::bench::haveDisplayOrRunUnderOne (argc, argv))
        return 1;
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
            const double direct = n[key ("direct")], host = n[key ("host")], ratio = n[key ("ratio")], extra = host - direct;
            const bool isKeva = std::string (plugin) == "KEVA";
            std::printf ("%s %d frames: host / direct call %.4f, %.2f us more per block (goal: %s); the hosted instance "
                         "against the peer: %.4f through the host, %.4f called directly; median blocks: %.2f us through the host, "
                         "%.2f us called directly\n", plugin, frames, ratio, extra / 1000.0,
                         isKeva ? "under 1.02" : "under 5 us more per block", n[key ("against peer")], n[key ("instances")],
                         n[key ("host raw")] / 1000.0, n[key ("direct raw")] / 1000.0);
            if (n.count (key ("mc")) != 0)
                std::printf ("%s %d frames, multi-core mode: the audio thread's share is %.2f us per block\n", plugin, frames,
                             n[key ("mc")] / 1000.0);
            using zel::bench::format;
            const auto measure = format ("%s, %d frames, hosted block", plugin, frames);
            if (isKeva)
                zel::bench::printRow (measure + ", host / direct call", format ("%.2f us", host / 1000.0),
                                      format ("direct call %.2f us", direct / 1000.0), ratio, "< 1.02");
            else
                zel::bench::printRow (measure + ", more than the direct call", format ("%.2f us", extra / 1000.0),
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
