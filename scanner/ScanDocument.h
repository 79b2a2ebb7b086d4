#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace zel::scanner
{
// The "SCANRESULT" document for one plug-in identifier: the first of the
// manager's formats that may hold it scans it in this process.
// Message thread (plug-ins are loaded here).
std::unique_ptr<juce::XmlElement> scanToDocument (juce::AudioPluginFormatManager& formats,
                                                  const juce::String& identifier);

// The document for plug-ins a format found in a file (success when there
// is at least one). A character XML cannot hold (a lone surrogate of a
// plug-in's name) is written as U+FFFD.
std::unique_ptr<juce::XmlElement> documentFor (const juce::String& identifier, const juce::String& formatName,
                                               const juce::OwnedArray<juce::PluginDescription>& found);

// The document as the scanner writes it: JUCE's default XML text format.
juce::String documentText (const juce::XmlElement& document);
} // namespace zel::scanner
