/*
 * Pins down three things about MIDI mapping records: whether a record is valid, whether it is
 * still being set up, and how a rule's message is worded for the user. The table tests start from
 * a record with nothing but an id, change a few fields through a lambda and validate the result.
 * Error texts are compared word for word, so wording and check order are both fixed here. Validity
 * and completeness are separate answers: a record whose target is not chosen yet passes the first
 * and is reported by the second. The last test turns raw messages into text that names the row and
 * label instead of the id.
 */
#include "module/midicontrol/MidiControlTargetTokens.h"
#include "module/midicontrol/MidiControlValidation.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace zel
{
namespace
{
    // The smallest valid record: defaults plus an id. As it passes by itself, an error in a table
    // row must come from that row's own edit.
    MidiControlMapping withId()
    {
        MidiControlMapping m;
        m.mappingId = "m1";
        return m;
    }

    // One table row: the edit made to a fresh record and the error expected from it. The message
    // stops before the mapping id, so its trailing space matters: the id is joined straight on.
    struct Case
    {
        const char* what;
        std::function<void (MidiControlMapping&)> edit;
        const char* message; // nullptr: valid
    };

    // Runs each row by itself and compares the whole error text, not just the verdict. A row that
    // fails for some other reason than the one it names is therefore caught.
    void expectCases (std::initializer_list<Case> cases)
    {
        for (const auto& c : cases)
        {
            // A new record for each row, so edits never add up and rows can be moved or removed
            // freely.
            auto m = withId();
            c.edit (m);

            // Starts empty for each row, so a text left by an earlier one cannot satisfy the
            // comparison.
            juce::String error;
            const bool valid = validateMapping (m, error);

            if (c.message == nullptr)
            {
                EXPECT_TRUE (valid) << c.what << ": " << error;
            }
            else
            {
                EXPECT_FALSE (valid) << c.what;
                // With "invalid bank in mapping " in the row, the error must be exactly "invalid
                // bank in mapping m1".
                EXPECT_EQ (error, juce::String (c.message) + "m1") << c.what;
            }
        }
    }
} // namespace

// The premise of the tables below: the defaults break no rule except the one about the id. If a
// new default were invalid, this test would point to it directly.
TEST (MidiControlValidation, FreshRecordNeedsOnlyAnId)
{
    juce::String error;
    EXPECT_FALSE (validateMapping (MidiControlMapping {}, error));
    // This message has no id at its end, as there is none to name, so it cannot be a row for
    // expectCases.
    EXPECT_EQ (error, "mappingId is empty");

    // Drops the first call's text, so that a failure of the next check prints what the second call
    // reported.
    error.clear();
    EXPECT_TRUE (validateMapping (withId(), error));
}

TEST (MidiControlValidation, RecordFieldRangesInCheckOrder)
{
    // NaN compares false with everything, so a test like "scale < 0" would let it through.
    // Infinity is above 0 and would pass that test too. Both must be refused, which takes a check
    // for finite numbers.
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();

    // Limits are tested from both sides where they matter: bank 8 passes and 9 fails, channel 16
    // passes and 17 fails, data1 127 passes and 128 fails. An equal minimum and maximum is
    // allowed, as is a scale of 0. The row for scope expects the word activationMode in its
    // message. The last row breaks two rules and must get the bank message, which fixes bank
    // before data1 in the check order.
    expectCases ({
        { "actionType 9",       [] (auto& m) { m.actionType = 9; },         "invalid actionType in mapping " },
        { "actionType -1",      [] (auto& m) { m.actionType = -1; },        "invalid actionType in mapping " },
        { "bank 8",             [] (auto& m) { m.bank = 8; },               nullptr },
        { "bank 9",             [] (auto& m) { m.bank = 9; },               "invalid bank in mapping " },
        { "preset -1",          [] (auto& m) { m.preset = -1; },            "invalid preset in mapping " },
        { "messageType 3",      [] (auto& m) { m.messageType = 3; },        "invalid messageType in mapping " },
        { "interactionMode 5",  [] (auto& m) { m.interactionMode = 5; },    "invalid interactionMode in mapping " },
        { "outputMode 3",       [] (auto& m) { m.outputMode = 3; },         "invalid outputMode in mapping " },
        { "scope 3",            [] (auto& m) { m.scope = 3; },              "invalid activationMode in mapping " },
        { "channel 16",         [] (auto& m) { m.channel = 16; },           nullptr },
        { "channel 17",         [] (auto& m) { m.channel = 17; },           "invalid channel in mapping " },
        { "data1 127",          [] (auto& m) { m.data1 = 127; },            nullptr },
        { "data1 128",          [] (auto& m) { m.data1 = 128; },            "invalid data1 in mapping " },
        { "data1 -1",           [] (auto& m) { m.data1 = -1; },             "invalid data1 in mapping " },
        { "min equals max",     [] (auto& m) { m.minValue = m.maxValue = 0.5; }, nullptr },
        { "min above max",      [] (auto& m) { m.minValue = 0.7; m.maxValue = 0.2; }, "min/max range is invalid in mapping " },
        { "scale 0",            [] (auto& m) { m.scale = 0.0; },            nullptr },
        { "scale -1",           [] (auto& m) { m.scale = -1.0; },           "scale is invalid in mapping " },
        { "scale NaN",          [=] (auto& m) { m.scale = nan; },           "scale is invalid in mapping " },
        { "scale infinite",     [=] (auto& m) { m.scale = inf; },           "scale is invalid in mapping " },
        { "specific output without device", [] (auto& m) { m.outputMode = outputSpecific; },
                                                                            "specific outputMode without outputDeviceName in mapping " },
        { "specific output with device", [] (auto& m) { m.outputMode = outputSpecific; m.outputDeviceName = "Out"; }, nullptr },
        // The first failing check decides.
        { "bank and data1 both bad", [] (auto& m) { m.bank = 9; m.data1 = 200; }, "invalid bank in mapping " },
    });
}

TEST (MidiControlValidation, PerActionTargets)
{
    // Which targets are accepted depends on the action. Upper case passes in "PLUGIN_PARM:HOLD",
    // and "source_action: Mute " passes with its spaces and capital. Last touched slots and
    // context values have different limits: slot 7 passes and 8 fails, but context value 8 passes
    // and 0 fails. An empty hotkey target passes as not chosen yet, while "obs_hotkey:frontend:"
    // with nothing after the colon is an error.
    expectCases ({
        { "scene without name",      [] (auto& m) { m.actionType = actionScene; },  "scene mapping targetName is empty in mapping " },
        { "scene with name",         [] (auto& m) { m.actionType = actionScene; m.targetName = "Next Scene"; }, nullptr },
        { "transition without name", [] (auto& m) { m.actionType = actionTransition; }, "transition mapping targetName is empty in mapping " },

        { "hotkey bad token",        [] (auto& m) { m.actionType = actionHotkey; m.targetUuid = "obs_hotkey:frontend:"; }, "hotkey target is invalid in mapping " },
        { "hotkey by id",            [] (auto& m) { m.actionType = actionHotkey; m.targetUuid = "obs_hotkey:id:42"; }, nullptr },
        { "hotkey with feedback",    [] (auto& m) { m.actionType = actionHotkey; m.targetUuid = "obs_hotkey:frontend:Start"; m.outputMode = outputAny; },
                                                                                     "hotkey mapping must use output route none in mapping " },

        { "context bad target",      [] (auto& m) { m.actionType = actionBankPreset; m.targetUuid = "mapping_context_target:layer";
                                                    // The parameter here is one that is accepted
                                                    // elsewhere, so the unknown target alone causes the
                                                    // error.
                                                    m.targetParameterToken = "mapping_context_parameter:next"; }, "mapping context target is invalid in mapping " },
        { "context value 0",         [] (auto& m) { m.actionType = actionBankPreset; m.targetUuid = "mapping_context_target:BANK";
                                                    // The error is about the parameter, which shows that
                                                    // the target "BANK" was accepted in upper case.
                                                    m.targetParameterToken = "mapping_context_parameter:0"; }, "mapping context parameter is invalid in mapping " },
        { "context next",            [] (auto& m) { m.actionType = actionBankPreset; m.targetUuid = "mapping_context_target:preset";
                                                    m.targetParameterToken = "mapping_context_parameter:next"; }, nullptr },
        { "context value 8",         [] (auto& m) { m.actionType = actionBankPreset; m.targetUuid = "mapping_context_target:bank";
                                                    // The highest value accepted; with the refusal of 0
                                                    // above it marks the two ends of the range.
                                                    m.targetParameterToken = "mapping_context_parameter:8"; }, nullptr },

        { "last touched hold",       [] (auto& m) { m.actionType = actionLastTouched; m.targetUuid = "PLUGIN_PARM:HOLD"; }, nullptr },
        { "last touched video slot", [] (auto& m) { m.actionType = actionLastTouched; m.targetUuid = "obs_filter_video_parm:7"; }, nullptr },
        { "last touched slot 8",     [] (auto& m) { m.actionType = actionLastTouched; m.targetUuid = "plugin_parm:8"; }, "last touched target is invalid in mapping " },

        // Levels not chosen yet: a mapping being set up (see IncompleteMappings).
        { "effect no uuid",          [] (auto& m) { m.actionType = actionEffectParm; }, nullptr },
        { "effect no layer",         [] (auto& m) { m.actionType = actionEffectParm; m.targetUuid = "s"; }, nullptr },
        { "effect no parameter",     [] (auto& m) { m.actionType = actionEffectParm; m.targetUuid = "s"; m.targetLayerToken = "x"; }, nullptr },
        { "effect only emptiness",   [] (auto& m) { m.actionType = actionEffectParm; m.targetUuid = "s"; m.targetLayerToken = "x"; m.targetParameterToken = "y"; }, nullptr },

        { "source no uuid",          [] (auto& m) { m.actionType = actionSource; m.targetLayerToken = "source_action:mute"; }, nullptr },
        { "source with media token", [] (auto& m) { m.actionType = actionSource; m.targetUuid = "s"; m.targetLayerToken = "media_action:stop"; },
                                                                                     "source mapping targetLayerToken is invalid in mapping " },
        { "source mute",             [] (auto& m) { m.actionType = actionSource; m.targetUuid = "s"; m.targetLayerToken = "source_action: Mute "; }, nullptr },
        { "media no uuid",           [] (auto& m) { m.actionType = actionMedia; }, nullptr },
        { "hotkey not chosen",       [] (auto& m) { m.actionType = actionHotkey; }, nullptr },
        { "media with source token", [] (auto& m) { m.actionType = actionMedia; m.targetUuid = "s"; m.targetLayerToken = "source_action:mute"; },
                                                                                     "media mapping targetLayerToken is invalid in mapping " },
        { "media restart",           [] (auto& m) { m.actionType = actionMedia; m.targetUuid = "s"; m.targetLayerToken = "media_action:restart"; }, nullptr },
    });
}

// Three properties of list validation: an empty list is valid, a repeated id is no error, and the
// first invalid record supplies the message.
TEST (MidiControlValidation, ListStopsAtFirstFailureAndAllowsDuplicateIds)
{
    // Two records broken in different ways, so that the message tells which of them was reported:
    // channel 40 is above 16, and action type 12 is out of range.
    auto bad = withId();
    bad.mappingId = "second";
    bad.channel = 40;
    auto worse = withId();
    worse.mappingId = "third";
    worse.actionType = 12;

    juce::String error;
    // Both records carry the id "m1". Code that looks a mapping up by id cannot count on
    // validation to keep ids unique.
    EXPECT_TRUE (validateMappings ({ withId(), withId() }, error));
    EXPECT_TRUE (validateMappings ({}, error));
    EXPECT_FALSE (validateMappings ({ withId(), bad, worse }, error));
    // The text names "second", so the error of "third" must neither replace it nor be added to it.
    EXPECT_EQ (error, "invalid channel in mapping second");
}
TEST (MidiControlValidation, IncompleteMappings)
{
    // Here the last field is the expected completeness; validity is not a column, because all the
    // rows must be valid.
    struct Row { const char* what; std::function<void (MidiControlMapping&)> edit; bool incomplete; };
    // For an effect, the source, filter and parameter are taken away in turn; one empty level is
    // enough to make it incomplete. A source with no action and a media action with no source show
    // that either half can be the one left out. The plain record has nothing to choose and counts
    // as complete.
    const std::vector<Row> rows {
        { "none",                 [] (auto&) {}, false },
        { "effect without source",  [] (auto& m) { m.actionType = actionEffectParm; }, true },
        { "effect without filter",  [] (auto& m) { m.actionType = actionEffectParm; m.targetUuid = "s"; }, true },
        { "effect without parameter", [] (auto& m) { m.actionType = actionEffectParm; m.targetUuid = "s"; m.targetLayerToken = "x"; }, true },
        { "effect complete",      [] (auto& m) { m.actionType = actionEffectParm; m.targetUuid = "s"; m.targetLayerToken = "x";
                                                 // The values "s", "x" and "y" stand for nothing
                                                 // real: completeness asks whether the fields are
                                                 // filled, not whether the target exists.
                                                 m.targetParameterToken = "y"; }, false },
        { "source without action", [] (auto& m) { m.actionType = actionSource; m.targetUuid = "s"; }, true },
        { "media without source", [] (auto& m) { m.actionType = actionMedia; m.targetLayerToken = "media_action:stop"; }, true },
        { "hotkey without key",   [] (auto& m) { m.actionType = actionHotkey; }, true },
        { "hotkey by id",         [] (auto& m) { m.actionType = actionHotkey; m.targetUuid = "obs_hotkey:id:4"; }, false },
    };
    for (const auto& r : rows)
    {
        auto m = withId();
        r.edit (m);
        juce::String error;
        // Incomplete must not mean invalid. If validation refused these rows, a mapping could not
        // pass it until its last level had been chosen.
        EXPECT_TRUE (validateMapping (m, error)) << r.what << ": " << error;
        EXPECT_EQ (isMappingIncomplete (m), r.incomplete) << r.what;
    }
}

// The error text carries a mapping id, which is looked up in the list to find the row number,
// counted from 1, and the label. Field names are replaced by wording for the user.
TEST (MidiControlValidation, ErrorsAreToldByRowAndLabelWithoutFieldsOrIds)
{
    // Valid and first in the list. It moves the broken records to rows 2 and 3, so a row counted
    // from 0 would show up as a wrong number.
    auto first = withId();
    auto second = withId();
    second.mappingId = "a4a430e2";
    // The spaces around the label must be gone in the result, which quotes it as "Fader 2".
    second.label = "  Fader 2 ";
    second.channel = 17;
    // Has no label, so its messages give just the row: "Mapping 3".
    auto third = withId();
    third.mappingId = "b5";
    third.scale = -1.0;
    const std::vector<MidiControlMapping> list { first, second, third };

    struct Case { juce::String error; const char* told; };
    // In the first case the id "a4a430e2" is found at index 1 and becomes "Mapping 2" with its
    // label. An id that is not in the list gives "A mapping" instead of a number. A text that
    // matches no rule, as in the last case, comes back unchanged.
    const std::vector<Case> cases {
        { "invalid channel in mapping a4a430e2", "Mapping 2 \"Fader 2\": its Ch must be 0 (any) to 16." },
        { "scale is invalid in mapping b5", "Mapping 3: its Scale must be a number of 0 or more." },
        { "media mapping target does not exist in mapping b5",
          "Mapping 3: its media source is not in this scene collection: choose its Target again." },
        { "invalid bank in mapping gone", "A mapping: its Bank must be 0 to 8." },
        { "Mapping no longer exists.", "Mapping no longer exists." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (describeMappingError (c.error, list), c.told) << c.error;

    // Every message the rules give reads without a field name or an id.
    for (auto& m : std::vector<MidiControlMapping> (list))
    {
        juce::String error;
        // A valid record gives no message to reword.
        if (validateMapping (m, error))
            continue;
        const auto told = describeMappingError (error, list);
        EXPECT_FALSE (told.contains (m.mappingId)) << told;
        // Looks for traces of internal names. A label with an underscore in this list would trip
        // the check as well, since labels are quoted in the text.
        EXPECT_FALSE (told.containsAnyOf ("_") || told.contains ("data1") || told.contains ("Token")) << told;
    }
}
} // namespace zel
