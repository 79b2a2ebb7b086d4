/*
 * Checks the text tokens that name MIDI mapping targets in both directions: parse functions turn
 * text into values, make functions turn values back into text. Most tests walk a table whose rows
 * hold a token, whether it should parse and what it should yield, and print the token when a row
 * fails. The choice-table test then checks that the lists offered for selection use the same
 * tokens, and the last two tests cover mapping ids and display names. Each test keeps its data in
 * locals, so none depends on another having run.
 */
#include "module/midicontrol/MidiControlTargetTokens.h"

#include <gtest/gtest.h>

namespace zel
{
TEST (MidiControlTargetTokens, SlotTokens)
{
    struct Case { const char* token; bool ok; int slot; };
    // Slots run from 0 to 7. Spaces around the number are accepted, but a space before the prefix,
    // a sign or a trailing letter makes the whole token fail.
    const Case cases[] = {
        { "plugin_parm:3", true, 3 },
        { "plugin_parm:   3  ", true, 3 },
        { "plugin_parm:0", true, 0 },
        { "plugin_parm:7", true, 7 },
        { "plugin_parm:8", false, 0 },
        { "plugin_parm:-1", false, 0 },
        { "plugin_parm:", false, 0 },
        { "plugin_parm:+3", false, 0 },
        { "plugin_parm:3x", false, 0 },
        // The prefix is accepted in capitals, but the value is looked for
        // after the prefix as written in lower case, so nothing is found.
        { "PLUGIN_PARM:3", false, 0 },
        { "plugin_parm:hold", false, 0 },
        // Digits beyond 64 bits must not wrap around into a valid slot.
        { "plugin_parm:18446744073709551619", false, 0 },
        { "plugin_parm:00000000000000000000000000003", true, 3 },
        { " plugin_parm:3", false, 0 },
    };

    for (const auto& c : cases)
    {
        // -5 is no valid slot, so a parser that returns true without writing its output fails the
        // comparison below. What a failed parse leaves in slot is not checked here.
        int slot = -5;
        EXPECT_EQ (parsePluginParmToken (c.token, slot), c.ok) << c.token;
        if (c.ok)
        {
            EXPECT_EQ (slot, c.slot) << c.token;
        }
    }

    int slot = 0;
    EXPECT_TRUE (parseObsFilterAudioParmToken ("obs_filter_audio_parm:5", slot));
    EXPECT_EQ (slot, 5);
    // The right form under the other filter's prefix must fail, otherwise an audio and a video
    // parameter with the same slot could be confused.
    EXPECT_FALSE (parseObsFilterAudioParmToken ("obs_filter_video_parm:5", slot));
    // A round trip: 6 becomes a token and must come back as 6, which also differs from the 5
    // parsed earlier.
    EXPECT_TRUE (parseObsFilterVideoParmToken (makeObsFilterVideoParmToken (6), slot));
    EXPECT_EQ (slot, 6);

    // 7 is the last slot with a token; 8 and -1 give an empty string instead of a token the parser
    // would refuse.
    EXPECT_EQ (makePluginParmToken (7), "plugin_parm:7");
    EXPECT_EQ (makePluginParmToken (8), "");
    EXPECT_EQ (makeObsFilterAudioParmToken (-1), "");
    // Tokens count slots from 0 while labels count from 1, so slot 0 reads as 1.
    EXPECT_EQ (makePluginParmLabel (0), "Plugin Parm 1");

    // The hold token is matched without regard to case but as a whole, so one trailing space
    // breaks it, unlike the slot tokens above.
    EXPECT_TRUE (isPluginHoldToken ("PLUGIN_PARM:Hold"));
    EXPECT_FALSE (isPluginHoldToken ("plugin_parm:hold "));
}

TEST (MidiControlTargetTokens, WordTokens)
{
    int value = 0;
    // The three parsers share one signature, so a function pointer in each row lets a single loop
    // drive them all.
    struct Case { bool (*parse) (const juce::String&, int&); const char* token; bool ok; int value; };
    const Case cases[] = {
        { parseContextTargetToken, "mapping_context_target:BANK", true, contextTargetBank },
        { parseContextTargetToken, "mapping_context_target: preset", true, contextTargetPreset },
        { parseContextTargetToken, "mapping_context_target:layer", false, 0 },
        { parseSourceActionToken, "source_action:monitoring", true, sourceActionMonitoring },
        { parseSourceActionToken, "source_action:stop", false, 0 },
        { parseMediaActionToken, "media_action:Play_Pause", true, mediaActionPlayPause },
        { parseMediaActionToken, "source_action:mute", false, 0 },
    };

    for (const auto& c : cases)
    {
        // Cleared for each row so that the value left by the row before cannot pass for this row's
        // result.
        value = 0;
        EXPECT_EQ (c.parse (c.token, value), c.ok) << c.token;
        if (c.ok)
        {
            EXPECT_EQ (value, c.value) << c.token;
        }
    }

    EXPECT_EQ (makeContextTargetToken (contextTargetPreset), "mapping_context_target:preset");
    // 3 and, for media actions, 0 have no word, so they produce an empty string.
    EXPECT_EQ (makeContextTargetToken (3), "");
    EXPECT_EQ (makeSourceActionToken (sourceActionMute), "source_action:mute");
    EXPECT_EQ (makeMediaActionToken (0), "");
}

TEST (MidiControlTargetTokens, ContextParameters)
{
    // A token sets either a fixed number from 1 to 8 with step 0, or a relative step of 1 or -1
    // with value 0. For example, " PREV " is trimmed, matched in any case and gives value 0, step
    // -1.
    struct Case { const char* token; bool ok; int value; int step; const char* label; };
    const Case cases[] = {
        { "mapping_context_parameter:next", true, 0, 1, "Next" },
        { "mapping_context_parameter: PREV ", true, 0, -1, "Previous" },
        { "mapping_context_parameter:1", true, 1, 0, "1" },
        { "mapping_context_parameter:8", true, 8, 0, "8" },
        { "mapping_context_parameter:0", false, 0, 0, "" },
        { "mapping_context_parameter:9", false, 0, 0, "" },
        { "mapping_context_parameter:", false, 0, 0, "" },
        { "mapping_context_target:next", false, 0, 0, "" },
    };

    for (const auto& c : cases)
    {
        // No row expects 77, so both outputs must be written even when parsing fails: the token
        // ending in 9 returns false and leaves 0 and 0.
        int value = 77, step = 77;
        EXPECT_EQ (parseContextParameterToken (c.token, value, step), c.ok) << c.token;
        EXPECT_EQ (value, c.value) << c.token;
        EXPECT_EQ (step, c.step) << c.token;
        EXPECT_EQ (makeContextParameterLabel (c.token), c.label) << c.token;
    }

    EXPECT_EQ (makeContextParameterToken (0), "");
    EXPECT_EQ (makeContextParameterToken (4), "mapping_context_parameter:4");
    EXPECT_EQ (makeContextParameterPrevToken(), "mapping_context_parameter:prev");
}

TEST (MidiControlTargetTokens, Hotkeys)
{
    // A hotkey is identified by name in the frontend form and by number in the id form; the field
    // that a form does not use must come back as 0 or empty.
    struct Case { const char* token; bool ok; std::int64_t id; const char* name; };
    // Prefix case and outer spaces are ignored, while the name keeps its capitals and inner space.
    // Id 0 is accepted but an empty name is not, and the twenty-digit id exceeds the signed 64-bit
    // range.
    const Case cases[] = {
        { "obs_hotkey:frontend:OBSBasic.StartStreaming", true, 0, "OBSBasic.StartStreaming" },
        { "  OBS_HOTKEY:FRONTEND:Start Recording  ", true, 0, "Start Recording" },
        { "obs_hotkey:frontend:", false, 0, "" },
        { "obs_hotkey:id:42", true, 42, "" },
        { "obs_hotkey:id: 0 ", true, 0, "" },
        { "obs_hotkey:id:-1", false, 0, "" },
        { "obs_hotkey:id:99999999999999999999", false, 0, "" },
        { "obs_hotkey:name:x", false, 0, "" },
        { "hotkey:frontend:x", false, 0, "" },
    };

    for (const auto& c : cases)
    {
        // Starts with stale contents to prove that success and failure alike overwrite both
        // fields.
        MidiControlHotkeyRef ref { 5, "stale" };
        EXPECT_EQ (parseHotkeyToken (c.token, ref), c.ok) << c.token;
        EXPECT_EQ (ref.id, c.id) << c.token;
        EXPECT_EQ (ref.name, c.name) << c.token;
    }

    EXPECT_EQ (makeHotkeyIdToken (42), "obs_hotkey:id:42");
    EXPECT_EQ (makeHotkeyIdToken (-3), "");
    EXPECT_EQ (makeFrontendHotkeyToken ("A"), "obs_hotkey:frontend:A");
}

TEST (MidiControlTargetTokens, EffectParameterTokens)
{
    MidiControlMapping m;
    juce::String filter = "keep", parameter = "keep";

    // Spaces after the prefix and around the parameter name are trimmed, giving "f-1" and "gain".
    m.targetLayerToken = "effect_parm_obs_filter: f-1 ";
    m.targetParameterToken = "  gain ";
    EXPECT_TRUE (parseEffectParmFilterToken (m, filter, parameter));
    EXPECT_EQ (filter, "f-1");
    EXPECT_EQ (parameter, "gain");

    // A parameter name that is blank after trimming counts as missing.
    m.targetParameterToken = "  ";
    EXPECT_FALSE (parseEffectParmFilterToken (m, filter, parameter));
    // Restores a valid parameter name, so the next two failures can come from the layer token
    // alone.
    m.targetParameterToken = "gain";
    m.targetLayerToken = " effect_parm_obs_filter:f-1"; // the layer token is not trimmed
    EXPECT_FALSE (parseEffectParmFilterToken (m, filter, parameter));
    m.targetLayerToken = "effect_parm_obs_filter:";
    EXPECT_FALSE (parseEffectParmFilterToken (m, filter, parameter));

    EXPECT_EQ (makeEffectParmFilterToken ("u"), "effect_parm_obs_filter:u");
    EXPECT_EQ (makeEffectParmFilterToken (""), "");

    int index = -1;
    EXPECT_TRUE (parseEffectParmIndexToken ("effect_parm_index:12", index));
    EXPECT_EQ (index, 12);
    EXPECT_FALSE (parseEffectParmIndexToken ("effect_parm_index:-2", index));
    // 4294967296 is 2 to the power 32 and would turn into index 0 if it were cut to 32 bits.
    EXPECT_FALSE (parseEffectParmIndexToken ("effect_parm_index:4294967296", index));
}

TEST (MidiControlTargetTokens, ChoiceTables)
{
    const auto actions = getActionTypeChoices();
    std::vector<int> order;
    for (const auto& c : actions)
        order.push_back (c.value);
    // The list is in display order, not numeric order, so position and value must not be mixed up:
    // position 3 holds value 8.
    EXPECT_EQ (order, (std::vector<int> { 0, 6, 1, 8, 7, 3, 4, 5, 2 }));
    EXPECT_EQ (actions[3].label, "Effect Parm");

    const auto lastTouched = getTargetChoicesForAction (actionLastTouched);
    // One hold entry plus three groups of eight slots makes 25. Plug-in slots start at 1, audio at
    // 9 and video at 17, so the last video slot sits at 24. The assertion stops the test before a
    // short list is indexed.
    ASSERT_EQ (lastTouched.size(), 25u);
    EXPECT_EQ (lastTouched[0].token, "plugin_parm:hold");
    EXPECT_EQ (lastTouched[0].label, "Hold Last Touched History");
    EXPECT_EQ (lastTouched[1].token, "plugin_parm:0");
    EXPECT_EQ (lastTouched[9].label, "Audio Parm 1");
    EXPECT_EQ (lastTouched[24].token, "obs_filter_video_parm:7");
    EXPECT_EQ (lastTouched[24].label, "Video Parm 8");

    const auto context = getTargetChoicesForAction (actionBankPreset);
    ASSERT_EQ (context.size(), 2u);
    EXPECT_EQ (context[1].token, "mapping_context_target:preset");
    EXPECT_TRUE (getTargetChoicesForAction (actionScene).empty());

    const auto parameters = getContextParameterChoices();
    // Eight numbered entries plus next and previous.
    ASSERT_EQ (parameters.size(), 10u);
    EXPECT_EQ (parameters[0].label, "1");
    EXPECT_EQ (parameters[9].token, "mapping_context_parameter:prev");
    EXPECT_EQ (parameters[9].label, "Previous");

    EXPECT_EQ (getSourceActionChoices()[2].token, "source_action:monitoring");
    EXPECT_EQ (getMediaActionChoices()[0].label, "Play/Pause");
}

TEST (MidiControlMapping, IdsAreVersionFourUuidsWithoutDashes)
{
    const auto a = createMappingId();
    const auto b = createMappingId();
    EXPECT_NE (a, b);
    ASSERT_EQ (a.length(), 32);
    EXPECT_TRUE (a.containsOnly ("0123456789abcdef"));
    // Without dashes the version digit is at index 12 and the variant digit at index 16, where
    // only 8, 9, a or b is allowed.
    EXPECT_EQ (a[12], '4');
    EXPECT_TRUE (juce::String ("89ab").containsChar (a[16]));
}

TEST (MidiControlMapping, DisplayNames)
{
    EXPECT_EQ (getMessageTypeName (2), "Program");
    EXPECT_EQ (getMessageTypeName (3), "Unknown");
    EXPECT_EQ (getInteractionModeName (4), "Inc/Dec2");
    EXPECT_EQ (getInteractionModeName (-1), "Unknown");
    EXPECT_EQ (getScopeName (1), "Global");

    // The name depends on both arguments: mode 2 shows the device, or "None" if its name is empty,
    // while mode 1 reads "Any" whatever the device.
    struct Output { int mode; const char* device; const char* name; };
    for (const auto& c : std::vector<Output> { { 0, "", "None" }, { 1, "LEDs", "Any" }, { 2, "LEDs", "LEDs" },
                                               { 2, "", "None" }, { 3, "LEDs", "Unknown" }, { -1, "", "Unknown" } })
        EXPECT_EQ (getOutputModeName (c.mode, c.device), c.name) << c.mode << " " << c.device;
    EXPECT_EQ (getActionTypeName (actionEffectParm), "Effect Parm");
    // 9 is one past the highest action value in the choice list.
    EXPECT_EQ (getActionTypeName (9), "Unknown");
}
} // namespace zel
