/*
 * Scans one plug-in identifier inside this process and reports the outcome as an XML tree rooted
 * at SCANRESULT. scanToDocument picks the format, collects what it finds and passes that to
 * documentFor, which builds either a success tree with one child per plug-in or a failure with an
 * error text. The success tree is cleaned in place before it is returned, and documentText then
 * only prints it.
 */
#include "ScanDocument.h"

namespace zel::scanner
{
namespace
{
    bool isXmlChar (juce::juce_wchar c)
    {
        // The gaps matter: 0xd800 lies between 0xd7ff and 0xe000, so a surrogate fails, as do 0xb
        // and 0xfffe.
        return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd)
            || (c >= 0x10000 && c <= 0x10ffff);
    }

    // Names come from plug-ins: JUCE keeps a lone UTF-16 surrogate of a VST3
    // name as a code point of its own, which its writer puts out as a
    // character reference no XML reader takes. Each character XML cannot
    // hold becomes U+FFFD, so one odd name does not spoil the whole answer.
    juce::String xmlSafe (const juce::String& text)
    {
        bool clean = true;
        for (auto p = text.getCharPointer(); ! p.isEmpty() && clean; ++p)
            clean = isXmlChar (*p);
        if (clean)
            return text;
        juce::String out;
        out.preallocateBytes (text.getNumBytesAsUTF8() + 16);
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            out += isXmlChar (*p) ? *p : (juce::juce_wchar) 0xfffd;
        return out;
    }

    void makeXmlSafe (juce::XmlElement& element)
    {
        if (element.isTextElement())
        {
            element.setText (xmlSafe (element.getText()));
            return;
        }
        // Setting a name that already exists replaces its value, so the count and the indexes stay
        // valid during the loop.
        for (int i = 0; i < element.getNumAttributes(); ++i)
            element.setAttribute (element.getAttributeName (i), xmlSafe (element.getAttributeValue (i)));
        for (auto* child : element.getChildIterator())
            makeXmlSafe (*child);
    }
} // namespace

std::unique_ptr<juce::XmlElement> scanToDocument (juce::AudioPluginFormatManager& formats,
                                                  const juce::String& identifier)
{
    auto document = std::make_unique<juce::XmlElement> ("SCANRESULT");

    juce::AudioPluginFormat* format = nullptr;
    // The first match wins, so the order in which formats were added to the manager decides.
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
        // Cleaned here because this return comes before makeXmlSafe runs.
        document->setAttribute ("error", "No plugins found: " + xmlSafe (identifier));
        return document;
    }

    document->setAttribute ("success", 1);
    document->setAttribute ("identifier", identifier);
    document->setAttribute ("format", formatName);
    for (auto* description : found)
        document->addChildElement (description->createXml().release());
    // Must follow the loop above, so that the plug-ins' own elements are walked too.
    makeXmlSafe (*document);
    return document;
}

juce::String documentText (const juce::XmlElement& document)
{
    return document.toString();
}
} // namespace zel::scanner
