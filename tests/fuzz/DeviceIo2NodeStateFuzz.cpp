#include "FuzzSupport.h"

#include "module/pluginhost2/DeviceIo2Plugin.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>

// A DeviceIo2 node's state as a graph file or a scene collection hands it in,
// read by a node that was never prepared (so no device module is built): what
// it writes reads back into a fresh node that writes the same bytes.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Kept to the end of the process: JUCE's shutdown at exit would run
    // after statics it needs are gone.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    (void) juce;

    zel::DeviceIo2Plugin first;
    first.setStateInformation (data, (int) std::min<std::size_t> (size, 1 << 20));
    juce::MemoryBlock written;
    first.getStateInformation (written);
    FUZZ_CHECK (std::isfinite (first.getInputGainDb()) && std::abs (first.getInputGainDb()) <= 30.0f);
    FUZZ_CHECK (first.getOutputDelayMs() >= 0.0f && first.getOutputDelayMs() <= 10000.0f);

    zel::DeviceIo2Plugin second;
    second.setStateInformation (written.getData(), (int) written.getSize());
    juce::MemoryBlock again;
    second.getStateInformation (again);
    FUZZ_CHECK (again == written);
    return 0;
}
