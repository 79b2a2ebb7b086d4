/*
 * Tests the graph as a document the user works on: the default four-node graph, node positions,
 * adding plug-ins, saving and loading, the folder offered for a first save, and handing an owner
 * to restored nodes. Each test gets a fresh host and graph from the fixture. Added plug-ins do not
 * arrive within the call that asks for them, so the tests run the message loop until the node
 * count shows them before looking at the nodes.
 */
#include "GraphTestHost.h"

#include "module/pluginhost2/DeviceIo2Plugin.h"
#include "module/pluginhost2/InternalPlugin.h"

#include <gtest/gtest.h>

namespace
{
using zel::AudioProcessorGraphMT;
using NodeID = AudioProcessorGraphMT::NodeID;

struct Document : testing::Test
{
    // Runs after both members are built, so each test starts with two inputs, two outputs, 48 kHz
    // and blocks of 512 samples.
    Document() { graph.graph.setPlayConfigDetails (2, 2, 48000.0, 512); }

    zel::test::GraphTestHost host;
    // Must stay below host: members are built in the order declared and destroyed in reverse, so
    // the host exists for the graph's whole life.
    zel::PluginGraph graph { host };
};

TEST_F (Document, ANewDocumentPassesTwoChannelsThroughItsFourIoNodes)
{
    graph.newDocument();
    ASSERT_TRUE (zel::test::newDocumentIsWired (graph));

    const auto& nodes = graph.graph.getNodes();
    ASSERT_EQ (nodes.size(), 4);
    const char* names[] = { "Audio Input", "MIDI Input", "Audio Output", "MIDI Output" };
    // Matched by index with names and with the order in which the graph holds its nodes: nodes[2]
    // is Audio Output at (0.25, 0.85). The connection checks below rely on the same order.
    const juce::Point<double> positions[] = { { 0.25, 0.15 }, { 0.75, 0.25 }, { 0.25, 0.85 }, { 0.75, 0.75 } };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (nodes[i]->getProcessor()->getName(), names[i]);
        EXPECT_EQ (graph.getNodePosition (nodes[i]->nodeID), positions[i]);
    }
    EXPECT_TRUE (graph.graph.isConnected ({ { nodes[0]->nodeID, 0 }, { nodes[2]->nodeID, 0 } }));
    EXPECT_TRUE (graph.graph.isConnected ({ { nodes[0]->nodeID, 1 }, { nodes[2]->nodeID, 1 } }));
    // Building the default graph adds nodes and connections, yet that must not count as an unsaved
    // change.
    EXPECT_FALSE (graph.hasChangedSinceSaved());
}

TEST_F (Document, PositionsAreClampedAndUnknownNodesHaveNone)
{
    ASSERT_TRUE (zel::test::newDocumentIsWired (graph));
    const auto id = graph.graph.getNodes()[0]->nodeID;
    // Each axis is limited to 0..1 on its own: x 1.4 becomes 1.0 and y -0.2 becomes 0.0.
    graph.setNodePosition (id, { 1.4, -0.2 });
    EXPECT_EQ (graph.getNodePosition (id), juce::Point<double> (1.0, 0.0));
    EXPECT_EQ (graph.getNodePosition (NodeID (999)), juce::Point<double>());
    graph.setNodePosition (NodeID (999), { 0.5, 0.5 }); // nothing to move
}

TEST_F (Document, ANewPluginTakesTheObsChannelLayoutWhenItCan)
{
    // Set before the plug-ins are added, so that their buses are expected to come up as 5.1, which
    // has six channels.
    host.obsChannels = 6;
    ASSERT_TRUE (zel::test::newDocumentIsWired (graph));
    graph.addPlugin (zel::PluginDescriptionAndPreference (zel::test::internalDescription ("Gain Plugin")), { 0.5, 0.5 });
    graph.addPlugin (zel::PluginDescriptionAndPreference (zel::test::internalDescription ("Sine Wave Synth")), { 0.5, 0.5 });
    // The four default nodes plus the two new ones make six.
    ASSERT_TRUE (zel::test::runMessagesUntil ([&] { return graph.graph.getNodes().size() == 6; }, 5000));
    const auto& nodes = graph.graph.getNodes();
    ASSERT_EQ (nodes.size(), 6);
    EXPECT_EQ (nodes[4]->getProcessor()->getChannelLayoutOfBus (true, 0), juce::AudioChannelSet::create5point1());
    EXPECT_EQ (nodes[4]->getProcessor()->getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::create5point1());
    EXPECT_EQ (nodes[5]->getProcessor()->getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::create5point1());
    // Uids are handed out one after the other, in the order in which the plug-ins were added.
    EXPECT_EQ (nodes[5]->nodeID.uid, nodes[4]->nodeID.uid + 1);
}

TEST_F (Document, FilesThatAreNoGraphAreRefusedAndAFailedSaveKeepsTheOldFile)
{
    ASSERT_TRUE (zel::test::newDocumentIsWired (graph));
    // TemporaryFile only picks an unused path; nothing exists there until the directory is
    // created.
    const juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    const auto other = folder.getFile().getChildFile ("other.filtergraph");
    // Well-formed XML with another root tag, so the refusal comes from the tag and not from a
    // parse error.
    ASSERT_TRUE (other.replaceWithText ("<?xml version=\"1.0\"?>\n<NOTAGRAPH/>\n"));
    const auto result = graph.loadDocument (other);
    EXPECT_EQ (result.getErrorMessage(), "Not a valid graph file");
    // A refused file leaves the open graph as it was.
    EXPECT_EQ (graph.graph.getNodes().size(), 4);

    const auto saved = folder.getFile().getChildFile ("saved.filtergraph");
    ASSERT_TRUE (graph.saveDocument (saved).wasOk());
    const auto before = saved.loadFileAsString();
    EXPECT_TRUE (before.contains ("<FILTERGRAPH>"));
    EXPECT_TRUE (before.contains ("\r\n"));

    // A folder that cannot be written into: the save fails and says so.
    ASSERT_TRUE (folder.getFile().setReadOnly (true));
    // Makes the open graph differ from the saved file, five nodes against four, so a save that got
    // through would change the text compared below.
    graph.addPlugin (zel::PluginDescriptionAndPreference (zel::test::internalDescription ("Reverb")), { 0.5, 0.5 });
    ASSERT_TRUE (zel::test::runMessagesUntil ([&] { return graph.graph.getNodes().size() == 5; }, 5000));
    const auto failed = graph.saveDocument (saved);
    // Made writable again before the skip and the last asserts, which can end the test early.
    folder.getFile().setReadOnly (false);
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root: a read-only folder is writable anyway";
    EXPECT_EQ (failed.getErrorMessage(), "Couldn't write to the file");
    EXPECT_EQ (saved.loadFileAsString(), before);

    ASSERT_TRUE (graph.loadDocument (saved).wasOk());
    EXPECT_EQ (graph.graph.getNodes().size(), 4);
    ASSERT_TRUE (zel::test::runMessagesPostedSoFar (5000)); // the load settles in a queued message
    EXPECT_FALSE (graph.hasChangedSinceSaved());
}

// Save As of a graph never saved starts in Documents when there is one, else
// in the home folder (JUCE offered a Documents folder that did not exist,
// and the save then failed).
TEST_F (Document, SaveAsStartsInAFolderThatExists)
{
    const juce::TemporaryFile folder;
    const auto home = folder.getFile();
    ASSERT_TRUE (home.createDirectory());
    // Copied into a string before setenv, which may invalidate the pointer getenv returned.
    const std::string oldHome = std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "";
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    // HOME belongs to the whole process. The destructor puts it back on every way out, including a
    // failed ASSERT, which returns from the test.
    struct Restore { std::string value; ~Restore() { ::setenv ("HOME", value.c_str(), 1); } } restore { oldHome };
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    // Proves that the new HOME took effect; otherwise the test would go on to create a folder
    // outside its temporary one.
    ASSERT_TRUE (documents.isAChildOf (home)) << documents.getFullPathName();

    const auto offered = documents.getChildFile ("Unnamed");
    // The same offered file is asked about twice: its folder does not exist yet, so home is used,
    // and once the folder is created it is kept.
    EXPECT_EQ (graph.getSuggestedSaveAsFile (offered).getParentDirectory(), home);
    ASSERT_TRUE (documents.createDirectory());
    EXPECT_EQ (graph.getSuggestedSaveAsFile (offered).getParentDirectory(), documents);
}
} // namespace

namespace
{
// A graph restored before its filter knew its source: its DeviceIo2 node gets
// the owner once the host learns it.
TEST_F (Document, NodesRestoredWithoutAnOwnerGetItWhenTheHostLearnsIt)
{
    ASSERT_TRUE (zel::test::newDocumentIsWired (graph));
    auto restored = std::make_unique<juce::XmlElement> ("FILTERGRAPH");
    zel::test::addFilter (*restored, 7, "DeviceIo2");
    graph.restoreFromXml (*restored);
    auto* node = graph.graph.getNodeForId (NodeID (7));
    ASSERT_NE (node, nullptr);
    // The node holds an InternalPlugin that wraps the real device. Casting references throws on a
    // mismatch, so a wrong type fails the test instead of giving a null pointer.
    auto& device = dynamic_cast<zel::DeviceIo2Plugin&> (dynamic_cast<zel::InternalPlugin&> (*node->getProcessor()).getWrapped());
    EXPECT_EQ (device.getOwnerSourceUuid(), "");

    host.setOwnerSourceUuid ("owner-7");
    graph.handOwnerToNodes();
    // Still the instance made by the restore, so the owner has to reach the existing node rather
    // than a rebuilt one.
    EXPECT_EQ (device.getOwnerSourceUuid(), "owner-7");
}
} // namespace
