#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace zel
{
// The plug-in part of a saved state ("PLUGIN", "inner_state" and
// "editor_style") for a plug-in that is not hosted: one waiting for
// preparation or a scan, or one that could not be loaded. It is written back
// as it was read, so a save never loses a plug-in and its settings.
//
// Threading: a plain value; its owner guards it.
struct RetainedPluginState
{
    juce::PluginDescription description;      // what the element describes
    std::unique_ptr<juce::XmlElement> plugin; // the "PLUGIN" element as stored
    juce::String innerStateText;              // the "inner_state" text as stored
    int editorStyle = 0;

    bool isPresent() const noexcept { return plugin != nullptr; }
    void clear() { description = {}; plugin.reset(); innerStateText.clear(); editorStyle = 0; }
};
} // namespace zel
