#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// The checks a KEVA state from a host's project passes before any of it is
// used: the block is read through the safe XML reader, the root and the
// other slot's state must be KEVA's own slot format, and every parameter
// value must be a finite number, which is then kept to its parameter's range.
// Called on the message thread from setStateInformation; stateless.
namespace KevaStateReader
{
// The state tree in the block, or an invalid tree (with the reason in
// `error`) when the block is not a KEVA state.
juce::ValueTree read (const void* data, int sizeInBytes, const juce::Identifier& stateType, juce::String& error);

// Whether `tree` is a slot state: the state type with only parameter children.
bool isSlotState (const juce::ValueTree& tree, const juce::Identifier& stateType);

// Keeps the first PARAM of each id (the one the parameters read) and drops
// the later ones, so that a slot holds one value per parameter however often
// it is switched and saved; returns the ids dropped, one per dropped child.
juce::StringArray keepFirstOfEachParameter (juce::ValueTree& slotState);

// Replaces each "value" that is not a finite number by the parameter's
// current value, and keeps the others inside the parameter's range.
void keepValuesInRange (juce::ValueTree& slotState, const juce::AudioProcessor& processor);
} // namespace KevaStateReader
