#pragma once

#include "module/core/SystemPages.h"

#include <atomic>
#include <vector>

namespace zel
{
// Single-producer, single-consumer ring of multi-channel float audio. All
// channels share one read index and one write index; one slot is always kept
// empty, so a ring of capacity c holds at most c - 1 samples per channel.
//
// Threading contract: one writer thread (write, writeChannel) and one reader
// thread (readChannel, peekChannel, advanceRead, discardReady) run at once
// without locks; each side copies its samples and then publishes its index
// with a release store, and reads the other side's index with an acquire
// load. setSize and reset are not thread-safe: call them while neither side
// runs (they allocate or touch every sample).
class AudioRingBuffer
{
public:
    AudioRingBuffer() = default;

    AudioRingBuffer (const AudioRingBuffer&) = delete;
    AudioRingBuffer& operator= (const AudioRingBuffer&) = delete;

    // Nothing when both equal the current ones; otherwise zeroed storage of
    // numChannels x capacity samples and both indices at 0. Each channel's
    // samples are pages of their own (SystemPages), all touched here and
    // returned to the system when the ring is resized or destroyed.
    void setSize (int numChannels, int capacity);

    // Both indices to 0 and every stored sample to 0.
    void reset() noexcept;

    int getNumChannels() const noexcept { return numChannels; }
    int getCapacity() const noexcept { return capacity; }
    int getNumReady() const noexcept;
    int getNumFree() const noexcept;

    // Copies min(free, numSamples) samples of the first min(ring channels,
    // numChannels) source channels and advances the write index once. Ring
    // channels the source does not have receive silence for that stretch, so
    // they never replay what an earlier lap left there; a null source
    // channel is silence too. Every copied sample is multiplied by gain.
    // Returns the count.
    int write (const float* const* src, int numChannels, int numSamples, float gain = 1.0f) noexcept;

    // One channel at a time: callers pass advance only for the last channel,
    // so that all channels move together. Ignored for a channel out of range
    // or numSamples <= 0.
    void writeChannel (const float* src, int channel, int numSamples, bool advance) noexcept;
    void readChannel (float* dst, int channel, int numSamples, bool advance) noexcept;

    // Reader side: copies without consuming, then consumes.
    void peekChannel (float* dst, int channel, int numSamples) const noexcept;
    void advanceRead (int numSamples) noexcept;
    // Reader side: drops everything queued (the read index jumps to the write index).
    void discardReady() noexcept;

private:
    int ready (int readIndex, int writeIndex) const noexcept;
    void copyIn (int channel, int start, const float* src, int count, float gain) noexcept;
    void zeroIn (int channel, int start, int count) noexcept;
    void copyOut (int channel, int start, float* dst, int count) const noexcept;
    float* channelData (int channel) const noexcept { return static_cast<float*> (storage[static_cast<std::size_t> (channel)].data()); }

    int numChannels = 0;
    int capacity = 0;
    std::atomic<int> readIndex { 0 };
    std::atomic<int> writeIndex { 0 };
    std::vector<SystemPages> storage;
};
} // namespace zel
