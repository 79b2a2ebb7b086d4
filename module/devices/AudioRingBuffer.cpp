/*
 * Moves float audio between one writer and one reader through a circular store that both address
 * by index. A transfer loads both indices, shortens the request to what is free or ready, copies
 * in one or two pieces around the end of the storage, and publishes the moved index modulo the
 * capacity. Equal indices mean empty. With capacity 0 nothing is transferred, so setSize has to
 * come first.
 */
#include "module/devices/AudioRingBuffer.h"

#include <algorithm>
#include <cstring>

namespace zel
{
void AudioRingBuffer::setSize (int newNumChannels, int newCapacity)
{
    newNumChannels = std::max (0, newNumChannels);
    newCapacity = std::max (0, newCapacity);
    // An unchanged size returns before reset, so queued samples and both indices survive the call.
    if (newNumChannels == numChannels && newCapacity == capacity)
        return;

    // The old pages go back to the system before the new ones are taken.
    storage.clear();
    // Zeroed until the new pages exist: if an allocation throws, the ring is left with no channels
    // rather than describing storage it lacks.
    numChannels = 0;
    capacity = 0;
    storage.reserve (static_cast<std::size_t> (newNumChannels));
    for (int c = 0; c < newNumChannels; ++c)
        storage.emplace_back (sizeof (float) * static_cast<std::size_t> (newCapacity));
    numChannels = newNumChannels;
    capacity = newCapacity;
    // Fresh pages read as zero, but each would fault in on its first write,
    // on the audio thread: every one is touched here instead.
    reset();
}

void AudioRingBuffer::reset() noexcept
{
    readIndex.store (0, std::memory_order_relaxed);
    writeIndex.store (0, std::memory_order_relaxed);
    for (int c = 0; c < numChannels; ++c)
        std::fill (channelData (c), channelData (c) + capacity, 0.0f);
}

// Queued samples, from 0 to capacity - 1. A negative difference means the writer has wrapped: with
// capacity 8, r = 6 and w = 2, -4 + 8 gives 4 (slots 6, 7, 0 and 1).
int AudioRingBuffer::ready (int r, int w) const noexcept
{
    if (capacity <= 0)
        return 0;
    const int difference = w - r;
    return difference >= 0 ? difference : difference + capacity;
}

int AudioRingBuffer::getNumReady() const noexcept
{
    return ready (readIndex.load (std::memory_order_acquire), writeIndex.load (std::memory_order_acquire));
}

int AudioRingBuffer::getNumFree() const noexcept
{
    if (capacity <= 0)
        return 0;
    return capacity - 1 - getNumReady();
}

void AudioRingBuffer::copyIn (int channel, int start, const float* src, int count, float gain) noexcept
{
    auto* data = channelData (channel);
    // Split at the end of the storage: with capacity 8, start 6 and count 5, two samples go to
    // slots 6 and 7 and three to slots 0 to 2.
    const int first = std::min (count, capacity - start);
    const auto put = [gain] (float* to, const float* from, int n)
    {
        if (gain == 1.0f)
            std::memcpy (to, from, sizeof (float) * static_cast<std::size_t> (n));
        else
            std::transform (from, from + n, to, [gain] (float x) { return gain * x; });
    };
    put (data + start, src, first);
    if (count > first)
        put (data, src + first, count - first);
}

void AudioRingBuffer::zeroIn (int channel, int start, int count) noexcept
{
    auto* data = channelData (channel);
    const int first = std::min (count, capacity - start);
    std::fill (data + start, data + start + first, 0.0f);
    if (count > first)
        std::fill (data, data + (count - first), 0.0f);
}

void AudioRingBuffer::copyOut (int channel, int start, float* dst, int count) const noexcept
{
    const auto* data = channelData (channel);
    const int first = std::min (count, capacity - start);
    std::memcpy (dst, data + start, sizeof (float) * static_cast<std::size_t> (first));
    if (count > first)
        std::memcpy (dst + first, data, sizeof (float) * static_cast<std::size_t> (count - first));
}

int AudioRingBuffer::write (const float* const* src, int numSrcChannels, int numSamples, float gain) noexcept
{
    const int w = writeIndex.load (std::memory_order_relaxed);
    // The acquire pairs with the reader's release, so slots counted as free have already been
    // copied out.
    const int r = readIndex.load (std::memory_order_acquire);
    const int k = std::min (capacity - 1 - ready (r, w), numSamples);
    if (k <= 0 || capacity <= 0)
        return 0;

    const int copied = std::min (numChannels, std::max (0, numSrcChannels));
    for (int ch = 0; ch < copied; ++ch)
    {
        if (src[ch] != nullptr)
            copyIn (ch, w, src[ch], k, gain);
        else
            zeroIn (ch, w, k);
    }
    for (int ch = copied; ch < numChannels; ++ch)
        zeroIn (ch, w, k);

    // Stored once all channels are filled, or the reader could take samples from a channel not yet
    // written.
    writeIndex.store ((w + k) % capacity, std::memory_order_release);
    return k;
}

void AudioRingBuffer::writeChannel (const float* src, int channel, int numSamples, bool advance) noexcept
{
    if (channel < 0 || channel >= numChannels || numSamples <= 0)
        return;

    const int w = writeIndex.load (std::memory_order_relaxed);
    const int r = readIndex.load (std::memory_order_acquire);
    const int k = std::min (capacity - 1 - ready (r, w), numSamples);
    if (k <= 0)
        return;

    copyIn (channel, w, src, k, 1.0f);
    // Until the last channel advances the index, the samples written so far lie beyond what the
    // reader counts as ready.
    if (advance)
        writeIndex.store ((w + k) % capacity, std::memory_order_release);
}

void AudioRingBuffer::peekChannel (float* dst, int channel, int numSamples) const noexcept
{
    if (channel < 0 || channel >= numChannels || numSamples <= 0)
        return;

    const int r = readIndex.load (std::memory_order_relaxed);
    const int w = writeIndex.load (std::memory_order_acquire);
    const int k = std::min (ready (r, w), numSamples);
    if (k > 0)
        copyOut (channel, r, dst, k);
}

void AudioRingBuffer::readChannel (float* dst, int channel, int numSamples, bool advance) noexcept
{
    if (channel < 0 || channel >= numChannels || numSamples <= 0)
        return;

    const int r = readIndex.load (std::memory_order_relaxed);
    const int w = writeIndex.load (std::memory_order_acquire);
    // A short ring fills just the start of dst: with 100 ready and 128 asked for, the last 28
    // floats keep their old contents.
    const int k = std::min (ready (r, w), numSamples);
    if (k <= 0)
        return;

    copyOut (channel, r, dst, k);
    if (advance)
        readIndex.store ((r + k) % capacity, std::memory_order_release);
}

void AudioRingBuffer::advanceRead (int numSamples) noexcept
{
    if (numSamples <= 0 || capacity <= 0)
        return;

    const int r = readIndex.load (std::memory_order_relaxed);
    const int w = writeIndex.load (std::memory_order_acquire);
    // Without this clamp the read index could pass the write index, and ready would then report an
    // almost full ring.
    const int k = std::min (ready (r, w), numSamples);
    readIndex.store ((r + k) % capacity, std::memory_order_release);
}

void AudioRingBuffer::discardReady() noexcept
{
    // The writer may keep running: samples it publishes after this load stay queued.
    readIndex.store (writeIndex.load (std::memory_order_acquire), std::memory_order_release);
}
} // namespace zel
