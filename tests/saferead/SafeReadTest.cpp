/*
 * Checks the readers and writers that stand between outside text and JUCE: XML and its binary
 * state form, JSON, JUCE's base64, settings files and raw UTF-8. Two patterns recur. Tables of
 * short texts state what is accepted or refused, often run through expectPrompt because slow
 * reading is a fault too. Round-trip tests compare a result with JUCE's own reader or writer, or
 * with the original value. The parsers return a result and fill an out parameter, so tests look at
 * the result before they use what was read.
 */
#include "saferead/SafeRead.h"
#include "saferead/SafeSettingsFile.h"
#include "tests/support/PromptReads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace zel::saferead
{
namespace
{
using test::expectPrompt;
using test::nested;

// A refusal is for the whole document: the out pointer must stay null even where a complete
// element came first, as in the rows with text or CDATA after the root.
TEST (SafeXml, RefusesWhatBrokeJuceReaderAndReadsTheRest)
{
    struct Case { std::string name, text; bool accepted; };
    // Several refusals differ by one detail from something accepted. One byte order mark passes
    // and two do not; &#65; passes, while &#0000000000065; is the same character with too many
    // digits; 127 levels pass and 100000 do not.
    const std::vector<Case> cases = {
        { "processing instruction in text", "<e><?x?>t</e>", false },
        { "DOCTYPE with entity", "<!DOCTYPEx[<!ENTITY e 9e;&>]><M>&e;", false },
        { "DOCTYPE well-formed", "<!DOCTYPE M [<!ENTITY e \"x\">]><M>&e;</M>", false },
        { "unterminated character reference", "<e>&#x", false },
        { "overlong UTF-8 in attribute", "<e a=\"\xe0\x9b\x9e\"/>", false },
        { "invalid UTF-8 in text", "<e>\xff</e>", false },
        { "surrogate character reference", "<e>&#xD800;</e>", false },
        { "100000 nested elements", nested ("<a>", "</a>", 100000), false },
        { "unclosed", "<a><b></a>", false },
        { "two roots", "<a/><b/>", false },
        { "duplicate attribute", "<a x=\"1\" x=\"2\"/>", false },
        { "empty", "", false },
        { "character data before the root", "x<a/>", false },
        { "one stray byte before the declaration", "x<?xml version=\"1.0\"?><PROPERTIES/>", false },
        { "white space before the declaration", " <?xml version=\"1.0\"?><a/>", false },
        { "a declaration without its version", "<?xml encoding=\"UTF-8\"?><a/>", false },
        { "a declaration of another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", false },
        { "a declaration JUCE's reader ends elsewhere", "<?xml version=\"1.0\"/>\n<a>\nx=\"?>\"</a>", false },
        { "a declaration out of order", "<?xml encoding=\"UTF-8\" version=\"1.0\"?><a/>", false },
        { "two byte order marks", "\xef\xbb\xbf\xef\xbb\xbf<a/>", false },
        { "one byte order mark", "\xef\xbb\xbf<?xml version=\"1.0\"?><a/>", true },
        { "a declaration with every part", "<?xml version=\"1.0\" encoding='utf-8' standalone=\"yes\" ?>\n<a/>", true },
        { "character data after the root", "<a/>x", false },
        { "CDATA after the root", "<a/><![CDATA[x]]>", false },
        { "unknown entity", "<a>&foo;</a>", false },
        { "unknown entity in an attribute", "<a x=\"&foo;\"/>", false },
        { "bare ampersand", "<a>a & b</a>", false },
        { "reference cut by a comment", "<a>&am<!---->p;</a>", false },
        { "NUL reference", "<a x=\"1&#0;2\"/>", false },
        { "control character reference", "<a>&#x1;</a>", false },
        { "U+FFFE reference", "<a>&#xFFFE;</a>", false },
        { "reference beyond U+10FFFF", "<a>&#x110000;</a>", false },
        { "decimal reference longer than JUCE reads", "<a>&#0000000000065;</a>", false },
        { "uppercase hexadecimal marker", "<a>&#X41;</a>", false },
        { "raw control character", "<a>\x01</a>", false },
        { "raw U+FFFF", "<a>\xef\xbf\xbf</a>", false },
        { "\"]]>\" in character data", "<a>]]></a>", false },
        { "\"--\" in a comment", "<a><!-- a -- b --></a>", false },
        { "'<' in an attribute value", "<a x=\"<\"/>", false },
        { "element name beyond ASCII", "<a\xc3\xa9/>", false },
        { "predefined entities and character references", "<a x=\"&quot;&apos;\">&lt;&gt;&amp;&#x41;&#65;&#x10FFFF;</a>", true },
        { "JUCE's header and root", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<MidiClientState/>", true },
        { "127 nested elements", nested ("<a>", "</a>", 127), true },
        { "references and CDATA", "<e a=\"&lt;&#10;&#x1F3A4;\">x &amp; y<![CDATA[ <raw> ]]></e>", true },
    };

    for (const auto& c : cases)
        expectPrompt (c.name, [&]
        {
            // xml begins null and is tested along with the result, so a success without a tree
            // fails, as does a refusal that hands one out.
            std::unique_ptr<juce::XmlElement> xml;
            const auto result = parseXml (std::string_view (c.text), xml);
            EXPECT_EQ (result.wasOk(), c.accepted) << c.name << ": " << result.getErrorMessage();
            EXPECT_EQ (xml != nullptr, c.accepted) << c.name;
        });
}

TEST (SafeXml, GivesWhatJuceGivesForWellFormedDocuments)
{
    // The tree is built to need care in writing: quotes, markup characters, a newline and a tab in
    // an attribute, a character beyond U+FFFF, and text with spaces at both ends and a carriage
    // return.
    juce::XmlElement root ("Root");
    root.setAttribute ("name", juce::String::fromUTF8 ("mic \xf0\x9f\x8e\xa4 \"1\" <&>\n\ttab"));
    // root owns the children it creates; child is a plain pointer into the tree and must not be
    // deleted.
    auto* child = root.createNewChildElement ("Child");
    child->addTextElement ("  text with spaces \r\n");
    root.createNewChildElement ("Empty")->setAttribute ("v", 1.25);
    for (int i = 0; i < 50; ++i)
        root.createNewChildElement ("Row")->setAttribute ("data", juce::String (i));

    // The first form puts line breaks and indentation between elements, which must not come back
    // as text; the second is on one line.
    for (const auto& text : { root.toString(), root.toString (juce::XmlElement::TextFormat().singleLine()) })
    {
        std::unique_ptr<juce::XmlElement> ours;
        ASSERT_TRUE (parseXml (text, ours).wasOk());
        const auto juces = juce::parseXML (text);
        ASSERT_NE (juces, nullptr);
        // JUCE's reader also drops the carriage return of the text's "\r\n";
        // this one keeps the text as written, so the round trip is exact.
        EXPECT_TRUE (ours->isEquivalentTo (&root, false));
        EXPECT_EQ (ours->toString (juce::XmlElement::TextFormat().singleLine()),
                   root.toString (juce::XmlElement::TextFormat().singleLine()));
        // JUCE read "\r\n" as "\n", so the carriage return is put back by hand. Without this the
        // comparison below would fail on the one difference that is expected.
        auto* juceText = juces->getChildByName ("Child")->getFirstChildElement();
        juceText->setText (juceText->getText().replace ("\n", "\r\n"));
        // With false the order of the attributes counts as well.
        EXPECT_TRUE (juces->isEquivalentTo (&root, false));
    }
}

TEST (SafeXml, KeepsWhitespaceThatIsAllAnElementHoldsThroughSaveAndLoad)
{
    struct Case { const char* text; const char* content; };
    // content is the text expected after the first load. In the last case the comment vanishes and
    // the spaces on either side of it join into one text of two.
    const Case cases[] = {
        { "<a><![CDATA[ ]]></a>", " " },
        { "<a><![CDATA[\t\n]]></a>", "\t\n" },
        { "<a>  </a>", "  " },
        { "<a> <!-- c --> </a>", "  " },
    };
    for (const auto& c : cases)
    {
        std::unique_ptr<juce::XmlElement> first, second;
        ASSERT_TRUE (parseXml (std::string_view (c.text), first).wasOk()) << c.text;
        EXPECT_EQ (first->getAllSubText(), c.content) << c.text;
        // Both ways of saving have to keep the white space. The reader tells content from layout
        // by whether the element holds anything else, so the writer must not add line breaks
        // around such text.
        for (const auto& saved : { first->toString(), first->toString (juce::XmlElement::TextFormat().singleLine()) })
        {
            ASSERT_TRUE (parseXml (saved, second).wasOk()) << saved;
            EXPECT_TRUE (second->isEquivalentTo (first.get(), false)) << c.text << " saved as " << saved;
        }
    }

    // Layout white space between elements is still left out, and so is a
    // whitespace-only CDATA section there: the writer would make it layout.
    std::unique_ptr<juce::XmlElement> besideElements;
    // The carriage return, the space, the CDATA section and the comment are dropped, which leaves
    // b as the single child.
    ASSERT_TRUE (parseXml (std::string_view ("<a>\r <![CDATA[  ]]><!--c--><b/></a>"), besideElements).wasOk());
    EXPECT_EQ (besideElements->getNumChildElements(), 1);

    std::unique_ptr<juce::XmlElement> laidOut;
    // Layout goes at both levels: the root keeps b and c, and c keeps d without the spaces around
    // it.
    ASSERT_TRUE (parseXml (std::string_view ("<a>\n  <b/>\n  <c> <d/> </c>\n</a>"), laidOut).wasOk());
    EXPECT_EQ (laidOut->getNumChildElements(), 2);
    EXPECT_EQ (laidOut->getChildByName ("c")->getNumChildElements(), 1);
}

TEST (SafeXml, JoinsTextSplitByCommentsPromptly)
{
    // 16 MB of "x<!----> took 45 s when each piece went in at the front of
    // the text; bench/SafeReadBench.cpp measures it against plain text.
    const std::size_t pieces = (std::size_t (16) << 20) / 8 - 1;
    // A piece is 8 bytes long and leaves one x of text. (16 << 20) / 8 - 1 gives 2097151 pieces,
    // and with 7 bytes for the root's two tags the document is 16777215 bytes, one under 16 MiB.
    std::string split = "<a>";
    split.reserve (pieces * 8 + 8);
    for (std::size_t i = 0; i < pieces; ++i)
        split += "x<!---->";
    split += "</a>";

    expectPrompt ("16 MB of x<!---->", [&]
    {
        std::unique_ptr<juce::XmlElement> xml;
        // On failure ASSERT_TRUE leaves this lambda at once, so a null xml is not dereferenced on
        // the next line.
        ASSERT_TRUE (parseXml (std::string_view (split), xml).wasOk());
        EXPECT_EQ ((std::size_t) xml->getAllSubText().getNumBytesAsUTF8(), pieces);
    });
}

// JUCE's form is the size in bytes, a dot, then 6 bits to a character: 3 bytes are 24 bits or 4
// characters, while 1 byte needs just 2, so 1.ABCD carries too many. The size has to be checked
// against the characters before decoding, or a dozen bytes of text could ask for 2 GB.
TEST (SafeText, OnlyJuceOwnBase64FormReachesJuceDecoder)
{
    struct Case { std::string name, text; bool accepted; };
    // The rows with a sign or a space would be right without it, as 3 bytes do take 4 characters:
    // the size has to be plain digits from the first character on.
    const std::vector<Case> cases = {
        { "a negative size", "-1.", false },
        { "2 GB declared, nothing carried", "2000000000.", false },
        { "300 MB declared for two characters", "300000000.AB", false },
        { "more characters than the size needs", "1.ABCD", false },
        { "a sign", "+3.ABCD", false },
        { "white space", " 3.ABCD", false },
        { "beyond an int", "99999999999.", false },
        { "a character outside JUCE's alphabet", "3.AB/D", false },
        { "no dot", "3ABCD", false },
        { "no size", ".ABCD", false },
        { "empty block", "0.", true },
        { "JUCE's own form", juce::MemoryBlock ("hello", 5).toBase64Encoding().toStdString(), true },
    };
    for (const auto& c : cases)
    {
        // Both functions are held to the same table: memoryBlockFromBase64 must give no block for
        // the texts that isJuceBase64 turns down, and a block for the others, even the empty one
        // of "0.".
        EXPECT_EQ (isJuceBase64 (c.text), c.accepted) << c.name;
        const auto block = memoryBlockFromBase64 (juce::String (c.text));
        EXPECT_EQ (block.has_value(), c.accepted) << c.name;
    }
    EXPECT_EQ (memoryBlockFromBase64 (juce::MemoryBlock ("hello", 5).toBase64Encoding())->toString(), "hello");

    // On a whole tree, as every state reader checks it before ValueTree::fromXml.
    juce::XmlElement root ("KEVA");
    // ValueTree::fromXml decodes attributes whose names begin with base64:, so that prefix selects
    // what is checked. The bad value sits in a child to show that the check goes below the root.
    root.createNewChildElement ("PARAM")->setAttribute ("base64:x", "-1.");
    EXPECT_TRUE (checkBase64Attributes (root).failed());
    root.getChildByName ("PARAM")->setAttribute ("base64:x", "0.");
    // The same text under a name without the prefix is never decoded, so it passes.
    root.setAttribute ("plain", "-1.");
    EXPECT_TRUE (checkBase64Attributes (root).wasOk());
}

// The settings files juce::PropertiesFile keeps, checked before JUCE reads them
// (the module's settings files, and KEVA standalone's with its "filterState").
TEST (SafeSettingsFile, RefusesWhatJuceCannotReadOrWriteBackAndSetsItAside)
{
    // A settings file with a proper base64 value. Further down it is written with an x in front to
    // have it refused, and unchanged to have it accepted.
    const std::string valid = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"filterState\" val=\""
                            + juce::MemoryBlock ("state", 5).toBase64Encoding().toStdString() + "\"/>\n</PROPERTIES>\n";
    struct Case { std::string name, text; bool accepted; };
    // A VALUE can hold XML as a child element or escaped inside its val text, so the same faults
    // are tried in both places. The 9000 characters of comment push the root past 8192 bytes.
    const std::vector<Case> cases = {
        { "JUCE's own file", valid, true },
        { "empty properties", "<PROPERTIES/>", true },
        { "a refused document", "<PROPERTIES>\xff", false },
        { "text then an element in a value", "<PROPERTIES><VALUE name=\"v\"><a>t<b><c/></b></a></VALUE></PROPERTIES>", false },
        { "text then an element in a value's text", "<PROPERTIES><VALUE name=\"v\" val=\"&lt;a&gt;t&lt;b/&gt;&lt;/a&gt;\"/></PROPERTIES>", false },
        { "a value text that is broken XML", "<PROPERTIES><VALUE name=\"v\" val=\" &lt;a\"/></PROPERTIES>", false },
        { "a root with attributes", "<PROPERTIES a=\"1\"/>", false },
        { "the root beyond 8 KB", "<!--" + std::string (9000, 'x') + "--><PROPERTIES/>", false },
        { "another root", "<SETTINGS/>", false },
        { "a byte order mark after the one JUCE skips", "\xef\xbb\xbf<PROPERTIES/>", false },
        { "filterState with a negative size", "<PROPERTIES><VALUE name=\"filterState\" val=\"-1.\"/></PROPERTIES>", false },
        { "filterState as an element", "<PROPERTIES><VALUE name=\"filterState\"><a/></VALUE></PROPERTIES>", false },
        { "a sample rate JUCE's number reader overflows on",
          "<PROPERTIES><VALUE name=\"audioSetup\"><DEVICESETUP audioDeviceRate=\"1e9999999999\"/></VALUE></PROPERTIES>", false },
        { "a sample rate in a value's text",
          "<PROPERTIES><VALUE name=\"audioSetup\" val=\"&lt;DEVICESETUP audioDeviceRate=&quot;0e9999999999&quot;/&gt;\"/></PROPERTIES>", false },
        { "a sample rate JUCE reads",
          "<PROPERTIES><VALUE name=\"audioSetup\"><DEVICESETUP audioDeviceRate=\"48000.0\"/></VALUE></PROPERTIES>", true },
    };
    for (const auto& c : cases)
        expectPrompt (c.name, [&]
        {
            // The first list names values that must be JUCE base64, the second attributes that
            // must be short decimals. 0e9999999999 is zero and still refused, since it is the
            // length of the exponent that overflows.
            const auto result = checkSettingsText (c.text, { "filterState" }, { "audioDeviceRate" });
            EXPECT_EQ (result.wasOk(), c.accepted) << c.name << ": " << result.getErrorMessage();
        });

    // A refused file is kept beside its place, which is then free for the defaults.
    const juce::TemporaryFile folder;
    // The temporary path becomes a folder of this test's own, so the files in it can be counted
    // further down.
    ASSERT_TRUE (folder.getFile().createDirectory());
    const auto file = folder.getFile().getChildFile ("KEVA.settings");
    // The x before the declaration is what gets the file refused. nullptr leaves the line endings
    // as they are; the default would write "\r\n", and the comparison with the kept file would
    // fail.
    ASSERT_TRUE (file.replaceWithText ("x" + valid, false, false, nullptr));
    const auto checked = checkSettingsFile (file, { "filterState" });
    // location still names the original path although the file has been moved away, so new
    // settings can be saved there.
    EXPECT_EQ (checked.location, file);
    EXPECT_FALSE (file.exists());
    EXPECT_EQ (folder.getFile().getChildFile ("KEVA.settings.unreadable").loadFileAsString().toStdString(), "x" + valid);
    // The reason follows in the brackets; the test pins just the part before it, so its wording is
    // free to change.
    EXPECT_TRUE (checked.refusal.startsWith ("refused the settings file \"" + file.getFullPathName() + "\" (")) << checked.refusal;

    // The next refusal does not overwrite the first one kept.
    ASSERT_TRUE (file.replaceWithText ("y", false, false, nullptr));
    // No list of values is passed: "y" already fails as XML.
    EXPECT_TRUE (checkSettingsFile (file).refusal.isNotEmpty());
    EXPECT_EQ (folder.getFile().getChildFile ("KEVA.settings.unreadable").loadFileAsString().toStdString(), "x" + valid);
    // One of the two is the file kept first, so the other has to come from the second refusal: its
    // text was not thrown away.
    EXPECT_EQ (folder.getFile().getNumberOfChildFiles (juce::File::findFiles), 2);

    // Accepted, missing, or a folder in its place: left as it is, no refusal.
    ASSERT_TRUE (file.replaceWithText (valid, false, false, nullptr));
    EXPECT_TRUE (checkSettingsFile (file, { "filterState" }).refusal.isEmpty());
    EXPECT_TRUE (file.existsAsFile());
    // A missing file is the normal state before settings are first saved, so it must not be
    // reported.
    EXPECT_TRUE (checkSettingsFile (folder.getFile().getChildFile ("none.settings")).refusal.isEmpty());
    EXPECT_TRUE (checkSettingsFile (folder.getFile()).refusal.isEmpty());
}

TEST (SafeXml, ReadsTheBinaryStateFormAndRefusesBrokenBlocks)
{
    juce::XmlElement root ("KEVA");
    root.setAttribute ("x", "1");
    juce::MemoryBlock block;
    {
        // copyXmlToBinary's layout, written out here to keep juce_audio_processors out of this test.
        juce::MemoryOutputStream out (block, false);
        // The layout is a four-byte magic number, a four-byte text length, the XML on one line and
        // a closing zero byte. The length is written as 0 to hold its place.
        out.writeInt (0x21324356);
        out.writeInt (0);
        root.writeTo (out, juce::XmlElement::TextFormat().singleLine());
        out.writeByte (0);
    }
    // The text's length is the block less 4 + 4 bytes of header and the zero byte, hence 9. This
    // has to wait until the inner scope has closed, because the stream trims the block to its
    // final size when it is destroyed.
    static_cast<juce::uint32*> (block.getData())[1] = (juce::uint32) block.getSize() - 9;

    std::unique_ptr<juce::XmlElement> xml;
    ASSERT_TRUE (parseXmlFromBinary (block.getData(), block.getSize(), xml).wasOk());
    EXPECT_TRUE (xml->isEquivalentTo (&root, false));

    // Truncated, a lying length, a wrong magic number, invalid UTF-8.
    EXPECT_TRUE (parseXmlFromBinary (block.getData(), block.getSize() - 4, xml).failed());
    // A length far beyond the block is accepted, as the text in the block is complete: the bytes
    // at hand decide, not the number. The truncated block above fails because it has lost the zero
    // byte and the last three characters of the XML.
    auto lying = block;
    static_cast<juce::uint32*> (lying.getData())[1] = 0xffffffffu;
    EXPECT_TRUE (parseXmlFromBinary (lying.getData(), lying.getSize(), xml).wasOk());
    auto wrongMagic = block;
    // Flipping one bit of the first byte spoils the magic number and leaves the rest valid.
    static_cast<char*> (wrongMagic.getData())[0] ^= 1;
    EXPECT_TRUE (parseXmlFromBinary (wrongMagic.getData(), wrongMagic.getSize(), xml).failed());
    auto badText = block;
    // Byte 10 is the third of the text, after 8 bytes of header. 0xc0 can't occur in UTF-8.
    static_cast<char*> (badText.getData())[10] = (char) 0xc0;
    EXPECT_TRUE (parseXmlFromBinary (badText.getData(), badText.getSize(), xml).failed());
    EXPECT_TRUE (parseXmlFromBinary (nullptr, 0, xml).failed());
}

TEST (SafeJson, RefusesWhatBrokeJuceReaderAndReadsTheRest)
{
    struct Case { std::string name, text; bool accepted; };
    // An integer past 64 bits is still a number and becomes a double, but 1e99999999999 has no
    // finite value. \a is not a standard JSON escape and is accepted because it is JUCE's own,
    // while an escaped NUL is refused although the standard allows it.
    const std::vector<Case> cases = {
        { "48000 nested arrays", nested ("[", "]", 48000), false },
        { "integer beyond 64 bits", "[99999999999999999999]", true },   // read as a finite double
        { "exponent overflow", "[1e99999999999]", false },
        { "infinity literal", "[Infinity]", false },
        { "NaN literal", "[NaN]", false },
        { "overlong UTF-8", "[\"\xe0\x9b\x9e\"]", false },
        { "lone surrogate escape", "[\"\\ud83d\"]", false },
        { "NUL escape", "[\"a\\u0000b\"]", false },
        { "empty key", "{\"\": 1}", false },
        { "trailing garbage", "[1] x", false },
        { "truncated", "{\"a\": [1, 2", false },
        { "empty", "", false },
        { "127 nested arrays", nested ("[", "]", 127), true },
        { "JUCE's bell escape", "[\"\\a\"]", true },
        { "surrogate pair", "[\"\\ud83c\\udfa4\"]", true },
    };

    for (const auto& c : cases)
        expectPrompt (c.name, [&]
        {
            juce::var value;
            const auto result = parseJson (std::string_view (c.text), value);
            EXPECT_EQ (result.wasOk(), c.accepted) << c.name << ": " << result.getErrorMessage();
        });

    juce::var value;
    // The type follows the value: -5 fits an int, 3000000000 is above 2147483647 and needs 64
    // bits, and 99999999999999999999 is past those too and becomes the nearest double, 1e20.
    ASSERT_TRUE (parseJson (std::string_view ("[99999999999999999999, -5, 3000000000, 0.5]"), value).wasOk());
    EXPECT_TRUE (value[0].isDouble());
    EXPECT_DOUBLE_EQ ((double) value[0], 1e20);
    EXPECT_TRUE (value[1].isInt());
    EXPECT_TRUE (value[2].isInt64());
    EXPECT_TRUE (value[3].isDouble());

    // The two escapes make one character: 0x10000 + (0x3c << 10) + 0x3a4 = 0x1f3a4.
    ASSERT_TRUE (parseJson (std::string_view ("[\"\\ud83c\\udfa4\"]"), value).wasOk());
    EXPECT_EQ (value[0].toString(), juce::String::fromUTF8 ("\xf0\x9f\x8e\xa4"));
}

TEST (SafeJson, WritesWhatJuceWritesButRoundTripsEveryValue)
{
    // root holds a reference that keeps the object alive, so the plain pointer stays usable to the
    // end of the test.
    auto* object = new juce::DynamicObject();
    const juce::var root (object);
    object->setProperty ("label", juce::String::fromUTF8 ("Scene \xf0\x9f\x8e\xa4 \"x\"\t\x01"));
    object->setProperty ("count", 3);
    object->setProperty ("big", (juce::int64) 1 << 40);
    object->setProperty ("half", 0.5);
    object->setProperty ("one", 1.0);
    object->setProperty ("flag", true);
    object->setProperty ("none", juce::var());
    object->setProperty ("list", juce::Array<juce::var> { 1, "two", juce::Array<juce::var>() });
    object->setProperty ("empty", new juce::DynamicObject());

    // Where JUCE's own output is exact, toJson must give the same text in both layouts, so files
    // keep their look whichever of the two wrote them.
    for (const bool oneLine : { false, true })
        EXPECT_EQ (toJson (root, oneLine), juce::JSON::toString (root, oneLine, 15)) << oneLine;

    // Doubles JUCE writes with too few digits, and characters beyond U+FFFF.
    for (const double d : { 1.7976931348623157e308, 0.1 + 0.2, 1.0 / 3.0, 123456789.123456789, -4.9e-324 })
    {
        // 0.1 + 0.2 is 0.30000000000000004 and would come back as 0.3 from 15 digits. The
        // comparison is exact, with no tolerance.
        juce::var read;
        ASSERT_TRUE (parseJson (toJson (juce::Array<juce::var> { d }), read).wasOk());
        EXPECT_EQ ((double) read[0], d);
    }

    juce::var read;
    ASSERT_TRUE (parseJson (toJson (root), read).wasOk());
    EXPECT_EQ (read["label"].toString(), object->getProperty ("label").toString());
    // Writing the result again and comparing texts covers the nested lists and objects too, along
    // with the order of the keys.
    EXPECT_EQ (toJson (read), toJson (root));

    // JSON has no infinity, and parseJson refuses the word, so null is written: the number is lost
    // but the text can still be read.
    EXPECT_EQ (toJson (juce::Array<juce::var> { std::numeric_limits<double>::infinity() }, true), "[null]");
}

TEST (SafeText, RefusesMalformedBytesBeforeAnyStringIsMade)
{
    // Malformed bytes give an empty optional, which keeps them apart from text that is merely
    // empty.
    EXPECT_FALSE (stringFromUtf8 ("IN:1;\xe0\x9b\x9e:0:in").has_value());
    // With a length of 3 the NUL counts as content; as a C string this would be a harmless "a".
    EXPECT_FALSE (stringFromUtf8 ("a\0b", 3).has_value());
    EXPECT_EQ (*stringFromUtf8 ("caf\xc3\xa9"), juce::String::fromUTF8 ("caf\xc3\xa9"));
    // A null pointer counts as empty text, not as a failure.
    EXPECT_EQ (*stringFromUtf8 (nullptr), juce::String());
    // The third argument is the largest size accepted: 4 bytes are over a limit of 3.
    EXPECT_FALSE (stringFromUtf8 ("abcd", 4, 3).has_value());

    EXPECT_TRUE (isSafeString (juce::String::fromUTF8 ("\xf0\x9f\x8e\xa4")));
    // CharPointer_UTF8 takes the bytes unchecked, so a juce::String can already hold malformed
    // text; isSafeString is the test for strings made elsewhere.
    EXPECT_FALSE (isSafeString (juce::String (juce::CharPointer_UTF8 ("\xe0\x9b\x9e"))));
}
} // namespace
} // namespace zel::saferead
