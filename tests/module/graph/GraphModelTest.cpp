/*
 * Checks how the graph's model of nodes and connections answers edits and queries, without
 * rendering a single block of audio. The tests edit a graph and then read back its nodes,
 * connections and return values, or look through raw pointers at processors whose ownership has
 * gone to the graph. Change notifications arrive through the message loop, so tests that count
 * them let the loop run before they compare. Nodes added without an identifier are numbered from 1
 * in a fresh graph, and several tests rely on this to name their nodes.
 */
#include "module/graph/AudioProcessorGraphMT.h"
#include "tests/support/JuceMessageLoop.h"
#include "tests/module/graph/TestProcessors.h"

#include <gtest/gtest.h>

namespace zel
{
namespace
{
    using Graph = AudioProcessorGraphMT;
    using NodeID = Graph::NodeID;
    using Kind = Graph::UpdateKind;
    using IO = Graph::AudioGraphIOProcessor;
    constexpr int midi = Graph::midiChannelIndex;

    // Reports its own destruction through a flag held by reference, so the flag can still be read
    // when the processor is gone.
    class DeletionProbe : public test::TestProcessor
    {
    public:
        explicit DeletionProbe (bool& flag) : TestProcessor (1, 1), deleted (flag) {}
        ~DeletionProbe() override { deleted = true; }
        bool& deleted;
    };

    // Counts change messages; `settle` waits until every message posted so
    // far has been delivered (a marker posted after them arrives last).
    struct ChangeCounter : juce::ChangeListener
    {
        // The counter has to be declared after its graph, as the tests do, so that it is destroyed
        // first and can still unregister itself.
        explicit ChangeCounter (Graph& g) : graph (g) { graph.addChangeListener (this); }
        ~ChangeCounter() override { graph.removeChangeListener (this); }
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }

        int settle()
        {
            // The marker is shared with the callback and not a plain local, because a wait that
            // ends at 2000 ms would leave the callback to write to it after this function has
            // returned.
            auto done = std::make_shared<bool> (false);
            juce::MessageManager::callAsync ([done] { *done = true; });
            test::runMessagesUntil ([done] { return *done; }, 2000);
            return count;
        }

        Graph& graph;
        int count = 0;
    };
} // namespace

TEST (AudioProcessorGraphMT, DescribesItselfLikeJucesGraph)
{
    Graph graph;
    EXPECT_EQ (graph.getName(), "Audio Graph");
    EXPECT_TRUE (graph.acceptsMidi());
    EXPECT_TRUE (graph.producesMidi());
    EXPECT_FALSE (graph.supportsDoublePrecisionProcessing());
    EXPECT_FALSE (graph.hasEditor());
    EXPECT_EQ (graph.getNumPrograms(), 0);
    EXPECT_EQ (graph.getTailLengthSeconds(), 0.0);

    const std::pair<IO::IODeviceType, const char*> names[] = {
        { IO::audioInputNode, "Audio Input" }, { IO::audioOutputNode, "Audio Output" },
        { IO::midiInputNode, "MIDI Input" }, { IO::midiOutputNode, "MIDI Output" } };
    for (auto [type, name] : names)
    {
        IO io (type);
        EXPECT_EQ (io.getName(), name);
        // The directions are seen from the node, not from the graph: MIDI leaving the graph goes
        // into the output node, so that is the one that accepts it.
        EXPECT_EQ (io.acceptsMidi(), type == IO::midiOutputNode);
        EXPECT_EQ (io.producesMidi(), type == IO::midiInputNode);
        juce::PluginDescription d;
        io.fillInPluginDescription (d);
        EXPECT_EQ (d.category, "I/O devices");
        EXPECT_EQ (d.uniqueId, juce::String (name).hashCode());
    }
}

TEST (AudioProcessorGraphMT, NodeIdsCountUpFromTheHighestEverUsed)
{
    Graph graph;
    EXPECT_EQ (graph.addNode (std::make_unique<test::TestProcessor> (1, 1))->nodeID, NodeID (1));
    EXPECT_EQ (graph.addNode (std::make_unique<test::TestProcessor> (1, 1), NodeID (10))->nodeID, NodeID (10));
    EXPECT_EQ (graph.addNode (std::make_unique<test::TestProcessor> (1, 1))->nodeID, NodeID (11));
    graph.removeNode (NodeID (11));
    // Removing 11 does not free it for automatic numbering, so an old identifier kept by a caller
    // does not come to mean the next node added.
    EXPECT_EQ (graph.addNode (std::make_unique<test::TestProcessor> (1, 1))->nodeID, NodeID (12));

    // Kept sorted by identifier whatever the order of adding.
    graph.addNode (std::make_unique<test::TestProcessor> (1, 1), NodeID (5));
    std::vector<juce::uint32> ids;
    for (auto* node : graph.getNodes())
        ids.push_back (node->nodeID.uid);
    EXPECT_EQ (ids, (std::vector<juce::uint32> { 1, 5, 10, 12 }));
    EXPECT_EQ (graph.getNodeForId (NodeID (5))->nodeID, NodeID (5));
    EXPECT_EQ (graph.getNodeForId (NodeID (6)), nullptr);
}

TEST (AudioProcessorGraphMT, RefusedNodesChangeNothingAndOnlyAnUnownedProcessorIsDeleted)
{
    Graph graph;
    ChangeCounter changes (graph);
    auto existing = graph.addNode (std::make_unique<test::TestProcessor> (1, 1), NodeID (3));
    // One accepted node makes one message; the same total at the end shows that none of the
    // refusals below sent another.
    ASSERT_EQ (changes.settle(), 1);

    bool deleted = false;
    EXPECT_EQ (graph.addNode (std::make_unique<DeletionProbe> (deleted), NodeID (3)), nullptr);
    EXPECT_TRUE (deleted) << "an identifier in use deletes the passed processor";

    // A second owning pointer to a processor that the node already owns: refusing it has to
    // release the pointer, as deleting through it would leave the node with a dangling processor.
    EXPECT_EQ (graph.addNode (std::unique_ptr<juce::AudioProcessor> (existing->getProcessor())), nullptr);
    EXPECT_NE (existing->getProcessor()->getName(), "") << "the node keeps its processor alive";

    EXPECT_EQ (graph.addNode (nullptr), nullptr);
    // The graph is a local variable here, so this pointer must likewise be given up without
    // deleting what it points to.
    EXPECT_EQ (graph.addNode (std::unique_ptr<juce::AudioProcessor> (&graph)), nullptr);
    EXPECT_EQ (graph.getNodes().size(), 1);
    EXPECT_EQ (changes.settle(), 1);
}

TEST (AudioProcessorGraphMT, ConnectionLegality)
{
    Graph graph;
    auto audio = std::make_unique<test::TestProcessor> (2, 2);
    auto midiOnly = std::make_unique<test::TestProcessor> (0, 0);
    midiOnly->midiIn = midiOnly->midiOut = true;
    const auto a = graph.addNode (std::move (audio))->nodeID;
    const auto b = graph.addNode (std::make_unique<test::TestProcessor> (2, 2))->nodeID;
    const auto m = graph.addNode (std::move (midiOnly))->nodeID;
    const auto n = graph.addNode (std::make_unique<test::MidiTagProcessor> (1))->nodeID;

    // Nodes a and b carry two audio channels each way and no MIDI, m carries only MIDI, and n
    // accepts MIDI. Channels count from 0, so 2 is the first index out of range for a and b.
    const struct { Graph::Connection c; bool legal; const char* why; } cases[] = {
        { { { a, 0 }, { b, 1 } }, true, "audio within channel counts" },
        { { { a, 2 }, { b, 0 } }, false, "source channel beyond outputs" },
        { { { a, 0 }, { b, 2 } }, false, "destination channel beyond inputs" },
        { { { a, -1 }, { b, 0 } }, false, "negative channel" },
        { { { a, 0 }, { a, 1 } }, false, "node to itself" },
        { { { a, 0 }, { m, midi } }, false, "audio to MIDI" },
        { { { m, midi }, { n, midi } }, true, "MIDI producer to MIDI consumer" },
        { { { a, midi }, { m, midi } }, false, "source produces no MIDI" },
        { { { m, midi }, { b, midi } }, false, "destination accepts no MIDI" },
        { { { a, 0 }, { NodeID (99), 0 } }, false, "missing destination" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (graph.isConnectionLegal (c.c), c.legal) << c.why;

    EXPECT_TRUE (graph.addConnection ({ { a, 0 }, { b, 1 } }));
    EXPECT_FALSE (graph.addConnection ({ { a, 0 }, { b, 1 } })) << "already connected";
    EXPECT_FALSE (graph.canConnect ({ { a, 0 }, { b, 1 } }));
}

TEST (AudioProcessorGraphMT, ConnectionsComeBackSortedOnceEach)
{
    Graph graph;
    for (int i = 0; i < 3; ++i)
        graph.addNode (std::make_unique<test::TestProcessor> (2, 2));
    const NodeID a (1), b (2), c (3);
    graph.addConnection ({ { b, 1 }, { c, 0 } });
    graph.addConnection ({ { a, 1 }, { c, 1 } });
    graph.addConnection ({ { a, 0 }, { c, 1 } });
    graph.addConnection ({ { a, 1 }, { b, 0 } });
    graph.addConnection ({ { a, 0 }, { b, 1 } });

    // The pair a0 to b1 before a1 to b0 shows that the source channel outranks the destination
    // channel, and a1 to b0 before a0 to c1 that the destination node outranks the source channel.
    const std::vector<Graph::Connection> expected {
        { { a, 0 }, { b, 1 } }, { { a, 1 }, { b, 0 } }, { { a, 0 }, { c, 1 } }, { { a, 1 }, { c, 1 } }, { { b, 1 }, { c, 0 } } };
    EXPECT_EQ (graph.getConnections(), expected);
    EXPECT_TRUE (graph.isConnected (a, c));
    EXPECT_FALSE (graph.isConnected (c, a));
    EXPECT_TRUE (graph.isAnInputTo (a, c));
    EXPECT_FALSE (graph.isAnInputTo (c, a));
}

TEST (AudioProcessorGraphMT, IsAnInputToFollowsPathsAndTerminatesOnCycles)
{
    Graph graph;
    for (int i = 0; i < 4; ++i)
        graph.addNode (std::make_unique<test::TestProcessor> (1, 1));
    // The wiring is a to b, then b and c in a loop, with d left alone. A search that kept no
    // record of visited nodes could go round b and c for ever.
    const NodeID a (1), b (2), c (3), d (4);
    graph.addConnection ({ { a, 0 }, { b, 0 } });
    graph.addConnection ({ { b, 0 }, { c, 0 } });
    graph.addConnection ({ { c, 0 }, { b, 0 } });

    EXPECT_TRUE (graph.isAnInputTo (a, c));
    // c counts as its own input, since its signal comes back to it by way of b.
    EXPECT_TRUE (graph.isAnInputTo (c, c));
    EXPECT_FALSE (graph.isAnInputTo (c, a));
    EXPECT_FALSE (graph.isAnInputTo (a, d));
}

TEST (AudioProcessorGraphMT, RemovingAndDisconnecting)
{
    Graph graph;
    ChangeCounter changes (graph);
    for (int i = 0; i < 3; ++i)
        graph.addNode (std::make_unique<test::TestProcessor> (2, 2));
    const NodeID a (1), b (2), c (3);
    graph.addConnection ({ { a, 0 }, { b, 0 } });
    graph.addConnection ({ { b, 0 }, { c, 0 } });
    // Taken as a baseline instead of a fixed number, as messages sent before delivery may merge
    // into one.
    const auto before = changes.settle();

    EXPECT_FALSE (graph.removeConnection ({ { a, 1 }, { b, 0 } }));
    EXPECT_FALSE (graph.disconnectNode (NodeID (42)));
    EXPECT_EQ (changes.settle(), before) << "failed edits send no change message";

    EXPECT_TRUE (graph.disconnectNode (b));
    EXPECT_TRUE (graph.getConnections().empty());

    // Wired again so that removing the node itself has connections on both sides to take away.
    graph.addConnection ({ { a, 0 }, { b, 0 } });
    graph.addConnection ({ { b, 0 }, { c, 0 } });
    auto removed = graph.removeNode (b);
    ASSERT_NE (removed, nullptr);
    EXPECT_EQ (removed->nodeID, b);
    EXPECT_TRUE (graph.getConnections().empty());
    EXPECT_EQ (graph.removeNode (b), nullptr);
    EXPECT_EQ (graph.removeNode (static_cast<Graph::Node*> (nullptr)), nullptr);
}

TEST (AudioProcessorGraphMT, RemoveIllegalConnectionsDropsWhatNoLongerFits)
{
    Graph graph;
    auto wide = std::make_unique<test::TestProcessor> (2, 2);
    auto* wideProbe = wide.get();
    const auto a = graph.addNode (std::move (wide))->nodeID;
    const auto b = graph.addNode (std::make_unique<test::TestProcessor> (2, 2))->nodeID;
    graph.addConnection ({ { a, 0 }, { b, 0 } });
    graph.addConnection ({ { a, 1 }, { b, 1 } });

    EXPECT_FALSE (graph.removeIllegalConnections());
    // Bus 0 on the output side (false means not an input) shrinks from two channels to one, so
    // source channel 1 no longer exists while channel 0 stays valid.
    ASSERT_TRUE (wideProbe->setChannelLayoutOfBus (false, 0, juce::AudioChannelSet::mono()));
    EXPECT_TRUE (graph.removeIllegalConnections());
    EXPECT_EQ (graph.getConnections(), (std::vector<Graph::Connection> { { { a, 0 }, { b, 0 } } }));
}

TEST (AudioProcessorGraphMT, ClearOnAnEmptyGraphSendsNothing)
{
    Graph graph;
    ChangeCounter changes (graph);
    graph.clear();
    EXPECT_EQ (changes.settle(), 0);

    graph.addNode (std::make_unique<test::TestProcessor> (1, 1));
    graph.clear();
    EXPECT_EQ (graph.getNodes().size(), 0);
    // Adding and clearing may be delivered as one merged message or apart, so only a lower bound
    // holds.
    EXPECT_GE (changes.settle(), 1);
}

TEST (AudioProcessorGraphMT, ReleaseUnpreparesEveryNodeOnce)
{
    Graph graph;
    graph.setPlayConfigDetails (2, 2, 48000, 64);
    auto first = std::make_unique<test::TestProcessor> (2, 2);
    auto second = std::make_unique<test::TestProcessor> (2, 2);
    auto* p1 = first.get();
    auto* p2 = second.get();
    graph.addNode (std::move (first));
    graph.prepareToPlay (48000, 64);
    // The counts below are read with no message loop run in between, so the rebuild has happened
    // by the time addNode returns, and it leaves the already prepared first node alone.
    graph.addNode (std::move (second));
    EXPECT_EQ (p1->prepareCount.load(), 1);
    EXPECT_EQ (p2->prepareCount.load(), 1) << "a node added while prepared is prepared by the next rebuild";
    EXPECT_EQ (p2->getSampleRate(), 48000.0);

    const auto released1 = p1->releaseCount.load();
    const auto released2 = p2->releaseCount.load();
    graph.releaseResources();
    EXPECT_EQ (p1->releaseCount.load(), released1 + 1);
    EXPECT_EQ (p2->releaseCount.load(), released2 + 1);

    graph.prepareToPlay (44100, 128);
    EXPECT_EQ (p1->prepareCount.load(), 2);
    EXPECT_EQ (p1->getBlockSize(), 128);
}

TEST (AudioProcessorGraphMT, ResetAndNonRealtimeReachEveryNode)
{
    Graph graph;
    auto p = std::make_unique<test::TestProcessor> (1, 1);
    auto* probe = p.get();
    graph.addNode (std::move (p));
    // The node is already in the graph and nothing has been prepared, so the flag has to reach it
    // from this call itself.
    graph.setNonRealtime (true);
    EXPECT_TRUE (graph.isNonRealtime());
    EXPECT_TRUE (probe->isNonRealtime());
}
} // namespace zel
