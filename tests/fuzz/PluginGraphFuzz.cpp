#include "FuzzSupport.h"

#include "module/pluginhost2/PluginGraph.h"
#include "module/pluginhost2/PluginGraphHost.h"
#include "saferead/SafeRead.h"

#include <juce_events/juce_events.h>

// A graph as a ".filtergraph" file or a scene collection hands it in: read
// without a fault; what was read, written and read again, writes the same.
// Plug-ins other than the built-in ones are never loaded here (none is on the
// known list, and there is no scanner program beside this program).
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Kept to the end of the process: JUCE's shutdown at exit would run
    // after statics it needs are gone.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    static auto* graphHost = new zel::PluginGraphHost();
    (void) juce;
    auto& host = *graphHost;

    std::unique_ptr<juce::XmlElement> xml;
    if (zel::saferead::parseXml (std::string_view (reinterpret_cast<const char*> (data), size), xml).failed()
        || xml == nullptr || ! xml->hasTagName ("FILTERGRAPH"))
        return 0;

    zel::PluginGraph first (host);
    first.graph.setPlayConfigDetails (2, 2, 48000.0, 512);
    first.restoreFromXml (*xml);
    const auto written = first.createXml();

    zel::PluginGraph second (host);
    second.graph.setPlayConfigDetails (2, 2, 48000.0, 512);
    second.restoreFromXml (*written);
    FUZZ_CHECK (second.createXml()->toString() == written->toString());
    return 0;
}
