/*
 * Checks mappings against a fixed set of rules and turns a failure into a sentence for the user.
 * validateMapping tests the id, then the general fields, then the fields the action type needs,
 * and stops at the first broken rule. The error it writes is the rule's text followed by the
 * mapping id. describeMappingError takes that text apart again to find the row and the rule, so
 * the wording of the rule texts is a contract between the two. Mappings are only read, never
 * corrected.
 */
#include "MidiControlValidation.h"

#include "MidiControlTargetTokens.h"

#include <cmath>

namespace zel
{
// These two texts also belong to mediaMissing and mediaNotMedia in allRules. The checks here
// return neither rule, but an error made of one of these texts and a mapping id still gets its
// user wording from describeMappingError.
const char* const mediaTargetMissingError = "media mapping target does not exist in mapping ";
const char* const mediaTargetNotControllableError = "media mapping target is not a controllable media source in mapping ";

namespace
{
    // A broken rule: the log's text (followed by the mapping id) and the user's.
    struct Rule
    {
        // Has to end in " in mapping " with the trailing space: the id is appended directly, and
        // describeMappingError looks for exactly that join.
        const char* error;
        // Continues a line that starts with the mapping's name and a colon, hence the lower-case
        // beginning.
        const char* told;
    };

    const Rule badAction        { "invalid actionType in mapping ", "its Action is not one this version knows." };
    const Rule badBank          { "invalid bank in mapping ", "its Bank must be 0 to 8." };
    const Rule badPreset        { "invalid preset in mapping ", "its Preset must be 0 to 8." };
    const Rule badType          { "invalid messageType in mapping ", "its Type must be CC, Note or Program." };
    const Rule badMode          { "invalid interactionMode in mapping ", "its Mode is not one this version knows." };
    const Rule badOutput        { "invalid outputMode in mapping ", "its Out must be None, Any or a MIDI output." };
    const Rule badScope         { "invalid activationMode in mapping ", "its Scope must be Scene, Global or Preview." };
    const Rule badChannel       { "invalid channel in mapping ", "its Ch must be 0 (any) to 16." };
    const Rule badData          { "invalid data1 in mapping ", "its Data must be 0 to 127." };
    const Rule badRange         { "min/max range is invalid in mapping ", "its Min must not be above its Max." };
    const Rule badScale         { "scale is invalid in mapping ", "its Scale must be a number of 0 or more." };
    const Rule outputUnnamed    { "specific outputMode without outputDeviceName in mapping ", "its Out names no MIDI output." };
    const Rule noSceneName      { "scene mapping targetName is empty in mapping ", "choose a scene as its Target." };
    const Rule noTransitionName { "transition mapping targetName is empty in mapping ", "choose TBar or Trigger as its Target." };
    const Rule badHotkey        { "hotkey target is invalid in mapping ", "its hotkey is not one OBS knows: choose its Target again." };
    const Rule hotkeyFeedback   { "hotkey mapping must use output route none in mapping ", "a hotkey sends no feedback: set its Out to None." };
    const Rule badContext       { "mapping context target is invalid in mapping ", "choose Bank or Preset as its Target." };
    const Rule badContextValue  { "mapping context parameter is invalid in mapping ", "choose a step or a value as its Parameter." };
    const Rule contextRange     { "mapping context parameter is out of range in mapping ", "its Parameter must be a step or a value of 1 to 8." };
    const Rule badLastTouched   { "last touched target is invalid in mapping ", "choose a last-touched slot or Hold as its Target." };
    const Rule badSourceAction  { "source mapping targetLayerToken is invalid in mapping ", "choose a source action as its Layer." };
    const Rule badMediaAction   { "media mapping targetLayerToken is invalid in mapping ", "choose a media action as its Layer." };
    const Rule mediaMissing     { mediaTargetMissingError, "its media source is not in this scene collection: choose its Target again." };
    const Rule mediaNotMedia    { mediaTargetNotControllableError, "its Target is no media source OBS can play: choose its Target again." };

    // The lookup table for describeMappingError. A rule that is returned by a check but not listed
    // here still fails validation, yet the user then sees only the general sentence or the raw
    // error text.
    const Rule* const allRules[] = { &badAction, &badBank, &badPreset, &badType, &badMode, &badOutput, &badScope, &badChannel,
                                     &badData, &badRange, &badScale, &outputUnnamed, &noSceneName, &noTransitionName,
                                     &badHotkey, &hotkeyFeedback, &badContext, &badContextValue, &contextRange,
                                     &badLastTouched, &badSourceAction, &badMediaAction, &mediaMissing, &mediaNotMedia };

    // Range checks are unsigned, so every negative value is out of range.
    bool inRange (int value, unsigned int maximum) noexcept
    {
        return (unsigned int) value <= maximum;
    }

    // Only the form of the token matters, so the parsed slot is dropped. The hold needs its own
    // test because parsePluginParmToken accepts digits only.
    bool isLastTouchedTarget (const juce::String& token)
    {
        int slot = 0;
        return isPluginHoldToken (token)
            || parsePluginParmToken (token, slot)
            || parseObsFilterAudioParmToken (token, slot)
            || parseObsFilterVideoParmToken (token, slot);
    }

    // The per-action rule; nullptr when valid. An empty level of an action
    // whose pickers can come up empty is a mapping still being set up.
    const Rule* checkAction (const MidiControlMapping& m)
    {
        switch (m.actionType)
        {
            case actionScene:
                return m.targetName.isEmpty() ? &noSceneName : nullptr;

            case actionTransition:
                return m.targetName.isEmpty() ? &noTransitionName : nullptr;

            case actionHotkey:
            {
                MidiControlHotkeyRef hotkey;
                // An empty target passes as not chosen yet, and isMappingIncomplete reports it. A
                // filled one must have the form parseHotkeyToken reads; OBS itself is not asked.
                if (m.targetUuid.isNotEmpty() && ! parseHotkeyToken (m.targetUuid, hotkey))
                    return &badHotkey;
                // Applies to a hotkey without a target as well, so the output must be None from
                // the moment the action is chosen.
                return m.outputMode != outputNone ? &hotkeyFeedback : nullptr;
            }

            case actionBankPreset:
            {
                int target = 0, value = 0, step = 0;
                // Neither level may be empty here, since both parsers refuse an empty token. The
                // target is tested first, so a mapping with both levels unset reports the target.
                if (! parseContextTargetToken (m.targetUuid, target))
                    return &badContext;
                if (! parseContextParameterToken (m.targetParameterToken, value, step))
                    return &badContextValue;
                if (step == 0 && ! isValidContextValue (value))
                    return &contextRange;
                return nullptr;
            }

            case actionLastTouched:
                return isLastTouchedTarget (m.targetUuid) ? nullptr : &badLastTouched;

            case actionSource:
            {
                int action = 0;
                // Looks at the source action only. A missing targetUuid is no error and is left to
                // isMappingIncomplete, as in the media case below.
                return m.targetLayerToken.isEmpty() || parseSourceActionToken (m.targetLayerToken, action) ? nullptr : &badSourceAction;
            }

            case actionMedia:
            {
                int action = 0;
                return m.targetLayerToken.isEmpty() || parseMediaActionToken (m.targetLayerToken, action) ? nullptr : &badMediaAction;
            }

            default:   // None, and Effect Parm, whose levels only need to be chosen
                return nullptr;
        }
    }

    // Returns the first broken rule, so the order of the tests decides which of several problems
    // is reported. The general fields come before checkAction: a mapping with bank 9 and no scene
    // name reports the bank.
    const Rule* checkMapping (const MidiControlMapping& m)
    {
        if (! inRange (m.actionType, 8))       return &badAction;
        if (! inRange (m.bank, 8))             return &badBank;
        if (! inRange (m.preset, 8))           return &badPreset;
        if (! inRange (m.messageType, 2))      return &badType;
        if (! inRange (m.interactionMode, 4))  return &badMode;
        if (! inRange (m.outputMode, 2))       return &badOutput;
        if (! inRange (m.scope, 2))            return &badScope;
        if (! inRange (m.channel, 16))         return &badChannel;
        if (! inRange (m.data1, 127))          return &badData;
        // The finite tests are needed because comparing with NaN is always false, so a NaN minimum
        // would get past the min > max test. Equal limits are allowed.
        if (! std::isfinite (m.minValue) || ! std::isfinite (m.maxValue) || m.minValue > m.maxValue)
            return &badRange;
        // NaN is caught by the first test for the same reason. A scale of 0 is valid; -0.5 is not.
        if (! std::isfinite (m.scale) || m.scale < 0.0)
            return &badScale;
        // The name is required only for a specific output, so one left over from an earlier
        // setting does no harm under None or Any.
        if (m.outputMode == outputSpecific && m.outputDeviceName.isEmpty())
            return &outputUnnamed;
        return checkAction (m);
    }

    // Builds the user's name for a row, counted from 1. Row index 2 with the label " Fader "
    // gives: Mapping 3 "Fader". A blank label leaves just the number. The row must be a valid
    // index, as it is not checked.
    juce::String nameOf (const std::vector<MidiControlMapping>& mappings, size_t row)
    {
        auto name = "Mapping " + juce::String ((int) row + 1);
        if (const auto label = mappings[row].label.trim(); label.isNotEmpty())
            name << " \"" << label << "\"";
        return name;
    }
} // namespace

bool validateMapping (const MidiControlMapping& mapping, juce::String& error)
{
    // Tested before any rule because the other errors end in the id, and without one the row could
    // not be found again. describeMappingError compares with this exact text, so the two must
    // change together.
    if (mapping.mappingId.isEmpty())
    {
        error = "mappingId is empty";
        return false;
    }

    if (const auto* rule = checkMapping (mapping))
    {
        error = rule->error + mapping.mappingId;
        return false;
    }

    // The error text is written only on failure and not cleared here, so callers must go by the
    // returned bool and not by whether the text is empty.
    return true;
}

// Stops at the first invalid mapping, whose error is the one returned. An empty list is valid.
// Mappings are judged one at a time, so two with the same id are not noticed here.
bool validateMappings (const std::vector<MidiControlMapping>& mappings, juce::String& error)
{
    for (const auto& mapping : mappings)
        if (! validateMapping (mapping, error))
            return false;
    return true;
}

// Tells a mapping that is still being set up from a finished one, for the actions whose empty
// levels checkAction lets through. Actions for which an empty target is already an error, such as
// Scene or Bank/Preset, fall under the default and are never called incomplete.
bool isMappingIncomplete (const MidiControlMapping& m)
{
    switch (m.actionType)
    {
        case actionEffectParm: return m.targetUuid.isEmpty() || m.targetLayerToken.isEmpty() || m.targetParameterToken.isEmpty();
        // Source and Media share one test: the target and the action in the layer field must be
        // chosen, while the parameter field is not looked at.
        case actionSource:
        case actionMedia:      return m.targetUuid.isEmpty() || m.targetLayerToken.isEmpty();
        case actionHotkey:     return m.targetUuid.isEmpty();
        default:               return false;
    }
}

juce::String describeMappingError (const juce::String& error, const std::vector<MidiControlMapping>& mappings)
{
    if (error == "mappingId is empty")
        return "A mapping in the list has lost its identity; the list was not changed.";

    for (size_t row = 0; row < mappings.size(); ++row)
    {
        const auto& id = mappings[row].mappingId;
        // Rows without an id are skipped, as they have nothing to match. Including " in mapping "
        // in the comparison makes the whole id count: an error for id "112" does not match a row
        // with id "12".
        if (id.isEmpty() || ! error.endsWith (" in mapping " + id))
            continue;
        // Removing the id restores the rule's text: "invalid bank in mapping abc" becomes "invalid
        // bank in mapping ", trailing space included, which equals the text of badBank.
        const auto rule = error.dropLastCharacters (id.length());
        for (const auto* known : allRules)
            if (rule == known->error)
                return nameOf (mappings, row) + ": " + known->told;
        // Reached when the row is found but the text before its id is not in allRules; the user
        // still learns which mapping is meant.
        return nameOf (mappings, row) + " cannot be used as it is set.";
    }
    // A mapping not in the list (a copy just made, a file's): the rule alone.
    for (const auto* known : allRules)
        if (error.startsWith (known->error))
            return juce::String ("A mapping: ") + known->told;
    // A text that starts with no known rule is handed back unchanged, so messages from elsewhere
    // can be passed through this function.
    return error;
}
} // namespace zel
