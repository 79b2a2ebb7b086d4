/*
 * Takes a routing matrix from arbitrary XML, checks that it survives writing and reading, then
 * applies it to a mapping state and resizes that.
 */
#include "FuzzSupport.h"

#include "module/devices/ChannelMappingState.h"
#include "saferead/SafeXml.h"

// The persisted routing matrix, as a plug-in host's state XML holds it.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    std::unique_ptr<juce::XmlElement> xml;
    if (zel::saferead::parseXml (std::string_view (reinterpret_cast<const char*> (data), size), xml).failed())
        return 0;

    const auto matrix = zel::ChannelMappingState::matrixFromXml (*xml);
    const auto written = zel::ChannelMappingState::matrixToXml (matrix, "Input")->toString();
    std::unique_ptr<juce::XmlElement> again;
    FUZZ_CHECK (zel::saferead::parseXml (written, again).wasOk());
    FUZZ_CHECK (zel::ChannelMappingState::matrixFromXml (*again) == matrix);

    zel::ChannelMappingState state;
    state.setInputMapping (matrix);
    state.setOutputMapping (matrix);
    // The limit is applied before the cast to int: a matrix of size 100 asks for 64. Nothing is
    // compared afterwards.
    state.resize ((int) std::min<std::size_t> (matrix.size(), 64));
    return 0;
}
