#pragma once

#include "MidiControlMapping.h"

#include <vector>

namespace zel
{
// The JSON forms of mappings: one object per mapping with 24 keys, the bare
// array the global settings keep, and the mapping file the user saves and
// loads. Nothing here logs; failures come back as results and messages.
// All functions are stateless and callable from any thread.

juce::var mappingToJson (const MidiControlMapping& mapping);

// Never fails: what is missing takes JSON's empty value (see the reader's
// notes in the source); the caller validates the result.
MidiControlMapping mappingFromJson (const juce::var& value);

juce::var mappingsToJsonArray (const std::vector<MidiControlMapping>& mappings);

// The settings text: the bare array, multi-line, each double with the
// digits it needs to read back exactly.
juce::String mappingsToJsonArrayString (const std::vector<MidiControlMapping>& mappings);

// Empties `mappings`, then reads the settings text. Blank text is an empty
// list. Any failure returns false with `mappings` empty; no partial list.
bool parseMappingsJsonArray (const juce::String& text, std::vector<MidiControlMapping>& mappings);

// The same, giving the reason for a refusal in `error`.
bool parseMappingsJsonArray (const juce::String& text, std::vector<MidiControlMapping>& mappings,
                             juce::String& error);

// The mapping file: { "format", "version" 4, "mappings" }.
juce::String writeMappingsFile (const std::vector<MidiControlMapping>& mappings);

// Reads a mapping file of version 3 or 4. On failure `mappings` is empty and
// `error` holds one of the file messages.
bool readMappingsFile (const juce::String& text, std::vector<MidiControlMapping>& mappings,
                       juce::String& error);
} // namespace zel
