// The module's readers of settings files, node states and graph documents,
// each against the inputs that crashed it, hung it or lost the user's data:
// refused (set aside, one log line) or read correctly, promptly, with nothing
// valid lost. Grouped by reader.
#include "GraphTestHost.h"

#include "module/core/SettingsFile.h"
#include "module/pluginhost/SharedPluginList.h"
#include "module/pluginhost2/InternalPlugin.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/PromptReads.h"

#include "saferead/Numbers.h"
#include "saferead/SafeText.h"
#include "saferead/SafeXml.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <set>
#include <tuple>

namespace
{
using zel::test::expectPrompt;
using zel::test::nested;

// Holds a plain value, "a", and one with XML inside it, "list", whose plugin name needs an escaped
// ampersand. The declaration on the first line is 38 characters long, a length that a case below
// relies on to cut it off.
const std::string validSettings = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
                                  "  <VALUE name=\"a\" val=\"1\"/>\n"
                                  "  <VALUE name=\"list\">\n    <KNOWNPLUGINS>\n"
                                  "      <PLUGIN name=\"X &amp; Y\" format=\"VST3\" uniqueId=\"1\"/>\n"
                                  "    </KNOWNPLUGINS>\n  </VALUE>\n</PROPERTIES>\n";

// Every settings file the module opens, opened as its program opens it.
struct SettingsReader
{
    const char* name;
    // Opens the file, copies the values it finds, then passes the live PropertiesFile to the
    // callback. The result is therefore what was read, without anything the callback sets.
    std::function<juce::StringPairArray (const juce::File&, const std::function<void (juce::PropertiesFile&)>&)> open;
};

// PropertiesFile options hold a plain pointer to the lock. Being static, the lock outlives each
// settings object that uses it.
juce::InterProcessLock& testLock()
{
    static juce::InterProcessLock lock ("stagelink-outside-files-test");
    return lock;
}

const SettingsReader settingsReaders[] = {
    { "GlobalSettings / PluginHost / PluginHost2 (openSettingsFile)",
      [] (const juce::File& file, const std::function<void (juce::PropertiesFile&)>& then)
      {
          juce::PropertiesFile::Options options;
          options.storageFormat = juce::PropertiesFile::storeAsXML;
          options.processLock = &testLock();
          auto settings = zel::openSettingsFile (file, options, "OutsideFilesTest");
          // Taken before the callback runs, because the callback adds a value of its own and a
          // refused file must be seen to give none.
          const auto values = settings->getAllProperties();
          then (*settings);
          return values;
      } },
    { "SharedPluginList (\"Mirovane Shared.settings\")",
      [] (const juce::File& file, const std::function<void (juce::PropertiesFile&)>& then)
      {
          zel::SharedPluginList shared (file);
          // Needed only as somewhere for loadInto to put the plugins. The checks look at the
          // properties underneath.
          juce::KnownPluginList list;
          shared.loadInto (list, false);
          const auto values = shared.getPropertiesFile().getAllProperties();
          then (shared.getPropertiesFile());
          return values;
      } },
};

TEST (OutsideSettingsFiles, EveryReaderRefusesOrReadsEachFileSafely)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        // True means the values are read and the file stays in place. False means no values, one
        // log line and the original bytes kept under another name.
        bool accepted;
    };
    // Two rows differ only in what a value's text holds: plain XML is accepted, a DOCTYPE is
    // refused, since JUCE would parse that text as XML when it saves. The 8 KB row puts a
    // 9,000-character comment before the root and drops the 38-character declaration, which is
    // legal only at the very start of a file. The binary row gives its length, 8, because its
    // bytes include NULs that would otherwise end the string early.
    const std::vector<Case> cases = {
        { "a file JUCE's writer made", validSettings, true },
        { "13 bytes with a byte that is not UTF-8", "<PROPERTIES>\xff", false },
        { "100,000 nested elements in a value",
          "<PROPERTIES><VALUE name=\"v\">" + nested ("<a>", "</a>", 100000) + "</VALUE></PROPERTIES>", false },
        { "text then an element in a value (JUCE's single-line writer: strlen (NULL))",
          "<PROPERTIES><VALUE name=\"v\"><a>t<b><c/></b></a></VALUE></PROPERTIES>", false },
        { "one stray byte before <?xml", "x" + validSettings, false },
        { "a DOCTYPE with an entity", "<!DOCTYPE P [<!ENTITY e \"x\">]><PROPERTIES><VALUE name=\"a\" val=\"&e;\"/></PROPERTIES>", false },
        { "a value JUCE reads as a DOCTYPE on the next save",
          "<PROPERTIES><VALUE name=\"v\" val=\"&lt;!DOCTYPE a [&lt;!ENTITY e &quot;x&quot;&gt;]&gt;&lt;a&gt;&amp;e;&lt;/a&gt;\"/></PROPERTIES>",
          false },
        { "an unknown entity", "<PROPERTIES><VALUE name=\"a\" val=\"&foo;\"/></PROPERTIES>", false },
        { "a NUL character reference", "<PROPERTIES><VALUE name=\"a\" val=\"1&#0;2\"/></PROPERTIES>", false },
        { "the root beyond the 8 KB JUCE looks in", "<!--" + std::string (9000, 'x') + "-->" + validSettings.substr (38), false },
        { "JUCE's binary settings form", std::string ("PORP\x01\x00\x00\x00", 8), false },
        { "another root", "<OTHER><VALUE name=\"a\" val=\"1\"/></OTHER>", false },
        { "an XML value as text", "<PROPERTIES><VALUE name=\"v\" val=\"&lt;a x=&quot;1&quot;/&gt;\"/></PROPERTIES>", true },
    };

    for (const auto& reader : settingsReaders)
        for (const auto& c : cases)
        {
            const auto name = std::string (reader.name) + ": " + c.name;
            // A folder of its own for each run, so a file set aside in one case cannot be taken
            // for the result of another.
            const juce::TemporaryFile folder;
            ASSERT_TRUE (folder.getFile().createDirectory());
            const auto file = folder.getFile().getChildFile ("Program.settings");
            ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));
            // A refused file is expected beside the original, under its full name with .unreadable
            // added.
            const auto aside = folder.getFile().getChildFile ("Program.settings.unreadable");

            // In place before the reader opens the file, so that a refusal logged while opening is
            // counted.
            zel::test::CapturedLog log;
            expectPrompt (name, [&]
            {
                const auto values = reader.open (file, [] (juce::PropertiesFile& settings)
                {
                    // The program carries on and saves: a refused file must survive it.
                    settings.setValue ("after", "2");
                    // Saving writes to the original path. Had a refused file been left there, this
                    // is where its contents would be lost.
                    settings.saveIfNeeded();
                });
                // Exactly one line for a refusal: none would hide it from the user, and more would
                // mean the file was handled twice.
                EXPECT_EQ (log.count ("refused the settings file"), c.accepted ? 0 : 1) << name;
                if (c.accepted)
                {
                    EXPECT_FALSE (aside.exists()) << name;
                    // The accepted files hold either "a" or "v", so one of the two shows that the
                    // values were really read.
                    EXPECT_TRUE (values.containsKey ("a") || values.containsKey ("v")) << name;
                }
                else
                {
                    // A refused file gives nothing at all, not the values that stood before the
                    // broken place.
                    EXPECT_EQ (values.size(), 0) << name;
                    juce::MemoryBlock kept;
                    EXPECT_TRUE (aside.loadFileAsData (kept)) << name;
                    // Built with an explicit size, so NULs and invalid UTF-8 are compared like
                    // other bytes and a shortened copy would fail.
                    EXPECT_EQ (std::string (static_cast<const char*> (kept.getData()), kept.getSize()), c.bytes) << name;
                }
            });
        }
}

// The test above checks that values exist. This one checks that they are right, both the plain one
// and the one with XML inside.
TEST (OutsideSettingsFiles, WhatJuceReadsFromAnAcceptedFileIsWhatItHolds)
{
    const juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    const auto file = folder.getFile().getChildFile ("Program.settings");
    ASSERT_TRUE (file.replaceWithText (validSettings));
    const auto values = settingsReaders[0].open (file, [] (juce::PropertiesFile&) {});
    EXPECT_EQ (values["a"], "1");
    std::unique_ptr<juce::XmlElement> list;
    // PropertiesFile returns a nested element as text, so it is parsed again here. The ampersand
    // must be unescaped exactly once, giving "X & Y".
    ASSERT_TRUE (zel::saferead::parseXml (values["list"], list).wasOk());
    EXPECT_EQ (list->getChildByName ("PLUGIN")->getStringAttribute ("name"), "X & Y");
}

// A built-in node made the way a graph makes it: by name through the format.
struct Node
{
    // Sets the rate and block size but does not prepare the node, since these tests save and load
    // state without processing audio.
    explicit Node (const char* name) : plugin (zel::InternalPluginFormat().createByName (name))
    {
        plugin->setRateAndBufferSizeDetails (48000.0, 256);
    }

    juce::MemoryBlock state()
    {
        juce::MemoryBlock block;
        plugin->getStateInformation (block);
        return block;
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

// Unpacks a saved state with the module's own reader. A failure is recorded with EXPECT, because
// ASSERT cannot be used in a function that returns a value, and the caller may then get null.
std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
{
    std::unique_ptr<juce::XmlElement> xml;
    EXPECT_TRUE (zel::saferead::parseXmlFromBinary (block.getData(), block.getSize(), xml).wasOk());
    return xml;
}

// Packs XML into JUCE's binary form, the one setStateInformation takes. Together with xmlOf it
// lets a test take a node's real state, change one thing and load it back.
juce::MemoryBlock blockOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

// JUCE writes a block as its size in bytes, a dot and then six bits per character, and reserves
// the declared size before it reads the characters. The size must therefore be checked against the
// text first.
TEST (OutsideNodeStates, Base64AttributesAreCheckedBeforeJuceSizesABlockFromThem)
{
    struct Case
    {
        const char* name;
        juce::String value;
        bool accepted;
    };
    // Several rows are wrong in one respect only. "+3.ABCD" has the right four characters for 3
    // bytes (24 bits) and fails on its sign, and "3.AB=D" has the right length and fails on "=".
    // In "300000000.AB" two characters carry just 12 bits.
    const Case cases[] = {
        { "a negative size (std::bad_alloc)", "-1.", false },
        { "2 GB declared", "2000000000.", false },
        { "300 MB declared for two characters", "300000000.AB", false },
        { "a size with a sign", "+3.ABCD", false },
        { "a character outside JUCE's alphabet", "3.AB=D", false },
        { "no dot", "12", false },
        { "JUCE's own form", juce::MemoryBlock ("hello", 5).toBase64Encoding(), true },
        { "an empty block", "0.", true },
    };

    for (const char* kind : { "Gain Plugin", "Delay Line", "OBS Source", "OBS Output" })
        for (const auto& c : cases)
        {
            const auto name = std::string (kind) + ": " + c.name;
            Node node (kind);
            // The node's own untouched state, both the base for the changed one and what a refusal
            // must leave behind.
            const auto before = node.state();
            auto xml = xmlOf (before);
            ASSERT_NE (xml, nullptr);
            // On the root and on a child: fromXml reads both.
            xml->setAttribute ("base64:blob", c.value);
            // A check that looked at the root alone would miss these. A state without children is
            // tested through its root.
            for (auto* child : xml->getChildIterator())
                child->setAttribute ("base64:inner", c.value);

            zel::test::CapturedLog log;
            expectPrompt (name, [&]
            {
                const auto block = blockOf (*xml);
                node.plugin->setStateInformation (block.getData(), (int) block.getSize());
            });
            EXPECT_EQ (log.count ("refused the saved state"), c.accepted ? 0 : 1) << name;
            const auto after = node.state();
            // A value that was read becomes binary data in the tree and is written out again under
            // the same base64: name. After a refusal the whole state must equal the earlier one,
            // so nothing is half applied.
            if (c.accepted)
                EXPECT_TRUE (xmlOf (after)->hasAttribute ("base64:blob")) << name;
            else
                EXPECT_EQ (after, before) << name;
            // Under 1 MiB in both outcomes: a declared size must not turn up as real data in the
            // next save.
            EXPECT_LT (after.getSize(), (size_t) 1 << 20) << name;
        }
}

TEST (OutsideNodeStates, SavedNumbersAreReadByTheSafeLayer)
{
    struct Case
    {
        const char* text;
        bool kept;
    };
    // kept means that the text is read without a complaint. The loop at the end checks that what
    // is saved afterwards is finite, not that it equals the text.
    const Case cases[] = {
        { "1e9999999999", false }, // a signed overflow inside JUCE's number reader
        { "-1e9999999999", false },
        { "nan", false },
        { "12abc", false },
        { "0e9999999999", true },  // zero, written back in its shortest form
        { "1.0", true },
    };
    // JUCE's parameter state finds a parameter's child by its id alone, so a
    // child of another type is read too.
    for (const char* kind : { "OBS Source", "Gain Plugin", "Delay Line" })
        for (const auto& c : cases)
            for (const char* type : { "PARAM", "OTHER" })
            {
                const auto name = std::string (kind) + ": " + c.text + " in <" + type + ">";
                Node node (kind);
                auto xml = xmlOf (node.state());
                // The first parameter will do, as each kind of node is tested with one bad number
                // at a time.
                auto* param = xml->getChildByName ("PARAM");
                ASSERT_NE (param, nullptr) << name;
                // For "PARAM" this changes nothing. For "OTHER" the id stays the same, so JUCE
                // still matches the child to its parameter.
                param->setTagName (type);
                param->setAttribute ("value", c.text);

                zel::test::CapturedLog log;
                const auto block = blockOf (*xml);
                node.plugin->setStateInformation (block.getData(), (int) block.getSize());
                // A bad number costs one log line, and the test still expects a usable state
                // afterwards.
                EXPECT_EQ (log.count ("not a finite number"), c.kept ? 0 : 1) << name;
                const auto after = xmlOf (node.state());
                // Looks at each child whatever its tag, so a bad number saved under "OTHER" is
                // found too.
                for (auto* saved : after->getChildIterator())
                    if (saved->hasAttribute ("value"))
                        EXPECT_TRUE (zel::saferead::parseFiniteDouble (zel::saferead::bytesOf (saved->getStringAttribute ("value"))))
                            << name;
            }
}

// Graph documents at the sizes that took minutes: read and written in time
// linear in their size, with every node and connection kept.
struct LargeGraph : testing::Test
{
    LargeGraph() { graph.graph.setPlayConfigDetails (2, 2, 48000.0, 512); }

    // Declared before the graph, which keeps a reference to it. Members are destroyed in reverse
    // order, so the host outlives the graph.
    zel::test::GraphTestHost host;
    zel::PluginGraph graph { host };
};

TEST_F (LargeGraph, TensOfThousandsOfConnectionsAndThousandsOfNodesReadAndWritePromptly)
{
    // Starts from a graph that already has contents. The exact node count below then shows that
    // loading replaces what was there, and each later case loads over the one before it.
    ASSERT_TRUE (zel::test::newDocumentIsWired (graph));
    struct Case
    {
        const char* name;
        int nodes, connections;
    };
    // Twice the sizes as well: the walks this replaced took four times as long there.
    const Case cases[] = { { "4,000 Gain nodes", 4000, 0 }, { "8,000 Gain nodes", 8000, 0 },
                           { "50,000 connections", 400, 50000 }, { "100,000 connections", 400, 100000 } };
    for (const auto& c : cases)
    {
        // Written as text: building it with XmlElement would itself walk the
        // child list for every child added.
        juce::MemoryOutputStream text;
        text << "<FILTERGRAPH>\n";
        // One description serves every node. It goes without its XML header because a declaration
        // is not allowed in the middle of a document.
        const auto gain = zel::test::internalDescription ("Gain Plugin").createXml()->toString (
            juce::XmlElement::TextFormat().singleLine().withoutHeader());
        // Numbered from 1, matching the + 1 in the connection keys below, so each connection names
        // nodes that exist.
        for (int n = 1; n <= c.nodes; ++n)
            text << "<FILTER uid=\"" << n << "\" x=\"0.5\" y=\"0.5\" useARA=\"0\">" << gain << "</FILTER>\n";
        // Distinct connections between the Gain nodes: half of them to
        // channels the nodes do not have, which wait as pending connections.
        std::set<std::tuple<int, int, int, int>> made;
        // Counts the connections made, not the steps, because steps can be skipped. With 400 nodes
        // the keys repeat after 400 * 400 = 160,000 steps, of which 400 join a node to itself.
        // That leaves 159,600 distinct connections, enough for 100,000, but a larger count than
        // that would never be reached.
        for (int i = 0; (int) made.size() < c.connections; ++i)
        {
            // With 400 nodes, i = 0 joins node 1 to itself and is skipped. i = 1 gives node 2,
            // channel 0 to node 8, channel 1, and i = 400 gives node 1, channel 1 to node 2,
            // channel 0.
            const auto key = std::make_tuple (i % c.nodes + 1, (i / c.nodes) % 4, (i * 7 + i / c.nodes) % c.nodes + 1, i % 2);
            if (std::get<0> (key) != std::get<2> (key) && made.insert (key).second)
                text << "<CONNECTION srcFilter=\"" << std::get<0> (key) << "\" srcChannel=\"" << std::get<1> (key)
                     << "\" dstFilter=\"" << std::get<2> (key) << "\" dstChannel=\"" << std::get<3> (key) << "\"/>\n";
        }
        text << "</FILTERGRAPH>\n";
        const juce::TemporaryFile file (".filtergraph");
        ASSERT_TRUE (file.getFile().replaceWithData (text.getData(), text.getDataSize()));

        // Loading and writing are timed together, so a slow walk in either one fails the test. The
        // document was built beforehand and does not count.
        expectPrompt (c.name, [&]
        {
            ASSERT_TRUE (graph.loadDocument (file.getFile()).wasOk()) << c.name;
            EXPECT_EQ ((int) graph.graph.getNodes().size(), c.nodes) << c.name;
            const auto written = graph.createXml();
            // An exact total, so a node or connection that was dropped, doubled or added shows up
            // here.
            EXPECT_EQ (written->getNumChildElements(), c.nodes + c.connections) << c.name;
            // Counted apart from the total, so a missing connection cannot be hidden by a surplus
            // node.
            int connections = 0;
            for (auto* e : written->getChildWithTagNameIterator ("CONNECTION"))
                connections += e != nullptr ? 1 : 0;
            // Each connection is live or waits for its channels: none is lost.
            EXPECT_EQ (connections, c.connections) << c.name;
        }, 10);
    }
}
} // namespace
