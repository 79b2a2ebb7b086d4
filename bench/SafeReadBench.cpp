// The safe reading layer against JUCE's own readers on the same text, in the
// same run: a 1,000-mapping file (JSON), a filter-graph-sized XML document of
// 100 nodes, a 16 MB document, 16 MB of text split by comments and a graph of
// 50,000 connections. Goal: the safe layer no slower than 1.5x JUCE's reader;
// the summary prints each ratio beside it.
#include "module/midicontrol/MidiControlMappingJson.h"
#include "module/midicontrol/MidiControlTargetTokens.h"
#include "saferead/SafeJson.h"
#include "saferead/SafeXml.h"

#include "BenchRow.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace
{
// Built on the first call and kept until the program ends, so both readers get the same string.
// The Uuids are new in each run of the program, so the text differs from run to run while its
// makeup stays the same.
const juce::String& mappingFile()
{
    static const juce::String text = []
    {
        std::vector<zel::MidiControlMapping> mappings;
        for (int i = 0; i < 1000; ++i)
        {
            zel::MidiControlMapping m;
            m.mappingId = juce::Uuid().toString();
            // The escaped bytes are one four-byte UTF-8 character, so each label takes the readers
            // beyond plain ASCII.
            m.label = "Fader " + juce::String (i) + juce::String::fromUTF8 (" \xf0\x9f\x8e\x9a");
            m.inputDeviceName = "nanoKONTROL2";
            // Channels run from 1 to 16 and data1 from 0 to 127: mapping 999 gets channel 8 and
            // data1 103.
            m.channel = i % 16 + 1;
            m.data1 = i % 128;
            m.actionType = zel::actionSource;
            m.targetUuid = juce::Uuid().toString();
            m.targetName = "Mic " + juce::String (i);
            m.targetLayerToken = zel::makeSourceActionToken (zel::sourceActionVolume);
            m.minValue = 0.1 * (i % 7);
            m.maxValue = 1.0;
            // A third has no finite decimal form, unlike the round maximum above, so the file also
            // holds a number that cannot be written exactly.
            m.scale = 1.0 / 3.0;
            mappings.push_back (m);
        }
        // The program's own writer makes the text, so the benchmark follows the file format when
        // that changes.
        return zel::writeMappingsFile (mappings);
    }();
    return text;
}

const juce::String& graphDocument()
{
    static const juce::String text = []
    {
        juce::XmlElement root ("FILTERGRAPH");
        // A fixed seed gives the same numbers, and so the same document, in each run of the
        // program.
        juce::Random random (7);
        for (int n = 0; n < 100; ++n)
        {
            auto* node = root.createNewChildElement ("NODE");
            // Numbered from 1, as the connections below expect: their node numbers run from 1 to
            // 100.
            node->setAttribute ("uid", n + 1);
            node->setAttribute ("x", random.nextFloat());
            node->setAttribute ("y", random.nextFloat());
            auto* plugin = node->createNewChildElement ("PLUGIN");
            plugin->setAttribute ("name", "Plug-in " + juce::String (n));
            plugin->setAttribute ("format", "VST3");
            plugin->setAttribute ("category", "Fx|Dynamics");
            plugin->setAttribute ("manufacturer", "Ondrel Audio");
            plugin->setAttribute ("version", "1.2.3");
            plugin->setAttribute ("file", "/usr/lib/vst3/Plugin" + juce::String (n) + ".vst3");
            plugin->setAttribute ("uniqueId", juce::String::toHexString (random.nextInt()));
            plugin->setAttribute ("numInputs", 2);
            plugin->setAttribute ("numOutputs", 2);
            // Each node carries 512 random bytes, which come to roughly 683 base64 characters, so
            // much of the document is plain text content and not markup.
            juce::MemoryBlock state (512);
            for (size_t i = 0; i < state.getSize(); ++i)
                state[i] = (char) random.nextInt (256);
            node->createNewChildElement ("STATE")->addTextElement (state.toBase64Encoding());
        }
        // Joins each node to the next in a ring: c = 0 goes from node 1 to 2, c = 99 from node 100
        // back to 1. From c = 100 on the first 50 connections are repeated, channels included.
        for (int c = 0; c < 150; ++c)
        {
            auto* connection = root.createNewChildElement ("CONNECTION");
            connection->setAttribute ("srcNode", c % 100 + 1);
            connection->setAttribute ("srcChannel", c % 2);
            connection->setAttribute ("dstNode", (c + 1) % 100 + 1);
            connection->setAttribute ("dstChannel", c % 2);
        }
        return root.toString();
    }();
    return text;
}

// Just under the safe layer's 16 MB bound: states and settings at their largest.
const juce::String& largeDocument()
{
    // Written as text into a stream, so no tree of the whole document has to be built first.
    static const juce::String text = []
    {
        juce::MemoryOutputStream out;
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FILTERGRAPH>\n";
        juce::Random random (11);
        // Size is checked before each filter, so the last one may pass the mark. A filter takes
        // some 500 bytes, and the 4096 held back cover that and the closing tag, which keeps the
        // document under 16 * 1024 * 1024 bytes.
        for (int n = 0; out.getDataSize() < (std::size_t (16) << 20) - 4096; ++n)
        {
            juce::MemoryBlock state (256);
            for (size_t i = 0; i < state.getSize(); ++i)
                state[i] = (char) random.nextInt (256);
            // The &amp; in each name makes both readers decode an entity in every filter, and not
            // just copy the attribute.
            out << "  <FILTER uid=\"" << n << "\" x=\"" << random.nextFloat() << "\" name=\"Plug-in &amp; "
                << n << "\">\n    <PLUGIN format=\"VST3\" file=\"/usr/lib/vst3/P" << n
                << ".vst3\"/>\n    <STATE>" << state.toBase64Encoding() << "</STATE>\n  </FILTER>\n";
        }
        out << "</FILTERGRAPH>\n";
        return out.toUTF8();
    }();
    return text;
}

// 16 MB of "x<!---->": each piece of text was once put in front of the rest.
const juce::String& splitText()
{
    // The piece is 8 bytes long and repeated 2,097,151 times, which makes 16,777,208 bytes; the
    // <a> tags add 7. The total of 16,777,215 is one byte below 16 * 1024 * 1024, so a longer tag
    // would reach or pass that size.
    static const juce::String text = "<a>" + juce::String::repeatedString ("x<!---->", (16 << 20) / 8 - 1) + "</a>";
    return text;
}

const juce::String& connectionGraph()
{
    static const juce::String text = []
    {
        juce::MemoryOutputStream out;
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FILTERGRAPH>\n";
        // Numbers the filters 1 to 1000, the range that the connections' + 1 after % 1000 stays
        // in.
        for (int n = 1; n <= 1000; ++n)
            out << "  <FILTER uid=\"" << n << "\" x=\"0.5\" y=\"0.5\" useARA=\"0\"><PLUGIN name=\"Gain Plugin\" format=\"Internal\"/></FILTER>\n";
        // No two connections are alike: c / 64 fixes the target filter and c % 64 the source
        // channel, and c / 64 stays below 1000 (at most 781). For example, c = 12345 joins filter
        // 346, channel 57, to filter 193, channel 1.
        for (int c = 0; c < 50000; ++c)
            out << "  <CONNECTION srcFilter=\"" << c % 1000 + 1 << "\" srcChannel=\"" << c % 64 << "\" dstFilter=\""
                << (c / 64) % 1000 + 1 << "\" dstChannel=\"" << c % 2 << "\"/>\n";
        out << "</FILTERGRAPH>\n";
        return out.toUTF8();
    }();
    return text;
}

// The reads every benchmark here times: each reader's whole parse of the
// text, the tree it built freed with it.
void readJuceJson (const juce::String& text)
{
    benchmark::DoNotOptimize (juce::JSON::parse (text));
}

void readSafeJson (const juce::String& text)
{
    juce::var value;
    // The tree comes back through the reference and dies with value at the end of the function, so
    // freeing it is part of the timed read, as it is for JUCE's reader.
    benchmark::DoNotOptimize (zel::saferead::parseJson (text, value));
}

void readJuceXml (const juce::String& text)
{
    benchmark::DoNotOptimize (juce::parseXML (text));
}

void readSafeXml (const juce::String& text)
{
    std::unique_ptr<juce::XmlElement> xml;
    benchmark::DoNotOptimize (zel::saferead::parseXml (text, xml));
}

// Times the readers itself, outside the benchmark library, because two of its documents, the 16 MB
// ones, are read by no registered benchmark.
void printSummary()
{
    std::printf ("\nsafe XML layer against JUCE's reader alone (best of 7 reads each, taken in turns):\n");
    struct Document { const char* what; const juce::String* text; bool hasGoal; };
    // Filling this array builds any text not made yet, so that all four exist before the first
    // read is timed.
    const Document documents[] = {
        { "16 MB document", &largeDocument(), true },
        { "graph of 50,000 connections", &connectionGraph(), true },
        { "graph of 100 nodes", &graphDocument(), true },
        // Once quadratic (45 s); the ratio shows it linear, at the cost of one
        // parsed node per comment.
        { "16 MB of text split by comments", &splitText(), false },
    };
    for (const auto& d : documents)
    {
        zel::bench::Turns turns (7);
        // The loop count matches the 7 given to turns. Both readers read the same text within one
        // turn, so a slow spell of the machine is less likely to hit only one of them.
        for (int run = 0; run < 7; ++run)
            turns.take ([&] { readSafeXml (*d.text); }, [&] { readJuceXml (*d.text); });
        // The best time is used because interruptions only ever add to a read; the shortest one is
        // the least disturbed.
        const auto safeSeconds = turns.oursBest(), juceSeconds = turns.peerBest();
        std::printf ("%s: safe layer / JUCE = %.2f  (%s) [%.1f ms / %.1f ms, %.1f MB]\n", d.what, safeSeconds / juceSeconds,
                     d.hasGoal ? "goal <= 1.50" : "linear, no goal", safeSeconds * 1e3, juceSeconds * 1e3,
                     (double) d.text->getNumBytesAsUTF8() / 1.0e6);
        // Documents without a goal are printed above but get no table row, as there is no bound to
        // hold them against.
        if (d.hasGoal)
            zel::bench::printRow (std::string (d.what) + " through the safe XML layer, best of 7",
                                  zel::bench::format ("%.1f ms", safeSeconds * 1e3),
                                  zel::bench::format ("JUCE's reader %.1f ms", juceSeconds * 1e3), safeSeconds / juceSeconds, "<= 1.5");
    }
}

void juceJsonMappings (benchmark::State& state)
{
    // Fetched before the loop, so the cost of building the text on the first call stays out of the
    // measured time. The other benchmarks here do the same.
    const auto& text = mappingFile();
    for (auto _ : state)
        readJuceJson (text);
    // Total bytes over all iterations, from which the library works out a throughput. Both readers
    // count the same text, so their rates compare directly.
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
}

void safeJsonMappings (benchmark::State& state)
{
    const auto& text = mappingFile();
    for (auto _ : state)
        readSafeJson (text);
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
}

void juceXmlGraph (benchmark::State& state)
{
    const auto& text = graphDocument();
    for (auto _ : state)
        readJuceXml (text);
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
}

void safeXmlGraph (benchmark::State& state)
{
    const auto& text = graphDocument();
    for (auto _ : state)
        readSafeXml (text);
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
}
} // namespace

BENCHMARK (juceJsonMappings)->Unit (benchmark::kMicrosecond);
BENCHMARK (safeJsonMappings)->Unit (benchmark::kMicrosecond);
BENCHMARK (juceXmlGraph)->Unit (benchmark::kMicrosecond);
BENCHMARK (safeXmlGraph)->Unit (benchmark::kMicrosecond);

void juceXmlConnections (benchmark::State& state)
{
    const auto& text = connectionGraph();
    for (auto _ : state)
        readJuceXml (text);
}

void safeXmlConnections (benchmark::State& state)
{
    const auto& text = connectionGraph();
    for (auto _ : state)
        readSafeXml (text);
}

// Milliseconds here, because this text is far larger than the mapping file and the 100-node graph.
BENCHMARK (juceXmlConnections)->Unit (benchmark::kMillisecond);
BENCHMARK (safeXmlConnections)->Unit (benchmark::kMillisecond);

// The table's rows: the safe reader and JUCE's on the same text in turns
// (bench/BenchRow.h), the median read of each.
void inTurns (benchmark::State& state, const juce::String& text, void (*safe) (const juce::String&), void (*peer) (const juce::String&))
{
    // Made afresh on each entry. The library may enter the function several times with growing
    // iteration counts, and the medians then cover only the turns of that entry.
    zel::bench::Turns turns;
    // Each iteration runs both readers, so the time the library reports is the sum of the two. The
    // separate figures are in the counters, which main reads.
    for (auto _ : state)
        turns.take ([&] { safe (text); }, [&] { peer (text); });
    const auto safeSeconds = turns.oursMedian(), juceSeconds = turns.peerMedian();
    state.counters["safe_us"] = safeSeconds * 1e6;
    state.counters["juce_us"] = juceSeconds * 1e6;
    // The lower bound keeps the ratio finite should the peer's median come out as zero.
    state.counters["safe/juce"] = safeSeconds / std::max (1e-12, juceSeconds);
}

void jsonMappingsInTurns (benchmark::State& state)
{
    inTurns (state, mappingFile(), readSafeJson, readJuceJson);
}

void xmlGraphInTurns (benchmark::State& state)
{
    inTurns (state, graphDocument(), readSafeXml, readJuceXml);
}

void xmlConnectionsInTurns (benchmark::State& state)
{
    inTurns (state, connectionGraph(), readSafeXml, readJuceXml);
}

BENCHMARK (jsonMappingsInTurns)->Unit (benchmark::kMicrosecond);
BENCHMARK (xmlGraphInTurns)->Unit (benchmark::kMicrosecond);
// Some 20 turns of the 50,000-connection graph, not 5, for a median that holds.
BENCHMARK (xmlConnectionsInTurns)->Unit (benchmark::kMillisecond)->MinTime (2.0);

int main (int argc, char** argv)
{
    using zel::bench::counterOf;
    using zel::bench::format;
    // The rows need the finished results, so nothing is printed for the table until all benchmarks
    // have run. Arguments that were not understood end the program with status 1 and no table.
    const auto [understood, results] = zel::bench::runBenchmarks (argc, argv);
    if (! understood)
        return 1;

    // Turns one in-turns result into a table row. The counters are already in microseconds, so
    // they are printed unscaled, and the ratio is worked out again from them. Without a result the
    // row shows dashes but keeps its goal.
    const auto row = [&] (const std::string& measure, const char* inTurns) {
        const auto* run = zel::bench::find (results, inTurns);
        if (run == nullptr)
            return zel::bench::printRow (measure, "-", "JUCE", "-", "<= 1.5");
        const auto safeUs = counterOf (*run, "safe_us"), juceUs = counterOf (*run, "juce_us");
        zel::bench::printRow (measure, format ("%.1f us", safeUs), format ("JUCE %.1f us", juceUs), safeUs / std::max (1e-6, juceUs), "<= 1.5");
    };
    std::printf ("\n");
    row ("1,000-mapping JSON file, safe reader / JUCE", "jsonMappingsInTurns");
    row ("100-node graph XML, safe reader / JUCE", "xmlGraphInTurns");
    row ("50,000-connection graph XML, safe reader / JUCE", "xmlConnectionsInTurns");
    // Setting the variable to anything, even to nothing, skips the summary. That saves 56 whole
    // reads, 7 by each reader of four documents, and the building of the two 16 MB texts.
    if (std::getenv ("SAFEREAD_BENCH_NO_SUMMARY") == nullptr)
        printSummary();
    return 0;
}
