// The safe reading layer against JUCE's own readers on the same text, in the
// same run: a 1,000-mapping file (JSON) and a filter-graph-sized XML document
// of 100 nodes. Goal: the safe layer no slower than 1.5x JUCE's reader.
#include "module/midicontrol/MidiControlMappingJson.h"
#include "module/midicontrol/MidiControlTargetTokens.h"
#include "saferead/SafeJson.h"
#include "saferead/SafeXml.h"

#include "BenchRow.h"

#include <benchmark/benchmark.h>

namespace
{
const juce::String& mappingFile()
{
    static const juce::String text = []
    {
        std::vector<zel::MidiControlMapping> mappings;
        for (int i = 0; i < 1000; ++i)
        {
            zel::MidiControlMapping m;
            m.mappingId = juce::Uuid().toString();
            m.label = "Fader " + juce::String (i) + juce::String::fromUTF8 (" \xf0\x9f\x8e\x9a");
            m.inputDeviceName = "nanoKONTROL2";
            m.channel = i % 16 + 1;
            m.data1 = i % 128;
            m.actionType = zel::actionSource;
            m.targetUuid = juce::Uuid().toString();
            m.targetName = "Mic " + juce::String (i);
            m.targetLayerToken = zel::makeSourceActionToken (zel::sourceActionVolume);
            m.minValue = 0.1 * (i % 7);
            m.maxValue = 1.0;
            m.scale = 1.0 / 3.0;
            mappings.push_back (m);
        }
        return zel::writeMappingsFile (mappings);
    }();
    return text;
}

const juce::String& graphDocument()
{
    static const juce::String text = []
    {
        juce::XmlElement root ("FILTERGRAPH");
        juce::Random random (7);
        for (int n = 0; n < 100; ++n)
        {
            auto* node = root.createNewChildElement ("NODE");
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
            juce::MemoryBlock state (512);
            for (size_t i = 0; i < state.getSize(); ++i)
                state[i] = (char) random.nextInt (256);
            node->createNewChildElement ("STATE")->addTextElement (state.toBase64Encoding());
        }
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

void juceJsonMappings (benchmark::State& state)
{
    const auto& text = mappingFile();
    for (auto _ : state)
        benchmark::DoNotOptimize (juce::JSON::parse (text));
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
}

void safeJsonMappings (benchmark::State& state)
{
    const auto& text = mappingFile();
    for (auto _ : state)
    {
        juce::var value;
        benchmark::DoNotOptimize (zel::saferead::parseJson (text, value));
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
}

void juceXmlGraph (benchmark::State& state)
{
    const auto& text = graphDocument();
    for (auto _ : state)
        benchmark::DoNotOptimize (juce::parseXML (text));
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
}

void safeXmlGraph (benchmark::State& state)
{
    const auto& text = graphDocument();
    for (auto _ : state)
    {
        std::unique_ptr<juce::XmlElement> xml;
        benchmark::DoNotOptimize (zel::saferead::parseXml (text, xml));
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
}
} // namespace

BENCHMARK (juceJsonMappings)->Unit (benchmark::kMicrosecond);
BENCHMARK (safeJsonMappings)->Unit (benchmark::kMicrosecond);
BENCHMARK (juceXmlGraph)->Unit (benchmark::kMicrosecond);
BENCHMARK (safeXmlGraph)->Unit (benchmark::kMicrosecond);
int main (int argc, char** argv)
{
    using zel::bench::format;
    const auto [understood, results] = zel::bench::runBenchmarks (argc, argv);
    if (! understood)
        return 1;

    const auto row = [&] (const std::string& measure, const char* ours, const char* peer) {
        const auto* a = zel::bench::find (results, ours);
        const auto* b = zel::bench::find (results, peer);
        if (a == nullptr || b == nullptr)
            return zel::bench::printRow (measure, "-", "JUCE", "-", "<= 1.5");
        zel::bench::printRow (measure, format ("%.1f us", a->secondsPerIteration * 1e6), format ("JUCE %.1f us", b->secondsPerIteration * 1e6),
                              a->secondsPerIteration / std::max (1e-12, b->secondsPerIteration), "<= 1.5");
    };
    std::printf ("\n");
    row ("1,000-mapping JSON file, safe reader / JUCE", "safeJsonMappings", "juceJsonMappings");
    row ("100-node graph XML, safe reader / JUCE", "safeXmlGraph", "juceXmlGraph");
    return 0;
}
