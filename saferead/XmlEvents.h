#pragma once

#include "saferead/Limits.h"

#include <string>
#include <string_view>

namespace zel::saferead
{
// What an XML document's root element holds. Children of an element are
// reported from the LAST to the first, so that a builder can put each one in
// front of the ones it already has (constant time per child); attributes
// come in document order. A call returning false stops the reading.
// Names are XML names, all texts well-formed UTF-8 without NUL.
class XmlSink
{
public:
    virtual ~XmlSink() = default;

    virtual bool startElement (std::string_view name) = 0;
    virtual bool attribute (std::string_view name, std::string_view value) = 0;
    virtual bool endElement() = 0;
    // Character data between tags (the five predefined entities and
    // character references decoded, line ends as written; runs split
    // by comments joined; runs of white space only left out unless they are
    // all the element holds), or the content of one non-empty CDATA section,
    // which is kept unless it is white space only beside child elements
    // (where XmlElement's writer makes it layout).
    virtual bool text (std::string_view content) = 0;

    std::string failure; // set by a sink that refuses something
};

// Reads one well-formed XML 1.0 document within `limits` (after at most one
// UTF-8 byte order mark): one root element,
// an optional XML declaration and comments around it, nothing but white
// space outside the root. A DOCTYPE (and with it any entity but the five
// predefined ones), a processing instruction, a duplicate attribute, a name
// beyond ASCII, a character XML does not allow, '<' in an attribute value,
// or anything else not well-formed is refused. Returns an
// empty text on success, otherwise the reason. Callable from any thread.
std::string readXml (std::string_view text, XmlSink& sink, const Limits& limits = {});
} // namespace zel::saferead
