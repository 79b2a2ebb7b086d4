// What the audio server costs its device threads, and how late audio arrives
// through a real device.
//
// BM_ServerDeviceCallback: one device callback of 256 samples serving one
// client with N input and N output channels, against its peer
// BM_PlainChannelCopy, which only copies the same N channels in and out.
// BM_LoopbackLatency: end-to-end latency from one client's output through a
// JACK dummy device looped back to another client's input, in samples and in
// device periods.

#include "tests/support/JuceMessageLoop.h"
#include "tests/support/FakeAudioDevices.h"
#include "tests/support/JackDummyServer.h"
#include "tests/support/LoopbackSignal.h"

#include "module/devices/AudioClient.h"
#include "module/devices/AudioDeviceHandler.h"
#include "module/devices/AudioServer.h"
#include "module/devices/JackAudioIODeviceType.h"

#include "BenchRow.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace zel;

// Both server benchmarks install a device type in a ServerSession, give their clients subscription
// texts and run the message loop until the bindings show. The callback benchmark then calls the
// device handler directly, while the loopback one plays a known signal in real time and looks for
// it in what comes back. A step that fails skips the benchmark with an error, so it leaves no
// result. main runs them all first and builds its table rows by looking the results up by run
// name.
constexpr int devicePeriod = 256;
// A client block is 1024 / 256 = 4 device periods. The callback benchmark counts in whole periods,
// so this must stay a multiple of devicePeriod.
constexpr int obsBlock = 1024;

// For the key "ALSA|Bench" and 2 channels this gives
// "IN:2;ALSA|Bench:0:in;ALSA|Bench:1:in;OUT:2;ALSA|Bench:0:out;ALSA|Bench:1:out".
juce::String subscriptions (const char* key, int numChannels)
{
    juce::String text = "IN:" + juce::String (numChannels);
    for (int ch = 0; ch < numChannels; ++ch)
        text << ";" << key << ":" << ch << ":in";
    text << ";OUT:" << numChannels;
    for (int ch = 0; ch < numChannels; ++ch)
        text << ";" << key << ":" << ch << ":out";
    return text;
}

// Ties the server singleton to a scope, so only one session may exist at a time. Declare it after
// the JUCE initialiser and before the clients: destruction runs in reverse, so the clients go
// first, then the server, then JUCE.
struct ServerSession
{
    explicit ServerSession (std::unique_ptr<juce::AudioIODeviceType> type)
    {
        server = AudioServer::getInstance();
        auto manager = std::make_unique<juce::AudioDeviceManager>();
        manager->addAudioDeviceType (std::move (type));
        server->initialize (std::move (manager));
        server->getInputDevices();
        // The outcome of the wait is not kept: the constructor also returns when no device was
        // listed in time, and the benchmarks find out through their own checks.
        test::runMessagesUntil ([this] { return ! server->getInputDevices().empty(); }, 3000);
    }

    ~ServerSession()
    {
        server->shutdown();
        AudioServer::deleteInstance();
    }

    AudioServer* server = nullptr;
};

void BM_ServerDeviceCallback (benchmark::State& state)
{
    const int numChannels = (int) state.range (0);
    juce::ScopedJuceInitialiser_GUI juceInit;
    auto world = std::make_shared<test::FakeWorld>();
    test::FakeDeviceSpec spec;
    // The device has 8 channels whatever numChannels is, so a run with 1 channel still hands the
    // server all 8 buffers.
    spec.numInputs = spec.numOutputs = 8;
    spec.manual = true;
    world->add ("Bench", spec);
    ServerSession session (std::make_unique<test::FakeDeviceType> ("ALSA", world));

    AudioClient client;
    AudioClientState wanted;
    wanted.deserialize (subscriptions ("ALSA|Bench", numChannels));
    client.setSubscriptions (wanted);
    test::runMessagesUntil ([&] { return client.getNumInputSubscriptions() == numChannels; }, 3000);
    auto* handler = session.server->getDeviceHandler ("ALSA|Bench");
    // Checked before the timed loop, since the wait above also ends on its time limit. The
    // reporter drops runs with an error, and main then prints "-" for this channel count.
    if (handler == nullptr || client.getNumInputSubscriptions() != numChannels)
    {
        state.SkipWithError ("device did not bind");
        return;
    }

    juce::AudioBuffer<float> deviceIn (8, devicePeriod), deviceOut (8, devicePeriod);
    juce::AudioBuffer<float> obsIn (numChannels, obsBlock), obsOut (numChannels, obsBlock);
    for (int ch = 0; ch < 8; ++ch)
        juce::FloatVectorOperations::fill (deviceIn.getWritePointer (ch), 0.1f, devicePeriod);
    obsOut.clear();

    int cycle = 0;
    for (auto _ : state)
    {
        // Runs on the benchmark's own thread, in place of a device thread. The empty context
        // carries no host time.
        handler->audioDeviceIOCallbackWithContext (deviceIn.getArrayOfReadPointers(), 8, deviceOut.getArrayOfWritePointers(),
                                                   8, devicePeriod, {});
        benchmark::DoNotOptimize (deviceOut.getReadPointer (0));

        // The client's own blocks keep the buffers flowing; they are not timed.
        if (++cycle == obsBlock / devicePeriod)
        {
            // After four callbacks of 256 samples the client moves one block of 1024, so both
            // sides handle the same number of samples over time.
            cycle = 0;
            state.PauseTiming();
            client.pushOutputs (obsOut, obsBlock, 48000.0);
            client.pullInputs (obsIn, obsBlock, 48000.0);
            state.ResumeTiming();
        }
    }
    state.counters["channels"] = numChannels;
    // Rate and invert together give time / (iterations * channels), in seconds: 1000 iterations of
    // 4 channels in 2 ms give 5e-7, which the console shows as 500n.
    state.counters["ns_per_channel"] = benchmark::Counter ((double) state.iterations() * numChannels,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PlainChannelCopy (benchmark::State& state)
{
    const int numChannels = (int) state.range (0);
    juce::AudioBuffer<float> deviceIn (8, devicePeriod), deviceOut (8, devicePeriod), ring (2 * numChannels, devicePeriod);
    deviceIn.clear();
    for (auto _ : state)
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            ring.copyFrom (ch, 0, deviceIn, ch, 0, devicePeriod);
            deviceOut.copyFrom (ch, 0, ring, numChannels + ch, 0, devicePeriod);
        }
        benchmark::DoNotOptimize (deviceOut.getReadPointer (0));
    }
    state.counters["channels"] = numChannels;
    state.counters["ns_per_channel"] = benchmark::Counter ((double) state.iterations() * numChannels,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LoopbackLatency (benchmark::State& state)
{
    // Declared first so that it outlives the session and its device. Its rate must match the 48000
    // used for the blocks below.
    test::JackDummyServer jack (48000, devicePeriod);
    if (! jack.isReady())
    {
        state.SkipWithError ("jackd did not start");
        return;
    }
    juce::ScopedJuceInitialiser_GUI juceInit;
    ServerSession session (std::make_unique<zel::JackAudioIODeviceType>());

    AudioClient sender, receiver;
    AudioClientState out, in;
    out.deserialize ("IN:0;OUT:1;JACK|system:0:out");
    in.deserialize ("IN:1;JACK|system:0:in;OUT:0");
    sender.setSubscriptions (out);
    receiver.setSubscriptions (in);
    test::runMessagesUntil ([&] { return sender.getNumOutputSubscriptions() == 1 && receiver.getNumInputSubscriptions() == 1; }, 5000);
    // The ports can be linked only once the server has opened the device, so this has to follow
    // the wait for both subscriptions.
    if (! jack.connect ("JUCEJack:out_1", "JUCEJack:in_1"))
    {
        state.SkipWithError ("loopback connection failed");
        return;
    }

    constexpr int total = 48000 * 3;
    const auto sent = test::makeLoopbackSignal (total);
    // Only whole blocks are played: 140 * 1024 = 143360 of the 144000 samples, so the last 640
    // here stay zero.
    std::vector<float> received ((size_t) total, 0.0f);
    test::Alignment result;
    for (auto _ : state)
    {
        juce::AudioBuffer<float> outBlock (1, obsBlock), inBlock (1, obsBlock);
        const double periodMs = 1000.0 * obsBlock / 48000.0;
        // Each deadline is the previous deadline plus 21.33 ms, not the current time plus that, so
        // a late block does not push back all those after it.
        double next = juce::Time::getMillisecondCounterHiRes();
        for (int at = 0; at + obsBlock <= total; at += obsBlock)
        {
            outBlock.copyFrom (0, 0, sent.data() + at, obsBlock);
            sender.pushOutputs (outBlock, obsBlock, 48000.0);
            receiver.pullInputs (inBlock, obsBlock, 48000.0);
            // Stored at the offset of the block just sent, so the shift between the two signals is
            // the whole delay, client buffering included.
            std::copy (inBlock.getReadPointer (0), inBlock.getReadPointer (0) + obsBlock, received.begin() + at);
            next += periodMs;
            // Waits in short slices that keep the message loop running, instead of sleeping
            // through the period.
            while (juce::Time::getMillisecondCounterHiRes() < next)
                test::runMessagesUntil ([&] { return juce::Time::getMillisecondCounterHiRes() >= next; }, 2);
        }
        // The position, 144000 - 8192 = 135808, lies below the 143360 samples the loop fills.
        result = test::align (sent, received, total - 4096 * 2, 4096, 0, 24000);
    }
    state.counters["latency_samples"] = result.lag;
    state.counters["device_period"] = devicePeriod;
    // A lag of 1600 samples is 1600 / 256 = 6.25 periods.
    state.counters["latency_periods"] = result.lag / (double) devicePeriod;
    state.counters["correlation"] = result.correlation;
}
} // namespace

// The arguments here and on the next line must match the channel list in main, and may not exceed
// the 8 channels of the device buffers.
BENCHMARK (BM_PlainChannelCopy)->Arg (1)->Arg (2)->Arg (4)->Arg (8);
BENCHMARK (BM_ServerDeviceCallback)->Arg (1)->Arg (2)->Arg (4)->Arg (8);
// One iteration already plays about three seconds. Iterations and UseRealTime also add
// "/iterations:1/real_time" to the run name, which main looks up.
BENCHMARK (BM_LoopbackLatency)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();

int main (int argc, char** argv)
{
    using zel::bench::format;
    const auto [understood, results] = zel::bench::runBenchmarks (argc, argv);
    if (! understood)
        return 1;

    std::printf ("\n");
    for (int channels : { 1, 2, 4, 8 })
    {
        // Null when the run was filtered out or failed. If either side is missing, the row is
        // still printed, without a value.
        const auto* server = zel::bench::find (results, "BM_ServerDeviceCallback/" + std::to_string (channels));
        const auto* copy = zel::bench::find (results, "BM_PlainChannelCopy/" + std::to_string (channels));
        const auto measure = format ("device callback, %d channels in and out, ours / plain copy", channels);
        if (server == nullptr || copy == nullptr)
        {
            zel::bench::printRow (measure, "-", "plain channel copy", "-", "-");
            continue;
        }
        // A ratio of 6.00 means the callback takes six times as long as its peer. The floor of
        // 1e-12 avoids a division by zero.
        zel::bench::printRow (measure, format ("%.2f us", server->secondsPerIteration * 1e6),
                              format ("plain copy %.2f us", copy->secondsPerIteration * 1e6),
                              server->secondsPerIteration / std::max (1e-12, copy->secondsPerIteration), "-");
    }
    // The second lookup runs only when the first finds nothing, and loop stays in scope for the
    // row. The at calls throw on a missing counter, but the benchmark sets them all before it ends
    // without an error.
    if (const auto* loop = zel::bench::find (results, "BM_LoopbackLatency/iterations:1/manual_time");
        loop != nullptr || (loop = zel::bench::find (results, "BM_LoopbackLatency/iterations:1/real_time")) != nullptr)
        zel::bench::printRow ("loopback latency through the JACK dummy device",
                              format ("%.0f samples", loop->counters.at ("latency_samples")),
                              format ("device period %.0f samples", loop->counters.at ("device_period")),
                              loop->counters.at ("latency_periods"), "-");
    else
        zel::bench::printRow ("loopback latency through the JACK dummy device", "-", "device period", "-", "-");
    // A skipped benchmark shows only in its row: the exit code is still 0.
    return 0;
}
