#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

namespace zel
{
// Audio and MIDI scratch buffers shared between render sequences. A buffer is
// free when the pool holds the only reference to it; a buffer held by a live
// render sequence is never handed out again, so an old and a new sequence can
// render side by side during a hand-over.
//
// Threading contract: acquire and releaseUnused run on the message thread only
// (render-sequence building and pruning). Real-time threads never touch the
// pool; they use the buffers their render sequence holds.
class ChainBufferPool
{
public:
    struct PooledBuffer
    {
        PooledBuffer (int numChannels, int numSamples);

        juce::AudioBuffer<float> audio;
        juce::MidiBuffer midi;
    };

    std::shared_ptr<PooledBuffer> acquire (int numChannels, int numSamples);

    // Drops every buffer that nothing but the pool holds.
    void releaseUnused();

    std::size_t size() const noexcept { return buffers.size(); }

private:
    std::vector<std::shared_ptr<PooledBuffer>> buffers;
};
} // namespace zel
