/*
 * Offers one text to two independent JSON parsers, the collection history and the slot indices.
 * Whatever either accepts is written out and parsed again, and must come back equal; a refusal by
 * the first does not keep the second from running.
 */
#include "FuzzSupport.h"

#include "module/core/GlobalSettings.h"

// The JSON payloads of the global settings file.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using zel::GlobalSettings;
    const auto checked = zel::fuzz::textOf (data, size);
    if (! checked.has_value())
        return 0;
    const auto& text = *checked;
    juce::String error;

    GlobalSettings::HistoryByCollection history, historyAgain;
    if (GlobalSettings::parseHistoryByCollection (text, "history", history, error))
    {
        // The writer's own output must be accepted, whatever form the input had.
        FUZZ_CHECK (GlobalSettings::parseHistoryByCollection (GlobalSettings::historyByCollectionToJson (history),
                                                              "history", historyAgain, error));
        FUZZ_CHECK (historyAgain == history);
    }

    std::vector<int> slots, slotsAgain;
    // The error text is passed but not compared.
    if (GlobalSettings::parseSlotIndexArray (text, "slots", slots, error))
    {
        FUZZ_CHECK (GlobalSettings::parseSlotIndexArray (GlobalSettings::slotIndexArrayToJson (slots),
                                                         "slots", slotsAgain, error));
        FUZZ_CHECK (slotsAgain == slots);
    }
    return 0;
}
