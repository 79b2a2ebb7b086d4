#pragma once

#include "saferead/SafeXml.h"

#include <juce_data_structures/juce_data_structures.h>

namespace zel::saferead
{
// juce::ValueTree::fromXml for outside XML (plug-in and node states, saved
// graphs): every state reader makes its tree here. fromXml turns each
// "base64:..." attribute into a memory block sized by the number the text
// states, unchecked; a tree with such an attribute not in JUCE's own form is
// refused as a whole (an invalid tree, the reason in `error`).
// Header-only, so that each JUCE copy (the module's, KEVA's) compiles it
// against its own juce_data_structures. Stateless; any thread.
inline juce::ValueTree valueTreeFromXml (const juce::XmlElement& xml, juce::String& error)
{
    if (const auto checked = checkBase64Attributes (xml); checked.failed())
    {
        error = checked.getErrorMessage();
        return {};
    }
    return juce::ValueTree::fromXml (xml);
}

// The same for the block AudioProcessor::copyXmlToBinary writes (a node's
// or plug-in's saved state), read through parseXmlFromBinary first.
inline juce::ValueTree valueTreeFromBinary (const void* data, int size, juce::String& error)
{
    std::unique_ptr<juce::XmlElement> xml;
    if (const auto parsed = parseXmlFromBinary (data, (std::size_t) juce::jmax (0, size), xml); parsed.failed())
    {
        error = parsed.getErrorMessage();
        return {};
    }
    return valueTreeFromXml (*xml, error);
}
} // namespace zel::saferead
