/*
 * Splits small graphs into chains and checks which nodes each chain holds, which chains must come
 * before it and the stage it is given. run() turns plain numbers into nodes with roles and into
 * edges, calls partition() and then assignStagesFromEdges(), and copies the outcome into a Result.
 * A chain lists its nodes from last to first, and predecessors are positions in the list of
 * chains, so an expected value depends on the order in which chains are found. The test on a real
 * graph leaves it to the partitioner to tell terminals from regular nodes.
 */
#include "module/graph/AudioProcessorGraphMT.h"
#include "module/graph/DagPartitioner.h"
#include "tests/module/graph/TestProcessors.h"

#include <gtest/gtest.h>

namespace zel
{
namespace
{
    using NodeID = AudioProcessorGraphMT::NodeID;
    using Partitioner = DagPartitioner<NodeID>;
    using Role = Partitioner::Role;

    // run() gives roles by these values. Regular ids ascend with their letters, so ascending order
    // is alphabetical order.
    constexpr juce::uint32 IN = 1, OUT = 2, SINK = 3, A = 10, B = 11, C = 12, D = 13, E = 14, F = 15;

    // The three vectors run in parallel: entry i of each describes chain i.
    struct Result
    {
        std::vector<std::vector<juce::uint32>> chains;
        // Positions in chains, not node ids.
        std::vector<std::vector<int>> predecessors;
        std::vector<int> stages;
    };

    // Nodes in ascending order; I/O and sink roles by their fixed ids.
    Result run (std::vector<juce::uint32> ids, const std::vector<std::pair<juce::uint32, juce::uint32>>& edges, std::int64_t threads = -1)
    {
        // Makes the result independent of the order in which a test names its nodes.
        std::sort (ids.begin(), ids.end());
        std::vector<std::pair<NodeID, Role>> nodes;
        for (auto id : ids)
            nodes.emplace_back (NodeID (id), id == IN ? Role::inputTerminal : id == OUT ? Role::outputTerminal
                                             : id == SINK ? Role::sinkTerminal : Role::regular);
        std::vector<Partitioner::Edge> e;
        for (auto [s, d] : edges)
            e.emplace_back (NodeID (s), NodeID (d));

        Partitioner partitioner;
        auto infos = partitioner.partition (nodes, e);
        // Fills in the stage of each chain in infos, so it must follow partition(). With -1
        // threads the stages stay unbalanced; a positive count lets chains move to earlier stages.
        partitioner.assignStagesFromEdges (infos, e, threads);

        Result r;
        for (const auto& info : infos)
        {
            std::vector<juce::uint32> chain;
            for (auto id : info.nodes)
                chain.push_back (id.uid);
            r.chains.push_back (chain);
            r.predecessors.push_back (info.predecessors);
            r.stages.push_back (info.stage);
        }
        return r;
    }

    using Chains = std::vector<std::vector<juce::uint32>>;
    using Preds = std::vector<std::vector<int>>;
    using Stages = std::vector<int>;
} // namespace

TEST (DagPartitioner, LinearRunIsOneChainInTraceOrder)
{
    const auto r = run ({ IN, OUT, A, B, C }, { { IN, A }, { A, B }, { B, C }, { C, OUT } });
    // The trace starts at C, which feeds the output, and walks back to A. Terminals bound the
    // chain but are not part of it.
    EXPECT_EQ (r.chains, (Chains { { C, B, A } }));
    EXPECT_EQ (r.predecessors, (Preds { {} }));
    EXPECT_EQ (r.stages, (Stages { 0 }));
}

TEST (DagPartitioner, FanOutMakesOneNodeChainsAndBalancingKeepsChainsWithoutSlack)
{
    const std::vector<std::pair<juce::uint32, juce::uint32>> edges { { IN, A }, { A, B }, { A, C }, { B, OUT }, { C, OUT } };
    for (std::int64_t threads : { -1, 1 })
    {
        const auto r = run ({ IN, OUT, A, B, C }, edges, threads);
        EXPECT_EQ (r.chains, (Chains { { A }, { B }, { C } }));
        EXPECT_EQ (r.predecessors, (Preds { {}, { 0 }, { 0 } }));
        // One thread gets two chains in stage 1, yet both need A from stage 0, so neither can move
        // and balancing changes nothing.
        EXPECT_EQ (r.stages, (Stages { 0, 1, 1 })) << "threads " << threads;
    }
}

TEST (DagPartitioner, MergePointStartsTheTraceAndItsSourcesPrecedeIt)
{
    const auto r = run ({ OUT, A, B, C }, { { A, C }, { B, C }, { C, OUT } });
    // C is found first and gets index 0 although it runs last: a chain's position says nothing
    // about when it runs.
    EXPECT_EQ (r.chains, (Chains { { C }, { A }, { B } }));
    EXPECT_EQ (r.predecessors, (Preds { { 1, 2 }, {}, {} }));
    EXPECT_EQ (r.stages, (Stages { 1, 0, 0 }));
}

TEST (DagPartitioner, ChainsWithoutSuccessorsRunInTheLastStage)
{
    // A branches to B and C; D only feeds the output; E is connected to nothing.
    const auto r = run ({ IN, OUT, A, B, C, D, E }, { { IN, A }, { A, B }, { A, C }, { B, OUT }, { C, OUT }, { D, OUT } });
    EXPECT_EQ (r.chains, (Chains { { A }, { B }, { C }, { D }, { E } }));
    // D and E wait for nothing and could run in stage 0. Since no chain waits for them either,
    // they go to the last stage.
    EXPECT_EQ (r.stages, (Stages { 0, 1, 1, 1, 1 }));
    EXPECT_TRUE (r.predecessors[3].empty());
    EXPECT_TRUE (r.predecessors[4].empty());
}

TEST (DagPartitioner, SinkEndsAChainLikeTheOutput)
{
    const auto r = run ({ IN, SINK, A, B }, { { IN, A }, { A, B }, { B, SINK } });
    // B feeds only the sink, and the trace starts there just as it does at a node before the
    // output.
    EXPECT_EQ (r.chains, (Chains { { B, A } }));
}

TEST (DagPartitioner, IndependentLinesShareStageZero)
{
    const auto r = run ({ IN, OUT, A, B }, { { IN, A }, { A, OUT }, { IN, B }, { B, OUT } }, 1);
    EXPECT_EQ (r.chains, (Chains { { A }, { B } }));
    // The shared input is a terminal and creates no dependency between the chains. They keep one
    // stage even with a single thread, so a stage may hold more chains than there are threads.
    EXPECT_EQ (r.stages, (Stages { 0, 0 }));
}

TEST (DagPartitioner, BalancingMovesTheChainWithSlackToAnEarlierStage)
{
    // A (stage 0) feeds X = B and the branch point C (stage 1), which feeds
    // Y = D and Z = E. With two threads stage 2 holds one chain too many.
    const std::vector<std::pair<juce::uint32, juce::uint32>> edges {
        { IN, A }, { A, B }, { A, C }, { C, D }, { C, E }, { B, OUT }, { D, OUT }, { E, OUT } };

    const auto unbalanced = run ({ IN, OUT, A, B, C, D, E }, edges, -1);
    const auto balanced = run ({ IN, OUT, A, B, C, D, E }, edges, 2);
    // Stages are compared by position below, so they mean nothing unless the chains come in this
    // order.
    ASSERT_EQ (unbalanced.chains, (Chains { { A }, { B }, { C }, { D }, { E } }));
    // B has no successor and is put in the last stage, which then holds B, D and E: three chains
    // for two threads.
    EXPECT_EQ (unbalanced.stages, (Stages { 0, 2, 1, 2, 2 }));
    // B needs only A, so it moves up beside C in stage 1. D and E must follow C and stay, which
    // leaves two chains in each of the last two stages.
    EXPECT_EQ (balanced.stages, (Stages { 0, 1, 1, 2, 2 }));
}

TEST (DagPartitioner, FeedbackLoopWithoutChainEndIsFoundInTheSecondPass)
{
    const auto r = run ({ A, B }, { { A, B }, { B, A } });
    // No node feeds a terminal, branches or merges, so nothing marks a chain end. The trace starts
    // at A, goes back to B and must stop when it meets A again.
    EXPECT_EQ (r.chains, (Chains { { A, B } }));
}

TEST (DagPartitioner, ChainsFeedingEachOtherEndUpInStageZero)
{
    // A (inputs IN and B) and B (outputs A and OUT) feed each other; F runs beside them.
    const auto r = run ({ IN, OUT, A, B, F }, { { IN, A }, { A, B }, { B, A }, { B, OUT }, { IN, F }, { F, OUT } });
    ASSERT_EQ (r.chains, (Chains { { B }, { A }, { F } }));
    EXPECT_EQ (r.predecessors, (Preds { { 1 }, { 0 }, {} }));
    // Each of B and A waits for the other, so no order satisfies both and they share stage 0. F
    // has no successor and goes to the last stage.
    EXPECT_EQ (r.stages, (Stages { 0, 0, 1 }));
}

TEST (DagPartitioner, GeneratorIsAChainOfItsOwnAndDuplicateEdgesCountOnce)
{
    const auto r = run ({ OUT, A, B }, { { A, B }, { A, B }, { B, OUT }, { B, OUT } });
    // A has no input and stays apart from B, unlike the first node of a line that starts at the
    // input terminal.
    EXPECT_EQ (r.chains, (Chains { { B }, { A } }));
    // B lists chain 1 once although two equal edges lead to it.
    EXPECT_EQ (r.predecessors, (Preds { { 1 }, {} }));
}

TEST (DagPartitioner, EmptyOrTerminalOnlyGraphHasNoChains)
{
    EXPECT_TRUE (run ({}, {}).chains.empty());
    // An edge from terminal to terminal leaves nothing to render.
    EXPECT_TRUE (run ({ IN, OUT }, { { IN, OUT } }).chains.empty());
}

// Through a real graph: I/O processors of every type and "OBS Output" nodes
// (matched by exact name) are terminals.
TEST (DagPartitioner, GraphTerminalsAreIoProcessorsAndObsOutputNodes)
{
    using IO = AudioProcessorGraphMT::AudioGraphIOProcessor;
    using Kind = AudioProcessorGraphMT::UpdateKind;
    AudioProcessorGraphMT graph;
    graph.setPlayConfigDetails (2, 2, 48000, 64);
    const auto in = graph.addNode (std::make_unique<IO> (IO::audioInputNode), {}, Kind::none)->nodeID;
    // Connected to nothing, yet it must still be listed among the terminals.
    const auto midiIn = graph.addNode (std::make_unique<IO> (IO::midiInputNode), {}, Kind::none)->nodeID;
    const auto a = graph.addNode (std::make_unique<test::GainProcessor> (2, 2, 1.0f), {}, Kind::none)->nodeID;
    const auto sink = graph.addNode (std::make_unique<test::ObsOutputProbe> (2), {}, Kind::none)->nodeID;
    // Differs from the sink's name only in case, so it must be treated as a regular node.
    const auto lookalike = graph.addNode (std::make_unique<test::TestProcessor> (2, 2, "obs output"), {}, Kind::none)->nodeID;
    graph.addConnection ({ { in, 0 }, { a, 0 } }, Kind::none);
    graph.addConnection ({ { a, 0 }, { sink, 0 } }, Kind::none);
    graph.addConnection ({ { a, 0 }, { lookalike, 0 } }, Kind::none);
    (void) midiIn;

    Partitioner partitioner;
    const auto chains = partitioner.partition (graph);
    // a feeds a sink and a node, so it branches; the lookalike is a node.
    ASSERT_EQ (chains.size(), 2u);
    EXPECT_EQ (chains[0].nodes, (std::vector<NodeID> { a }));
    EXPECT_EQ (chains[1].nodes, (std::vector<NodeID> { lookalike }));
    // Terminals come in the order in which their nodes were added.
    EXPECT_EQ (partitioner.getTerminals(), (std::vector<NodeID> { in, midiIn, sink }));
}
} // namespace zel
