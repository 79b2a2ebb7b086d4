#pragma once

#include "MidiControlMapping.h"

#include <vector>

namespace zel
{
// The rules every stored, loaded or edited mapping must pass. Looks at the
// record only; whether its targets exist in OBS is checked where it is applied.
// On failure `error` holds the first broken rule followed by the mapping id.
//
// A target level not chosen yet (an Effect Parm mapping without its filter or
// parameter, a Source, Media or Hotkey mapping without its target or action)
// breaks no rule: the mapping is being set up, is kept and saved as it is,
// and acts on nothing until it is complete (isMappingIncomplete). A level that
// holds something malformed still breaks its rule.
bool validateMapping (const MidiControlMapping& mapping, juce::String& error);

// Validates in list order and stops at the first failure. Ids need not be unique.
bool validateMappings (const std::vector<MidiControlMapping>& mappings, juce::String& error);

// True while a target level the mapping's action needs is still empty.
bool isMappingIncomplete (const MidiControlMapping& mapping);

// The messages of the checks that need OBS (MidiControlController::validateMappingTargets).
extern const char* const mediaTargetMissingError;
extern const char* const mediaTargetNotControllableError;

// What the user is told about an error of the rules above (or of the target
// checks): the rule in the window's own words, naming the mapping by its row
// in `mappings` and its label, never by a field or its id. An error that names
// no mapping comes back unchanged.
juce::String describeMappingError (const juce::String& error, const std::vector<MidiControlMapping>& mappings);
} // namespace zel
