#pragma once

#include "MidiControlMapping.h"

#include <vector>

namespace zel
{
// The rules every stored, loaded or edited mapping must pass. Looks at the
// record only; whether its targets exist in OBS is checked where it is applied.
// On failure `error` holds the first broken rule followed by the mapping id.
bool validateMapping (const MidiControlMapping& mapping, juce::String& error);

// Validates in list order and stops at the first failure. Ids need not be unique.
bool validateMappings (const std::vector<MidiControlMapping>& mappings, juce::String& error);
} // namespace zel
