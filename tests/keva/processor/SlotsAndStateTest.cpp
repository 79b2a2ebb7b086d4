/*
 * Exercises the two parameter slots of a KevaProcessor and the saved state that carries them. Most
 * tests put the processor into a known pair of slots, then switch, copy, save or load, and check
 * the live parameters, the stored slot trees or the XML inside the saved block. Switching stores
 * the live values into the slot being left before the target slot is read, so the order of set and
 * selectSlot calls decides what each slot holds. The later tests wrap handwritten text in the
 * binary form the host would pass and check that bad input leaves the live values as they were, or
 * is read in part. A second processor plays the session that reopens a saved state.
 */
#include "KevaProcessorFixture.h"

#include <chrono>
#include <cmath>

namespace
{
// Reads a parameter from a slot tree rather than from the live processor. A missing id gives an
// invalid child whose property converts to 0, so expecting a non-zero number also proves that the
// entry exists.
float storedValue (const juce::ValueTree& state, const char* id)
{
    return (float) state.getChildWithProperty ("id", id).getProperty ("value");
}

// Wraps XML text as a host would hand it back. The parse result is dereferenced directly, so the
// text has to be well formed; rawStateBlock serves the cases that are not.
juce::MemoryBlock binaryOf (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xmlText), block);
    return block;
}
} // namespace

class SlotsAndStateTest : public KevaProcessorFixture
{
protected:
    // Slot A holds amount 30, slot B amount 70 and is active; preset 4.
    void prepareBothSlots()
    {
        // The preset comes first because it sets parameters itself; chosen later, it could replace
        // the amounts below. Entering the empty slot B stores 30 in both slots, and the following
        // 70 exists only as a live value until B is left or the state is saved.
        processor.setCurrentProgram (4);
        set ("amount", 30.0f);
        processor.selectSlot (1);
        set ("amount", 70.0f);
    }

    // Built after the base class members, so JUCE is already initialised when this processor is
    // constructed and is still up when it is destroyed.
    KevaProcessor other;
};

// A slot that was never stored has nothing to restore, so entering it keeps the live values and
// stores them for both slots. Amount 30 therefore appears live, in A and in B.
TEST_F (SlotsAndStateTest, SwitchingToAnEmptySlotCopiesTheCurrentValues)
{
    set ("amount", 30.0f);
    processor.selectSlot (1);

    EXPECT_EQ (processor.getCurrentSlot(), 1);
    EXPECT_FLOAT_EQ (valueOf ("amount"), 30.0f);
    EXPECT_FLOAT_EQ (storedValue (processor.getSlotState (0), "amount"), 30.0f);
    EXPECT_FLOAT_EQ (storedValue (processor.getSlotState (1), "amount"), 30.0f);

    // These edits belong to B and are stored when B is left. Bypass is changed along with amount
    // to show that a slot holds it too, so returning to A brings back 30 and bypass off.
    set ("amount", 70.0f);
    set ("bypass", 1.0f);
    processor.selectSlot (0);
    EXPECT_FLOAT_EQ (valueOf ("amount"), 30.0f);
    EXPECT_FLOAT_EQ (valueOf ("bypass"), 0.0f);

    // Leaving A stores A again, then B returns with the 70 and the bypass it had when it was left.
    // An index of 7 ends as 1.
    processor.selectSlot (7); // clamped to B
    EXPECT_EQ (processor.getCurrentSlot(), 1);
    EXPECT_FLOAT_EQ (valueOf ("amount"), 70.0f);
    EXPECT_FLOAT_EQ (valueOf ("bypass"), 1.0f);
}

// Selecting the active slot has to skip both the storing and the restoring, in a fresh processor
// as well as in one with two filled slots.
TEST_F (SlotsAndStateTest, SelectingTheCurrentSlotDoesNothing)
{
    processor.selectSlot (0);
    EXPECT_FALSE (processor.getSlotState (0).isValid());
    EXPECT_FALSE (processor.getSlotState (1).isValid());

    prepareBothSlots();
    // B's stored copy is still the 30 from when it was entered. Restoring from it here would throw
    // away the live 70.
    processor.selectSlot (1);
    EXPECT_FLOAT_EQ (valueOf ("amount"), 70.0f);
    EXPECT_FLOAT_EQ (storedValue (processor.getSlotState (1), "amount"), 30.0f); // stored when B was first entered
}

// The copy takes the live values of the active slot, not its stored tree: B was stored with 30 but
// is live at 70, and A comes back with 70.
TEST_F (SlotsAndStateTest, CopyToOtherSlotOverwritesIt)
{
    prepareBothSlots();
    processor.copyToOtherSlot();
    processor.selectSlot (0);
    EXPECT_FLOAT_EQ (valueOf ("amount"), 70.0f);
}

// The live values of the active slot sit directly under the root, with slot and preset as
// attributes, while the inactive slot travels as a single tree inside OtherSlot. Here that means
// 70 at the root and 30 in the holder.
TEST_F (SlotsAndStateTest, StateKeepsPresetSlotAndTheOtherSlot)
{
    prepareBothSlots();
    juce::MemoryBlock data;
    processor.getStateInformation (data);

    // Gives null when the block's header does not match, which is why the pointer is asserted
    // before its attributes are read.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("KEVA"));
    EXPECT_EQ (xml->getIntAttribute ("slot"), 1);
    EXPECT_EQ (xml->getIntAttribute ("preset"), 4);
    const auto* holder = xml->getChildByName ("OtherSlot");
    ASSERT_NE (holder, nullptr);
    ASSERT_EQ (holder->getNumChildElements(), 1);
    EXPECT_FLOAT_EQ (storedValue (juce::ValueTree::fromXml (*holder->getFirstChildElement()), "amount"), 30.0f);

    other.setStateInformation (data.getData(), (int) data.getSize());
    EXPECT_EQ (other.getCurrentSlot(), 1);
    EXPECT_EQ (other.getCurrentProgram(), 4);
    EXPECT_FLOAT_EQ (other.parameters.getParameter ("amount")->convertFrom0to1 (other.parameters.getParameter ("amount")->getValue()), 70.0f);
    EXPECT_FLOAT_EQ (other.parameters.getParameter ("pause")->getValue(), 0.0f); // "Live Stream" has cleanup off
    // The holder is taken out of the live tree on loading. If it stayed there, each later copy of
    // the parameter state would carry it along.
    EXPECT_FALSE (other.parameters.copyState().getChildWithName ("OtherSlot").isValid());

    // Shows that the inactive slot was restored into the second processor and not merely present
    // in the XML.
    other.selectSlot (0);
    EXPECT_FLOAT_EQ (other.parameters.getParameter ("amount")->convertFrom0to1 (other.parameters.getParameter ("amount")->getValue()), 30.0f);
}

TEST_F (SlotsAndStateTest, StateSavedBeforeAnySlotWasStored)
{
    set ("target", -23.0f);
    set ("lowcut", 4.0f);
    juce::MemoryBlock data;
    processor.getStateInformation (data);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getChildByName ("OtherSlot"), nullptr);
    // The fallback of -1 tells a written slot 0 from a missing attribute.
    EXPECT_EQ (xml->getIntAttribute ("slot", -1), 0);

    // The receiving processor has a stored slot B; the state leaves it alone.
    other.parameters.getParameter ("amount")->setValueNotifyingHost (0.9f);
    // Entering the empty slot B stores the normalised 0.9, which is amount 90, in both slots.
    // Loading then makes A active with the saved amount of 50, and B must still hold 90 because
    // the state brought no OtherSlot.
    other.selectSlot (1);
    other.setStateInformation (data.getData(), (int) data.getSize());

    EXPECT_EQ (other.getCurrentSlot(), 0);
    EXPECT_FLOAT_EQ (other.parameters.getParameter ("target")->convertFrom0to1 (other.parameters.getParameter ("target")->getValue()), -23.0f);
    EXPECT_FLOAT_EQ (other.parameters.getParameter ("lowcut")->convertFrom0to1 (other.parameters.getParameter ("lowcut")->getValue()), 4.0f);
    EXPECT_FLOAT_EQ (other.parameters.getParameter ("amount")->convertFrom0to1 (other.parameters.getParameter ("amount")->getValue()), 50.0f);
    ASSERT_TRUE (other.getSlotState (1).isValid());
    EXPECT_FLOAT_EQ (storedValue (other.getSlotState (1), "amount"), 90.0f);
}

TEST_F (SlotsAndStateTest, StateWithoutSlotOrPresetLoadsAsSlotAAndPresetZero)
{
    // Starts from slot B and preset 4, so the zeros expected below come from loading and not from
    // the values a new processor begins with.
    prepareBothSlots();
    const auto data = binaryOf (R"(<KEVA><PARAM id="amount" value="12.0"/></KEVA>)");
    processor.setStateInformation (data.getData(), (int) data.getSize());
    EXPECT_EQ (processor.getCurrentSlot(), 0);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_FLOAT_EQ (valueOf ("amount"), 12.0f);
}

// Runs the damaged blocks one after another on the same processor without resetting it, so a
// change made by one case would also show in those that follow. The good block is a real save, and
// the helpers damage one aspect of a copy at a time.
TEST_F (SlotsAndStateTest, BrokenStateChangesNothing)
{
    prepareBothSlots();

    juce::MemoryBlock good;
    processor.getStateInformation (good);
    // Overwrites bytes 4 to 7, the text length in little-endian order. For 0x80000010 they become
    // 10 00 00 80, which a signed 32-bit read takes as a negative length.
    auto withLength = [&] (juce::uint32 length) {
        auto block = good;
        auto* bytes = static_cast<juce::uint8*> (block.getData());
        for (int i = 0; i < 4; ++i)
            bytes[4 + i] = (juce::uint8) (length >> (8 * i));
        return block;
    };
    // Flips bits in the first header byte, 0x56 to 0x03, and leaves length and text intact, so the
    // header check alone has to refuse the block.
    auto withMagic = [&] {
        auto block = good;
        static_cast<char*> (block.getData())[0] ^= 0x55;
        return block;
    };
    // With 8 bytes the block ends right after the two header integers and holds no text at all.
    auto truncated = [&] (size_t size) { return juce::MemoryBlock (good.getData(), size); };
    // Keeps header and length correct, so the text gets as far as the XML parser. The terminating
    // zero is written but not counted in the length.
    auto rawXml = [] (const char* text) {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt ((int) std::strlen (text));
        out.write (text, std::strlen (text) + 1);
        return out.getMemoryBlock();
    };

    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "empty", juce::MemoryBlock() },
        { "eight bytes", truncated (8) },
        { "wrong magic", withMagic() },
        { "zero length", withLength (0) },
        { "negative length", withLength (0x80000010u) },
        { "unparsable", rawXml ("KEVA preset=2 slot=0") },
        { "wrong tag", binaryOf (R"(<OTHER preset="2" slot="0"><PARAM id="amount" value="12.0"/></OTHER>)") },
    };

    for (const auto& [name, data] : cases)
    {
        SCOPED_TRACE (name);
        processor.setStateInformation (data.getData(), (int) data.getSize());
        EXPECT_EQ (processor.getCurrentSlot(), 1);
        EXPECT_EQ (processor.getCurrentProgram(), 4);
        EXPECT_FLOAT_EQ (valueOf ("amount"), 70.0f);
        // Slot A is checked too, since a load that failed halfway could leave the live values
        // alone and still have replaced the stored slot.
        EXPECT_FLOAT_EQ (storedValue (processor.getSlotState (0), "amount"), 30.0f);
    }
}

namespace
{
// The block copyXmlToBinary writes, from raw bytes (which need not be XML).
juce::MemoryBlock rawStateBlock (const std::string& bytes)
{
    // A block of n bytes comes out as n + 9: two 4-byte integers, the text and a closing zero that
    // the length leaves out. Taking the size from the string lets the bytes be invalid UTF-8 or
    // unfinished markup.
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) bytes.size());
    out.write (bytes.data(), bytes.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}
} // namespace

// States a damaged or crafted project may hold: each is ignored (the current
// state kept) or read with only its valid parts, promptly.
TEST_F (SlotsAndStateTest, DamagedStatesKeepTheCurrentState)
{
    // An amountAfter of 33 means that the amount set before loading was kept; another number means
    // the state was read and the parameter took the value shown.
    struct Case { const char* name; std::string bytes; float amountAfter; };
    // Opens 100000 elements, 300000 characters, without closing one. A reader that recursed for
    // each level could run out of stack here.
    const std::string deep = [] { std::string s; for (int i = 0; i < 100000; ++i) s += "<a>"; return s; }();
    const std::vector<Case> cases = {
        { "processing instruction", "<KEVA><?x?><PARAM id=\"amount\" value=\"10\"/></KEVA>", 33.0f },
        { "DOCTYPE entity", "<!DOCTYPEx[<!ENTITY e 9e;&>]><KEVA>&e;</KEVA>", 33.0f },
        { "unterminated reference", "<KEVA>&#x", 33.0f },
        { "invalid UTF-8", "<KEVA a=\"\xe0\x9b\x9e\"><PARAM id=\"amount\" value=\"10\"/></KEVA>", 33.0f },
        { "100000 nested elements", deep, 33.0f },
        { "foreign root", "<PLUGIN><PARAM id=\"amount\" value=\"10\"/></PLUGIN>", 33.0f },
        { "NaN value keeps that parameter", "<KEVA><PARAM id=\"amount\" value=\"nan\"/></KEVA>", 33.0f },
        { "infinite value keeps that parameter", "<KEVA><PARAM id=\"amount\" value=\"inf\"/></KEVA>", 33.0f },
        { "value beyond the range is kept inside it", "<KEVA><PARAM id=\"amount\" value=\"1e30\"/></KEVA>", 100.0f },
        { "huge preset number", "<KEVA preset=\"99999999999999999999\"><PARAM id=\"amount\" value=\"10\"/></KEVA>", 10.0f },
    };

    for (const auto& c : cases)
    {
        // Set again for each case, because an accepted one leaves its own amount behind, such as
        // the 100 that 1e30 is clamped to.
        set ("amount", 33.0f);
        const auto block = rawStateBlock (c.bytes);
        const auto start = std::chrono::steady_clock::now();
        processor.setStateInformation (block.getData(), (int) block.getSize());
        // The limit is far above what such short inputs need, so it catches a load that hangs or
        // crawls without depending on the speed of the machine.
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (5)) << c.name;
        EXPECT_FLOAT_EQ (valueOf ("amount"), c.amountAfter) << c.name;
        EXPECT_TRUE (std::isfinite (valueOf ("amount"))) << c.name;
        // The huge preset number does not fit an int, so the test asks for a non-negative program
        // and not for a particular one.
        EXPECT_GE (processor.getCurrentProgram(), 0) << c.name;
    }
}

// A "base64:" attribute becomes a memory block inside ValueTree::fromXml,
// sized by the number the text gives: only JUCE's own form gets there. A
// refused state keeps the current one and logs one line.
TEST_F (SlotsAndStateTest, Base64AttributesNotInJuceFormRefuseTheState)
{
    struct Lines final : juce::Logger
    {
        void logMessage (const juce::String& message) override { lines.add (message); }
        juce::StringArray lines;
    };
    struct Case { const char* name; std::string value; bool accepted; };
    // JUCE's form is the byte count, a dot, then the data at 6 bits per character; the five bytes
    // of "hello" give "5." and 7 characters. The refused texts declare sizes that their data does
    // not match, and 300 MB would grow to 400 MB on saving because 3 bytes become 4 characters.
    const std::vector<Case> cases = {
        { "a negative size (std::bad_alloc)", "-1.", false },
        { "2 GB declared", "2000000000.", false },
        { "300 MB declared, kept and saved as 400 MB", "300000000.AB", false },
        { "JUCE's own form", juce::MemoryBlock ("hello", 5).toBase64Encoding().toStdString(), true },
    };
    for (const auto& c : cases)
    {
        // The same attribute is tried on the root and on a PARAM child, so a check of the root
        // alone would not pass.
        for (const bool onChild : { false, true })
        {
            set ("amount", 33.0f);
            const auto attribute = "base64:x=\"" + c.value + "\"";
            const auto block = rawStateBlock (onChild ? "<KEVA><PARAM id=\"amount\" value=\"20\" " + attribute + "/></KEVA>"
                                                      : "<KEVA " + attribute + "><PARAM id=\"amount\" value=\"20\"/></KEVA>");
            Lines log;
            // JUCE keeps a plain pointer to the logger, so it is installed around the load and
            // cleared before log goes out of scope.
            juce::Logger::setCurrentLogger (&log);
            processor.setStateInformation (block.getData(), (int) block.getSize());
            juce::Logger::setCurrentLogger (nullptr);
            EXPECT_FLOAT_EQ (valueOf ("amount"), c.accepted ? 20.0f : 33.0f) << c.name;
            EXPECT_EQ (log.lines.size(), c.accepted ? 0 : 1) << c.name << ": " << log.lines.joinIntoString ("|");
            // A block of the declared size that had been kept would be written out again here; the
            // saved state has to stay below 65536 bytes.
            juce::MemoryBlock saved;
            processor.getStateInformation (saved);
            EXPECT_LT (saved.getSize(), (size_t) 1 << 16) << c.name;
        }
    }
}

// An "OtherSlot" holding anything but KEVA's slot format is dropped, so that
// switching slots can never make the saved state unreadable.
TEST_F (SlotsAndStateTest, ForeignOtherSlotIsIgnoredAndTheStateStaysLoadable)
{
    // The 80 inside the Foreign tree marks a wrong read: it must not turn up after the switch or
    // after the reload.
    const auto block = rawStateBlock ("<KEVA slot=\"0\"><PARAM id=\"amount\" value=\"20\"/>"
                                      "<OtherSlot><Foreign><PARAM id=\"amount\" value=\"80\"/></Foreign></OtherSlot></KEVA>");
    processor.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ (valueOf ("amount"), 20.0f);

    // With the foreign tree dropped, B counts as empty and takes over 20, so the save that follows
    // holds two proper slots.
    processor.selectSlot (1);
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("KEVA"));

    other.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (other.getCurrentSlot(), 1);
    other.selectSlot (0);
    EXPECT_FLOAT_EQ (other.parameters.getParameter ("amount")->convertFrom0to1 (other.parameters.getParameter ("amount")->getValue()), 20.0f);
}

namespace
{
// The lines KEVA logs while it lives.
struct CollectedLog : juce::Logger
{
    // Installs itself for its own lifetime. It has to be declared before the processors it listens
    // to, so that it is destroyed after them.
    CollectedLog() { juce::Logger::setCurrentLogger (this); }
    ~CollectedLog() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& message) override { lines.add (message); }
    juce::StringArray lines;
};

juce::MemoryBlock savedState (KevaProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}
} // namespace

// Repeated PARAM ids in either slot are read by the rule the parameters
// themselves follow (the first holds) and the later ones are dropped with
// one log line each: the saved state holds one value per parameter in each
// slot, and loading, switching and saving it again and again comes back to
// the same state every second time.
TEST_F (SlotsAndStateTest, RepeatedParametersReadAsTheFirstInBothSlots)
{
    struct Case
    {
        const char* name;
        std::string state;
        float amount, amountInOtherSlot;
        int logLines;
    };
    // The root says slot 0, so the first argument describes the live slot A and the second the
    // stored slot B.
    const auto withOther = [] (const std::string& current, const std::string& otherSlot) {
        return "<KEVA slot=\"0\">" + current + "<OtherSlot><KEVA>" + otherSlot + "</KEVA></OtherSlot></KEVA>";
    };
    const auto amount = [] (const char* v) { return std::string ("<PARAM id=\"amount\" value=\"") + v + "\"/>"; };
    const Case cases[] {
        { "repeated in the other slot", withOther (amount ("20"), amount ("80") + amount ("10")), 20.0f, 80.0f, 1 },
        { "repeated three times in the other slot, the later ones not numbers",
          withOther (amount ("20"), amount ("80") + amount ("nan") + amount ("x")), 20.0f, 80.0f, 2 },
        { "repeated in the current slot", withOther (amount ("20") + amount ("60"), amount ("80")), 20.0f, 80.0f, 1 },
        { "repeated in both", withOther (amount ("20") + amount ("60"), amount ("80") + amount ("10")), 20.0f, 80.0f, 2 },
        { "no repeats", withOther (amount ("20"), amount ("80")), 20.0f, 80.0f, 0 },
    };
    const auto amountOf = [] (KevaProcessor& p) {
        auto* a = p.parameters.getParameter ("amount");
        return a->convertFrom0to1 (a->getValue());
    };
    // Loads `state`, switches to the other slot and saves.
    const auto switchAndSave = [] (const juce::MemoryBlock& state) {
        KevaProcessor p;
        p.setStateInformation (state.getData(), (int) state.getSize());
        p.selectSlot (1 - p.getCurrentSlot());
        return savedState (p);
    };
    // Counts repeats among the direct children of one element. The id list is local to each call,
    // so amount in the root and amount in the other slot do not count as a repeat, while three in
    // one parent count as 2.
    const auto repeatedIds = [] (const juce::MemoryBlock& state) {
        int repeats = 0;
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        // A std::function captured by reference, because the lambda has to call itself for the
        // nested slot tree.
        std::function<void (const juce::XmlElement&)> count = [&] (const juce::XmlElement& e) {
            juce::StringArray ids;
            for (auto* child : e.getChildIterator())
            {
                if (child->hasTagName ("PARAM"))
                {
                    repeats += ids.contains (child->getStringAttribute ("id")) ? 1 : 0;
                    ids.add (child->getStringAttribute ("id"));
                }
                count (*child);
            }
        };
        if (xml != nullptr)
            count (*xml);
        return repeats;
    };
    const auto text = [] (const juce::MemoryBlock& state) {
        return juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize())->toString();
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CollectedLog log;
        KevaProcessor loaded;
        const auto block = rawStateBlock (c.state);
        loaded.setStateInformation (block.getData(), (int) block.getSize());
        // Checked right after loading, because the logger stays installed and would also collect
        // lines from the switches below.
        EXPECT_EQ (log.lines.size(), c.logLines) << log.lines.joinIntoString ("\n");
        for (const auto& line : log.lines)
            EXPECT_TRUE (line.contains ("\"amount\"")) << line;
        EXPECT_FLOAT_EQ (amountOf (loaded), c.amount);
        loaded.selectSlot (1);
        EXPECT_FLOAT_EQ (amountOf (loaded), c.amountInOtherSlot);
        loaded.selectSlot (0);

        // The saves alternate between slots: first has B active, second A and third B again. So
        // first is compared with third, as whole blocks, while second differs by its active slot.
        const auto first = switchAndSave (savedState (loaded));
        const auto second = switchAndSave (first);
        const auto third = switchAndSave (second);
        EXPECT_EQ (repeatedIds (first), 0) << text (first);
        EXPECT_TRUE (third == first) << "after one switch: " << text (first) << "\nafter three: " << text (third);
    }
}
