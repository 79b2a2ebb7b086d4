#include "saferead/XmlEvents.h"

#include "saferead/Utf8.h"

#include <pugixml.hpp>

#include <algorithm>
#include <iterator>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace zel::saferead
{
namespace
{
    // Names are ASCII XML names. pugixml reads a name up to the next
    // delimiter, so the characters are checked here; JUCE's reader ends a
    // name at the first character that is not a letter or digit in the
    // current locale, so names beyond ASCII would not read the same there.
    bool isXmlName (std::string_view name) noexcept
    {
        if (name.empty())
            return false;

        for (std::size_t i = 0; i < name.size(); ++i)
        {
            const auto c = (unsigned char) name[i];
            const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
            const bool later = (c >= '0' && c <= '9') || c == '-' || c == '.';
            if (! (start || (i > 0 && later)))
                return false;
        }
        return true;
    }

    // XML 1.0's Char: no C0 control but tab, line feed and carriage return,
    // no U+FFFE or U+FFFF (the text is known to be well-formed UTF-8, so
    // surrogates and NUL are already out).
    bool isXmlCharacter (std::uint32_t c) noexcept
    {
        return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd)
            || (c >= 0x10000 && c <= 0x10ffff);
    }

    const char* firstForbiddenCharacter (std::string_view text) noexcept
    {
        for (std::size_t i = 0; i < text.size(); ++i)
        {
            const auto c = (unsigned char) text[i];
            if (c < 0x20 && c != 0x9 && c != 0xa && c != 0xd)
                return text.data() + i;
            if (c == 0xef && i + 2 < text.size() && (unsigned char) text[i + 1] == 0xbf
                && ((unsigned char) text[i + 2] == 0xbe || (unsigned char) text[i + 2] == 0xbf))
                return text.data() + i;
        }
        return nullptr;
    }

    void appendUtf8 (std::string& out, std::uint32_t c)
    {
        if (c < 0x80)
            out += (char) c;
        else if (c < 0x800)
        {
            out += (char) (0xc0 | (c >> 6));
            out += (char) (0x80 | (c & 0x3f));
        }
        else if (c < 0x10000)
        {
            out += (char) (0xe0 | (c >> 12));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
        else
        {
            out += (char) (0xf0 | (c >> 18));
            out += (char) (0x80 | ((c >> 12) & 0x3f));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
    }

    // Reads the reference at text[0] == '&' into out; returns its length, or
    // 0 when it is not one XML 1.0 knows without a DTD (the five predefined
    // entities and character references to characters XML allows). Digit
    // counts stay within what JUCE's reader takes whole (12 decimal, 8 hex),
    // so that a reference it would cut short is refused rather than misread.
    std::size_t readReference (std::string_view text, std::string& out)
    {
        static constexpr struct { std::string_view name; char value; } predefined[] = {
            { "&lt;", '<' }, { "&gt;", '>' }, { "&amp;", '&' }, { "&quot;", '"' }, { "&apos;", '\'' }
        };
        for (const auto& entity : predefined)
            if (text.substr (0, entity.name.size()) == entity.name)
            {
                out += entity.value;
                return entity.name.size();
            }

        if (text.size() < 4 || text[1] != '#')
            return 0;

        const bool hex = text[2] == 'x';
        std::size_t i = hex ? 3 : 2;
        const std::size_t maxDigits = hex ? 8 : 12;
        std::uint64_t code = 0;
        const auto first = i;
        for (; i < text.size() && text[i] != ';'; ++i)
        {
            const char c = text[i];
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            if (digit < 0 || i - first >= maxDigits)
                return 0;
            code = code * (hex ? 16 : 10) + (std::uint64_t) digit;
        }
        if (i == first || i >= text.size() || code > 0x10ffff || ! isXmlCharacter ((std::uint32_t) code))
            return 0;

        appendUtf8 (out, (std::uint32_t) code);
        return i + 1;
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
            if (! isXmlName (name))
                return fail ("invalid element name");

            if (! sink.startElement (name))
                return false;

            int count = 0;
            names.clear();
            for (auto a = node.first_attribute(); a; a = a.next_attribute())
            {
                const std::string_view attributeName (a.name());
                if (++count > limits.maxMembers)
                    return fail ("too many attributes on one element");
                if (! isXmlName (attributeName))
                    return fail ("invalid attribute name");
                if (! isNewName (attributeName))
                    return fail ("duplicate attribute");
                const std::string_view raw (a.value());
                if (raw.find_first_of ("&<") == std::string_view::npos)
                {
                    if (! sink.attribute (attributeName, raw))
                        return false;
                    continue;
                }
                decoded.clear();
                if (! decode (raw, false, decoded))
                    return false;
                if (! sink.attribute (attributeName, decoded))
                    return false;
            }

            // Children last to first. A run of character data separated by
            // comments only becomes one text: its pieces are gathered here
            // and joined once, in document order.
            bool sawMarkup = false;
            int holdsElements = -1; // found out when first needed
            run.clear();
            for (auto child = node.last_child(); child; child = child.previous_sibling())
            {
                switch (child.type())
                {
                    case pugi::node_pcdata:
                        run.emplace_back (child.value());
                        break;
                    case pugi::node_comment:
                        if (! checkComment (child.value()))
                            return false;
                        break;
                    case pugi::node_element:
                        sawMarkup = true;
                        if (! flush (run, false) || ! element (child, depth + 1))
                            return false;
                        break;
                    case pugi::node_cdata:
                    {
                        sawMarkup = true;
                        // Whitespace among elements is layout to XmlElement's
                        // writer and any reader after it, CDATA or not.
                        const std::string_view content (child.value());
                        if (holdsElements < 0 && isWhitespace (content))
                            holdsElements = hasElementChild (node) ? 1 : 0;
                        const bool keep = ! (holdsElements == 1 && isWhitespace (content));
                        if (! flush (run, false) || (keep && ! emitText (content, true)))
                            return false;
                        break;
                    }
                    case pugi::node_pi:
                    case pugi::node_declaration:
                        return fail ("processing instruction");
                    case pugi::node_doctype:
                        return fail ("DOCTYPE");
                    default:
                        return fail ("unexpected node");
                }
            }

            // White space that is all an element holds is kept: no writer's
            // layout puts it there, and a whitespace-only CDATA section comes
            // back from XmlElement's writer in this form.
            return flush (run, ! sawMarkup) && sink.endElement();
        }

        bool checkComment (std::string_view comment)
        {
            if (comment.find ("--") != std::string_view::npos || (! comment.empty() && comment.back() == '-'))
                return fail ("\"--\" inside a comment");
            return true;
        }

        bool fail (std::string message)
        {
            if (error.empty())
                error = std::move (message);
            return false;
        }

        std::string error;

    private:
        // Character data or an attribute value as written, to its text:
        // references decoded, white space and line ends kept as written.
        // XmlElement writes a carriage return in text as it is, so reading
        // it as a line feed (as JUCE's reader does) would change the text on
        // every round trip.
        bool decode (std::string_view raw, bool characterData, std::string& out)
        {
            for (std::size_t i = 0; i < raw.size();)
            {
                // Plain runs in one go.
                const auto special = raw.find_first_of (characterData ? "&]" : "&<", i);
                out.append (raw.data() + i, (special == std::string_view::npos ? raw.size() : special) - i);
                if (special == std::string_view::npos)
                    break;
                i = special;

                const char c = raw[i];
                if (c == '&')
                {
                    const auto length = readReference (raw.substr (i), out);
                    if (length == 0)
                        return fail ("an unknown entity or an invalid character reference");
                    i += length;
                    continue;
                }
                if (c == '<')
                    return fail ("'<' inside an attribute value");
                if (characterData && c == ']' && raw.substr (i, 3) == "]]>")
                    return fail ("\"]]>\" in character data");
                out += c;
                ++i;
            }
            return true;
        }

        bool flush (std::vector<std::string_view>& pieces, bool keepWhitespace)
        {
            if (pieces.empty())
                return true;

            // One piece with nothing to decode goes on as it is.
            if (pieces.size() == 1 && pieces.front().find_first_of ("&]") == std::string_view::npos)
            {
                const auto piece = pieces.front();
                pieces.clear();
                return emitText (piece, keepWhitespace);
            }

            text.clear();
            bool ok = true;
            for (auto piece = pieces.rbegin(); ok && piece != pieces.rend(); ++piece)
                ok = decode (*piece, true, text);
            pieces.clear();
            return ok && emitText (text, keepWhitespace);
        }

        static bool isWhitespace (std::string_view text) noexcept
        {
            return text.find_first_not_of (" \t\r\n") == std::string_view::npos;
        }

        static bool hasElementChild (const pugi::xml_node& node)
        {
            for (auto child = node.first_child(); child; child = child.next_sibling())
                if (child.type() == pugi::node_element)
                    return true;
            return false;
        }

        bool emitText (std::string_view content, bool keepWhitespace)
        {
            // An empty CDATA section carries nothing, and XmlElement would
            // write its empty text element as no content at all.
            if (content.empty())
                return true;
            if (! keepWhitespace && isWhitespace (content))
                return true;
            return sink.text (content);
        }

        // A duplicate check without hashing for the usual few attributes.
        bool isNewName (std::string_view name)
        {
            constexpr std::size_t few = 16;
            if (names.size() < few)
            {
                if (std::find (names.begin(), names.end(), name) != names.end())
                    return false;
                names.push_back (name);
                if (names.size() == few)
                    seen = std::unordered_set<std::string_view> (names.begin(), names.end());
                return true;
            }
            return seen.insert (name).second;
        }

        XmlSink& sink;
        const Limits& limits;
        // Reused from element to element: an element's run and names are
        // done with before its children are walked.
        std::vector<std::string_view> names, run;
        std::unordered_set<std::string_view> seen;
        std::string decoded, text;
    };

    // The XML declaration must open the document and hold, up to its first
    // "?>", only the version, then an encoding (UTF-8, the only one read) and
    // "standalone", as XML 1.0 has them: checked on the text itself, since
    // JUCE's reader skips to that first "?>" whatever comes before it.
    bool isValidDeclaration (std::string_view text)
    {
        const auto end = text.find ("?>");
        if (text.substr (0, 5) != "<?xml" || end == std::string_view::npos)
            return false;

        const auto body = text.substr (5, end - 5);
        const auto isSpace = [] (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
        static constexpr std::string_view order[] = { "version", "encoding", "standalone" };
        std::size_t i = 0, next = 0;
        for (;;)
        {
            const auto spaceStart = i;
            while (i < body.size() && isSpace (body[i]))
                ++i;
            if (i == body.size())
                return next > 0;
            if (i == spaceStart)
                return false;

            const auto nameStart = i;
            while (i < body.size() && body[i] >= 'a' && body[i] <= 'z')
                ++i;
            const auto name = body.substr (nameStart, i - nameStart);
            while (i < body.size() && isSpace (body[i]))
                ++i;
            if (i == body.size() || body[i++] != '=')
                return false;
            while (i < body.size() && isSpace (body[i]))
                ++i;
            if (i == body.size() || (body[i] != '"' && body[i] != '\''))
                return false;
            const auto close = body.find (body[i], i + 1);
            if (close == std::string_view::npos)
                return false;
            const auto value = body.substr (i + 1, close - i - 1);
            i = close + 1;

            // In order, each at most once, the version first.
            while (next < std::size (order) && order[next] != name)
                if (next++ == 0)
                    return false;
            if (next == std::size (order))
                return false;
            ++next;

            const auto lower = [] (std::string_view v)
            {
                std::string out (v);
                for (auto& c : out)
                    c = (char) ((c >= 'A' && c <= 'Z') ? c + 32 : c);
                return out;
            };
            if (name == "version" && ! (value.size() >= 3 && value.substr (0, 2) == "1."
                                        && value.find_first_not_of ("0123456789", 2) == std::string_view::npos))
                return false;
            if (name == "encoding" && lower (value) != "utf-8")
                return false;
            if (name == "standalone" && value != "yes" && value != "no")
                return false;
        }
    }
} // namespace

std::string readXml (std::string_view text, XmlSink& sink, const Limits& limits)
{
    if (text.size() > limits.maxBytes)
        return "the text is longer than " + std::to_string (limits.maxBytes) + " bytes";

    // One UTF-8 byte order mark may open the text; pugixml would skip another.
    if (text.substr (0, 3) == "\xef\xbb\xbf")
        text.remove_prefix (3);
    if (text.substr (0, 3) == "\xef\xbb\xbf")
        return "more than one byte order mark";

    // pugixml checks structure, not encoding: refuse malformed UTF-8 and
    // characters XML does not allow first.
    if (! isWellFormedUtf8 (text))
        return "the text is not well-formed UTF-8 or holds NUL";
    if (const auto* bad = firstForbiddenCharacter (text))
        return "a character XML does not allow at byte " + std::to_string (bad - text.data());

    // Declarations, processing instructions and DOCTYPEs are read as nodes
    // (so that they can be refused), and so is character data outside the
    // root (a fragment). References and line ends are left as written and
    // read by the walker, which refuses what XML does not define.
    constexpr unsigned flags = pugi::parse_cdata | pugi::parse_declaration | pugi::parse_pi | pugi::parse_doctype
                             | pugi::parse_comments | pugi::parse_ws_pcdata | pugi::parse_fragment;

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
                if (! declarationAllowed || ! isValidDeclaration (text))
                    return "misplaced or invalid XML declaration";
                break;
            case pugi::node_comment:
                if (! walker.checkComment (node.value()))
                    return walker.error;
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
            case pugi::node_cdata:
                return "text outside the root element";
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
