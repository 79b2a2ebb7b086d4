/*
 * Gives one text to each token parser in turn, so a refusal by one leaves the others to run. Where
 * a maker exists, an accepted token is rebuilt from the parsed value and parsed again. The rebuilt
 * text itself is not compared with the input, only the values.
 */
#include "FuzzSupport.h"

#include "module/midicontrol/MidiControlTargetTokens.h"

// Every token parser on any well-formed text; a token read is built again
// and reads back to the same value.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace zel;
    const auto text = fuzz::textOf (data, size);
    if (! text.has_value())
        return 0;
    const auto& token = *text;

    using SlotParser = bool (*) (const juce::String&, int&);
    using SlotMaker = juce::String (*) (int);
    const std::pair<SlotParser, SlotMaker> slotTokens[] = {
        { parsePluginParmToken, makePluginParmToken },
        { parseObsFilterAudioParmToken, makeObsFilterAudioParmToken },
        { parseObsFilterVideoParmToken, makeObsFilterVideoParmToken },
        { parseContextTargetToken, makeContextTargetToken },
        { parseSourceActionToken, makeSourceActionToken },
        { parseMediaActionToken, makeMediaActionToken },
    };
    for (const auto& [parse, make] : slotTokens)
    {
        // Different starting values: a parser that returned true without setting its output would
        // leave 0 against -1 and fail.
        int value = 0, again = -1;
        if (parse (token, value))
            FUZZ_CHECK (parse (make (value), again) && again == value);
    }

    int value = 0, step = 0;
    if (parseContextParameterToken (token, value, step))
    {
        // The sign of step picks the maker, and value is used only when step is 0. The check wants
        // the exact step back, not just its sign.
        const auto made = step > 0 ? makeContextParameterNextToken()
                        : step < 0 ? makeContextParameterPrevToken()
                                   : makeContextParameterToken (value);
        int v2 = 0, s2 = 0;
        FUZZ_CHECK (parseContextParameterToken (made, v2, s2) && v2 == value && s2 == step);
        (void) makeContextParameterLabel (token);
    }

    MidiControlHotkeyRef hotkey, hotkeyAgain;
    if (parseHotkeyToken (token, hotkey))
    {
        // A name takes precedence over an id, yet both fields must read back equal.
        const auto made = hotkey.name.isNotEmpty() ? makeFrontendHotkeyToken (hotkey.name) : makeHotkeyIdToken (hotkey.id);
        FUZZ_CHECK (parseHotkeyToken (made, hotkeyAgain) && hotkeyAgain.id == hotkey.id && hotkeyAgain.name == hotkey.name);
    }

    int index = 0;
    (void) parseEffectParmIndexToken (token, index);
    (void) isPluginHoldToken (token);

    MidiControlMapping mapping;
    mapping.targetLayerToken = token;
    // The second half of the text: 9 characters give the last 5.
    mapping.targetParameterToken = token.substring (token.length() / 2);
    juce::String filter, parameter;
    if (parseEffectParmFilterToken (mapping, filter, parameter))
    {
        // Only the layer token is rebuilt; the parameter token stays as it was.
        mapping.targetLayerToken = makeEffectParmFilterToken (filter);
        juce::String filterAgain, parameterAgain;
        FUZZ_CHECK (parseEffectParmFilterToken (mapping, filterAgain, parameterAgain) && filterAgain == filter);
    }
    return 0;
}
