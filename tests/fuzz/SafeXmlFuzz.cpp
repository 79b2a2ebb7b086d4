#include "FuzzSupport.h"

#include "saferead/SafeXml.h"

// The XML reader itself: never crashes, and what it reads XmlElement writes
// so that it reads back equal.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    std::unique_ptr<juce::XmlElement> xml;
    if (zel::saferead::parseXml (std::string_view (reinterpret_cast<const char*> (data), size), xml).failed())
        return 0;

    std::unique_ptr<juce::XmlElement> again;
    const auto written = xml->toString();
    FUZZ_CHECK (zel::saferead::parseXml (written, again).wasOk());
    FUZZ_CHECK (again->toString() == written);
    return 0;
}
