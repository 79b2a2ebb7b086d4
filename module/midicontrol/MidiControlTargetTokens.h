#pragma once

#include "MidiControlMapping.h"

#include <cstdint>
#include <vector>

namespace zel
{
// Target tokens: a fixed prefix and a value, carried in the target fields of
// a mapping. Parsers accept the prefix in any case, read the value after the
// prefix as written here, trim it, and then compare words ignoring case and
// numbers as plain digit strings. Builders write lower case and return an
// empty text for a value out of range. All functions are stateless.

constexpr int midiControlSlotCount = 8;

bool isValidSlotIndex (int slot) noexcept;             // 0..7
bool isValidBankOrPreset (int value) noexcept;         // 0..8, 0 = any
bool isValidContextValue (int value) noexcept;         // 1..8

// Hosted plug-in parameter slots and the last-touched hold.
juce::String makePluginParmToken (int slot);
bool parsePluginParmToken (const juce::String& token, int& slot);
juce::String makePluginParmLabel (int slot);
juce::String makePluginHoldToken();
bool isPluginHoldToken (const juce::String& token);

// OBS filter parameter slots.
juce::String makeObsFilterAudioParmToken (int slot);
bool parseObsFilterAudioParmToken (const juce::String& token, int& slot);
juce::String makeObsFilterAudioParmLabel (int slot);
juce::String makeObsFilterVideoParmToken (int slot);
bool parseObsFilterVideoParmToken (const juce::String& token, int& slot);
juce::String makeObsFilterVideoParmLabel (int slot);

// Bank/preset context: the target (1 bank, 2 preset) and the parameter
// (a value 1..8, or a step of +1 "next" / -1 "prev").
enum MidiControlContextTarget : int
{
    contextTargetBank = 1,
    contextTargetPreset = 2
};

juce::String makeContextTargetToken (int target);
bool parseContextTargetToken (const juce::String& token, int& target);
juce::String makeContextParameterToken (int value);
juce::String makeContextParameterNextToken();
juce::String makeContextParameterPrevToken();
// value and step are both set to 0 first; true for "next", "prev" or 1..8.
bool parseContextParameterToken (const juce::String& token, int& value, int& step);
// "1".."8", "Next", "Previous"; empty for any other token.
juce::String makeContextParameterLabel (const juce::String& token);

// Source actions: 1 volume, 2 mute, 3 monitoring.
enum MidiControlSourceAction : int
{
    sourceActionVolume = 1,
    sourceActionMute = 2,
    sourceActionMonitoring = 3
};

juce::String makeSourceActionToken (int action);
bool parseSourceActionToken (const juce::String& token, int& action);

// Media actions: 1 play/pause, 2 restart, 3 stop.
enum MidiControlMediaAction : int
{
    mediaActionPlayPause = 1,
    mediaActionRestart = 2,
    mediaActionStop = 3
};

juce::String makeMediaActionToken (int action);
bool parseMediaActionToken (const juce::String& token, int& action);

// A hotkey named by its front-end name, or by a numeric id (name empty then).
struct MidiControlHotkeyRef
{
    std::int64_t id = 0;
    juce::String name;
};

juce::String makeFrontendHotkeyToken (const juce::String& name);
juce::String makeHotkeyIdToken (std::int64_t id);
bool parseHotkeyToken (const juce::String& token, MidiControlHotkeyRef& hotkey);

// Effect parameters: the filter in targetLayerToken, the parameter (an OBS
// property name or an index token) in targetParameterToken.
juce::String makeEffectParmFilterToken (const juce::String& filterUuid);
bool parseEffectParmFilterToken (const MidiControlMapping& mapping,
                                 juce::String& filterUuid, juce::String& parameterToken);
bool parseEffectParmIndexToken (const juce::String& token, int& index);

// Choice tables for the editor, in display order.
struct MidiControlValueChoice
{
    int value;
    juce::String label;
};

struct MidiControlTokenChoice
{
    juce::String token;
    juce::String label;
};

std::vector<MidiControlValueChoice> getActionTypeChoices();
// The label getActionTypeChoices gives the action type; "Unknown" outside it.
juce::String getActionTypeName (int actionType);
std::vector<MidiControlTokenChoice> getTargetChoicesForAction (int actionType);
std::vector<MidiControlTokenChoice> getContextParameterChoices();
std::vector<MidiControlTokenChoice> getSourceActionChoices();
std::vector<MidiControlTokenChoice> getMediaActionChoices();
} // namespace zel
