#pragma once

#include "module/devices/AudioClientState.h"
#include "module/devices/ChannelMappingState.h"
#include "module/devices/MidiClientState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

namespace zel
{
// The hosting processor's state document (root "state") in its byte form, and
// the one reader of such documents: everything a saved scene collection can
// put into a PluginHost filter passes through parse.
//
// Threading: stateless functions on plain values; any thread.
namespace HostProcessorState
{
    // The plug-in part of a document.
    struct Plugin
    {
        juce::PluginDescription description;      // after the bundle-path rule
        std::unique_ptr<juce::XmlElement> element; // the "PLUGIN" element as it stands (bundle-path rule applied)
        juce::MemoryBlock innerState;
        juce::String innerStateText;               // as stored
        int editorStyle = 0;
    };

    struct Parsed
    {
        std::optional<AudioClientState> audioClientState;
        std::optional<MidiClientState> midiClientState;
        std::optional<ChannelMappingState::Matrix> inputMapping;  // from "InputMapping" with at least one row
        std::optional<ChannelMappingState::Matrix> outputMapping;
        std::optional<juce::String> legacyInputMapping;           // "inputChannelMapping", when no "InputMapping" element
        std::optional<juce::String> legacyOutputMapping;
        std::optional<Plugin> plugin;
        // Set when the plug-in's inner state declares more than its text
        // holds: the plug-in starts without it.
        std::string innerStateRefused;
    };

    struct ToWrite
    {
        AudioClientState audioClientState;
        MidiClientState midiClientState;
        ChannelMappingState::Matrix inputMapping, outputMapping;
        // Either a hosted plug-in (description and state) or a kept element.
        const juce::PluginDescription* description = nullptr;
        const juce::MemoryBlock* innerState = nullptr;
        const juce::XmlElement* keptElement = nullptr;
        const juce::String* keptInnerStateText = nullptr;
        std::optional<int> editorStyle;
    };

    // The document in JUCE's default XML text format, as UTF-8 bytes.
    juce::MemoryBlock write (const ToWrite& state);

    // Nothing when the bytes are not a well-formed XML document; whyNot then says why.
    std::optional<Parsed> parse (const void* data, int sizeInBytes, std::string* whyNot = nullptr);

    // A VST3 file or identifier that points inside a bundle is cut back to the bundle.
    void applyBundlePathRule (juce::PluginDescription& description);

    // The legacy cell list ("row,column;row,column") applied to a matrix of
    // the given dimensions: every cell cleared, then the listed ones set.
    ChannelMappingState::Matrix applyLegacyMapping (ChannelMappingState::Matrix current, const juce::String& cells);

    // JUCE's memory-block base-64 text, refusing a declared size that the text
    // cannot hold (which would otherwise allocate whatever it claims).
    bool decodeMemoryBlock (const juce::String& text, juce::MemoryBlock& out);
} // namespace HostProcessorState
} // namespace zel
