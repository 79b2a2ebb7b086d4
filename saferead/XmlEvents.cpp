#include "saferead/XmlEvents.h"

#include "saferead/Utf8.h"

#include <pugixml.hpp>

#include <cstring>
#include <unordered_set>
#include <vector>

namespace zel::saferead
{
namespace
{
    // pugixml reads names up to the next delimiter, so names are checked
    // here: ASCII name characters, anything beyond ASCII (checked as UTF-8
    // with the rest), no leading digit, '-' or '.'.
    bool isXmlName (std::string_view name) noexcept
    {
        if (name.empty())
            return false;

        for (std::size_t i = 0; i < name.size(); ++i)
        {
            const auto c = (unsigned char) name[i];
            const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
            const bool later = (c >= '0' && c <= '9') || c == '-' || c == '.';
            if (! (start || (i > 0 && later)))
                return false;
        }
        return true;
    }

    class Walker
    {
    public:
        Walker (XmlSink& s, const Limits& l) : sink (s), limits (l) {}

        bool element (const pugi::xml_node& node, int depth)
        {
            if (depth > limits.maxDepth)
                return fail ("nested too deeply");

            const std::string_view name (node.name());
            if (! isXmlName (name) || ! isWellFormedUtf8 (name))
                return fail ("invalid element name");

            if (! sink.startElement (name))
                return false;

            int count = 0;
            seen.clear();
            for (auto a = node.first_attribute(); a; a = a.next_attribute())
            {
                const std::string_view attributeName (a.name());
                if (++count > limits.maxMembers)
                    return fail ("too many attributes on one element");
                if (! isXmlName (attributeName) || ! isWellFormedUtf8 (attributeName))
                    return fail ("invalid attribute name");
                if (! seen.insert (attributeName).second)
                    return fail ("duplicate attribute");
                const std::string_view value (a.value());
                if (! isWellFormedUtf8 (value))
                    return fail ("an attribute value holds a character XML does not allow");
                if (! sink.attribute (attributeName, value))
                    return false;
            }

            // Children last to first; a run of character data separated by
            // comments only becomes one text.
            std::string run;
            for (auto child = node.last_child(); child; child = child.previous_sibling())
            {
                switch (child.type())
                {
                    case pugi::node_pcdata:
                        run.insert (0, child.value());
                        break;
                    case pugi::node_comment:
                        break;
                    case pugi::node_element:
                        if (! flush (run) || ! element (child, depth + 1))
                            return false;
                        break;
                    case pugi::node_cdata:
                        if (! flush (run) || ! emitText (child.value(), true))
                            return false;
                        break;
                    case pugi::node_pi:
                    case pugi::node_declaration:
                        return fail ("processing instruction");
                    case pugi::node_doctype:
                        return fail ("DOCTYPE");
                    default:
                        return fail ("unexpected node");
                }
            }

            return flush (run) && sink.endElement();
        }

        bool fail (std::string message)
        {
            if (error.empty())
                error = std::move (message);
            return false;
        }

        std::string error;

    private:
        bool flush (std::string& run)
        {
            const bool ok = run.empty() || emitText (run, false);
            run.clear();
            return ok;
        }

        bool emitText (std::string_view content, bool keepWhitespace)
        {
            // An empty CDATA section carries nothing, and XmlElement would
            // write its empty text element as no content at all.
            if (content.empty())
                return true;
            if (! keepWhitespace && content.find_first_not_of (" \t\r\n") == std::string_view::npos)
                return true;
            if (! isWellFormedUtf8 (content))
                return fail ("text holds a character XML does not allow");
            return sink.text (content);
        }

        XmlSink& sink;
        const Limits& limits;
        std::unordered_set<std::string_view> seen;
    };
} // namespace

std::string readXml (std::string_view text, XmlSink& sink, const Limits& limits)
{
    if (text.size() > limits.maxBytes)
        return "the text is longer than " + std::to_string (limits.maxBytes) + " bytes";

    // pugixml checks structure, not encoding: refuse malformed UTF-8 first.
    if (! isWellFormedUtf8 (text))
        return "the text is not well-formed UTF-8 or holds NUL";

    // Declarations, processing instructions and DOCTYPEs are read as nodes
    // (so that they can be refused). Line ends and white space stay as
    // written: XmlElement writes a carriage return in text as it is, so
    // normalising it would change the text on every round trip.
    constexpr unsigned flags = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_declaration
                             | pugi::parse_pi | pugi::parse_doctype | pugi::parse_comments
                             | pugi::parse_ws_pcdata;

    pugi::xml_document document;
    const auto result = document.load_buffer (text.data(), text.size(), flags, pugi::encoding_utf8);
    if (! result)
        return std::string ("not well-formed XML: ") + result.description() + " at byte "
             + std::to_string (result.offset);

    Walker walker (sink, limits);
    pugi::xml_node root;
    bool declarationAllowed = true;

    for (auto node = document.first_child(); node; node = node.next_sibling())
    {
        switch (node.type())
        {
            case pugi::node_declaration:
                if (! declarationAllowed || std::strcmp (node.name(), "xml") != 0)
                    return "misplaced XML declaration";
                break;
            case pugi::node_comment:
                break;
            case pugi::node_element:
                if (root)
                    return "more than one root element";
                root = node;
                break;
            case pugi::node_pcdata:
                if (std::string_view (node.value()).find_first_not_of (" \t\r\n") != std::string_view::npos)
                    return "text outside the root element";
                break;
            case pugi::node_pi:
                return "processing instruction";
            case pugi::node_doctype:
                return "DOCTYPE";
            default:
                return "unexpected node outside the root element";
        }
        declarationAllowed = false;
    }

    if (! root)
        return "no root element";

    if (! walker.element (root, 1))
        return ! sink.failure.empty() ? sink.failure : walker.error;
    return {};
}
} // namespace zel::saferead
