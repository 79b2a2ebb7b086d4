// The hosting processor's state document: written in JUCE's XML text form,
// read back, legacy attributes, the bundle-path rule and broken input.

#include "module/pluginhost/HostProcessorState.h"

#include <gtest/gtest.h>

namespace state = zel::HostProcessorState;
using Matrix = zel::ChannelMappingState::Matrix;

namespace
{
// Hands the parser the byte count without a terminating null, so it has to work from the length.
// An empty string arrives as zero bytes.
std::optional<state::Parsed> parseText (const juce::String& text)
{
    return state::parse (text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
}

// The size is passed along, so the text does not depend on a null at the end of the block.
juce::String asText (const juce::MemoryBlock& block)
{
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()), (int) block.getSize());
}

// Square n by n matrix with only the diagonal set: identity (2) is { true, false }, { false, true
// }.
Matrix identity (int n)
{
    Matrix m ((size_t) n, std::vector<bool> ((size_t) n, false));
    for (int i = 0; i < n; ++i)
        m[(size_t) i][(size_t) i] = true;
    return m;
}
} // namespace

TEST (HostProcessorState, WithoutAPluginWritesOnlyClientsAndMatrices)
{
    state::ToWrite w;
    w.inputMapping = identity (4);
    w.outputMapping = identity (4);
    const auto text = asText (state::write (w));

    // The exact prefix matters, CR LF line ends and the blank line after the declaration included.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<state"));
    EXPECT_TRUE (text.endsWith ("\r\n"));
    EXPECT_TRUE (text.contains ("audioClientState=\"IN:0;OUT:0;\"") || text.contains ("audioClientState="));
    EXPECT_TRUE (text.contains ("<InputMapping>"));
    // One character per column: the first row of identity (4), true and three times false, becomes
    // 1000.
    EXPECT_TRUE (text.contains ("<Row data=\"1000\"/>"));
    EXPECT_FALSE (text.contains ("editor_style"));
    EXPECT_FALSE (text.contains ("PLUGIN"));
    EXPECT_FALSE (text.contains ("inner_state"));

    // Default matrices have no rows, and then neither mapping element is written. The search for
    // "Mapping" covers both element names.
    state::ToWrite empty;
    EXPECT_FALSE (asText (state::write (empty)).contains ("Mapping"));
}

TEST (HostProcessorState, RoundTripsAPluginWithItsStateAndTheBundlePath)
{
    juce::PluginDescription d;
    d.name = "Gain";
    d.descriptiveName = "Gain";
    d.pluginFormatName = "VST3";
    d.fileOrIdentifier = "/plugins/Gain.vst3/Contents/x86_64-linux/Gain.so";
    d.uniqueId = 77;
    // Nine bytes: three control characters, a space and the five letters. XML text cannot carry
    // the control characters as they are, so the state has to be encoded to survive.
    juce::MemoryBlock inner ("\x01\x02\x03 state", 9);

    state::ToWrite w;
    w.inputMapping = identity (2);
    // Deliberately lopsided: exchanging it with the input matrix, or rows with columns, would
    // change it and fail the comparison below.
    w.outputMapping = { { true, true }, { false, false } };
    // The description and the inner state go in as pointers to these locals, which must outlive
    // the call to write().
    w.description = &d;
    w.innerState = &inner;
    w.editorStyle = 1;
    // The ampersand and angle brackets have to be escaped in the XML and come back as they were.
    w.midiClientState.inputDeviceNames.add ("Keys & <Pads>");
    const auto bytes = state::write (w);

    const auto parsed = state::parse (bytes.getData(), (int) bytes.getSize());
    ASSERT_TRUE (parsed.has_value());
    ASSERT_TRUE (parsed->plugin.has_value());
    // The binary's path inside the bundle has been cut down to the bundle folder.
    EXPECT_EQ (parsed->plugin->description.fileOrIdentifier, "/plugins/Gain.vst3");
    EXPECT_EQ (parsed->plugin->description.uniqueId, 77);
    EXPECT_EQ (parsed->plugin->innerState, inner);
    EXPECT_EQ (parsed->plugin->editorStyle, 1);
    EXPECT_EQ (*parsed->inputMapping, identity (2));
    EXPECT_EQ (*parsed->outputMapping, (Matrix { { true, true }, { false, false } }));
    ASSERT_TRUE (parsed->midiClientState.has_value());
    EXPECT_EQ (parsed->midiClientState->inputDeviceNames[0], "Keys & <Pads>");

    // What is read is written back unchanged.
    state::ToWrite again;
    // This second write takes the kept XML element and the kept state text instead of a
    // description and decoded bytes. Both pointers lead into parsed, which has to stay alive until
    // write() returns.
    again.inputMapping = *parsed->inputMapping;
    again.outputMapping = *parsed->outputMapping;
    again.keptElement = parsed->plugin->element.get();
    again.keptInnerStateText = &parsed->plugin->innerStateText;
    again.editorStyle = parsed->plugin->editorStyle;
    again.midiClientState = *parsed->midiClientState;
    EXPECT_EQ (asText (state::write (again)), asText (bytes));
}

TEST (HostProcessorState, BundlePathRule)
{
    struct Case { const char* format; const char* in; const char* out; };
    // The path is cut after ".vst3" only in the first case. A plain bundle path has nothing to
    // cut, and backslashes, an upper-case extension or another format leave the path alone.
    const Case cases[] = {
        { "VST3", "/a/B.vst3/Contents/x86_64-linux/B.so", "/a/B.vst3" },
        { "VST3", "/a/B.vst3", "/a/B.vst3" },
        { "VST3", "C:\\a\\B.vst3\\Contents\\x86_64-win\\B.vst3", "C:\\a\\B.vst3\\Contents\\x86_64-win\\B.vst3" },
        { "VST3", "/a/B.VST3/Contents/x/B.so", "/a/B.VST3/Contents/x/B.so" },
        { "VST", "/a/B.vst3/Contents/x/B.so", "/a/B.vst3/Contents/x/B.so" },
    };
    for (const auto& c : cases)
    {
        juce::PluginDescription d;
        d.pluginFormatName = c.format;
        d.fileOrIdentifier = c.in;
        state::applyBundlePathRule (d);
        EXPECT_EQ (d.fileOrIdentifier, juce::String (c.out)) << c.in;
    }
}

TEST (HostProcessorState, ReadsMatricesAndLegacyCells)
{
    // Only a 1 sets a cell, so "1x01" reads as true, false, false, true. The child's tag name does
    // not matter: Other counts as the second row.
    const auto withRows = parseText ("<state><InputMapping><Row data=\"1x01\"/><Other data=\"0000\"/></InputMapping></state>");
    ASSERT_TRUE (withRows && withRows->inputMapping);
    EXPECT_EQ (*withRows->inputMapping, (Matrix { { true, false, false, true }, { false, false, false, false } }));
    EXPECT_FALSE (withRows->outputMapping.has_value());

    // An empty mapping element keeps the matrix and hides the legacy form.
    const auto emptyElement = parseText ("<state inputChannelMapping=\"0,0\"><InputMapping/></state>");
    ASSERT_TRUE (emptyElement.has_value());
    EXPECT_FALSE (emptyElement->inputMapping.has_value());
    EXPECT_FALSE (emptyElement->legacyInputMapping.has_value());

    // The legacy text is kept in a field of its own and becomes a matrix only through
    // applyLegacyMapping, tried below.
    const auto legacy = parseText ("<state outputChannelMapping=\"0,1;1,0\"/>");
    ASSERT_TRUE (legacy && legacy->legacyOutputMapping);

    struct Case { const char* cells; Matrix expected; };
    const Matrix none (4, std::vector<bool> (4, false));
    Matrix two = none;
    two[0][1] = true;
    two[1][0] = true;
    // "7,0" lies outside the four by four matrix and sets nothing. In the long case the empty,
    // non-numeric, single, negative and three-part entries add nothing to the two good cells.
    const Case cases[] = {
        { "0,1;1,0", two },
        { "7,0", none },
        { "0,1;1,0;;x,1;2;-1,0;1,2,3", two },
        { "", none },
    };
    // Starting from a matrix that is all true shows that the old cells are cleared first, even
    // when the text names no valid cell or is empty.
    for (const auto& c : cases)
        EXPECT_EQ (state::applyLegacyMapping (zel::ChannelMappingState::Matrix (4, std::vector<bool> (4, true)), c.cells), c.expected) << c.cells;
}

TEST (HostProcessorState, RefusesWhatIsNotADocumentAndOversizedStates)
{
    for (const char* broken : { "", "not xml", "<state", "<state><PLUGIN></state>", "\xff\xfe<" })
        EXPECT_FALSE (parseText (broken).has_value()) << broken;

    // A null pointer is refused even though the length claims ten bytes.
    EXPECT_FALSE (state::parse (nullptr, 10).has_value());

    juce::MemoryBlock out;
    // The text form is a decimal byte count, a dot and the encoded bytes, so "0." is a valid empty
    // block.
    EXPECT_TRUE (state::decodeMemoryBlock ("0.", out));
    EXPECT_EQ (out.getSize(), 0u);
    // Two characters of six bits each hold 12 bits, far short of the two billion bytes announced.
    // The output stays empty.
    EXPECT_FALSE (state::decodeMemoryBlock ("2000000000.AB", out)) << "a size the text cannot carry";
    EXPECT_EQ (out.getSize(), 0u);
    EXPECT_FALSE (state::decodeMemoryBlock ("no dot", out));
    EXPECT_FALSE (state::decodeMemoryBlock ("-5.AAAA", out));

    // A bad inner state does not cost the plug-in: the document still parses and the decoded block
    // is merely empty.
    const auto plugin = parseText ("<state editor_style=\"1\"><PLUGIN name=\"X\" format=\"VST3\" file=\"/x.vst3\"/><inner_state>99999999.AB</inner_state></state>");
    ASSERT_TRUE (plugin && plugin->plugin);
    EXPECT_EQ (plugin->plugin->innerState.getSize(), 0u);
    EXPECT_EQ (plugin->plugin->innerStateText, "99999999.AB") << "kept as it was, to be written back";
}
