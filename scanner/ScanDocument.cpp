#include "ScanDocument.h"

namespace zel::scanner
{
std::unique_ptr<juce::XmlElement> scanToDocument (juce::AudioPluginFormatManager& formats,
                                                  const juce::String& identifier)
{
    auto document = std::make_unique<juce::XmlElement> ("SCANRESULT");

    juce::AudioPluginFormat* format = nullptr;
    for (auto* candidate : formats.getFormats())
        if (candidate->fileMightContainThisPluginType (identifier))
        {
            format = candidate;
            break;
        }

    if (format == nullptr)
    {
        document->setAttribute ("success", 0);
        document->setAttribute ("error", "Unknown format: " + identifier);
        return document;
    }

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, identifier);
    return documentFor (identifier, format->getName(), found);
}

std::unique_ptr<juce::XmlElement> documentFor (const juce::String& identifier, const juce::String& formatName,
                                               const juce::OwnedArray<juce::PluginDescription>& found)
{
    auto document = std::make_unique<juce::XmlElement> ("SCANRESULT");
    if (found.isEmpty())
    {
        document->setAttribute ("success", 0);
        document->setAttribute ("error", "No plugins found: " + identifier);
        return document;
    }

    document->setAttribute ("success", 1);
    document->setAttribute ("identifier", identifier);
    document->setAttribute ("format", formatName);
    for (auto* description : found)
        document->addChildElement (description->createXml().release());
    return document;
}

juce::String documentText (const juce::XmlElement& document)
{
    return document.toString();
}
} // namespace zel::scanner
