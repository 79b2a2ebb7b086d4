#include "MidiControlValidation.h"

#include "MidiControlTargetTokens.h"

#include <cmath>

namespace zel
{
namespace
{
    // Range checks are unsigned, so every negative value is out of range.
    bool inRange (int value, unsigned int maximum) noexcept
    {
        return (unsigned int) value <= maximum;
    }

    bool isLastTouchedTarget (const juce::String& token)
    {
        int slot = 0;
        return isPluginHoldToken (token)
            || parsePluginParmToken (token, slot)
            || parseObsFilterAudioParmToken (token, slot)
            || parseObsFilterVideoParmToken (token, slot);
    }

    // The per-action rule; returns the message start, or nullptr when valid.
    const char* checkAction (const MidiControlMapping& m)
    {
        switch (m.actionType)
        {
            case actionScene:
                return m.targetName.isEmpty() ? "scene mapping targetName is empty in mapping " : nullptr;

            case actionTransition:
                return m.targetName.isEmpty() ? "transition mapping targetName is empty in mapping " : nullptr;

            case actionHotkey:
            {
                MidiControlHotkeyRef hotkey;
                if (! parseHotkeyToken (m.targetUuid, hotkey))
                    return "hotkey target is invalid in mapping ";
                return m.outputMode != outputNone ? "hotkey mapping must use output route none in mapping " : nullptr;
            }

            case actionBankPreset:
            {
                int target = 0, value = 0, step = 0;
                if (! parseContextTargetToken (m.targetUuid, target))
                    return "mapping context target is invalid in mapping ";
                if (! parseContextParameterToken (m.targetParameterToken, value, step))
                    return "mapping context parameter is invalid in mapping ";
                if (step == 0 && ! isValidContextValue (value))
                    return "mapping context parameter is out of range in mapping ";
                return nullptr;
            }

            case actionLastTouched:
                return isLastTouchedTarget (m.targetUuid) ? nullptr : "last touched target is invalid in mapping ";

            case actionEffectParm:
                if (m.targetUuid.isEmpty())
                    return "effect parm mapping targetUuid is empty in mapping ";
                if (m.targetLayerToken.isEmpty())
                    return "effect parm mapping targetLayerToken is empty in mapping ";
                if (m.targetParameterToken.isEmpty())
                    return "effect parm mapping targetParameterToken is empty in mapping ";
                return nullptr;

            case actionSource:
            {
                int action = 0;
                if (m.targetUuid.isEmpty())
                    return "source mapping targetUuid is empty in mapping ";
                return parseSourceActionToken (m.targetLayerToken, action) ? nullptr : "source mapping targetLayerToken is invalid in mapping ";
            }

            case actionMedia:
            {
                int action = 0;
                if (m.targetUuid.isEmpty())
                    return "media mapping targetUuid is empty in mapping ";
                return parseMediaActionToken (m.targetLayerToken, action) ? nullptr : "media mapping targetLayerToken is invalid in mapping ";
            }

            default:
                return nullptr;
        }
    }

    const char* checkMapping (const MidiControlMapping& m)
    {
        if (! inRange (m.actionType, 8))       return "invalid actionType in mapping ";
        if (! inRange (m.bank, 8))             return "invalid bank in mapping ";
        if (! inRange (m.preset, 8))           return "invalid preset in mapping ";
        if (! inRange (m.messageType, 2))      return "invalid messageType in mapping ";
        if (! inRange (m.interactionMode, 4))  return "invalid interactionMode in mapping ";
        if (! inRange (m.outputMode, 2))       return "invalid outputMode in mapping ";
        if (! inRange (m.scope, 2))            return "invalid activationMode in mapping ";
        if (! inRange (m.channel, 16))         return "invalid channel in mapping ";
        if (! inRange (m.data1, 127))          return "invalid data1 in mapping ";
        if (! std::isfinite (m.minValue) || ! std::isfinite (m.maxValue) || m.minValue > m.maxValue)
            return "min/max range is invalid in mapping ";
        if (! std::isfinite (m.scale) || m.scale < 0.0)
            return "scale is invalid in mapping ";
        if (m.outputMode == outputSpecific && m.outputDeviceName.isEmpty())
            return "specific outputMode without outputDeviceName in mapping ";
        return checkAction (m);
    }
} // namespace

bool validateMapping (const MidiControlMapping& mapping, juce::String& error)
{
    if (mapping.mappingId.isEmpty())
    {
        error = "mappingId is empty";
        return false;
    }

    if (const auto* message = checkMapping (mapping))
    {
        error = message + mapping.mappingId;
        return false;
    }

    return true;
}

bool validateMappings (const std::vector<MidiControlMapping>& mappings, juce::String& error)
{
    for (const auto& mapping : mappings)
        if (! validateMapping (mapping, error))
            return false;
    return true;
}
} // namespace zel
