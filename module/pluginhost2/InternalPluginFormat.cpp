/*
 * Keeps a table of factories for the built-in processors and creates instances from it by name.
 * The constructor fills the table, runs each factory once and stores the description of the
 * instance it gets, so index i in both vectors means the same processor. A lookup searches the
 * descriptions and calls the factory at the matching index. The JUCE creation hook wraps that
 * lookup and reports an unknown name as an error text.
 */
#include "InternalPluginFormat.h"

#include "module/graph/AudioProcessorGraphMT.h"
#include "module/pluginhost2/DelayLinePlugin.h"
#include "module/pluginhost2/DeviceIo2Plugin.h"
#include "module/pluginhost2/GainPlugin.h"
#include "module/pluginhost2/InternalPlugin.h"
#include "module/pluginhost2/ObsOutputAudioProcessor.h"
#include "module/pluginhost2/ObsSourceAudioProcessor.h"
#include "module/pluginhost2/ReverbPlugin.h"
#include "module/pluginhost2/SineWaveSynth.h"

namespace zel
{
namespace
{
    using IO = AudioProcessorGraphMT::AudioGraphIOProcessor;

    template <typename Processor>
    std::unique_ptr<juce::AudioPluginInstance> wrapped()
    {
        return std::make_unique<InternalPlugin> (std::make_unique<Processor>());
    }

    std::unique_ptr<juce::AudioPluginInstance> ioNode (IO::IODeviceType type)
    {
        return std::make_unique<IO> (type);
    }

    bool equalIgnoringCase (const juce::String& a, const juce::String& b)
    {
        // The terminator takes part in the comparison: "Gain" against "Gain 2" differs at the
        // fifth character, 0 against a space, so neither pointer runs past its end.
        auto p = a.getCharPointer(), q = b.getCharPointer();
        for (;;)
        {
            const auto c = p.getAndAdvance(), d = q.getAndAdvance();
            if (juce::CharacterFunctions::toUpperCase (c) != juce::CharacterFunctions::toUpperCase (d))
                return false;
            if (c == 0)
                return true;
        }
    }
} // namespace

InternalPluginFormat::InternalPluginFormat()
{
    factories = {
        [] { return ioNode (IO::audioInputNode); },
        [] { return ioNode (IO::midiInputNode); },
        [] { return ioNode (IO::audioOutputNode); },
        [] { return ioNode (IO::midiOutputNode); },
        [] { return wrapped<ObsSourceAudioProcessor>(); },
        [] { return wrapped<ObsOutputAudioProcessor>(); },
        [] { return wrapped<DeviceIo2Plugin>(); },
        [] { return wrapped<SineWaveSynth>(); },
        [] { return wrapped<ReverbPlugin>(); },
        [] { return wrapped<GainPlugin>(); },
        [] { return wrapped<DelayLinePlugin>(); },
    };
    // The temporary instance is gone after each statement, so every built-in constructor runs once
    // here, even for processors no graph uses.
    for (const auto& factory : factories)
        descriptions.push_back (factory()->getPluginDescription());
}

std::unique_ptr<juce::AudioPluginInstance> InternalPluginFormat::createByName (const juce::String& name) const
{
    for (size_t i = 0; i < descriptions.size(); ++i)
        if (equalIgnoringCase (descriptions[i].name, name))
            return factories[i]();
    return nullptr;
}

// The callback runs before this returns. Sample rate and block size are ignored, and the name
// alone selects the processor.
void InternalPluginFormat::createPluginInstance (const juce::PluginDescription& description, double, int, PluginCreationCallback callback)
{
    if (auto instance = createByName (description.name))
        callback (std::move (instance), {});
    else
        callback (nullptr, "Invalid internal plugin name");
}
} // namespace zel
