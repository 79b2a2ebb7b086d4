/*
 * Turns XML text, or the binary state block that wraps it, into a juce::XmlElement tree, and
 * checks finished trees before they go to other JUCE code. Both parsing forms end in one call of
 * readXml, which sends its events to a builder that owns the growing tree. The caller gets the
 * tree only once the whole text was accepted. The two checks walk a tree without changing it and
 * stop at the first element that breaks their rule.
 */
#include "saferead/SafeXml.h"

#include "saferead/SafeText.h"
#include "saferead/XmlEvents.h"

#include <cstring>
#include <vector>

namespace zel::saferead
{
namespace
{
    juce::CharPointer_UTF8 begin (std::string_view text) { return juce::CharPointer_UTF8 (text.data()); }
    juce::CharPointer_UTF8 end (std::string_view text) { return juce::CharPointer_UTF8 (text.data() + text.size()); }

    juce::String toJuce (std::string_view text) { return juce::String (begin (text), end (text)); }

    // Children arrive last to first, so each is put in front of its siblings.
    class ElementBuilder final : public XmlSink
    {
    public:
        bool startElement (std::string_view name) override
        {
            // Names go to JUCE's string pool straight from the text, as JUCE's own reader has it.
        auto element = std::make_unique<juce::XmlElement> (begin (name), end (name));
            // Kept because the unique_ptr gives up the element just below, to root or to its
            // parent, while the attributes and children still to come need it.
            auto* raw = element.get();
            if (open.empty())
                root = std::move (element);
            else
                open.back()->prependChildElement (element.release());
            open.push_back (raw);
            return true;
        }

        bool attribute (std::string_view name, std::string_view value) override
        {
            open.back()->setAttribute (juce::Identifier (begin (name), end (name)), toJuce (value));
            return true;
        }

        bool endElement() override
        {
            // The parent is the innermost open element again, so the next event applies to it.
            // This relies on readXml pairing each end with a start.
            open.pop_back();
            return true;
        }

        bool text (std::string_view content) override
        {
            open.back()->prependChildElement (juce::XmlElement::createTextElement (toJuce (content)));
            return true;
        }

        std::unique_ptr<juce::XmlElement> root;

    private:
        // The path from the root to the innermost open element, which is last. These pointers own
        // nothing: root owns the tree.
        std::vector<juce::XmlElement*> open;
    };

    constexpr juce::uint32 binaryXmlMagic = 0x21324356;
} // namespace

juce::Result parseXml (std::string_view utf8, std::unique_ptr<juce::XmlElement>& result, const Limits& limits)
{
    result.reset();
    ElementBuilder builder;
    const auto error = readXml (utf8, builder, limits);
    // A failed reading may leave a half-built tree in the builder. It is freed with the builder
    // here, and result stays null from the reset above.
    if (! error.empty())
        return juce::Result::fail (juce::String (error));
    result = std::move (builder.root);
    return juce::Result::ok();
}

juce::Result parseXml (const juce::String& text, std::unique_ptr<juce::XmlElement>& result, const Limits& limits)
{
    return parseXml (bytesOf (text), result, limits);
}

juce::Result checkBase64Attributes (const juce::XmlElement& xml)
{
    // A list of elements still to look at rather than recursion: the tree may
    // come from anywhere, not only from parseXml's bounded depth.
    std::vector<const juce::XmlElement*> pending { &xml };
    while (! pending.empty())
    {
        // Taking from the back looks at the last sibling first, so with several bad attributes the
        // one reported need not be the first in the document.
        const auto* element = pending.back();
        pending.pop_back();
        for (int i = 0; i < element->getNumAttributes(); ++i)
        {
            const auto& name = element->getAttributeName (i);
            if (name.startsWith ("base64:") && ! isJuceBase64 (bytesOf (element->getAttributeValue (i))))
                return juce::Result::fail ("the attribute \"" + name + "\" of <" + element->getTagName()
                                           + "> is not a block in JUCE's base64 form");
        }
        for (const auto* child = element->getFirstChildElement(); child != nullptr; child = child->getNextElement())
            pending.push_back (child);
    }
    return juce::Result::ok();
}

juce::Result checkSingleLineWritable (const juce::XmlElement& xml)
{
    std::vector<const juce::XmlElement*> pending { &xml };
    while (! pending.empty())
    {
        const auto* element = pending.back();
        pending.pop_back();
        bool afterText = false;
        for (const auto* child = element->getFirstChildElement(); child != nullptr; child = child->getNextElement())
        {
            // Only the order text, then element fails: <a>x<b/></a> is refused, while <a><b/>x</a>
            // passes.
            if (! child->isTextElement() && afterText)
                return juce::Result::fail ("<" + element->getTagName() + "> holds text followed by an element");
            afterText = child->isTextElement();
            pending.push_back (child);
        }
    }
    return juce::Result::ok();
}

juce::Result parseXmlFromBinary (const void* data, std::size_t size, std::unique_ptr<juce::XmlElement>& result,
                                 const Limits& limits)
{
    result.reset();
    // The order matters: null and size are tested before four bytes are read. Eight bytes are the
    // header alone, so a block needs at least nine.
    if (data == nullptr || size <= 8 || juce::ByteOrder::littleEndianInt (data) != binaryXmlMagic)
        return juce::Result::fail ("not an XML state block");

    const auto stored = (std::size_t) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    const auto* text = static_cast<const char*> (data) + 8;
    // The stored length can only shorten the text. In a block of 20 bytes, a stored 100 gives 12
    // and a stored 5 gives 5.
    auto length = std::min (size - 8, stored);

    // The writer ends the text with a NUL that the stored length leaves out;
    // a shorter text ends at its first NUL, as JUCE's reader has it.
    if (const auto* nul = static_cast<const char*> (std::memchr (text, 0, length)))
        length = (std::size_t) (nul - text);
    // Reached when the stored length is 0 or the first text byte is NUL.
    if (length == 0)
        return juce::Result::fail ("empty XML state block");

    return parseXml (std::string_view (text, length), result, limits);
}
} // namespace zel::saferead
