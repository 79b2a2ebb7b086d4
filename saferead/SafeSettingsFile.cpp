/*
 * Decides whether a settings file may be handed to juce::PropertiesFile, and moves a refused one
 * out of the way. checkSettingsFile loads the bytes, drops a byte order mark and passes the text
 * to checkSettingsText, which parses it, checks the root and then runs checkValue on each value
 * element. checkValue looks at both a nested element and XML held as attribute text, and uses
 * checkNumberAttributes on either. The first failure ends the check, and its message becomes part
 * of the refusal.
 */
#include "saferead/SafeSettingsFile.h"

#include "saferead/Numbers.h"
#include "saferead/SafeText.h"
#include "saferead/SafeXml.h"

#include <limits>
#include <vector>

namespace zel::saferead
{
namespace
{
    // What JUCE's PropertiesFile names in its file.
    constexpr const char* fileTag = "PROPERTIES";
    constexpr const char* valueTag = "VALUE";
    constexpr const char* nameAttribute = "name";
    constexpr const char* valueAttribute = "val";
    // JUCE reads this much of the file to find the root's start tag.
    constexpr std::size_t outerReadBytes = 8192;

    // Where the root's start tag ends in a document the safe reader accepted:
    // before the root there is only a byte order mark, white space, an XML
    // declaration and comments.
    std::size_t endOfRootStartTag (std::string_view text)
    {
        // Returns the index of the '>' that closes the tag, or the text's size if there is none.
        // In "<?xml?>", a line feed and "<PROPERTIES>", the declaration's end is found at 5, the
        // search resumes at 7, the root starts at 8 and the result is 19.
        std::size_t i = text.substr (0, 3) == "\xef\xbb\xbf" ? 3 : 0;
        for (;;)
        {
            i = text.find ('<', i);
            if (i == std::string_view::npos)
                return text.size();
            std::size_t end = 0;
            if (text.substr (i, 2) == "<?")
                end = text.find ("?>", i);
            else if (text.substr (i, 4) == "<!--")
                end = text.find ("-->", i + 4);
            else
                return std::min (text.find ('>', i), text.size());
            if (end == std::string_view::npos)
                return text.size();
            // This is just past "?>", but on the last character of "-->". Both work, since the
            // next step searches for '<'.
            i = end + 2;
        }
    }

    juce::Result checkValue (const juce::XmlElement& value, const juce::StringArray& base64Keys,
                             const juce::StringArray& numberAttributes)
    {
        // A missing attribute reads as an empty string. For a base64 key that means refusal, as an
        // empty text has no count and no dot.
        const auto name = value.getStringAttribute (nameAttribute);
        const auto text = value.getStringAttribute (valueAttribute);

        // A child element is refused even beside a good attribute, because PropertiesFile would
        // take the element as the value instead.
        if (base64Keys.contains (name)
            && (value.getFirstChildElement() != nullptr || ! isJuceBase64 (bytesOf (text))))
            return juce::Result::fail ("the value \"" + name + "\" is not a block in JUCE's base64 form");

        // PropertiesFile turns this element back into text, so it must suit the single-line writer
        // and its number attributes must be readable.
        if (const auto* content = value.getFirstChildElement())
        {
            auto r = checkSingleLineWritable (*content);
            if (r.wasOk())
                r = checkNumberAttributes (*content, numberAttributes);
            if (r.failed())
                return juce::Result::fail ("the value \"" + name + "\": " + r.getErrorMessage());
        }

        // Leading white space is ignored in this test, so " <A/>" is checked as XML too. An
        // attribute written as "&lt;A/&gt;" arrives here already unescaped.
        if (text.trimStart().startsWithChar ('<'))
        {
            std::unique_ptr<juce::XmlElement> inner;
            // Each later check runs only while r is good, which keeps inner from being
            // dereferenced after a failed parse.
            auto r = parseXml (text, inner);
            if (r.wasOk())
                r = checkSingleLineWritable (*inner);
            if (r.wasOk())
                r = checkNumberAttributes (*inner, numberAttributes);
            if (r.failed())
                return juce::Result::fail ("the value \"" + name + "\" is XML that cannot be read back ("
                                           + r.getErrorMessage() + ")");
        }
        return juce::Result::ok();
    }
} // namespace

juce::Result checkNumberAttributes (const juce::XmlElement& xml, const juce::StringArray& decimalAttributes,
                                    const juce::StringArray& integerAttributes)
{
    if (decimalAttributes.isEmpty() && integerAttributes.isEmpty())
        return juce::Result::ok();
    // The elements still to visit are kept in a vector, so deep nesting costs heap memory and not
    // call stack. Children are pushed in order and taken from the back, so with several bad
    // attributes the one reported need not be the first in the document.
    std::vector<const juce::XmlElement*> pending { &xml };
    while (! pending.empty())
    {
        const auto* element = pending.back();
        pending.pop_back();
        // An element without the attribute passes, but one where it is present and empty fails,
        // since an empty text is no number.
        for (const auto& name : decimalAttributes)
            if (element->hasAttribute (name) && ! isShortDecimal (bytesOf (element->getStringAttribute (name))))
                return juce::Result::fail ("the attribute \"" + name + "\" of <" + element->getTagName()
                                           + "> is not a number JUCE can read");
        // The limits are those of int, so "2147483647" passes while "2147483648" and "3.0" are
        // refused.
        for (const auto& name : integerAttributes)
            if (element->hasAttribute (name)
                && ! parseInteger (bytesOf (element->getStringAttribute (name)), std::numeric_limits<int>::min(),
                                   std::numeric_limits<int>::max()).has_value())
                return juce::Result::fail ("the attribute \"" + name + "\" of <" + element->getTagName()
                                           + "> is not a whole number JUCE can read");
        for (const auto* child = element->getFirstChildElement(); child != nullptr; child = child->getNextElement())
            pending.push_back (child);
    }
    return juce::Result::ok();
}

juce::Result checkSettingsText (std::string_view utf8, const juce::StringArray& base64Keys,
                               const juce::StringArray& numberAttributes)
{
    // JUCE's reader skips the one byte order mark its callers here have
    // skipped already, and no other.
    if (utf8.substr (0, 3) == "\xef\xbb\xbf")
        return juce::Result::fail ("a second byte order mark");
    std::unique_ptr<juce::XmlElement> xml;
    if (const auto r = parseXml (utf8, xml); r.failed())
        return r;
    if (! xml->hasTagName (fileTag))
        return juce::Result::fail ("the root is <" + xml->getTagName() + ">, not <" + fileTag + ">");
    // This has to come before the start tag is measured: endOfRootStartTag stops at the first '>',
    // which could otherwise lie inside an attribute's value.
    if (xml->getNumAttributes() > 0)
        return juce::Result::fail (juce::String ("<") + fileTag + "> has attributes");
    // Adding one turns the index of '>' into a byte count, and the three bytes taken off leave
    // room for the byte order mark that may precede this text in the file. A '>' at index 8187
    // passes, one at 8188 does not.
    if (endOfRootStartTag (utf8) + 1 >= outerReadBytes - 3)
        return juce::Result::fail (juce::String ("<") + fileTag + "> starts beyond the first 8 KB");

    // Only direct children of the root with this tag are checked; other elements are passed over.
    for (const auto* value : xml->getChildWithTagNameIterator (valueTag))
        if (const auto r = checkValue (*value, base64Keys, numberAttributes); r.failed())
            return r;
    return juce::Result::ok();
}

SettingsFileCheck checkSettingsFile (const juce::File& file, const juce::StringArray& base64Keys,
                                     const juce::StringArray& numberAttributes)
{
    // Nothing there (or a folder, which JUCE reads no values from either).
    if (file == juce::File() || ! file.existsAsFile())
        return { file, {} };

    juce::MemoryBlock bytes;
    juce::Result result = juce::Result::ok();
    // The size is tested first, so that an oversized file is never loaded into memory.
    if (file.getSize() > (juce::int64) Limits {}.maxBytes || ! file.loadFileAsData (bytes))
        result = juce::Result::fail ("it cannot be read or is longer than " + juce::String ((juce::int64) Limits {}.maxBytes)
                                     + " bytes");
    else
    {
        std::string_view text (static_cast<const char*> (bytes.getData()), bytes.getSize());
        // JUCE's reader skips a UTF-8 byte order mark, and so does this one.
        if (text.substr (0, 3) == "\xef\xbb\xbf")
            text.remove_prefix (3);
        result = checkSettingsText (text, base64Keys, numberAttributes);
    }
    if (result.wasOk())
        return { file, {} };

    // A free name is chosen because moveFileTo replaces an existing target, which would lose a
    // file set aside earlier.
    const auto aside = file.getSiblingFile (file.getFileName() + ".unreadable").getNonexistentSibling();
    const bool moved = file.moveFileTo (aside);
    return { moved ? file : juce::File(),
             "refused the settings file \"" + file.getFullPathName() + "\" (" + result.getErrorMessage() + "); "
                 + (moved ? "kept it as \"" + aside.getFileName() + "\" and started from the defaults"
                          : juce::String ("it could not be set aside, so nothing is saved to it this session")) };
}
} // namespace zel::saferead
