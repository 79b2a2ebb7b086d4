#pragma once

#include <juce_core/juce_core.h>

namespace zel
{
// The MIDI devices one client subscribes to, with its XML text form.
//
// Identifiers run parallel to the names; an identifier list may be shorter
// than its name list, and a missing or empty entry means no identifier was
// recorded for that device.
//
// Threading: a plain value without locking; copy it to hand it to another thread.
struct MidiClientState
{
    juce::StringArray inputDeviceNames;
    juce::StringArray outputDeviceNames;
    juce::StringArray inputDeviceIdentifiers;
    juce::StringArray outputDeviceIdentifiers;

    // Root "MidiClientState" with one "InputDevice" per input, then one
    // "OutputDevice" per output; "name" always, "identifier" only when known.
    juce::String serialize() const;

    // Replaces all four lists. Text the safe XML reader refuses (not
    // well-formed, a DOCTYPE, too deep...) leaves them empty. Reads
    // the direct children of the root, whatever the root is called.
    void deserialize (const juce::String& xmlText);

    bool operator== (const MidiClientState& other) const;
    bool operator!= (const MidiClientState& other) const { return ! (*this == other); }
};
} // namespace zel
