#include "keva/processor/KevaProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition) \
    do { if (! (condition)) { std::fprintf (stderr, "check failed: %s\n", #condition); std::abort(); } } while (false)

namespace
{
juce::MemoryBlock stateOf (KevaProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}
} // namespace

struct SilentLogger final : juce::Logger
{
    void logMessage (const juce::String&) override {}
};

// Processors live for the whole run (building one per input would make the
// run a hundred times slower); each input starts from the same full state,
// both slots included. Kept to the end of the process: JUCE's shut-down at
// exit would run after the statics it needs are gone.
juce::ScopedJuceInitialiser_GUI* juceRuntime = nullptr;
KevaProcessor* processors[3] {};
juce::MemoryBlock startState;

// The property for one state the processor has taken: it saves a state that
// loads into another processor as the same state, and so does its other slot
// once made current. Leaves the processors away from the start state.
void checkRoundTrips (const juce::MemoryBlock& saved)
{
    auto& processor = *processors[0];
    auto& reloaded = *processors[1];
    auto& afterSwitch = *processors[2];
    reloaded.setStateInformation (saved.getData(), (int) saved.getSize());
    FUZZ_CHECK (stateOf (reloaded) == saved);

    processor.selectSlot (1 - processor.getCurrentSlot());
    const auto switched = stateOf (processor);
    afterSwitch.setStateInformation (switched.getData(), (int) switched.getSize());
    FUZZ_CHECK (stateOf (afterSwitch) == switched);
}

void resetProcessors()
{
    for (auto* p : processors)
        p->setStateInformation (startState.getData(), (int) startState.getSize());
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    juceRuntime = new juce::ScopedJuceInitialiser_GUI();
    static SilentLogger silent;
    juce::Logger::setCurrentLogger (&silent);

    for (auto*& p : processors)
        p = new KevaProcessor();
    processors[0]->copyToOtherSlot();
    startState = stateOf (*processors[0]);
    // The start state's own round trips, checked once: an input the processor
    // ignores leaves it in this state, and its checks would only repeat these.
    resetProcessors();
    checkRoundTrips (startState);
    resetProcessors();
    return 0;
}

// A state block from a host's project, raw and wrapped as the binary XML
// form: the processor keeps finite parameters, and a state it saves after
// reading one loads into a fresh processor as the same state.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    juce::MemoryOutputStream wrapped;
    wrapped.writeInt (0x21324356);
    wrapped.writeInt ((int) size);
    wrapped.write (data, size);
    wrapped.writeByte (0);

    for (const auto& block : { juce::MemoryBlock (data, size), wrapped.getMemoryBlock() })
    {
        auto& processor = *processors[0];
        processor.setStateInformation (block.getData(), (int) block.getSize());
        for (auto* parameter : processor.getParameters())
            FUZZ_CHECK (std::isfinite (parameter->getValue()));

        const auto saved = stateOf (processor);
        if (saved == startState)
            continue; // ignored, or read as the start state itself: checked at start
        checkRoundTrips (saved);
        resetProcessors();
    }
    return 0;
}
