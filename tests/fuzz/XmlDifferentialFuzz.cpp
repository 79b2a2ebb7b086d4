#include "FuzzSupport.h"
#include "XmlSameAsJuce.h"

#include "saferead/SafeXml.h"

#include <cstring>

// The safe XML layer against JUCE's reader, which reads after it wherever
// JUCE reads a file itself (juce::PropertiesFile): every document the safe
// layer accepts, JUCE's reader reads too, to the same tree, without fault.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes (reinterpret_cast<const char*> (data), size);
    std::unique_ptr<juce::XmlElement> ours;
    if (zel::saferead::parseXml (bytes, ours).failed())
        return 0;

    // JUCE's reader skips a UTF-8 byte order mark where it reads a file (as
    // juce::PropertiesFile has it read), not in a string: drop it as it does.
    const auto bom = size >= 3 && std::memcmp (data, "\xef\xbb\xbf", 3) == 0 ? 3u : 0u;
    const auto text = zel::fuzz::textOf (data + bom, size - bom);
    FUZZ_CHECK (text.has_value());
    juce::XmlDocument document (*text);
    const auto juces = document.getDocumentElement();
    FUZZ_CHECK (juces != nullptr);
    FUZZ_CHECK (document.getLastParseError().isEmpty());
    FUZZ_CHECK (zel::fuzz::sameTree (*ours, *juces));
    return 0;
}
