/*
 * Pins the JSON text forms of the mapping list: the file, an object with format, version and a
 * mappings array, and the settings text, a bare array. One version-4 text and version4Mappings()
 * describe the same two records, so the tests can read the text, compare it with the records, and
 * write it back for a comparison as text. Other tests cover an older version, refused input with
 * its exact error, and the values taken when keys are missing. Output lists are filled beforehand
 * where a test must show that the reader emptied or replaced them.
 */
#include "module/midicontrol/MidiControlMappingJson.h"
#include "module/midicontrol/MidiControlTargetTokens.h"

#include <gtest/gtest.h>

namespace zel
{
namespace
{
    // JUCE's JSON writer ends lines with CR LF.
    juce::String crlf (const char* text)
    {
        // Expects plain LF input: text that already held CR LF would come out with a doubled CR
        // and fail the comparison.
        return juce::String (text).replace ("\n", "\r\n");
    }

    // A version-4 file as the writer lays it out: key order, value types and
    // number forms are all part of the format.
    const char* const version4File = R"({
  "format": "zel_midi_control_mappings",
  "version": 4,
  "mappings": [
    {
      "mappingId": "0f1e2d3c4b5a49788796a5b4c3d2e1f0",
      "label": "Mic fader",
      "inputDeviceName": "nanoKONTROL2",
      "outputMode": 2,
      "outputDeviceName": "nanoKONTROL2 out",
      "messageType": 0,
      "interactionMode": 3,
      "channel": 16,
      "data1": 127,
      "actionType": 1,
      "targetUuid": "5c2a-uuid",
      "targetName": "Mic \"A\"",
      "targetLayerToken": "source_action:volume",
      "targetLayerName": "Volume",
      "targetParameterToken": "",
      "targetParameterName": "",
      "bank": 8,
      "preset": 0,
      "scope": 2,
      "enabled": false,
      "valueInverted": true,
      "minValue": -0.25,
      "maxValue": 0.75,
      "scale": 1.5
    },
    {
      "mappingId": "b2",
      "label": "",
      "inputDeviceName": "",
      "outputMode": 0,
      "outputDeviceName": "",
      "messageType": 2,
      "interactionMode": 1,
      "channel": 0,
      "data1": 0,
      "actionType": 6,
      "targetUuid": "mapping_context_target:bank",
      "targetName": "",
      "targetLayerToken": "",
      "targetLayerName": "",
      "targetParameterToken": "mapping_context_parameter:next",
      "targetParameterName": "Next",
      "bank": 0,
      "preset": 3,
      "scope": 0,
      "enabled": true,
      "valueInverted": false,
      "minValue": 0.0,
      "maxValue": 1.0,
      "scale": 0.0
    }
  ]
})";

    // The records that version4File describes, in file order. Fields left unset here, such as
    // preset in a or channel and maxValue in b, rely on the record's defaults being equal to what
    // the file holds, so a changed default breaks the comparison. The tokens come from the helper
    // functions, which ties their output to the literal token text in the file.
    std::vector<MidiControlMapping> version4Mappings()
    {
        MidiControlMapping a;
        a.mappingId = "0f1e2d3c4b5a49788796a5b4c3d2e1f0";
        a.label = "Mic fader";
        a.inputDeviceName = "nanoKONTROL2";
        a.outputMode = outputSpecific;
        a.outputDeviceName = "nanoKONTROL2 out";
        a.messageType = midiMessageCC;
        a.interactionMode = interactionIncDec;
        a.channel = 16;
        a.data1 = 127;
        a.actionType = actionSource;
        a.targetUuid = "5c2a-uuid";
        a.targetName = "Mic \"A\"";
        a.targetLayerToken = makeSourceActionToken (sourceActionVolume);
        a.targetLayerName = "Volume";
        a.bank = 8;
        a.scope = scopePreview;
        a.enabled = false;
        a.valueInverted = true;
        a.minValue = -0.25;
        a.maxValue = 0.75;
        a.scale = 1.5;

        MidiControlMapping b;
        b.mappingId = "b2";
        b.messageType = midiMessageProgram;
        b.interactionMode = interactionTrigger;
        // Set although it is 0, because a fresh record holds another value here.
        b.data1 = 0;
        b.actionType = actionBankPreset;
        b.targetUuid = makeContextTargetToken (contextTargetBank);
        b.targetParameterToken = makeContextParameterNextToken();
        b.targetParameterName = "Next";
        b.preset = 3;
        // A scale of zero is a valid stored value and must survive the round trip; a missing scale
        // is told apart from it by reading as -1.0.
        b.scale = 0.0;
        return { a, b };
    }
} // namespace

TEST (MidiControlMappingFile, Version4ReadsAndWritesBackUnchanged)
{
    // A leftover record and a stale error go in, so the checks below show that a successful read
    // replaces the list and clears the error.
    std::vector<MidiControlMapping> read { MidiControlMapping {} };
    juce::String error = "stale";
    ASSERT_TRUE (readMappingsFile (crlf (version4File), read, error)) << error;
    EXPECT_TRUE (error.isEmpty());
    EXPECT_EQ (read, version4Mappings());

    // Compared as text, not as records, so a moved key, a number written as 1 instead of 1.0, or a
    // changed indent fails here even when the content is equal.
    EXPECT_EQ (writeMappingsFile (read), crlf (version4File));
}

TEST (MidiControlMappingFile, Version3ReadsLikeVersion4)
{
    // An older file: one line, "activationMode" for the scope, no label,
    // bank or preset, format name in capitals.
    const char* const version3File =
        R"({"format":"ZEL_MIDI_CONTROL_MAPPINGS","version":3,"mappings":[)"
        R"({"mappingId":"v3","inputDeviceName":"","outputMode":0,"outputDeviceName":"","messageType":1,)"
        R"("interactionMode":2,"channel":5,"data1":60,"actionType":3,"targetUuid":"scene-uuid",)"
        R"("targetName":"Intro","targetLayerToken":"","targetLayerName":"","targetParameterToken":"",)"
        R"("targetParameterName":"","activationMode":1,"enabled":true,"valueInverted":false,)"
        R"("minValue":0,"maxValue":1,"scale":1,"extraKey":"ignored"}]})";

    std::vector<MidiControlMapping> read;
    juce::String error;
    ASSERT_TRUE (readMappingsFile (version3File, read, error)) << error;
    ASSERT_EQ (read.size(), 1u);

    // label, bank, preset, enabled and the value range are left at their defaults: the file either
    // lacks these keys or holds the same value, such as the integer 1 for maxValue.
    MidiControlMapping expected;
    expected.mappingId = "v3";
    expected.messageType = midiMessageNote;
    expected.interactionMode = interactionToggle;
    expected.channel = 5;
    expected.data1 = 60;
    expected.actionType = actionScene;
    expected.targetUuid = "scene-uuid";
    expected.targetName = "Intro";
    // From "activationMode":1, the older key for the scope.
    expected.scope = scopeGlobal;
    EXPECT_EQ (read[0], expected);
}

TEST (MidiControlMappingFile, RefusedFilesNameTheReasonAndLeaveNoList)
{
    // Supplies a valid format and version around the given value, so that a refusal can come from
    // the mappings value alone.
    const auto withMappings = [] (const char* mappings)
    {
        return juce::String (R"({"format":"zel_midi_control_mappings","version":4,"mappings":)") + mappings + "}";
    };

    struct Case { juce::String text; const char* error; };
    // The cases follow the file from the outside in: blank text, the outer value, format, version,
    // the array, then the content. A missing version gets the same error as an unsupported one.
    // The last mapping has its tokens but no scale, which reads as -1.0; the file reader reports
    // that with a general message, without naming the field as the settings text does.
    const Case cases[] = {
        { "  \n ", "mapping file is empty" },
        { "[]", "mapping file must contain a JSON object" },
        { "not json", "mapping file must contain a JSON object" },
        { R"({"format":"other","version":4,"mappings":[]})", "unsupported mapping file format" },
        { R"({"format":"zel_midi_control_mappings","version":5,"mappings":[]})", "unsupported mapping file version" },
        { R"({"format":"zel_midi_control_mappings","mappings":[]})", "unsupported mapping file version" },
        { R"({"format":"zel_midi_control_mappings","version":4})", "mapping file does not contain a mappings array" },
        { withMappings (R"({"a":1})"), "mapping file does not contain a mappings array" },
        { withMappings (R"([{"mappingId":"x","targetLayerToken":"","targetParameterToken":"","enabled":true}])"), "mapping list is invalid" },
    };

    for (const auto& c : cases)
    {
        // Filled anew for each case, so an empty list afterwards proves that the refusal cleared
        // it.
        std::vector<MidiControlMapping> read { MidiControlMapping {} };
        juce::String error;
        EXPECT_FALSE (readMappingsFile (c.text, read, error)) << c.text;
        EXPECT_EQ (error, c.error) << c.text;
        EXPECT_TRUE (read.empty()) << c.text;
    }

    // An empty array is not an error: the read succeeds and the old record is gone.
    std::vector<MidiControlMapping> read { MidiControlMapping {} };
    juce::String error;
    EXPECT_TRUE (readMappingsFile (withMappings ("[]"), read, error));
    EXPECT_TRUE (read.empty());
}

TEST (MidiControlSettingsText, RoundTripAndBlankText)
{
    const auto mappings = version4Mappings();
    const auto text = mappingsToJsonArrayString (mappings);
    // The settings text is the bare array, without the format and version around it, but with the
    // same CR LF line ends and two-space indent.
    EXPECT_TRUE (text.startsWith ("[\r\n  {"));

    std::vector<MidiControlMapping> read;
    ASSERT_TRUE (parseMappingsJsonArray (text, read));
    EXPECT_EQ (read, mappings);

    for (const auto* blank : { "", "  \t\r\n", "[]" })
    {
        // Refilled in each pass, because the previous pass left the list empty. Blank text counts
        // as an empty list, unlike a blank file, which is refused.
        read = mappings;
        EXPECT_TRUE (parseMappingsJsonArray (blank, read)) << blank;
        EXPECT_TRUE (read.empty()) << blank;
    }
}

TEST (MidiControlSettingsText, AnyBadElementRefusesTheWholeText)
{
    // A mapping with just enough keys to be accepted, as the last check of this test confirms.
    // maxValue is given because a missing one reads as 0 rather than 1.
    const juce::String good = R"({"mappingId":"ok","targetLayerToken":"","targetParameterToken":"","enabled":true,"maxValue":1,"scale":1,"data1":1})";

    struct Case { juce::String text; const char* reason; };
    // Elements are counted from 0, so the one after the good mapping is element 1. An object
    // without targetParameterToken is not taken as a mapping at all, while one that has the tokens
    // but a bad value is named by its mappingId.
    const Case cases[] = {
        { "{}", "the text is not a JSON array" },
        { "[" + good + ",1]", "element 1 is not a mapping object" },
        { "[" + good + R"(,{"mappingId":"y","targetLayerToken":""}])", "element 1 is not a mapping object" },
        { "[" + good + R"(,{"mappingId":"noscale","targetLayerToken":"","targetParameterToken":""}])", "scale is invalid in mapping noscale" },
        { "[" + good + R"(,{"mappingId":"act","targetLayerToken":"","targetParameterToken":"","actionType":9,"scale":1}])", "invalid actionType in mapping act" },
    };

    for (const auto& c : cases)
    {
        std::vector<MidiControlMapping> read { MidiControlMapping {} };
        juce::String reason;
        EXPECT_FALSE (parseMappingsJsonArray (c.text, read, reason)) << c.text;
        EXPECT_EQ (reason, c.reason) << c.text;
        // The good element in front is dropped too: a caller gets the whole list or nothing.
        EXPECT_TRUE (read.empty()) << c.text;

        // The overload without a reason must refuse the same texts. The list needs a record again,
        // since the call above emptied it.
        read = { MidiControlMapping {} };
        EXPECT_FALSE (parseMappingsJsonArray (c.text, read)) << c.text;
        EXPECT_TRUE (read.empty()) << c.text;
    }

    std::vector<MidiControlMapping> read;
    EXPECT_TRUE (parseMappingsJsonArray ("[" + good + "]", read));
}

TEST (MidiControlMappingJson, MissingKeysTakeJsonEmptyValuesExceptOptionalOnes)
{
    const auto read = [] (const char* json) { return mappingFromJson (juce::JSON::parse (json)); };

    // Always-read keys fall to 0 / false / "" rather than the record's defaults.
    const auto bare = read (R"({"scale":1})");
    EXPECT_EQ (bare.data1, 0);
    EXPECT_FALSE (bare.enabled);
    EXPECT_EQ (bare.maxValue, 0.0);
    // Optional keys keep the fresh record's values.
    EXPECT_EQ (bare.label, "");
    EXPECT_EQ (bare.bank, 0);
    EXPECT_EQ (bare.preset, 0);
    EXPECT_EQ (bare.scale, 1.0);

    // The negative value marks a missing scale. It makes the later check refuse the mapping, as
    // the "noscale" case shows.
    EXPECT_EQ (read ("{}").scale, -1.0);
    EXPECT_EQ (read (R"({"activationMode":2})").scope, 2);
    // With both keys present, "scope" wins over the older "activationMode": 1 is read, not 2.
    EXPECT_EQ (read (R"({"activationMode":2,"scope":1})").scope, 1);
    EXPECT_EQ (read (R"({"label":"L","bank":4,"preset":5})").bank, 4);

    // A value that is not an object gives a fresh record.
    EXPECT_EQ (mappingFromJson (juce::var (3)), MidiControlMapping {});
    EXPECT_EQ (mappingFromJson (juce::JSON::parse ("[1,2]")), MidiControlMapping {});
}
} // namespace zel
