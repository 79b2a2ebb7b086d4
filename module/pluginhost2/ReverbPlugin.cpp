/*
 * Applies JUCE's reverb in place, as mono or stereo depending on the channel count of the buffer
 * it is given.
 */
#include "ReverbPlugin.h"

namespace zel
{
ReverbPlugin::ReverbPlugin()
    : ProcessorDefaults (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

void ReverbPlugin::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int channels = buffer.getNumChannels();
    const int frames = buffer.getNumSamples();
    if (channels == 1)
    {
        reverb.processMono (buffer.getWritePointer (0), frames);
        return;
    }
    // Only an empty buffer gets here with fewer than two channels.
    if (channels < 2)
        return;
    reverb.processStereo (buffer.getWritePointer (0), buffer.getWritePointer (1), frames);
    // With six channels, 0 and 1 carry the reverb and 2 to 5 are cleared.
    for (int c = 2; c < channels; ++c)
        buffer.clear (c, 0, frames);
}
} // namespace zel
