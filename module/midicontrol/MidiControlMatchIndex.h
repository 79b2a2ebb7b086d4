#pragma once

#include "module/midicontrol/MidiControlMapping.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace zel
{
// The mappings an incoming message can match, found by the message's device,
// type, channel and data instead of by trying every mapping: each mapping is
// filed under its own device (or none: any device), type, channel (or none:
// any channel) and data byte, and a message looks in the four places that can
// hold its matches. Candidates still pass the full match before they count;
// the index only leaves out mappings that cannot match.
//
// Threading contract: message thread only, like the mapping list it indexes;
// rebuilt whenever that list changes.
class MidiControlMatchIndex
{
public:
    void rebuild (const std::vector<MidiControlMapping>& mappings);

    // The indexes (ascending, as in the list) of the mappings the message may
    // match, arriving from deviceName, written into out.
    void findCandidates (const juce::MidiMessage& message, const juce::String& deviceName, std::vector<std::uint32_t>& out) const;

    // The indexes (ascending) of the mappings filed where this one is: every
    // mapping with its device, type, channel and data byte is among them.
    const std::vector<std::uint32_t>& sameAddressAs (const MidiControlMapping& mapping) const;

private:
    static std::uint64_t keyOf (std::uint64_t deviceHash, int messageType, int channel, int data1) noexcept;
    static std::uint64_t deviceHashOf (const juce::String& deviceName) noexcept;
    void append (std::uint64_t key, std::vector<std::uint32_t>& out) const;

    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> places;
};
} // namespace zel
