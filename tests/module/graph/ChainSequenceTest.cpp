/*
 * Builds render sequences for single chains of graph nodes and checks the operations they list,
 * the latency they add up and what the processors receive when they run. Fixture::build() turns
 * the graph's connections into a map and an ancestry and makes a ChainSequence from a chain given
 * last node first. A test then reads the operations as text through describe(), or calls perform()
 * on a buffer with one channel per slot. Node ids appear in the expected texts: the fixture's
 * input node takes the first id, so the first node a test adds is 2. Probes are raw pointers to
 * processors the graph owns, so they are valid only while the Fixture lives.
 */
#include "module/graph/GraphRenderSequence.h"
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

    // Records what each call of processBlock saw.
    class Recorder : public test::TestProcessor
    {
    public:
        // MIDI is declared in both directions because the tests read the events that arrive in
        // render().
        Recorder (int ins, int outs) : TestProcessor (ins, outs, "Recorder") { midiIn = midiOut = true; }

        // Each call of render() appends one entry to all three, so the same index means the same
        // call.
        std::vector<int> blockLengths, channelCounts;
        std::vector<std::vector<int>> midiPositions;

    protected:
        // Only reads, so audio and MIDI pass on unchanged. Event positions are those of the piece
        // being rendered, not of the whole block.
        void render (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override
        {
            blockLengths.push_back (audio.getNumSamples());
            channelCounts.push_back (audio.getNumChannels());
            std::vector<int> positions;
            for (const auto m : midi)
                positions.push_back (m.samplePosition);
            midiPositions.push_back (positions);
        }
    };

    class BypassableProcessor : public test::TestProcessor
    {
    public:
        BypassableProcessor() : TestProcessor (1, 1, "Bypassable")
        {
            // addParameter takes ownership, so the raw pointer stays valid as long as the
            // processor does.
            addParameter (bypass = new juce::AudioParameterBool ("bypass", "Bypass", false));
        }
        // A parameter returned here takes over from the node's own bypass flag: the node reports
        // itself bypassed when the parameter is on, and processBlock is still called.
        juce::AudioProcessorParameter* getBypassParameter() const override { return bypass; }
        juce::AudioParameterBool* bypass;
    };

    struct Fixture
    {
        Fixture()
        {
            // Two channels each way, so tests can connect channels 0 and 1 of the input node.
            graph.setPlayConfigDetails (2, 2, 48000, 512);
            input = graph.addNode (std::make_unique<IO> (IO::audioInputNode), {}, Kind::none)->nodeID;
        }

        // Kind::none asks for no graph update, since the tests build their sequences themselves
        // from the finished topology.
        NodeID add (std::unique_ptr<juce::AudioProcessor> p) { return graph.addNode (std::move (p), {}, Kind::none)->nodeID; }
        // ASSERT_TRUE returns from this helper only: a refused connection marks the test as
        // failed, but its body goes on.
        void connect (NodeID s, int sc, NodeID d, int dc) { ASSERT_TRUE (graph.addConnection ({ { s, sc }, { d, dc } }, Kind::none)); }

        // The chain is listed last node first, the order in which the partitioner traces it: { b,
        // a } renders a, then b. blockSize is the longest piece a processor is given at once;
        // perform() splits longer blocks.
        std::unique_ptr<ChainSequence> build (const std::vector<NodeID>& chain, int blockSize = 512)
        {
            // Keyed by destination, so an input fed by several connections has all its sources in
            // one entry.
            Graph::ConnectionMap map;
            for (const auto& c : graph.getConnections())
                map[c.destination].insert (c.source);
            const GraphAncestry ancestry (graph.getConnections());
            return std::make_unique<ChainSequence> (PrepareSettings { 48000.0, blockSize }, graph.getNodes(), map, ancestry, chain);
        }

        // Writes the operations in execution order, such as "copy 1>2" for slot 1 copied to slot
        // 2. Clear, copy and add name buffer slots, while process names a node id.
        static std::string describe (const ChainSequence& s)
        {
            std::string text;
            for (const auto& op : s.sequence.describe())
            {
                using K = GraphRenderSequence::OpDescription::Kind;
                if (! text.empty())
                    text += ", ";
                switch (op.kind)
                {
                    case K::clear: text += "clear " + std::to_string (op.destination); break;
                    case K::copy: text += "copy " + std::to_string (op.source) + ">" + std::to_string (op.destination); break;
                    case K::add: text += "add " + std::to_string (op.source) + ">" + std::to_string (op.destination); break;
                    case K::process: text += "process " + std::to_string (op.node.uid); break;
                }
            }
            return text;
        }

        Graph graph;
        NodeID input;
    };
} // namespace

struct WiringCase
{
    // Also becomes the suffix of the test's name, so it may hold only letters, digits and
    // underscores and must be unique.
    const char* name;
    // The output channel of A that feeds each input of B.
    int bInput0FromA, bInput1FromA;
    const char* expectedOps;
    // The two slots A and B work in, plus one for each output that has to be saved.
    int expectedBuffers;
};

class ChainWiring : public testing::TestWithParam<WiringCase> {};

// A (id 2) is fed on both inputs from the graph input; B (id 3) reads A's
// outputs in some order. Slots an input would overwrite are saved first.
TEST_P (ChainWiring, InputsThatCrossOrShareSlotsAreSavedBeforeBeingOverwritten)
{
    const auto c = GetParam();
    Fixture f;
    const auto a = f.add (std::make_unique<test::GainProcessor> (2, 2, 1.0f));
    const auto b = f.add (std::make_unique<test::GainProcessor> (2, 2, 1.0f));
    f.connect (f.input, 0, a, 0);
    f.connect (f.input, 1, a, 1);
    f.connect (a, c.bInput0FromA, b, 0);
    f.connect (a, c.bInput1FromA, b, 1);

    const auto sequence = f.build ({ b, a });
    EXPECT_EQ (Fixture::describe (*sequence), c.expectedOps);
    EXPECT_EQ (sequence->sequence.numBuffersNeeded, c.expectedBuffers);
}

// In "crossed", slots 0 and 1 hold A's outputs and B wants them swapped. Copying 1 straight to 0
// would destroy output 0, so both go to slots 2 and 3 first and come back exchanged, which makes
// four buffers. In "shared" only output 0 is needed, so one extra slot is enough and both inputs
// are filled from it.
INSTANTIATE_TEST_SUITE_P (Cases, ChainWiring, testing::Values (
    WiringCase { "straight", 0, 1, "process 2, process 3", 2 },
    WiringCase { "crossed", 1, 0, "process 2, copy 1>2, copy 0>3, copy 2>0, copy 3>1, process 3", 4 },
    WiringCase { "shared", 0, 0, "process 2, copy 0>2, copy 2>0, copy 2>1, process 3", 3 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (ChainSequence, ExternalInputIsKeptAndUnconnectedInputIsCleared)
{
    Fixture f;
    const auto other = f.add (std::make_unique<test::GainProcessor> (2, 2, 1.0f));
    const auto a = f.add (std::make_unique<test::GainProcessor> (2, 2, 1.0f));
    f.connect (other, 0, a, 0);

    // Node 2 is not in the chain, so its audio has to be in slot 0 before the sequence runs.
    // Clearing that slot would lose it, hence no operation for it; slot 1 has no source and would
    // otherwise carry stale samples.
    EXPECT_EQ (Fixture::describe (*f.build ({ a })), "clear 1, process 3");
}

TEST (ChainSequence, ChainLatencyIsTheSumAlongTheChain)
{
    Fixture f;
    const auto a = f.add (std::make_unique<test::DelayProcessor> (2, 10));
    const auto b = f.add (std::make_unique<test::DelayProcessor> (2, 20));
    f.connect (f.input, 0, a, 0);
    f.connect (a, 0, b, 0);
    f.connect (a, 1, b, 1);

    EXPECT_EQ (f.build ({ b, a })->latencySamples, 30);
}

TEST (ChainSequence, LongBlockIsRenderedInPreparedPiecesWithMidiShifted)
{
    Fixture f;
    auto recorder = std::make_unique<Recorder> (1, 1);
    // Taken before the move, which leaves the unique_ptr empty.
    auto* probe = recorder.get();
    const auto r = f.add (std::move (recorder));
    auto sequence = f.build ({ r }, 512);

    juce::AudioBuffer<float> buffer (sequence->sequence.numBuffersNeeded, 1000);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 600);
    sequence->sequence.perform (buffer, midi, nullptr);

    // 1000 samples with pieces of at most 512 give 512 and 488. The note at 600 falls in the
    // second piece, at 600 - 512 = 88.
    EXPECT_EQ (probe->blockLengths, (std::vector<int> { 512, 488 }));
    ASSERT_EQ (probe->midiPositions.size(), 2u);
    EXPECT_TRUE (probe->midiPositions[0].empty());
    EXPECT_EQ (probe->midiPositions[1], (std::vector<int> { 88 }));
}

TEST (ChainSequence, NodeWithoutChannelsGetsAnEmptyBufferOfTheBlockLength)
{
    Fixture f;
    auto recorder = std::make_unique<Recorder> (0, 0);
    auto* probe = recorder.get();
    const auto r = f.add (std::move (recorder));
    auto sequence = f.build ({ r }, 256);
    EXPECT_EQ (sequence->sequence.numBuffersNeeded, 0);

    juce::AudioBuffer<float> view;
    // The view has no channels but still a length of 256, which is how the node learns the block
    // length. The array has one null entry only because C++ has no empty arrays.
    float* none[1] = { nullptr };
    view.setDataToReferTo (none, 0, 256);
    juce::MidiBuffer midi;
    sequence->sequence.perform (view, midi, nullptr);
    EXPECT_EQ (probe->channelCounts, (std::vector<int> { 0 }));
    EXPECT_EQ (probe->blockLengths, (std::vector<int> { 256 }));
}

TEST (ChainSequence, BypassGoesToProcessBlockBypassedOnlyWithoutBypassParameter)
{
    Fixture f;
    auto plain = std::make_unique<test::GainProcessor> (1, 1, 1.0f);
    auto withParameter = std::make_unique<BypassableProcessor>();
    auto* plainProbe = plain.get();
    auto* parameterProbe = withParameter.get();
    const auto p = f.add (std::move (plain));
    const auto q = f.add (std::move (withParameter));
    f.connect (p, 0, q, 0);
    // The plain node is bypassed by the node's flag, the other one through its parameter, so both
    // are bypassed when the sequence runs.
    f.graph.getNodeForId (p)->setBypassed (true);
    parameterProbe->bypass->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (f.graph.getNodeForId (q)->isBypassed());

    auto sequence = f.build ({ q, p });
    juce::AudioBuffer<float> buffer (sequence->sequence.numBuffersNeeded, 64);
    juce::MidiBuffer midi;
    sequence->sequence.perform (buffer, midi, nullptr);

    EXPECT_EQ (plainProbe->bypassedCount.load(), 1);
    EXPECT_EQ (plainProbe->processCount.load(), 0);
    EXPECT_EQ (parameterProbe->bypassedCount.load(), 0);
    // A processor with a bypass parameter handles bypass inside processBlock, so it must still get
    // the normal call.
    EXPECT_EQ (parameterProbe->processCount.load(), 1);
}

TEST (ChainSequence, SuspendedProcessorRendersSilenceWithoutBeingCalled)
{
    Fixture f;
    auto gain = std::make_unique<test::GainProcessor> (1, 1, 2.0f);
    auto* probe = gain.get();
    const auto g = f.add (std::move (gain));
    f.connect (f.input, 0, g, 0);
    auto sequence = f.build ({ g });

    juce::AudioBuffer<float> buffer (1, 32);
    juce::MidiBuffer midi;
    buffer.setSample (0, 5, 1.0f);
    sequence->sequence.perform (buffer, midi, nullptr);
    EXPECT_EQ (buffer.getSample (0, 5), 2.0f);

    probe->suspendProcessing (true);
    // The buffer still holds 2.0 from the first run, so reading 0.0 shows that the slot was
    // cleared and not just left alone. The count staying at 1 shows that the processor was
    // skipped.
    sequence->sequence.perform (buffer, midi, nullptr);
    EXPECT_EQ (buffer.getSample (0, 5), 0.0f);
    EXPECT_EQ (probe->processCount.load(), 1);
}
} // namespace zel
