/*
 * Formats a message from its raw bytes, choosing the wording by the upper half of the status byte.
 * Notes, controllers, program changes and pitch bends get named fields; the rest is listed as
 * decimal bytes, cut off after 16.
 */
#include "module/midicontrol/MidiControlMonitorText.h"

namespace zel
{
juce::String monitorMessageText (const juce::MidiMessage& message)
{
    const auto* raw = message.getRawData();
    const int size = message.getRawDataSize();
    if (raw == nullptr || size <= 0)
        return "MIDI data";

    const int status = raw[0];
    const auto channel = " ch " + juce::String ((status & 0x0f) + 1);
    // A message shorter than its type needs reads as 0 instead of past the end.
    auto byte = [&] (int i) { return i < size ? (int) raw[i] : 0; };

    switch (status & 0xf0)
    {
        case 0x80:
        case 0x90:
            // A note on with velocity 0 counts as a note off, as MIDI defines it.
            return juce::String ((status & 0xf0) == 0x90 && byte (2) > 0 ? "Note On" : "Note Off")
                   + channel + " note " + juce::String (byte (1)) + " val " + juce::String (byte (2));
        case 0xb0:
            return "CC" + channel + " cc " + juce::String (byte (1)) + " val " + juce::String (byte (2));
        case 0xc0:
            return "Prg" + channel + " val " + juce::String (byte (1));
        case 0xe0:
            // The second data byte holds the upper seven bits: bytes 0 and 64 give 64 * 128 + 0 =
            // 8192, the centre.
            return "Pitch" + channel + " val " + juce::String (byte (2) * 128 + byte (1));
        default:
            break;
    }

    juce::String text (status == 0xf0 ? "SysEx" : "MIDI");
    // From 0xf0 upwards the low half of the status is not a channel, so none is shown.
    if (status < 0xf0)
        text << channel;
    text << " data";
    for (int i = 0; i < juce::jmin (size, 16); ++i)
        text << " " << juce::String (byte (i));
    if (size > 16)
        text << " ... (" << juce::String (size) << " bytes)";
    return text;
}
} // namespace zel
