/*
 * Puts each input text through the array parser and then the file parser; a list either one
 * accepts must come back equal from its matching writer's output.
 */
#include "FuzzSupport.h"

#include "module/midicontrol/MidiControlMappingJson.h"

// The stored mapping list and the mapping file: parse(write(parse(x))) equals parse(x).
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace zel;
    const auto checked = fuzz::textOf (data, size);
    if (! checked.has_value())
        return 0;
    const auto& text = *checked;

    std::vector<MidiControlMapping> list;
    if (parseMappingsJsonArray (text, list))
    {
        std::vector<MidiControlMapping> again;
        FUZZ_CHECK (parseMappingsJsonArray (mappingsToJsonArrayString (list), again));
        FUZZ_CHECK (again == list);
    }

    juce::String error;
    // Runs whatever the array parser answered, with list still holding what that call left;
    // refused text is no failure.
    if (readMappingsFile (text, list, error))
    {
        std::vector<MidiControlMapping> again;
        FUZZ_CHECK (readMappingsFile (writeMappingsFile (list), again, error));
        FUZZ_CHECK (again == list);
    }
    return 0;
}
