#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace zel
{
// Keeps a host's known-plug-in list in step with the list shared by every
// host ("Mirovane Shared", key "pluginList"). Message thread only.
void loadKnownPlugins (juce::KnownPluginList& list);
void storeKnownPlugins (const juce::KnownPluginList& list);
// For a host's list that goes: the shared list keeps no record of it.
void forgetKnownPlugins (const juce::KnownPluginList& list);
} // namespace zel
