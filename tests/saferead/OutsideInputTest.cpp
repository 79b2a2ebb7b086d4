/*
 * Feeds damaged, oversized and awkward text to the readers of MIDI client state, audio client
 * state, control mappings and channel matrices. Each case is a lambda that builds its own objects,
 * runs a reader and returns true if the outcome is right, usually an empty result after a refusal
 * or an equal one after a round trip. One loop at the end runs the cases and times them. The
 * helpers above the test make the inputs: a mapping to serialise and then spoil, and text nested
 * to a given depth.
 */
#include "module/devices/AudioClientState.h"
#include "module/devices/ChannelMappingState.h"
#include "module/devices/MidiClientState.h"
#include "module/midicontrol/MidiControlMappingJson.h"
#include "module/midicontrol/MidiControlTargetTokens.h"
#include "saferead/SafeRead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace zel
{
namespace
{
// Four bytes in UTF-8 and a surrogate pair in UTF-16, so code that treats 16-bit units one by one
// would break it.
const juce::String emoji = juce::String::fromUTF8 ("\xf0\x9f\x8e\xa4");

// A string as an unchecked reader (JUCE's own) would have made it.
juce::String unchecked (const char* bytes)
{
    return juce::String (juce::CharPointer_UTF8 (bytes));
}

// A mapping whose label, target name and scale are hard to carry through JSON. Cases below
// serialise it and replace one piece of the text. If that piece is not there, replace changes
// nothing, the text stays valid and a case that expects a refusal fails, so a change in the
// writer's spelling shows up.
MidiControlMapping sourceMapping()
{
    MidiControlMapping m;
    m.mappingId = "m1";
    m.label = "Mic " + emoji;
    m.actionType = actionSource;
    m.targetUuid = "uuid-1";
    m.targetName = "Scene " + emoji;
    m.targetLayerToken = makeSourceActionToken (sourceActionVolume);
    m.maxValue = 1.0;
    // The largest double. Rounded to 15 digits it would be 1.79769313486232e308, which is past the
    // maximum.
    m.scale = 1.7976931348623157e308;
    return m;
}

// Gives the mapping's JSON with one number swapped. The old number has to be spelled as the writer
// spells it: 1.0 for a plain one, and an exponent with its plus sign for scale.
juce::String mappingText (const char* key, const char* number)
{
    return mappingsToJsonArrayString ({ sourceMapping() })
        .replace (juce::String ("\"") + key + "\": " + (key == juce::String ("scale") ? "1.7976931348623157e+308" : "1.0"),
                  juce::String ("\"") + key + "\": " + number);
}

// nested ("[", "]", 2) gives [[]]: the openings first, then the closings.
juce::String nested (const char* open, const char* close, int depth)
{
    return juce::String::repeatedString (open, depth) + juce::String::repeatedString (close, depth);
}

// Every outside input the module reads that once hung, crashed or lost data:
// each is refused or read safely, promptly, keeping what was valid.
TEST (OutsideInput, EveryReaderRefusesOrReadsSafely)
{
    struct Case
    {
        const char* name;
        std::function<bool()> readsSafely;
    };

    const std::vector<Case> cases = {
        { "MIDI client state with a processing instruction", []
          {
              // The stale name shows that a refusal clears what the state held, and the valid
              // InputDevice that nothing is salvaged from a refused document.
              MidiClientState state;
              state.inputDeviceNames.add ("stale");
              state.deserialize ("<MidiClientState><?x?><InputDevice name=\"a\"/></MidiClientState>");
              return state.inputDeviceNames.isEmpty();
          } },
        { "MIDI client state with a DOCTYPE entity", []
          {
              MidiClientState state;
              state.deserialize ("<!DOCTYPEx[<!ENTITY e 9e;&>]><M>&e;");
              return state == MidiClientState {};
          } },
        { "MIDI client state nested 100000 deep", []
          {
              // A reader that recurses takes stack for each level, so the depth has to be bounded
              // while reading.
              MidiClientState state;
              state.deserialize (nested ("<a>", "</a>", 100000));
              return state == MidiClientState {};
          } },
        { "MIDI client state with an unterminated reference", []
          {
              MidiClientState state;
              state.deserialize ("<e>&#x");
              return state == MidiClientState {};
          } },
        { "MIDI client state names beyond U+FFFF round-trip", []
          {
              MidiClientState state, read;
              state.inputDeviceNames.add ("Pad " + emoji);
              state.inputDeviceIdentifiers.add ("id " + emoji);
              read.deserialize (state.serialize());
              return read == state;
          } },
        { "audio client state with an overlong device name", []
          {
              // e0 9b 9e spells U+06DE in three bytes where two are enough. unchecked() lets it
              // into a juce::String, so deserialize can't rely on the string being well-formed.
              AudioClientState state;
              state.deserialize (unchecked ("IN:1;\xe0\x9b\x9e\xe0\x9b\x9e:0:in;OUT:0"));
              return state.inputs.empty() && state.outputs.empty();
          } },
        { "audio client state: a name with '|' and no type round-trips", []
          {
              // The first name holds a '|' beside an empty type, so " USB" must not come back as
              // the type; the second has both a '|' and a type.
              AudioClientState state, read;
              state.inputs.push_back ({ "Mic | USB", "", 1, true });
              state.outputs.push_back ({ "Out|2", "ALSA", 0, false });
              read.deserialize (state.serialize());
              return read == state;
          } },
        { "audio client state: a huge count ends with the tokens", []
          {
              // The count is past 64 bits, but one entry follows and one is kept: the tokens at
              // hand bound the reading, not the number claimed.
              AudioClientState state;
              state.deserialize ("IN:99999999999999999999;Mic:0:in");
              return state.inputs.size() == 1;
          } },
        { "mapping list nested 48000 deep", []
          {
              // Nothing may be left in read after a refusal, so a caller never finds a half-read
              // list there.
              std::vector<MidiControlMapping> read;
              return ! parseMappingsJsonArray (nested ("[", "]", 48000), read) && read.empty();
          } },
        { "mapping label and target beyond U+FFFF round-trip", []
          {
              std::vector<MidiControlMapping> read;
              return parseMappingsJsonArray (mappingsToJsonArrayString ({ sourceMapping() }), read)
                  && read.size() == 1 && read[0].label == sourceMapping().label
                  && read[0].targetName == sourceMapping().targetName;
          } },
        { "mapping scale at double's maximum round-trips", []
          {
              std::vector<MidiControlMapping> read;
              return parseMappingsJsonArray (mappingsToJsonArrayString ({ sourceMapping() }), read)
                  && read.size() == 1 && read[0].scale == sourceMapping().scale;
          } },
        { "mapping maxValue 1e999 is refused, not read as 0", []
          {
              // 1e999 is a valid JSON number, but a double ends at about 1.8e308.
              std::vector<MidiControlMapping> read;
              return ! parseMappingsJsonArray (mappingText ("maxValue", "1e999"), read) && read.empty();
          } },
        { "mapping channel beyond int is refused, not wrapped", []
          {
              // 4294967296 is 2^32 and would wrap to 0 in 32 bits, the very channel it replaces,
              // so the damage would not show in the value.
              std::vector<MidiControlMapping> read;
              auto text = mappingsToJsonArrayString ({ sourceMapping() }).replace ("\"channel\": 0", "\"channel\": 4294967296");
              return ! parseMappingsJsonArray (text, read) && read.empty();
          } },
        { "mapping with 99999999999999999999 is refused", []
          {
              std::vector<MidiControlMapping> read;
              auto text = mappingsToJsonArrayString ({ sourceMapping() }).replace ("\"data1\": 1", "\"data1\": 99999999999999999999");
              return ! parseMappingsJsonArray (text, read);
          } },
        { "mapping text with invalid UTF-8 is refused", []
          {
              // "Mic " is the start of the label, so the invalid bytes land inside a string of
              // otherwise proper JSON.
              std::vector<MidiControlMapping> read;
              auto text = mappingsToJsonArrayString ({ sourceMapping() }).replace ("Mic ", unchecked ("\xe0\x9b\x9e"));
              return ! parseMappingsJsonArray (text, read);
          } },
        { "hotkey and plug-in tokens read from a mapping file stay whole", []
          {
              // The hotkey's name passes through two encodings, the token and then the JSON around
              // it.
              std::vector<MidiControlMapping> read;
              auto m = sourceMapping();
              m.actionType = actionHotkey;
              m.targetUuid = makeFrontendHotkeyToken ("Start " + emoji);
              m.targetLayerToken = {};
              MidiControlHotkeyRef hotkey;
              return parseMappingsJsonArray (mappingsToJsonArrayString ({ m }), read) && read.size() == 1
                  && parseHotkeyToken (read[0].targetUuid, hotkey) && hotkey.name == "Start " + emoji;
          } },
        { "channel matrix from XML the safe reader refuses", []
          {
              std::unique_ptr<juce::XmlElement> xml;
              return saferead::parseXml (juce::String ("<Map><?x?><Row data=\"1\"/></Map>"), xml).failed();
          } },
        { "channel matrix round-trips through the safe reader", []
          {
              // Three rows by two columns, so rows and columns swapped on one side would show. The
              // && keeps xml from being dereferenced unless parsing succeeded.
              const ChannelMappingState::Matrix matrix { { true, false }, { false, true }, { true, true } };
              std::unique_ptr<juce::XmlElement> xml;
              return saferead::parseXml (ChannelMappingState::matrixToXml (matrix, "Input")->toString(), xml).wasOk()
                  && ChannelMappingState::matrixFromXml (*xml) == matrix;
          } },
    };

    for (const auto& c : cases)
    {
        // The time includes the case's own building and serialising. It is compared after the case
        // returns, so a slow read is reported here, while one that never ends would hold up the
        // run.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE (c.readsSafely()) << c.name;
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (5)) << c.name;
    }
}
} // namespace
} // namespace zel
