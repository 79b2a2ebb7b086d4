#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace zel
{
// Points an AudioBuffer view at existing channel storage. JUCE reallocates a
// view's pointer table on every re-pointing once it has 32 channels or more;
// when the shape is unchanged the table is rewritten in place instead, so a
// steady-state block allocates nothing whatever the channel count. Taking the
// write pointers also drops the view's clear mark, as a fresh view would.
inline void pointView (juce::AudioBuffer<float>& view, float* const* channels, int numChannels, int numSamples) noexcept
{
    static float* noChannel[1] = { nullptr };

    if (view.getNumChannels() == numChannels && view.getNumSamples() == numSamples)
    {
        auto** table = const_cast<float**> (view.getArrayOfWritePointers());
        for (int i = 0; i < numChannels; ++i)
            table[i] = channels[i];
        return;
    }

    view.setDataToReferTo (numChannels > 0 ? channels : noChannel, numChannels, numSamples);
}
} // namespace zel
