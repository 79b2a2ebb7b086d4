#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace zel
{
// A multichannel ring-buffer delay. Each listed channel has its own ring and
// write position, so each channel must be processed exactly once per block.
//
// Threading contract: built on the message thread. process runs on the one
// audio or worker thread that renders the line's owner; it neither locks nor
// allocates. setDelay may be called on the message thread while an older
// render sequence still processes the line: the delay is atomic and read once
// per call.
class DelayLine
{
public:
    static constexpr int maxDelaySamples = 1 << 20;

    DelayLine (std::vector<int> channels, int capacity, int delaySamples);

    // Writes n input samples and reads n samples delayed by the current delay
    // into out (in and out may not overlap); a NaN or infinite input sample
    // is written as silence. false, out untouched, when the channel is not
    // one of the line's.
    bool process (int channel, const float* in, float* out, int numSamples) noexcept;

    const std::vector<int>& getChannels() const noexcept { return channels; }
    int getCapacity() const noexcept { return capacity; }
    int getDelay() const noexcept { return delay.load (std::memory_order_acquire); }
    void setDelay (int newDelay) noexcept { delay.store (newDelay, std::memory_order_release); }
    std::size_t getMemoryBytes() const noexcept { return samples.size() * sizeof (float); }
    // NaN or infinite input samples written as silence; safe from any thread.
    std::uint64_t getNonFiniteSamples() const noexcept { return nonFiniteSamples.load (std::memory_order_relaxed); }

private:
    int indexOf (int channel) const noexcept;

    std::vector<int> channels;
    int capacity = 0;
    int mask = 0;
    std::vector<float> samples;
    std::vector<int> writePositions;
    std::atomic<std::uint64_t> nonFiniteSamples { 0 };
    std::atomic<int> delay { 0 };
};

// What a delay line connects: the place the audio comes from and the consumer
// that owns the line. Chain keys are node identifiers (0 .. 2^32 - 1); the
// graph input is -2 as a source and the output stage -1 as an owner, so
// neither can be mistaken for a chain.
struct DelayLineKey
{
    std::int64_t source = 0;
    std::int64_t owner = 0;

    bool operator== (const DelayLineKey& other) const noexcept { return source == other.source && owner == other.owner; }
};

struct DelayLineKeyHash
{
    std::size_t operator() (const DelayLineKey& k) const noexcept
    {
        const auto h = std::hash<std::int64_t>{};
        return h (k.source) ^ (h (k.owner) * 0x9e3779b97f4a7c15ull);
    }
};

// The graph's delay lines, surviving rebuilds so that a path whose delay is
// unchanged keeps its audio history.
//
// Threading contract: message thread only (building and pruning). Render
// sequences hold their own references to the lines they process.
class DelayLineMap
{
public:
    static constexpr std::int64_t graphInputKey = -2;
    static constexpr std::int64_t outputStageKey = -1;

    // null without touching the map when the delay is 0 or less or no channel
    // is given; otherwise a line carrying exactly these channels with at least
    // blockSize + delay samples of ring, reused (history kept) when possible.
    std::shared_ptr<DelayLine> getOrCreate (DelayLineKey key, int delaySamples, int blockSize, const std::vector<int>& channels);

    // Drops every line that only the map still holds.
    void prune();

    std::size_t getMemoryBytes() const noexcept;
    std::size_t size() const noexcept { return lines.size(); }

private:
    std::unordered_map<DelayLineKey, std::shared_ptr<DelayLine>, DelayLineKeyHash> lines;
};

// Per consumer: the delay line for each source that reaches it late, built
// fresh with every render sequence.
//
// Threading contract: setInputDelay on the message thread while the sequence
// is built; apply on the one thread that renders the consumer, lock- and
// allocation-free.
class LatencyCompensator
{
public:
    LatencyCompensator (std::int64_t ownerKey, DelayLineMap* map);

    void setInputDelay (std::int64_t sourceKey, int sourceLatency, int targetLatency, int blockSize, const std::vector<int>& channels);

    // The samples to use for one channel of a source: the input itself when
    // the source needs no delay for that channel, else the delayed copy
    // written into scratch.
    const float* apply (std::int64_t sourceKey, const float* in, float* scratch, int numSamples, int channel) noexcept
    {
        return delaysNothing() ? in : applyDelayed (sourceKey, in, scratch, numSamples, channel);
    }

    std::int64_t getOwnerKey() const noexcept { return ownerKey; }
    // Whether apply always answers its input (no source reaches this consumer late).
    bool delaysNothing() const noexcept { return lines.empty(); }
    const DelayLine* getLine (std::int64_t sourceKey) const noexcept;

private:
    const float* applyDelayed (std::int64_t sourceKey, const float* in, float* scratch, int numSamples, int channel) noexcept;

    std::int64_t ownerKey;
    DelayLineMap* map;
    std::unordered_map<std::int64_t, std::shared_ptr<DelayLine>> lines;
};
} // namespace zel
