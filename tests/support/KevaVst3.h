#pragma once

// KEVA.vst3 as built in the tree, loaded through the module's JUCE the way
// the module's plug-in hosts load it. A test program using it gets
// KEVA_VST3_BINARY (the bundle's library) as a definition.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace zel::test
{
// Null when the bundle cannot be read or instantiated.
inline std::unique_ptr<juce::AudioPluginInstance> loadKevaVst3 (double rate, int block)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    // .../KEVA.vst3/Contents/x86_64-linux/KEVA.so
    const auto bundle = juce::File (KEVA_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
    format.findAllTypesForFile (found, bundle.getFullPathName());
    if (found.isEmpty())
        return nullptr;
    juce::String error;
    return format.createInstanceFromDescription (*found[0], rate, block, error);
}
} // namespace zel::test
