#pragma once

// The safe reading layer: every reader of outside input (files, settings,
// scene collections, plug-in states, child-process output, network replies)
// turns bytes into JUCE strings, vars and XmlElements through these calls and
// never through juce::JSON::parse, juce::parseXML, juce::XmlDocument,
// AudioProcessor::getXmlFromBinary or String::fromUTF8 on unchecked bytes.
//
//     std::unique_ptr<juce::XmlElement> xml;
//     if (const auto r = zel::saferead::parseXml (bytesOrString, xml); r.failed())
//         logError (category, "refused the reply: " + r.getErrorMessage());
//
//     juce::var json;
//     auto r = zel::saferead::parseJson (text, json);        // writing: toJson (json)
//
//     auto name = zel::saferead::stringFromUtf8 (data, size); // std::nullopt if malformed
//     auto n = zel::saferead::parseInteger ("42", 0, 100);    // whole text, in range
//
// Limits (size, depth, members) default to generous bounds; pass tighter ones
// where a format is known to be small. Everything here is stateless and
// callable from any thread. The JUCE-free core (Utf8, Numbers, JsonEvents,
// XmlEvents) can be used on its own where no JUCE string is wanted.
//
// Build: a JUCE target gets the JUCE half through stagelink_add_saferead()
// (cmake/SafeRead.cmake), which also links the core.

#include "saferead/Limits.h"
#include "saferead/Numbers.h"
#include "saferead/SafeJson.h"
#include "saferead/SafeText.h"
#include "saferead/SafeXml.h"
#include "saferead/Utf8.h"
