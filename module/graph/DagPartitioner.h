/*
 * Turns a node graph into a staged schedule in two steps. The first walks backwards from the
 * places where a linear run must stop, collecting nodes until it meets a branch, a merge or a
 * terminal. The second lifts the node links to links between chains and gives each chain a stage
 * number: as early as possible, then as late as possible, then thinned out where a stage is
 * crowded. Both steps rebuild the same node map, while the terminal list is set by the first
 * alone.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace zel
{
// Cuts a processor graph into chains: maximal linear runs of nodes in which
// audio passes from one node to the next without branching or merging, so
// that each chain can be rendered as one job. Then works out, per chain,
// which chains must run before it and in which stage it runs when the chains
// are rendered stage by stage.
//
// The graph's I/O nodes and "OBS Output" sinks are terminals: they belong to
// no chain, the render sequence handles them itself.
//
// Threading contract: one partitioner per render-sequence build, used on the
// message thread for partition and then assignStages, and discarded.
template <typename NodeIdType>
class DagPartitioner
{
public:
    enum class Role
    {
        regular,
        inputTerminal,
        outputTerminal,
        sinkTerminal
    };

    struct Node
    {
        NodeIdType id {};
        std::vector<NodeIdType> outputs;
        std::vector<NodeIdType> inputs;
    };

    struct ChainInfo
    {
        // Trace order: the chain's last node (in audio order) first.
        std::vector<NodeIdType> nodes;
        // Indices into the same vector of chains, in ascending order, so the vector must not be
        // reordered once they are set.
        std::vector<int> predecessors;
        std::vector<int> successors;
        std::int32_t stage = 0;
    };

    using Edge = std::pair<NodeIdType, NodeIdType>;

    // Graph is any graph with getNodes() (nodes with nodeID and getProcessor())
    // and getConnections(), with a nested AudioGraphIOProcessor type.
    template <typename Graph>
    std::vector<ChainInfo> partition (const Graph& graph)
    {
        std::vector<std::pair<NodeIdType, Role>> nodeRoles;
        for (auto* node : graph.getNodes())
        {
            auto* processor = node->getProcessor();
            auto role = Role::regular;
            if (auto* io = dynamic_cast<typename Graph::AudioGraphIOProcessor*> (processor))
                role = io->isInput() ? Role::inputTerminal : Role::outputTerminal;
            else if (processor != nullptr && processor->getName() == "OBS Output")
                role = Role::sinkTerminal;
            nodeRoles.emplace_back (node->nodeID, role);
        }

        std::vector<Edge> edges;
        for (const auto& c : graph.getConnections())
            edges.emplace_back (c.source.nodeID, c.destination.nodeID);

        return partition (nodeRoles, edges);
    }

    // The same on plain data: the nodes in node order with their roles, and
    // the connections in connection order.
    std::vector<ChainInfo> partition (const std::vector<std::pair<NodeIdType, Role>>& nodeRoles, const std::vector<Edge>& edges)
    {
        nodeMap.clear();
        terminals.clear();
        terminalSet.clear();
        visited.clear();
        currentChain.clear();
        chainEnds.clear();
        chains.clear();
        connections = edges;

        if (nodeRoles.empty())
            return {};

        std::vector<NodeIdType> inputs, outputs, sinks;
        for (const auto& [id, role] : nodeRoles)
        {
            nodeMap[id].id = id;
            if (role == Role::inputTerminal)
                inputs.push_back (id);
            else if (role == Role::outputTerminal)
                outputs.push_back (id);
            else if (role == Role::sinkTerminal)
                sinks.push_back (id);
        }

        linkNodes (edges);

        // Terminals are listed inputs first, then outputs, then sinks, in node order within each
        // group. The set must be complete before findChains, because the tests for where a chain
        // stops consult it.
        for (const auto* group : { &inputs, &outputs, &sinks })
            for (const auto& id : *group)
            {
                terminals.push_back (id);
                terminalSet.insert (id);
            }

        findChains();

        std::vector<ChainInfo> result;
        result.reserve (chains.size());
        for (auto& chain : chains)
            result.push_back ({ std::move (chain), {}, {}, 0 });
        return result;
    }

    // Connections is any sequence of connections with source.nodeID and
    // destination.nodeID. threadCount < 1 skips balancing.
    template <typename Connections>
    void assignStages (std::vector<ChainInfo>& infos, const Connections& conns, std::int64_t threadCount)
    {
        if (infos.empty())
            return;

        std::vector<Edge> edges;
        for (const auto& c : conns)
            edges.emplace_back (c.source.nodeID, c.destination.nodeID);
        assignStagesFromEdges (infos, edges, threadCount);
    }

    void assignStagesFromEdges (std::vector<ChainInfo>& infos, const std::vector<Edge>& edges, std::int64_t threadCount)
    {
        if (infos.empty())
            return;

        // The map is rebuilt from the edges alone, so a node without connections is absent and the
        // lookup below skips it. Terminals do enter the map here, but they are in no chain, so
        // links to them create no dependency.
        nodeMap.clear();
        for (const auto& [source, destination] : edges)
        {
            nodeMap[source].id = source;
            nodeMap[destination].id = destination;
        }
        linkNodes (edges);

        const auto count = infos.size();
        std::map<NodeIdType, std::size_t> chainOfNode;
        for (std::size_t i = 0; i < count; ++i)
        {
            infos[i].predecessors.clear();
            infos[i].successors.clear();
            infos[i].stage = 0;
            for (const auto& id : infos[i].nodes)
                chainOfNode.emplace (id, i);
        }

        // Pairs (i, j) in ascending order of i, then j: the same order as
        // comparing every pair of chains, at the cost of one pass over the
        // chains' outputs.
        for (std::size_t i = 0; i < count; ++i)
        {
            // A set, so that several links between the same two chains yield one dependency. Links
            // inside chain i are left out, since a chain that preceded itself could never become
            // ready.
            std::set<std::size_t> fed;
            for (const auto& id : infos[i].nodes)
            {
                const auto found = nodeMap.find (id);
                if (found == nodeMap.end())
                    continue;
                for (const auto& out : found->second.outputs)
                    if (const auto c = chainOfNode.find (out); c != chainOfNode.end() && c->second != i)
                        fed.insert (c->second);
            }
            for (auto j : fed)
            {
                infos[j].predecessors.push_back ((int) i);
                infos[i].successors.push_back ((int) j);
            }
        }

        // Earliest stages.
        std::vector<char> assigned (count, 0);
        int largest = -1;
        // Sweeps repeat until one assigns nothing, so the chains may come in any order. Example:
        // with A feeding B, and both B and C feeding D, A and C get stage 0, B gets 1 and D gets
        // 2.
        for (bool progress = true; progress;)
        {
            progress = false;
            for (std::size_t i = 0; i < count; ++i)
            {
                if (assigned[i])
                    continue;
                int stage = 0;
                bool ready = true;
                for (auto p : infos[i].predecessors)
                {
                    if (! assigned[(std::size_t) p])
                    {
                        ready = false;
                        break;
                    }
                    stage = std::max (stage, infos[(std::size_t) p].stage + 1);
                }
                if (! ready)
                    continue;
                infos[i].stage = stage;
                assigned[i] = 1;
                largest = std::max (largest, stage);
                progress = true;
            }
        }
        // A chain still unassigned lies on a cycle or downstream of one, and no sweep can make it
        // ready. These chains share the stage after the largest assigned, or stage 1 when none was
        // assigned.
        const int behindCycles = largest < 0 ? 1 : largest + 1;
        for (std::size_t i = 0; i < count; ++i)
            if (! assigned[i])
                infos[i].stage = behindCycles;

        int lastStage = 0;
        for (const auto& info : infos)
            lastStage = std::max (lastStage, (int) info.stage);

        // Latest stages.
        std::fill (assigned.begin(), assigned.end(), 0);
        for (std::size_t i = 0; i < count; ++i)
            if (infos[i].successors.empty())
            {
                infos[i].stage = lastStage;
                assigned[i] = 1;
            }
        // The mirror of the first pass: a chain goes one stage before its earliest successor. The
        // early stages are still stored in infos, so a successor's stage counts only once its
        // assigned mark is set again. In the example D keeps 2, B keeps 1, C moves from 0 to 1 and
        // A keeps 0.
        for (bool progress = true; progress;)
        {
            progress = false;
            for (std::size_t i = 0; i < count; ++i)
            {
                if (assigned[i])
                    continue;
                int stage = lastStage;
                bool ready = true;
                for (auto s : infos[i].successors)
                {
                    if (! assigned[(std::size_t) s])
                    {
                        ready = false;
                        break;
                    }
                    stage = std::min (stage, infos[(std::size_t) s].stage - 1);
                }
                if (! ready)
                    continue;
                infos[i].stage = stage;
                assigned[i] = 1;
                progress = true;
            }
        }
        // Only chains on a cycle or upstream of one are left here, and they share stage 0.
        for (std::size_t i = 0; i < count; ++i)
            if (! assigned[i])
                infos[i].stage = 0;

        if (threadCount < 1)
            return;

        // Balancing: pull surplus chains of crowded stages one stage earlier
        // where their predecessors leave room.
        for (int level = lastStage; level >= 0; --level)
        {
            // Candidates are gathered afresh for each level, so a chain just moved down is counted
            // again at its new level and can move further if it has the slack.
            std::vector<std::pair<std::size_t, int>> candidates;
            for (std::size_t i = 0; i < count; ++i)
                if (infos[i].stage == level)
                    candidates.emplace_back (i, 0);

            if ((std::int64_t) candidates.size() <= threadCount)
                continue;

            // Slack is how many stages a chain can move earlier and still run after its latest
            // predecessor; without predecessors it can go down to stage 0.
            for (auto& [index, slack] : candidates)
            {
                const auto& info = infos[index];
                if (info.predecessors.empty())
                {
                    slack = info.stage;
                    continue;
                }
                int latestPredecessor = 0;
                for (auto p : info.predecessors)
                    latestPredecessor = std::max (latestPredecessor, (int) infos[(std::size_t) p].stage);
                slack = info.stage - latestPredecessor - 1;
            }
            std::stable_sort (candidates.begin(), candidates.end(),
                              [] (const auto& a, const auto& b) { return a.second > b.second; });

            if (level == 0)
                continue;

            // Chains with the most slack move first, and those without slack stay even if the
            // stage remains crowded. In the example with one thread, stage 1 holds B (slack 0) and
            // C (slack 1), so the surplus is 1 and C goes to stage 0. Moving earlier cannot break
            // the order towards successors.
            const auto surplus = (std::int64_t) candidates.size() - threadCount;
            for (std::int64_t k = 0; k < surplus; ++k)
                if (candidates[(std::size_t) k].second > 0)
                    infos[candidates[(std::size_t) k].first].stage = level - 1;
        }
    }

    const std::vector<NodeIdType>& getTerminals() const noexcept { return terminals; }

private:
    void linkNodes (const std::vector<Edge>& edges)
    {
        for (const auto& [source, destination] : edges)
        {
            const auto s = nodeMap.find (source);
            const auto d = nodeMap.find (destination);
            if (s == nodeMap.end() || d == nodeMap.end())
                continue;
            addOnce (s->second.outputs, destination);
            addOnce (d->second.inputs, source);
        }
    }

    // Connections are per channel, so a stereo pair gives the same edge twice. Stored twice, it
    // would make a node with one neighbour look like a branch or a merge.
    static void addOnce (std::vector<NodeIdType>& list, const NodeIdType& id)
    {
        if (std::find (list.begin(), list.end(), id) == list.end())
            list.push_back (id);
    }

    bool isTerminal (const NodeIdType& id) const { return terminalSet.count (id) != 0; }
    bool isVisited (const NodeIdType& id) const { return visited.count (id) != 0; }

    int freeOutputs (const Node& n) const
    {
        return (int) std::count_if (n.outputs.begin(), n.outputs.end(), [this] (const auto& o) { return ! isTerminal (o); });
    }

    // Tells whether the walk may take this node into the current chain and go on to its one input.
    // A node feeding nothing but terminals qualifies however many there are; one feeding both a
    // terminal and a regular node does not.
    bool continuesChain (const Node& n) const
    {
        if (n.inputs.size() != 1)
            return false;
        if (freeOutputs (n) == 0)
            return true;
        return n.outputs.size() == 1 && ! isTerminal (n.outputs.front());
    }

    // Walks start at nodes that no single regular node follows: those with no output, several
    // outputs, or a terminal as their only output.
    bool isChainEnd (const Node& n) const
    {
        return ! (n.outputs.size() == 1 && ! isTerminal (n.outputs.front()) && nodeMap.count (n.outputs.front()) != 0);
    }

    void closeChain()
    {
        if (! currentChain.empty())
            chains.push_back (currentChain);
        currentChain.clear();
    }

    // Walks against the audio flow. With an input terminal feeding A, A feeding B and B feeding an
    // output terminal, it starts at B, collects B and A, meets the input terminal and closes the
    // chain { B, A }.
    void trace (NodeIdType start)
    {
        // Iterative over the straight part, recursive only at branch points.
        for (auto id = start;;)
        {
            if (isVisited (id) || isTerminal (id))
            {
                closeChain();
                return;
            }
            const auto& n = nodeMap.at (id);
            if (continuesChain (n))
            {
                currentChain.push_back (id);
                visited.insert (id);
                id = n.inputs.front();
                continue;
            }

            // A merge, a branch or a node without inputs ends the run: the nodes gathered so far
            // form one chain and this node another. Each input then starts a new walk. When two
            // branches lead back to the same node, the second walk finds it visited and just
            // closes its own chain.
            closeChain();
            chains.push_back ({ id });
            visited.insert (id);
            for (const auto& input : n.inputs)
            {
                currentChain.clear();
                trace (input);
            }
            return;
        }
    }

    void findChains()
    {
        chains.clear();
        visited.clear();

        for (const auto& [id, n] : nodeMap)
            if (! isTerminal (id) && isChainEnd (n))
                chainEnds.push_back (id);

        currentChain.clear();
        for (const auto& id : chainEnds)
            if (! isVisited (id))
                trace (id);

        // A closed loop of single-input, single-output nodes has no chain end, so the walks above
        // miss it. A walk started inside it stops on coming back to its first node, which is by
        // then visited.
        for (const auto& [id, n] : nodeMap)
            if (! isTerminal (id) && ! isVisited (id) && ! n.inputs.empty())
            {
                currentChain.clear();
                trace (id);
            }

        // A node still unvisited here has no inputs and becomes a chain by itself, so no regular
        // node is left out.
        for (const auto& [id, n] : nodeMap)
            if (! isTerminal (id) && ! isVisited (id))
            {
                chains.push_back ({ id });
                visited.insert (id);
            }
    }

    std::map<NodeIdType, Node> nodeMap;
    std::vector<NodeIdType> terminals;
    std::set<NodeIdType> terminalSet;
    std::set<NodeIdType> visited;
    std::vector<NodeIdType> currentChain;
    std::vector<NodeIdType> chainEnds;
    std::vector<std::vector<NodeIdType>> chains;
    std::vector<Edge> connections;
};
} // namespace zel
