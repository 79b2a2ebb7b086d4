/*
 * Recognises plug-in instances by a runtime cast; their description supplies the name, so null
 * also ends as an empty suffix.
 */
#include "module/pluginhost2/FormatSuffix.h"

namespace zel
{
juce::String formatSuffixFor (juce::AudioProcessor* processor)
{
    auto* instance = dynamic_cast<juce::AudioPluginInstance*> (processor);

    if (instance == nullptr)
        return {};

    const auto name = instance->getPluginDescription().pluginFormatName;
    return name == "Internal" ? juce::String() : name;
}
} // namespace zel
