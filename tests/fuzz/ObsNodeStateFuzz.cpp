#include "FuzzSupport.h"

#include "module/pluginhost2/ObsOutputAudioProcessor.h"
#include "module/pluginhost2/ObsSourceAudioProcessor.h"
#include "saferead/SafeRead.h"

#include <juce_events/juce_events.h>

namespace
{
// A state as the graph hands it to a node, read back through the node's writer
// into a fresh node: the second write equals the first, and a block with
// non-finite settings renders silence, never anything else.
template <typename Node>
void roundTrip (const void* block, int size)
{
    Node first;
    first.setStateInformation (block, size);
    juce::MemoryBlock written;
    first.getStateInformation (written);

    Node second;
    second.setStateInformation (written.getData(), (int) written.getSize());
    juce::MemoryBlock again;
    second.getStateInformation (again);
    FUZZ_CHECK (again == written);

    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 64), 0);
    second.setRateAndBufferSizeDetails (48000.0, 64);
    second.prepareToPlay (48000.0, 64);
    second.processBlock (buffer, midi);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            FUZZ_CHECK (std::isfinite (buffer.getSample (c, i)));
}
} // namespace

// The OBS Source and OBS Output nodes' saved states, as a graph file or a
// scene collection hands them in: the raw block, and (when the input is an
// XML document) that document stored the way the nodes store theirs.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Kept to the end of the process: JUCE's shutdown at exit would run
    // after statics it needs are gone.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    (void) juce;
    if (size > (1u << 20))
        return 0;

    roundTrip<zel::ObsSourceAudioProcessor> (data, (int) size);
    roundTrip<zel::ObsOutputAudioProcessor> (data, (int) size);

    std::unique_ptr<juce::XmlElement> xml;
    // Stored as a host would store it, so only a document JUCE's single-line
    // writer can write (it calls strlen (NULL) on text followed by an element).
    if (zel::saferead::parseXml (std::string_view (reinterpret_cast<const char*> (data), size), xml).wasOk() && xml != nullptr
        && zel::saferead::checkSingleLineWritable (*xml).wasOk())
    {
        juce::MemoryBlock stored;
        juce::AudioProcessor::copyXmlToBinary (*xml, stored);
        roundTrip<zel::ObsSourceAudioProcessor> (stored.getData(), (int) stored.getSize());
        roundTrip<zel::ObsOutputAudioProcessor> (stored.getData(), (int) stored.getSize());
    }
    return 0;
}
