/*
 * Checks how MidiClientState turns its four string lists into XML and back, and how two states
 * compare. The lists pair up by index: slot i of an identifier list belongs to slot i of the
 * matching name list, and an identifier list may be shorter. Tests build states with makeState,
 * run them through serialize, deserialize or the operators, and compare the outcome with literal
 * values. describeChildren flattens the XML to one string per child, so that order and absent
 * attributes show up in a single comparison.
 */
#include "module/devices/MidiClientState.h"

#include <gtest/gtest.h>

namespace zel
{
namespace
{
    MidiClientState makeState (juce::StringArray inNames, juce::StringArray inIds,
                               juce::StringArray outNames, juce::StringArray outIds)
    {
        MidiClientState s;
        s.inputDeviceNames = std::move (inNames);
        s.inputDeviceIdentifiers = std::move (inIds);
        s.outputDeviceNames = std::move (outNames);
        s.outputDeviceIdentifiers = std::move (outIds);
        return s;
    }

    // Tag and attributes (in order) of each child of the serialized root.
    std::vector<juce::String> describeChildren (const juce::String& xml)
    {
        std::vector<juce::String> out;
        const auto root = juce::parseXML (xml);
        // Text that fails to parse gives an empty list, so a caller that must tell it from a root
        // without children checks the parsed root itself first.
        if (root == nullptr)
            return out;
        for (auto* child : root->getChildIterator())
        {
            auto text = child->getTagName();
            for (int i = 0; i < child->getNumAttributes(); ++i)
                text << " " << child->getAttributeName (i) << "=" << child->getAttributeValue (i);
            out.push_back (text);
        }
        return out;
    }
} // namespace

TEST (MidiClientState, SerializesInputsBeforeOutputsWithKnownIdentifiersOnly)
{
    // Two ways to lack an identifier: Pads has no slot at all because the identifier list is
    // shorter, and Synth has a slot holding an empty string. Both must come out without the
    // attribute.
    const auto state = makeState ({ "Keys", "Pads" }, { "hw:1" }, { "Synth" }, { "" });
    const auto xml = state.serialize();

    const auto root = juce::parseXML (xml);
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getTagName(), "MidiClientState");
    EXPECT_EQ (root->getNumAttributes(), 0);

    const std::vector<juce::String> expected { "InputDevice name=Keys identifier=hw:1",
                                               "InputDevice name=Pads",
                                               "OutputDevice name=Synth" };
    EXPECT_EQ (describeChildren (xml), expected);
    EXPECT_TRUE (xml.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
}

TEST (MidiClientState, EmptyStateIsAnEmptyRootAndReadsBackEmpty)
{
    const auto xml = MidiClientState {}.serialize();
    const auto root = juce::parseXML (xml);
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getTagName(), "MidiClientState");
    EXPECT_EQ (root->getNumChildElements(), 0);

    // Old entries are put in first, so the comparison fails if deserialize appends to what is
    // there instead of replacing it.
    MidiClientState read = makeState ({ "stale" }, { "x" }, { "stale" }, {});
    read.deserialize (xml);
    EXPECT_EQ (read, MidiClientState {});
}

TEST (MidiClientState, RoundTripFillsEveryIdentifierSlot)
{
    // Names with characters the XML writer has to escape survive too.
    const auto state = makeState ({ "Keys <1> & \"A\"", "" }, { "id:1", "" }, { "Synth" }, {});

    MidiClientState read;
    read.deserialize (state.serialize());

    EXPECT_EQ (read.inputDeviceNames, state.inputDeviceNames);
    EXPECT_EQ (read.inputDeviceIdentifiers, state.inputDeviceIdentifiers);
    EXPECT_EQ (read.outputDeviceNames, state.outputDeviceNames);
    // The reason for not comparing whole states: the source has no output identifier slot, but
    // reading adds one empty slot for the device, so {} comes back as { "" }.
    EXPECT_EQ (read.outputDeviceIdentifiers, juce::StringArray { "" });
}

TEST (MidiClientState, ReaderIsLenientAboutRootAndTagCaseButNotNesting)
{
    const juce::String xml = R"(<Other>
  <inputdevice name="A" identifier="a"/>
  <Unknown name="skip"><InputDevice name="nested"/></Unknown>
  <OUTPUTDEVICE identifier="o"/>
  <InputDevice name="A" NAME="ignored"/>
</Other>)";

    MidiClientState read;
    read.deserialize (xml);

    // Traced: the lower-case tag gives A with a, Unknown is skipped along with its nested device,
    // the upper-case tag without a name gives an empty name with o, and the second A is kept as a
    // duplicate with an empty identifier.
    EXPECT_EQ (read, makeState ({ "A", "A" }, { "a", "" }, { "" }, { "o" }));
}

TEST (MidiClientState, TextThatIsNotXmlEmptiesTheState)
{
    for (const auto* text : { "", "not xml", "<unclosed" })
    {
        // Rebuilt for each text, because the previous pass has already emptied it.
        auto read = makeState ({ "A" }, { "a" }, { "B" }, { "b" });
        read.deserialize (text);
        EXPECT_EQ (read, MidiClientState {}) << text;
    }
}

TEST (MidiClientState, EqualityComparesEveryListInOrder)
{
    const auto base = makeState ({ "A", "B" }, { "1", "2" }, { "C" }, { "3" });

    struct Case { const char* what; MidiClientState other; bool equal; };
    const Case cases[] = {
        { "same",               makeState ({ "A", "B" }, { "1", "2" }, { "C" }, { "3" }), true },
        { "names swapped",      makeState ({ "B", "A" }, { "1", "2" }, { "C" }, { "3" }), false },
        { "name case",          makeState ({ "a", "B" }, { "1", "2" }, { "C" }, { "3" }), false },
        { "shorter identifiers", makeState ({ "A", "B" }, { "1" }, { "C" }, { "3" }), false },
        { "output identifier",  makeState ({ "A", "B" }, { "1", "2" }, { "C" }, { "" }), false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (base == c.other, c.equal) << c.what;
        EXPECT_EQ (base != c.other, ! c.equal) << c.what;
    }
}
} // namespace zel
