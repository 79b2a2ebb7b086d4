#include "FuzzSupport.h"

#include "module/devices/MidiMessageQueue.h"
#include "module/midicontrol/MidiControlController.h"
#include "module/midicontrol/MidiControlMonitorText.h"

#include <juce_audio_basics/midi/juce_MidiDataConcatenator.h>

#include <cmath>

// Bytes as a MIDI device sends them (running status, real-time bytes inside
// messages, system exclusive cut off or never ended), made into messages by
// JUCE's own parser of device bytes, as its inputs do, then handed to what
// reads them in the module: the input queue, MIDI control's matching and
// value transforms, and the monitor's text. Whatever the bytes, nothing reads
// out of bounds, every value is finite and within its mapping's range, the
// monitor text is well-formed, and the queue gives back what was pushed.
namespace
{
struct Collect
{
    std::vector<juce::MidiMessage> messages;
    int partialSysex = 0;

    void handleIncomingMidiMessage (void*, const juce::MidiMessage& message) { messages.push_back (message); }
    void handlePartialSysexMessage (void*, const juce::uint8* data, int size, double)
    {
        FUZZ_CHECK (data != nullptr && size > 0);
        ++partialSysex;
    }
};

std::vector<zel::MidiControlMapping> mappings()
{
    std::vector<zel::MidiControlMapping> list;
    for (int type : { zel::midiMessageCC, zel::midiMessageNote, zel::midiMessageProgram })
        for (int mode : { zel::interactionAbsolute, zel::interactionTrigger, zel::interactionToggle, zel::interactionIncDec,
                          zel::interactionIncDec2 })
        {
            zel::MidiControlMapping m;
            m.messageType = type;
            m.interactionMode = mode;
            m.channel = (int) list.size() % 17;
            m.data1 = (int) list.size() * 9 % 128;
            m.minValue = -2.0;
            m.maxValue = 3.0;
            m.scale = 1.5;
            m.valueInverted = list.size() % 2 == 1;
            list.push_back (m);
        }
    return list;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const auto table = mappings();
    if (size > 4096)
        return 0;

    // The bytes in the chunks a driver might deliver them in: the first byte
    // says how long the chunks are.
    Collect collected;
    juce::MidiDataConcatenator concatenator (256);
    const std::size_t chunk = size > 0 ? 1 + data[0] % 16 : 1;
    for (std::size_t at = size > 0 ? 1 : 0; at < size; at += chunk)
        concatenator.pushMidiData (data + at, (int) std::min (chunk, size - at), 0.0, (void*) nullptr, collected);

    zel::MidiMessageQueue queue (1024);
    for (const auto& message : collected.messages)
    {
        FUZZ_CHECK (message.getRawDataSize() > 0);
        const auto text = zel::monitorMessageText (message);
        FUZZ_CHECK (text.isNotEmpty() && zel::saferead::isSafeString (text));

        zel::MidiMessageQueue::Entry event { message, 0, "Fuzz Device", {} };
        for (const auto& mapping : table)
        {
            zel::MidiControlController::processEvent (mapping, event);
            zel::MidiControlController::shouldFire (mapping, event);
            const auto value = zel::MidiControlController::mappedValue (mapping, message);
            FUZZ_CHECK (std::isfinite (value) && value >= std::min (mapping.minValue, mapping.maxValue) - 1e-9
                        && value <= std::max (mapping.minValue, mapping.maxValue) + 1e-9);
            const auto delta = zel::MidiControlController::eventDelta (mapping, message);
            FUZZ_CHECK (delta >= -127 && delta <= 127);
        }
        queue.push (message, 0, "Fuzz Device", {});
    }

    std::vector<zel::MidiMessageQueue::Entry> out;
    queue.popAll (out, 512);
    FUZZ_CHECK (out.size() == std::min (collected.messages.size(), (std::size_t) queue.getCapacity() - 1));
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        const auto& in = collected.messages[i];
        FUZZ_CHECK (out[i].message.getRawDataSize() == in.getRawDataSize());
        FUZZ_CHECK (std::memcmp (out[i].message.getRawData(), in.getRawData(), (size_t) in.getRawDataSize()) == 0);
        FUZZ_CHECK (out[i].samplePosition >= 0 && out[i].samplePosition < 512);
    }
    return 0;
}
