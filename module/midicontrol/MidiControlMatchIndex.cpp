#include "module/midicontrol/MidiControlMatchIndex.h"

#include <algorithm>

namespace zel
{
namespace
{
    // The type and data byte a message is matched by; false for a message no
    // mapping can match.
    bool addressOf (const juce::MidiMessage& m, int& type, int& data1)
    {
        if (m.isController())                 { type = midiMessageCC; data1 = m.getControllerNumber(); return true; }
        if (m.isNoteOn (false) || m.isNoteOff (true)) { type = midiMessageNote; data1 = m.getNoteNumber(); return true; }
        if (m.isProgramChange())              { type = midiMessageProgram; data1 = m.getProgramChangeNumber(); return true; }
        return false;
    }
} // namespace

std::uint64_t MidiControlMatchIndex::deviceHashOf (const juce::String& deviceName) noexcept
{
    // 0 is "any device"; a named device that hashes to 0 only shares its place.
    return deviceName.isEmpty() ? 0 : (std::uint64_t) deviceName.hashCode64();
}

std::uint64_t MidiControlMatchIndex::keyOf (std::uint64_t deviceHash, int messageType, int channel, int data1) noexcept
{
    // Channels below 1 mean any channel; collisions only put mappings that
    // cannot match among the candidates, which the full match then drops.
    const auto address = ((std::uint64_t) (messageType & 0xff) << 40)
                       | ((std::uint64_t) (channel < 1 ? 0 : channel & 0xff) << 32)
                       | (std::uint64_t) (std::uint32_t) data1;
    return deviceHash * 0x9e3779b97f4a7c15ull ^ address;
}

void MidiControlMatchIndex::rebuild (const std::vector<MidiControlMapping>& mappings)
{
    places.clear();
    for (std::size_t i = 0; i < mappings.size(); ++i)
    {
        const auto& m = mappings[i];
        places[keyOf (deviceHashOf (m.inputDeviceName), m.messageType, m.channel, m.data1)].push_back ((std::uint32_t) i);
    }
}

void MidiControlMatchIndex::append (std::uint64_t key, std::vector<std::uint32_t>& out) const
{
    if (const auto found = places.find (key); found != places.end())
        out.insert (out.end(), found->second.begin(), found->second.end());
}

void MidiControlMatchIndex::findCandidates (const juce::MidiMessage& message, const juce::String& deviceName,
                                            std::vector<std::uint32_t>& out) const
{
    out.clear();
    int type = 0, data1 = 0;
    if (! addressOf (message, type, data1))
        return;

    const auto device = deviceHashOf (deviceName);
    const auto channel = message.getChannel();
    append (keyOf (0, type, 0, data1), out);
    append (keyOf (0, type, channel, data1), out);
    if (device != 0)
    {
        append (keyOf (device, type, 0, data1), out);
        append (keyOf (device, type, channel, data1), out);
    }
    // Each mapping is in one place, but two places may share a key.
    std::sort (out.begin(), out.end());
    out.erase (std::unique (out.begin(), out.end()), out.end());
}

const std::vector<std::uint32_t>& MidiControlMatchIndex::sameAddressAs (const MidiControlMapping& mapping) const
{
    static const std::vector<std::uint32_t> none;
    const auto found = places.find (keyOf (deviceHashOf (mapping.inputDeviceName), mapping.messageType, mapping.channel, mapping.data1));
    return found == places.end() ? none : found->second;
}
} // namespace zel
