#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace zel
{
// The monitor's text of one MIDI message ("CC ch 1 cc 7 val 100", "Note Off ch
// 2 note 60 val 0", "SysEx data 240 125 247", ...). No state; any thread.
juce::String monitorMessageText (const juce::MidiMessage& message);
} // namespace zel
