#pragma once

// Shared by the PluginHost tests: KEVA.vst3 as the built tree has it, its
// description as a host scans it, and blocks of test signal.

#include "tests/support/JuceMessageLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zel::test
{
inline juce::File kevaBundle()
{
    // .../KEVA.vst3/Contents/x86_64-linux/KEVA.so
    return juce::File (KEVA_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

inline juce::PluginDescription kevaDescription()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, kevaBundle().getFullPathName());
    EXPECT_EQ (types.size(), 1) << kevaBundle().getFullPathName();
    return types.isEmpty() ? juce::PluginDescription() : *types[0];
}

// A plug-in that no file on this machine provides, named like KEVA.
inline juce::PluginDescription missingPlugin (const juce::String& name = "Gone")
{
    juce::PluginDescription d;
    d.name = name;
    d.descriptiveName = name;
    d.pluginFormatName = "VST3";
    d.fileOrIdentifier = "/nonexistent/" + name + ".vst3";
    d.uniqueId = 0x1234;
    d.manufacturerName = "Nobody";
    return d;
}

// Deterministic noise at -12 dBFS.
inline void fillNoise (juce::AudioBuffer<float>& buffer, juce::Random& random)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, 0.25f * (2.0f * random.nextFloat() - 1.0f));
}

inline juce::AudioProcessorParameter* parameterNamed (juce::AudioProcessor& p, const juce::String& name)
{
    for (auto* parameter : p.getParameters())
        if (parameter->getName (100) == name)
            return parameter;
    ADD_FAILURE() << "no parameter " << name;
    return nullptr;
}
} // namespace zel::test
