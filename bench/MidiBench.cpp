// Fan-out of one incoming message through the MIDI server to 1, 8 and 64
// clients, against pushing the same message straight into as many queues
// (the floor: what the server adds is its routing lookup); and queue
// throughput, with and without a second thread, against a mutex-guarded
// std::deque carrying the same entries.

#include "module/devices/MidiClient.h"
#include "module/devices/MidiMessageQueue.h"
#include "module/devices/MidiServer.h"

#include "BenchRow.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <deque>
#include <mutex>
#include <thread>

namespace
{
using zel::MidiMessageQueue;

// Two fan-out benchmarks time one message per iteration. Two queue comparisons, with and without a
// second thread, run both queue types through one shared template, so only the push and pop
// lambdas differ. The fan-out loops empty their queues with the timer paused, while the queue
// comparisons time the popping as well. main finds the results by their registered benchmark names
// and prints each pair as a ratio, so a renamed benchmark or a changed argument has to be changed
// there too.
const juce::MidiMessage noteOn = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100);
// Messages between two untimed drains. In the direct benchmark each queue gets one entry per
// message, so it holds 1024 entries when it is drained.
constexpr int drainEvery = 1024;

// One input that the benchmark drives by hand on its own thread.
class BenchInput final : public zel::MidiInputDevice
{
public:
    explicit BenchInput (zel::MidiInputSink& s) : sink (s) {}
    void start() override {}
    void stop() override {}
    // Public so that the timed loop can call the sink directly. It is a reference and not owned,
    // so the sink must outlive this input.
    zel::MidiInputSink& sink;
};

// Lists a single input and no outputs, and passes the input it opens back to the benchmark through
// a pointer that the benchmark owns.
class BenchDeviceIo final : public zel::MidiDeviceIo
{
public:
    explicit BenchDeviceIo (BenchInput*& slot) : opened (slot) {}

    // The name and identifier here are the ones the clients subscribe to in BM_ServerFanOut;
    // change them together.
    juce::Array<juce::MidiDeviceInfo> getAvailableInputs() override { return { juce::MidiDeviceInfo ("Keys", "20:0") }; }
    juce::Array<juce::MidiDeviceInfo> getAvailableOutputs() override { return {}; }

    // The caller owns the returned input. The raw pointer left in opened is valid only as long as
    // the caller keeps that input.
    std::unique_ptr<zel::MidiInputDevice> openInput (const juce::String&, zel::MidiInputSink& sink) override
    {
        auto input = std::make_unique<BenchInput> (sink);
        opened = input.get();
        return input;
    }
    std::unique_ptr<zel::MidiOutputDevice> openOutput (const juce::String&) override { return {}; }

    // Refers to the benchmark's local variable, which therefore has to outlive this object.
    BenchInput*& opened;
};

void BM_ServerFanOut (benchmark::State& state)
{
    const int numClients = (int) state.range (0);
    juce::ScopedJuceInitialiser_GUI juce;
    // Stays null until openInput runs, which must have happened before the timed loop dereferences
    // it.
    BenchInput* input = nullptr;
    auto* server = zel::MidiServer::getInstance();
    server->setDeviceIo (std::make_unique<BenchDeviceIo> (input));
    server->initialize();
    {
        zel::MidiClientState subscription;
        subscription.inputDeviceNames.add ("Keys");
        subscription.inputDeviceIdentifiers.add ("20:0");

        std::vector<std::unique_ptr<zel::MidiClient>> clients;
        for (int i = 0; i < numClients; ++i)
        {
            // Held by pointer, so a client keeps its address when the vector grows.
            clients.push_back (std::make_unique<zel::MidiClient>());
            clients.back()->setState (subscription);
        }

        std::vector<MidiMessageQueue::Entry> scratch;
        scratch.reserve (drainEvery * 2);
        int sinceDrain = 0;
        for (auto _ : state)
        {
            // Called on the benchmark's own thread, so the time of an iteration includes the
            // sink's whole handling of the message up to its return.
            input->sink.handleIncomingDeviceMessage ("Keys", noteOn);
            if (++sinceDrain == drainEvery)
            {
                // Draining is kept out of the measured time, but it has to happen, or entries
                // would pile up for as long as the benchmark runs.
                state.PauseTiming();
                for (auto& c : clients)
                {
                    scratch.clear();
                    c->receiveMessages (scratch, 4096, 48000.0);
                }
                server->drainMonitor (scratch, 4096);
                sinceDrain = 0;
                state.ResumeTiming();
            }
        }
    }
    // The block above has already destroyed the clients, so none of them outlives the server. The
    // server in turn goes before the JUCE initialiser, which is destroyed when the function
    // returns.
    zel::MidiServer::deleteInstance();
    // Counts deliveries, not messages: 1000 iterations with 8 clients give 8000 items. The table
    // in main uses the time per iteration instead, which is one message to all clients.
    state.SetItemsProcessed (state.iterations() * numClients);
}
BENCHMARK (BM_ServerFanOut)->Arg (1)->Arg (8)->Arg (64);

// Peer: the same pushes without the server (monitor plus one queue per client).
void BM_DirectQueueFanOut (benchmark::State& state)
{
    const int numClients = (int) state.range (0);
    std::vector<std::shared_ptr<MidiMessageQueue>> queues;
    // The extra queue stands for the monitor: with 8 clients, each message is pushed 9 times.
    for (int i = 0; i < numClients + 1; ++i)
        queues.push_back (std::make_shared<MidiMessageQueue>());

    std::vector<MidiMessageQueue::Entry> scratch;
    scratch.reserve (drainEvery * 2);
    int sinceDrain = 0;
    // Built once, so the loop does not pay for making a string from the literal.
    const juce::String name ("Keys");
    for (auto _ : state)
    {
        for (auto& q : queues)
            q->push (noteOn, 0, name, {});
        if (++sinceDrain == drainEvery)
        {
            state.PauseTiming();
            for (auto& q : queues)
            {
                scratch.clear();
                q->popAll (scratch, 4096);
            }
            sinceDrain = 0;
            state.ResumeTiming();
        }
    }
    // The monitor's queue is left out of the count, so that the item rate compares with the
    // server's.
    state.SetItemsProcessed (state.iterations() * numClients);
}
BENCHMARK (BM_DirectQueueFanOut)->Arg (1)->Arg (8)->Arg (64);

// Peer queue: the obvious locked form.
class MutexDequeQueue
{
public:
    bool push (const juce::MidiMessage& message, int position, const juce::String& name)
    {
        const std::lock_guard<std::mutex> guard (lock);
        // When full, the new entry is refused and the old ones stay. runProducerConsumer retries a
        // refused push.
        if (entries.size() >= 65535)
            return false;
        entries.push_back ({ message, position, name, {} });
        return true;
    }

    // Appends to out without clearing it; the callers clear it first.
    void popAll (std::vector<MidiMessageQueue::Entry>& out)
    {
        const std::lock_guard<std::mutex> guard (lock);
        out.insert (out.end(), entries.begin(), entries.end());
        // Cleared under the same lock as the copy, so no push can land between the two and be
        // lost.
        entries.clear();
    }

private:
    std::mutex lock;
    std::deque<MidiMessageQueue::Entry> entries;
};

// Throughput with one input thread pushing while the reader drains.
template <typename Queue, typename Push, typename Pop>
void runProducerConsumer (benchmark::State& state, Queue& queue, Push push, Pop pop)
{
    // More than the 65535 entries MutexDequeQueue holds, so its producer can find it full when the
    // reader falls behind.
    constexpr int perRound = 100000;
    std::vector<MidiMessageQueue::Entry> out;
    out.reserve (perRound);
    for (auto _ : state)
    {
        // Starting and joining the thread are part of each timed iteration, for both queues alike.
        std::thread producer ([&]
        {
            for (int i = 0; i < perRound; ++i)
                while (! push (queue))
                    std::this_thread::yield();
        });
        size_t received = 0;
        // Ends only because the producer repeats every push until it succeeds, so all 100000
        // entries arrive. It also leaves the queue empty for the next round.
        while (received < (size_t) perRound)
        {
            out.clear();
            pop (queue, out);
            received += out.size();
        }
        producer.join();
    }
    state.SetItemsProcessed (state.iterations() * perRound);
}

void BM_MidiMessageQueueThroughput (benchmark::State& state)
{
    MidiMessageQueue queue;
    const juce::String name ("Keys");
    runProducerConsumer (state, queue,
                         [&] (MidiMessageQueue& q) { return q.push (noteOn, 0, name, {}); },
                         [] (MidiMessageQueue& q, auto& out) { q.popAll (out, 4096); });
}
// Wall time is used because CPU time would cover only the reading thread. It also adds
// "/real_time" to the name, which main relies on.
BENCHMARK (BM_MidiMessageQueueThroughput)->Unit (benchmark::kMillisecond)->UseRealTime();

void BM_MutexDequeThroughput (benchmark::State& state)
{
    MutexDequeQueue queue;
    const juce::String name ("Keys");
    runProducerConsumer (state, queue,
                         [&] (MutexDequeQueue& q) { return q.push (noteOn, 0, name); },
                         [] (MutexDequeQueue& q, auto& out) { q.popAll (out); });
}
BENCHMARK (BM_MutexDequeThroughput)->Unit (benchmark::kMillisecond)->UseRealTime();
// Cost per message without a second thread: a block's worth pushed, then drained.
template <typename Queue, typename Push, typename Pop>
void runBatches (benchmark::State& state, Queue& queue, Push push, Pop pop)
{
    constexpr int perBatch = 256;
    std::vector<MidiMessageQueue::Entry> out;
    out.reserve (perBatch);
    for (auto _ : state)
    {
        // The result of push is ignored. For MutexDequeQueue none is refused, since each batch
        // starts empty and 256 is far below its limit.
        for (int i = 0; i < perBatch; ++i)
            push (queue);
        out.clear();
        pop (queue, out);
        benchmark::DoNotOptimize (out.data());
    }
    state.SetItemsProcessed (state.iterations() * perBatch);
}

void BM_MidiMessageQueueBatch (benchmark::State& state)
{
    MidiMessageQueue queue;
    const juce::String name ("Keys");
    runBatches (state, queue,
                [&] (MidiMessageQueue& q) { return q.push (noteOn, 0, name, {}); },
                [] (MidiMessageQueue& q, auto& out) { q.popAll (out, 4096); });
}
BENCHMARK (BM_MidiMessageQueueBatch);

void BM_MutexDequeBatch (benchmark::State& state)
{
    MutexDequeQueue queue;
    const juce::String name ("Keys");
    runBatches (state, queue,
                [&] (MutexDequeQueue& q) { return q.push (noteOn, 0, name); },
                [] (MutexDequeQueue& q, auto& out) { q.popAll (out); });
}
BENCHMARK (BM_MutexDequeBatch);
} // namespace

int main (int argc, char** argv)
{
    using zel::bench::format;
    const auto [understood, results] = zel::bench::runBenchmarks (argc, argv);
    if (! understood)
        return 1;

    // Prints one table row for two named results. If either is missing, for instance because a
    // filter left it out, the row shows dashes instead.
    const auto row = [&] (const std::string& measure, const std::string& ours, const std::string& peer, const char* peerName) {
        const auto* a = zel::bench::find (results, ours);
        const auto* b = zel::bench::find (results, peer);
        if (a == nullptr || b == nullptr)
            return zel::bench::printRow (measure, "-", peerName, "-", "-");
        // The ratio is ours over the peer's, so below 1 means ours is faster: 3 us against 2 us
        // gives 1.5. The lower bound on the divisor avoids dividing by zero.
        zel::bench::printRow (measure, format ("%.3f us", a->secondsPerIteration * 1e6),
                              format ("%s %.3f us", peerName, b->secondsPerIteration * 1e6),
                              a->secondsPerIteration / std::max (1e-12, b->secondsPerIteration), "-");
    };
    std::printf ("\n");
    for (int clients : { 1, 8, 64 })
        row (format ("fan-out to %d clients, server / direct queues", clients), "BM_ServerFanOut/" + std::to_string (clients),
             "BM_DirectQueueFanOut/" + std::to_string (clients), "direct queues");
    row ("queue throughput with a second thread, ours / mutex deque", "BM_MidiMessageQueueThroughput/real_time",
         "BM_MutexDequeThroughput/real_time", "mutex deque");
    row ("queue batch on one thread, ours / mutex deque", "BM_MidiMessageQueueBatch", "BM_MutexDequeBatch", "mutex deque");
    return 0;
}
