/*
 * Recycles render buffers by their reference counts: a request reuses a free buffer, grown if
 * needed, and adds a new one only when none is free.
 */
#include "module/graph/ChainBufferPool.h"

#include <algorithm>

namespace zel
{
ChainBufferPool::PooledBuffer::PooledBuffer (int numChannels, int numSamples)
    : audio (std::max (0, numChannels), std::max (0, numSamples))
{
    audio.clear();
    midi.ensureSize ((size_t) std::max (0, numSamples));
}

std::shared_ptr<ChainBufferPool::PooledBuffer> ChainBufferPool::acquire (int numChannels, int numSamples)
{
    numChannels = std::max (0, numChannels);
    numSamples = std::max (0, numSamples);

    std::shared_ptr<PooledBuffer>* chosen = nullptr;
    for (auto& buffer : buffers)
    {
        if (buffer.use_count() != 1)
            continue;
        if (buffer->audio.getNumChannels() >= numChannels)
        {
            chosen = &buffer;
            break;
        }
        // The first free buffer is only a fallback: the scan goes on in case a later one already
        // has enough channels and need not grow.
        if (chosen == nullptr)
            chosen = &buffer;
    }

    if (chosen == nullptr)
    {
        buffers.push_back (std::make_shared<PooledBuffer> (numChannels, numSamples));
        // The returned copy raises the count to 2, which keeps the buffer from being chosen again
        // until its holder lets go.
        return buffers.back();
    }

    auto& buffer = **chosen;
    // Sizes only grow: a free buffer of 2 channels by 512 samples, asked for 4 by 256, becomes 4
    // by 512.
    const auto channels = std::max (numChannels, buffer.audio.getNumChannels());
    const auto samples = std::max (numSamples, buffer.audio.getNumSamples());
    if (channels != buffer.audio.getNumChannels() || samples != buffer.audio.getNumSamples())
        buffer.audio.setSize (channels, samples, false, true, true);
    if (! buffer.audio.hasBeenCleared())
        buffer.audio.clear();
    buffer.midi.ensureSize ((size_t) numSamples);
    return *chosen;
}

void ChainBufferPool::releaseUnused()
{
    buffers.erase (std::remove_if (buffers.begin(), buffers.end(),
                                   [] (const auto& b) { return b.use_count() == 1; }),
                   buffers.end());
}
} // namespace zel
