/*
 * Turns slot numbers, action numbers, hotkeys and filter ids into prefixed text tokens and parses
 * such text back. Builders and parsers share one set of prefix constants and word lists, so both
 * directions change together when one of those is edited. Parsing runs in two stages: the prefix
 * is split off first, then the rest is read as digits or looked up in a word list. The choice
 * tables at the end call the same builders, so what an editor offers is what the parsers read.
 * Parsers report failure through their bool result.
 */
#include "MidiControlTargetTokens.h"

#include <limits>

namespace zel
{
namespace
{
    constexpr const char* pluginParmPrefix = "plugin_parm:";
    // Shares its prefix with the numbered slots. The two cannot be confused, because "hold" is not
    // a digit run and parseSlot therefore refuses it.
    constexpr const char* pluginHoldToken = "plugin_parm:hold";
    constexpr const char* obsAudioParmPrefix = "obs_filter_audio_parm:";
    constexpr const char* obsVideoParmPrefix = "obs_filter_video_parm:";
    constexpr const char* contextTargetPrefix = "mapping_context_target:";
    constexpr const char* contextParameterPrefix = "mapping_context_parameter:";
    constexpr const char* sourceActionPrefix = "source_action:";
    constexpr const char* mediaActionPrefix = "media_action:";
    constexpr const char* hotkeyPrefix = "obs_hotkey:";
    // Extends hotkeyPrefix, as hotkeyIdPrefix does. parseHotkeyToken tests the common part first
    // and then tells the two forms apart by what follows it.
    constexpr const char* frontendHotkeyPrefix = "obs_hotkey:frontend:";
    constexpr const char* hotkeyIdPrefix = "obs_hotkey:id:";
    constexpr const char* effectFilterPrefix = "effect_parm_obs_filter:";
    constexpr const char* effectIndexPrefix = "effect_parm_index:";

    // The prefix is matched in any case, but the value starts after the first
    // occurrence written exactly as the prefix (none: the value is empty).
    bool valueAfterPrefix (const juce::String& token, const char* prefix, juce::String& value)
    {
        // The token itself is not trimmed here, so a leading space makes the match fail; only the
        // value behind the prefix loses its outer spaces, and "plugin_parm: 3 " gives "3".
        if (! token.startsWithIgnoreCase (prefix))
            return false;

        value = token.fromFirstOccurrenceOf (prefix, false, false).trim();
        return true;
    }

    // A non-empty run of ASCII digits. Values beyond 64 bits are refused
    // rather than wrapped, so an overlong number can never alias a small one.
    bool parseDigits (const juce::String& text, std::int64_t& result)
    {
        // The digit test comes first, so a sign, a space or a decimal point is refused and the
        // subtraction of '0' below can only give 0 to 9. Leading zeros pass: "007" gives 7.
        if (text.isEmpty() || ! text.containsOnly ("0123456789"))
            return false;

        std::int64_t value = 0;
        for (auto c : text)
        {
            const auto digit = (std::int64_t) (c - '0');
            // Tests before multiplying, because signed overflow is undefined in C++. With value
            // 922337203685477580 a digit 7 still fits and reaches the 64-bit maximum, while a
            // digit 8 lowers the limit to 922337203685477579 and is refused.
            if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
                return false;
            value = value * 10 + digit;
        }

        // Written only after the whole text has passed, so a refused number leaves the caller's
        // variable as it was.
        result = value;
        return true;
    }

    // Reads a zero-based slot. The number is compared with midiControlSlotCount while still 64
    // bits wide, so the cast to int cannot cut a large number down to a small slot.
    // "plugin_parm:7" gives slot 7; "plugin_parm:8" fails and leaves slot unchanged.
    bool parseSlot (const juce::String& token, const char* prefix, int& slot)
    {
        juce::String value;
        std::int64_t number = 0;
        if (! valueAfterPrefix (token, prefix, value) || ! parseDigits (value, number)
            || number >= midiControlSlotCount)
            return false;

        slot = (int) number;
        return true;
    }

    // An index outside 0 to 7 gives an empty text, which parseSlot refuses in turn because the
    // prefix is not there.
    juce::String makeSlotToken (const char* prefix, int slot)
    {
        return isValidSlotIndex (slot) ? prefix + juce::String (slot) : juce::String();
    }

    // Index (1-based) of the word in `words`, or 0.
    int findWord (const juce::String& word, std::initializer_list<const char*> words)
    {
        // Counting starts at 1 to keep 0 free for "not found" and to line up with the action and
        // target enums, whose first value is 1.
        int index = 1;
        for (const auto* w : words)
        {
            if (word.equalsIgnoreCase (w))
                return index;
            ++index;
        }
        return 0;
    }

    // Inverse of makeWordToken when given the same prefix and list. The result is the word's
    // 1-based position: "source_action:mute" gives 2, which is sourceActionMute. An unknown word
    // leaves result untouched.
    bool parseWord (const juce::String& token, const char* prefix,
                    std::initializer_list<const char*> words, int& result)
    {
        juce::String value;
        if (! valueAfterPrefix (token, prefix, value))
            return false;

        const auto index = findWord (value, words);
        if (index == 0)
            return false;

        result = index;
        return true;
    }

    juce::String makeWordToken (const char* prefix, std::initializer_list<const char*> words, int index)
    {
        // The range test guards the pointer arithmetic below, which has no check of its own. Index
        // 2 in the context list reads begin() + 1, "preset".
        if (index < 1 || index > (int) words.size())
            return {};
        return prefix + juce::String (*(words.begin() + (index - 1)));
    }

    // The order of words in these three lists is the numbering of the matching enums in the
    // header: moving or inserting a word changes what the parsed numbers mean. The arrays behind
    // the lists live as long as the lists do, so passing the lists by value is fine.
    const std::initializer_list<const char*> contextTargetWords { "bank", "preset" };
    const std::initializer_list<const char*> sourceActionWords { "volume", "mute", "monitoring" };
    const std::initializer_list<const char*> mediaActionWords { "play_pause", "restart", "stop" };
} // namespace

bool isValidSlotIndex (int slot) noexcept       { return slot >= 0 && slot < midiControlSlotCount; }
bool isValidBankOrPreset (int value) noexcept   { return value >= 0 && value <= 8; }
bool isValidContextValue (int value) noexcept   { return value >= 1 && value <= 8; }

juce::String makePluginParmToken (int slot)                            { return makeSlotToken (pluginParmPrefix, slot); }
bool parsePluginParmToken (const juce::String& token, int& slot)       { return parseSlot (token, pluginParmPrefix, slot); }
// Labels count from 1 while tokens count from 0, so slot 0 reads "Plugin Parm 1" and its token is
// "plugin_parm:0". The slot is not range-checked here, nor in the two label functions below.
juce::String makePluginParmLabel (int slot)                            { return "Plugin Parm " + juce::String (slot + 1); }
juce::String makePluginHoldToken()                                     { return pluginHoldToken; }
// Compares the whole token, without the trimming that parsePluginParmToken applies to its value.
bool isPluginHoldToken (const juce::String& token)                     { return token.equalsIgnoreCase (pluginHoldToken); }

juce::String makeObsFilterAudioParmToken (int slot)                    { return makeSlotToken (obsAudioParmPrefix, slot); }
bool parseObsFilterAudioParmToken (const juce::String& token, int& slot) { return parseSlot (token, obsAudioParmPrefix, slot); }
juce::String makeObsFilterAudioParmLabel (int slot)                    { return "Audio Parm " + juce::String (slot + 1); }
juce::String makeObsFilterVideoParmToken (int slot)                    { return makeSlotToken (obsVideoParmPrefix, slot); }
bool parseObsFilterVideoParmToken (const juce::String& token, int& slot) { return parseSlot (token, obsVideoParmPrefix, slot); }
juce::String makeObsFilterVideoParmLabel (int slot)                    { return "Video Parm " + juce::String (slot + 1); }

juce::String makeContextTargetToken (int target)
{
    return makeWordToken (contextTargetPrefix, contextTargetWords, target);
}

bool parseContextTargetToken (const juce::String& token, int& target)
{
    return parseWord (token, contextTargetPrefix, contextTargetWords, target);
}

juce::String makeContextParameterToken (int value)
{
    return isValidContextValue (value) ? contextParameterPrefix + juce::String (value) : juce::String();
}

// One operand has to be a juce::String, since two plain character pointers cannot be added.
juce::String makeContextParameterNextToken() { return contextParameterPrefix + juce::String ("next"); }
juce::String makeContextParameterPrevToken() { return contextParameterPrefix + juce::String ("prev"); }

// On success exactly one output is non-zero: "next" gives value 0 and step 1, "prev" gives value 0
// and step -1, "5" gives value 5 and step 0. A caller can therefore tell a step from a value by
// testing step alone.
bool parseContextParameterToken (const juce::String& token, int& value, int& step)
{
    value = 0;
    step = 0;

    juce::String text;
    if (! valueAfterPrefix (token, contextParameterPrefix, text))
        return false;

    if (text.equalsIgnoreCase ("next"))
    {
        step = 1;
        return true;
    }

    if (text.equalsIgnoreCase ("prev"))
    {
        step = -1;
        return true;
    }

    std::int64_t number = 0;
    // Both outputs are still 0 when this fails, so "0", "9" or an unknown word leaves neither a
    // value nor a step behind.
    if (! parseDigits (text, number) || number < 1 || number > 8)
        return false;

    value = (int) number;
    return true;
}

juce::String makeContextParameterLabel (const juce::String& token)
{
    int value = 0, step = 0;
    if (! parseContextParameterToken (token, value, step))
        return {};
    // The step has to be looked at before the value, because value is 0 for "next" and "prev" and
    // would be shown as "0".
    if (step > 0)
        return "Next";
    if (step < 0)
        return "Previous";
    return juce::String (value);
}

juce::String makeSourceActionToken (int action)
{
    return makeWordToken (sourceActionPrefix, sourceActionWords, action);
}

bool parseSourceActionToken (const juce::String& token, int& action)
{
    return parseWord (token, sourceActionPrefix, sourceActionWords, action);
}

juce::String makeMediaActionToken (int action)
{
    return makeWordToken (mediaActionPrefix, mediaActionWords, action);
}

bool parseMediaActionToken (const juce::String& token, int& action)
{
    return parseWord (token, mediaActionPrefix, mediaActionWords, action);
}

juce::String makeFrontendHotkeyToken (const juce::String& name)
{
    return frontendHotkeyPrefix + name;
}

juce::String makeHotkeyIdToken (std::int64_t id)
{
    // Zero is accepted as an id, and only negative numbers give an empty token. This matches
    // parseHotkeyToken, whose digit-only reading has no place for a minus sign.
    return id >= 0 ? hotkeyIdPrefix + juce::String (id) : juce::String();
}

// Fills either the name or the id, and clears both first so that nothing from an earlier call
// survives a failure. "obs_hotkey:id:42" gives id 42 and an empty name; the front-end form gives a
// name and leaves id at 0, so a caller should test the name first.
bool parseHotkeyToken (const juce::String& token, MidiControlHotkeyRef& hotkey)
{
    hotkey = {};

    const auto text = token.trim();
    if (! text.startsWithIgnoreCase (hotkeyPrefix))
        return false;

    if (text.startsWithIgnoreCase (frontendHotkeyPrefix))
    {
        // Cuts by length instead of searching for the prefix, so the name is kept whatever case
        // the prefix was written in. The prefix is plain ASCII, so its byte length equals the
        // character count that substring expects.
        const auto name = text.substring ((int) std::char_traits<char>::length (frontendHotkeyPrefix));
        if (name.isEmpty())
            return false;

        hotkey.name = name;
        return true;
    }

    juce::String value;
    std::int64_t id = 0;
    if (! valueAfterPrefix (text, hotkeyIdPrefix, value) || ! parseDigits (value, id))
        return false;

    hotkey.id = id;
    return true;
}

juce::String makeEffectParmFilterToken (const juce::String& filterUuid)
{
    return filterUuid.isEmpty() ? juce::String() : effectFilterPrefix + filterUuid;
}

// Reads two fields of the mapping together, since a filter without a parameter addresses nothing.
// Both outputs are assigned only once both parts are known to be non-empty. The parameter is
// passed on as text; a caller that expects an index token hands it to parseEffectParmIndexToken.
bool parseEffectParmFilterToken (const MidiControlMapping& mapping,
                                 juce::String& filterUuid, juce::String& parameterToken)
{
    juce::String uuid;
    if (! valueAfterPrefix (mapping.targetLayerToken, effectFilterPrefix, uuid))
        return false;

    const auto parameter = mapping.targetParameterToken.trim();
    if (uuid.isEmpty() || parameter.isEmpty())
        return false;

    filterUuid = uuid;
    parameterToken = parameter;
    return true;
}

bool parseEffectParmIndexToken (const juce::String& token, int& index)
{
    juce::String value;
    std::int64_t number = 0;
    // The only upper limit is what an int can hold, tested before the cast. Whether the filter has
    // a parameter at that index is left to the caller.
    if (! valueAfterPrefix (token, effectIndexPrefix, value) || ! parseDigits (value, number)
        || number > std::numeric_limits<int>::max())
        return false;

    index = (int) number;
    return true;
}

std::vector<MidiControlValueChoice> getActionTypeChoices()
{
    return { { actionNone, "None" },          { actionBankPreset, "Bank/Preset" },
             { actionSource, "Source" },      { actionEffectParm, "Effect Parm" },
             { actionLastTouched, "Last Touched" }, { actionScene, "Scene" },
             { actionTransition, "Transition" }, { actionHotkey, "Hotkey" },
             { actionMedia, "Media" } };
}

// Covers just the actions whose targets are fixed; for any other action type the list is empty.
// Last Touched yields 25 entries, the hold followed by three groups of eight slots, and the order
// of the pushes is the display order.
std::vector<MidiControlTokenChoice> getTargetChoicesForAction (int actionType)
{
    std::vector<MidiControlTokenChoice> choices;

    if (actionType == actionLastTouched)
    {
        choices.push_back ({ makePluginHoldToken(), "Hold Last Touched History" });
        for (int slot = 0; slot < midiControlSlotCount; ++slot)
            choices.push_back ({ makePluginParmToken (slot), makePluginParmLabel (slot) });
        for (int slot = 0; slot < midiControlSlotCount; ++slot)
            choices.push_back ({ makeObsFilterAudioParmToken (slot), makeObsFilterAudioParmLabel (slot) });
        for (int slot = 0; slot < midiControlSlotCount; ++slot)
            choices.push_back ({ makeObsFilterVideoParmToken (slot), makeObsFilterVideoParmLabel (slot) });
    }
    else if (actionType == actionBankPreset)
    {
        choices.push_back ({ makeContextTargetToken (contextTargetBank), "Bank" });
        choices.push_back ({ makeContextTargetToken (contextTargetPreset), "Preset" });
    }

    return choices;
}

std::vector<MidiControlTokenChoice> getContextParameterChoices()
{
    std::vector<MidiControlTokenChoice> choices;
    // The limits have to agree with isValidContextValue, or makeContextParameterToken would return
    // an empty token for an entry. The list ends up with ten items: eight values and two steps.
    for (int value = 1; value <= 8; ++value)
        choices.push_back ({ makeContextParameterToken (value), juce::String (value) });
    choices.push_back ({ makeContextParameterNextToken(), "Next" });
    choices.push_back ({ makeContextParameterPrevToken(), "Previous" });
    return choices;
}

std::vector<MidiControlTokenChoice> getSourceActionChoices()
{
    return { { makeSourceActionToken (sourceActionVolume), "Volume" },
             { makeSourceActionToken (sourceActionMute), "Mute" },
             { makeSourceActionToken (sourceActionMonitoring), "Monitoring" } };
}

std::vector<MidiControlTokenChoice> getMediaActionChoices()
{
    return { { makeMediaActionToken (mediaActionPlayPause), "Play/Pause" },
             { makeMediaActionToken (mediaActionRestart), "Restart" },
             { makeMediaActionToken (mediaActionStop), "Stop" } };
}

juce::String getActionTypeName (int actionType)
{
    // Searches the choice table so that names are kept in one place. The table is rebuilt on each
    // call, and the label is returned as a copy, so it outlives that temporary.
    for (const auto& choice : getActionTypeChoices())
        if (choice.value == actionType)
            return choice.label;
    return "Unknown";
}
} // namespace zel
