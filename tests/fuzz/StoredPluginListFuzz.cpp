#include "FuzzSupport.h"

#include "module/pluginhost/OutsideXml.h"

namespace
{
// A list's types and excluded files, in an order of their own (JUCE's
// writer orders the types by its own rule, which a rebuilt list may not
// reproduce).
juce::StringArray canonical (const juce::KnownPluginList& list)
{
    juce::StringArray items;
    for (const auto& type : list.getTypes())
        items.add (type.createXml()->toString (juce::XmlElement::TextFormat().singleLine()));
    items.sort (false);
    items.add ("--");
    items.addArray (list.getBlacklistedFiles());
    return items;
}
} // namespace

// The shared known-plug-in list file ("Mirovane Shared.settings") as the
// shared list reads it. Round trip: the list read from it, stored the way
// JUCE's properties file stores an XML value, reads back the same.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto xml = zel::readStoredPluginListText ({ reinterpret_cast<const char*> (data), size });
    if (xml == nullptr)
        return 0;
    juce::KnownPluginList list;
    list.recreateFromXml (*xml);
    const auto stored = list.createXml();
    FUZZ_CHECK (stored != nullptr);

    juce::XmlElement file ("PROPERTIES");
    auto* value = file.createNewChildElement ("VALUE");
    value->setAttribute ("name", "pluginList");
    value->addChildElement (new juce::XmlElement (*stored));
    const auto text = file.toString();

    const auto again = zel::readStoredPluginListText (zel::saferead::bytesOf (text));
    FUZZ_CHECK (again != nullptr);
    juce::KnownPluginList listAgain;
    listAgain.recreateFromXml (*again);
    FUZZ_CHECK (canonical (listAgain) == canonical (list));
    return 0;
}
