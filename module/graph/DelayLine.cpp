/*
 * Delays audio so that paths of different latency line up. A delay line keeps one ring per
 * channel, writes each block into it and reads the same number of samples from further back. The
 * map owns the lines by key and hands the same line out again where it still fits, so a rebuilt
 * sequence can carry on with its contents. A compensator holds the lines for one owner's inputs
 * and passes an input through when it has no line for it.
 */
#include "module/graph/DelayLine.h"

#include "saferead/NonFiniteSamples.h"

#include <algorithm>
#include <cstring>

namespace zel
{
// The rings lie one after another in a single block. Wrapping with the mask works only if the
// capacity is a power of two, which getOrCreate ensures.
DelayLine::DelayLine (std::vector<int> chans, int cap, int delaySamples)
    : channels (std::move (chans)),
      capacity (cap),
      mask (cap - 1),
      samples ((std::size_t) cap * channels.size(), 0.0f),
      writePositions (channels.size(), 0),
      delay (delaySamples)
{
}

int DelayLine::indexOf (int channel) const noexcept
{
    for (std::size_t i = 0; i < channels.size(); ++i)
        if (channels[i] == channel)
            return (int) i;
    return -1;
}

bool DelayLine::process (int channel, const float* in, float* out, int numSamples) noexcept
{
    const auto ring = indexOf (channel);
    if (ring < 0)
        return false;

    float* const data = samples.data() + (std::size_t) ring * (std::size_t) capacity;
    int w = writePositions[(std::size_t) ring];
    // A delay beyond the ring (only possible if a reused line was re-delayed
    // past its capacity) would read samples not yet written.
    const int d = std::clamp (delay.load (std::memory_order_acquire), 0, capacity);
    // Each chunk is written before it is read, so it must not overwrite older samples still to be
    // read. With capacity 8 and delay 3, at most 5 samples go in at once.
    const int chunkMax = std::max (1, capacity - d);
    int nonFinite = 0;

    for (int done = 0; done < numSamples;)
    {
        const int chunk = std::min (chunkMax, numSamples - done);

        for (int copied = 0; copied < chunk;)
        {
            const int run = std::min (chunk - copied, capacity - w);
            std::memcpy (data + w, in + done + copied, (std::size_t) run * sizeof (float));
            // A NaN or infinite sample must not wait in the ring to poison a later block.
            nonFinite += saferead::replaceNonFinite (data + w, run);
            copied += run;
            w = (w + run) & mask;
        }

        // The mask also wraps negative positions: with capacity 8, w 2, chunk 5 and delay 3, -6
        // becomes 2.
        int r = (w - chunk - d) & mask;
        for (int copied = 0; copied < chunk;)
        {
            const int run = std::min (chunk - copied, capacity - r);
            std::memcpy (out + done + copied, data + r, (std::size_t) run * sizeof (float));
            copied += run;
            r = (r + run) & mask;
        }

        done += chunk;
    }

    writePositions[(std::size_t) ring] = w;
    if (nonFinite > 0)
        nonFiniteSamples.fetch_add ((std::uint64_t) nonFinite, std::memory_order_relaxed);
    return true;
}

//==============================================================================
std::shared_ptr<DelayLine> DelayLineMap::getOrCreate (DelayLineKey key, int delaySamples, int blockSize, const std::vector<int>& channels)
{
    if (delaySamples <= 0 || channels.empty())
        return {};

    auto& entry = lines[key];
    const int d = std::min (delaySamples, DelayLine::maxDelaySamples);
    const auto needed = (std::int64_t) std::max (0, blockSize) + d;
    // Rounding up to a power of two leaves room for a whole block plus the delay: 512 + 100
    // samples need 612 and get 1024.
    int required = 1;
    while (required < needed)
        required <<= 1;

    // Reuse keeps the ring's contents and write positions, so audio already in the line is not
    // lost. A replacement starts silent, while holders of the old line keep it alive.
    if (entry != nullptr && entry->getChannels() == channels && entry->getCapacity() >= required)
    {
        entry->setDelay (d);
        return entry;
    }

    entry = std::make_shared<DelayLine> (channels, required, d);
    return entry;
}

void DelayLineMap::prune()
{
    for (auto it = lines.begin(); it != lines.end();)
    {
        if (it->second == nullptr || it->second.use_count() == 1)
            it = lines.erase (it);
        else
            ++it;
    }
}

std::size_t DelayLineMap::getMemoryBytes() const noexcept
{
    std::size_t total = 0;
    for (const auto& [key, line] : lines)
        if (line != nullptr)
            total += line->getMemoryBytes();
    return total;
}

//==============================================================================
LatencyCompensator::LatencyCompensator (std::int64_t owner, DelayLineMap* m)
    : ownerKey (owner), map (m)
{
}

void LatencyCompensator::setInputDelay (std::int64_t sourceKey, int sourceLatency, int targetLatency, int blockSize, const std::vector<int>& channels)
{
    if (map == nullptr)
        return;

    // A source with latency 64 aligned to a target of 256 is delayed by 192 samples. A difference
    // of zero or less yields no line.
    if (auto line = map->getOrCreate ({ sourceKey, ownerKey }, targetLatency - sourceLatency, blockSize, channels))
        lines[sourceKey] = std::move (line);
}

// The caller must read from the returned pointer: scratch holds the delayed audio only when a line
// has processed this channel.
const float* LatencyCompensator::applyDelayed (std::int64_t sourceKey, const float* in, float* scratch, int numSamples, int channel) noexcept
{
    const auto it = lines.find (sourceKey);
    if (it == lines.end() || ! it->second->process (channel, in, scratch, numSamples))
        return in;

    return scratch;
}

const DelayLine* LatencyCompensator::getLine (std::int64_t sourceKey) const noexcept
{
    const auto it = lines.find (sourceKey);
    return it == lines.end() ? nullptr : it->second.get();
}
} // namespace zel
