#pragma once

#include <juce_core/juce_core.h>

namespace zel
{
// Which MIDI message kind a mapping matches (and sends as feedback).
enum MidiControlMessageType : int
{
    midiMessageCC = 0,
    midiMessageNote = 1,
    midiMessageProgram = 2
};

// How a matched value is read. Inc/Dec and Inc/Dec2 are the relative modes.
enum MidiControlInteractionMode : int
{
    interactionAbsolute = 0,
    interactionTrigger = 1,
    interactionToggle = 2,
    interactionIncDec = 3,
    interactionIncDec2 = 4
};

// Where feedback goes: nowhere, every subscribed output, or outputDeviceName.
enum MidiControlOutputMode : int
{
    outputNone = 0,
    outputAny = 1,
    outputSpecific = 2
};

// Where the target must be visible for the mapping to act.
enum MidiControlScope : int
{
    scopeScene = 0,
    scopeGlobal = 1,
    scopePreview = 2
};

enum MidiControlActionType : int
{
    actionNone = 0,
    actionSource = 1,
    actionMedia = 2,
    actionScene = 3,
    actionTransition = 4,
    actionHotkey = 5,
    actionBankPreset = 6,
    actionLastTouched = 7,
    actionEffectParm = 8
};

// One MIDI control binding: an incoming control (device, message type,
// channel, number) to one action, with optional feedback. The enum fields are
// plain ints because stored text may hold any value; validateMapping decides.
//
// Threading: a plain value, copied freely; no locking.
struct MidiControlMapping
{
    juce::String mappingId;
    juce::String label;
    juce::String inputDeviceName;       // empty matches every input
    int outputMode = outputNone;
    juce::String outputDeviceName;      // for outputSpecific
    int messageType = midiMessageCC;
    int interactionMode = interactionAbsolute;
    int channel = 0;                    // 1..16; 0 matches every channel
    int data1 = 1;                      // controller, note or program number
    int actionType = actionNone;
    juce::String targetUuid;
    juce::String targetName;
    juce::String targetLayerToken;
    juce::String targetLayerName;
    juce::String targetParameterToken;
    juce::String targetParameterName;
    int bank = 0;                       // 1..8; 0 = any bank
    int preset = 0;                     // 1..8; 0 = any preset
    int scope = scopeScene;
    bool enabled = true;
    bool valueInverted = false;
    double minValue = 0.0;
    double maxValue = 1.0;
    double scale = 1.0;

    bool operator== (const MidiControlMapping&) const = default;
};

// A new random id: a version-4 UUID as 32 lowercase hex digits.
juce::String createMappingId();

// Display names of the enumerations; "Unknown" for a value outside the list.
// The output mode's name for outputSpecific is the device name, so the caller
// shows outputDeviceName there.
juce::String getMessageTypeName (int messageType);
juce::String getInteractionModeName (int interactionMode);
juce::String getScopeName (int scope);
// "None", "Any", or for outputSpecific the device name ("None" when it is empty).
juce::String getOutputModeName (int outputMode, const juce::String& outputDeviceName);
} // namespace zel
