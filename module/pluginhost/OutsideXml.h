#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string_view>

namespace zel
{
// The plug-in hosts' readers of outside XML, in one place, both through the
// safe reading layer: the scanner program's answer and the stored
// known-plug-in list. Stateless; any thread.

// The "SCANRESULT" answer of the scanner program (its standard output and
// standard error as one text). Text before the first "<?xml" and after the
// document's root element (lines a plug-in printed) is ignored. True when
// the answer is a document whose root says "success": then every "PLUGIN"
// child whose format is formatName is added to found (in order). False for
// no document, a malformed one, or one that reports failure.
bool readScanResult (std::string_view output, const juce::String& formatName,
                     juce::OwnedArray<juce::PluginDescription>& found);

// The value "pluginList" of a JUCE properties file in XML storage (its
// "KNOWNPLUGINS" element), or null when the file, the value or the XML is
// missing or malformed.
std::unique_ptr<juce::XmlElement> readStoredPluginList (const juce::File& propertiesFile);
// The same for the file's text.
std::unique_ptr<juce::XmlElement> readStoredPluginListText (std::string_view propertiesText);

// Where the document in a scanner answer ends: just past its root element's
// end, or the end of the text when that cannot be told.
std::size_t endOfDocument (std::string_view text, std::size_t start);
} // namespace zel
