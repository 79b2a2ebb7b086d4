/*
 * Turns text from outside into plug-in descriptions or into the stored list's element. Both
 * readers end in parseDocument(), which applies one size limit and gives null on failure. A
 * scanner answer is first cut down to its document by endOfDocument(), since a strict parse would
 * trip over lines printed around it; a properties text is parsed whole.
 */
#include "OutsideXml.h"

#include "saferead/SafeText.h"
#include "saferead/SafeXml.h"

namespace zel
{
namespace
{
// The answers and lists the hosts read are small; a bigger one is refused
// whole.
constexpr std::size_t maxDocumentBytes = std::size_t (16) << 20;

std::unique_ptr<juce::XmlElement> parseDocument (std::string_view text)
{
    saferead::Limits limits;
    limits.maxBytes = maxDocumentBytes;
    std::unique_ptr<juce::XmlElement> root;
    if (saferead::parseXml (text, root, limits).failed())
        return {};
    return root;
}

bool isNameChar (char c)
{
    // Bytes from 0x80 up belong to multi-byte UTF-8 characters and are accepted undecoded. The
    // unsigned cast keeps such a byte from turning into a negative or huge character code.
    return juce::CharacterFunctions::isLetterOrDigit ((juce::juce_wchar) (unsigned char) c)
        || c == '_' || c == '-' || c == '.' || c == ':' || (unsigned char) c >= 0x80;
}
} // namespace

// Counts nesting depth only and does not compare tag names; that is left to the parser. For
// "<?xml?><a><b/></a>tail" from 0, the declaration is skipped to 7, "<a>" makes the depth 1,
// "<b/>" leaves it, and "</a>" brings it to 0, so 18 is returned.
std::size_t endOfDocument (std::string_view text, std::size_t start)
{
    int depth = 0;
    auto at = start;
    while (at < text.size())
    {
        const auto open = text.find ('<', at);
        if (open == std::string_view::npos)
            break;
        const auto rest = text.substr (open);
        std::string_view terminator;
        if (rest.rfind ("<?", 0) == 0)
            terminator = "?>";
        else if (rest.rfind ("<!--", 0) == 0)
            terminator = "-->";
        else if (rest.rfind ("<![CDATA[", 0) == 0)
            terminator = "]]>";
        if (! terminator.empty())
        {
            const auto close = text.find (terminator, open);
            if (close == std::string_view::npos)
                break;
            at = close + terminator.size();
            continue;
        }

        const bool closing = rest.size() > 1 && rest[1] == '/';
        auto i = open + (closing ? 2 : 1);
        if (i >= text.size() || ! isNameChar (text[i]))
        {
            // A '<' that starts no tag, as in "a < b" or "<!DOCTYPE", is stepped over by one
            // character without changing the depth.
            at = open + 1;
            continue;
        }
        // Find the tag's end outside quoted attribute values.
        char quote = 0;
        for (; i < text.size(); ++i)
        {
            const auto c = text[i];
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>')
                break;
        }
        if (i >= text.size())
            break;
        const bool empty = ! closing && text[i - 1] == '/';
        depth += closing ? -1 : (empty ? 0 : 1);
        at = i + 1;
        if (depth <= 0)
            return at;
    }
    return text.size();
}

bool readScanResult (std::string_view output, const juce::String& formatName,
                     juce::OwnedArray<juce::PluginDescription>& found)
{
    const auto declaration = output.find ("<?xml");
    if (declaration == std::string_view::npos)
        return false;
    const auto document = output.substr (declaration, endOfDocument (output, declaration) - declaration);
    const auto root = parseDocument (document);
    if (root == nullptr || ! root->getBoolAttribute ("success"))
        return false;

    for (auto* child : root->getChildIterator())
    {
        auto description = std::make_unique<juce::PluginDescription>();
        // A child that is no description, or is of another format, is freed here by its unique_ptr
        // and does not fail the whole answer.
        if (description->loadFromXml (*child) && description->pluginFormatName == formatName)
            found.add (description.release());
    }
    return true;
}

std::unique_ptr<juce::XmlElement> readStoredPluginList (const juce::File& propertiesFile)
{
    juce::MemoryBlock bytes;
    // The size is checked before loading, so an oversized file is never read into memory.
    if (! propertiesFile.existsAsFile() || propertiesFile.getSize() > (juce::int64) maxDocumentBytes
        || ! propertiesFile.loadFileAsData (bytes))
        return {};
    return readStoredPluginListText ({ static_cast<const char*> (bytes.getData()), bytes.getSize() });
}

std::unique_ptr<juce::XmlElement> readStoredPluginListText (std::string_view propertiesText)
{
    const auto root = parseDocument (propertiesText);
    if (root == nullptr || ! root->hasTagName ("PROPERTIES"))
        return {};
    for (auto* value : root->getChildWithTagNameIterator ("VALUE"))
    {
        // The first value with this name decides the result, even when its text turns out to be
        // malformed.
        if (value->getStringAttribute ("name") != "pluginList")
            continue;
        if (auto* element = value->getFirstChildElement())
            return std::make_unique<juce::XmlElement> (*element);
        // Without a child element, the list is taken as XML text held in the attribute.
        return parseDocument (saferead::bytesOf (value->getStringAttribute ("val")));
    }
    return {};
}
} // namespace zel
