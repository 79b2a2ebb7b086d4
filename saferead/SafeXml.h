#pragma once

#include "saferead/Limits.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace zel::saferead
{
// XML to juce::XmlElement, for every reader of outside XML in place of
// juce::XmlDocument / juce::parseXML (which loop forever on some DOCTYPEs and
// processing instructions, read past the end on unterminated references and
// recurse without bound).
//
// The result is what juce::parseXML gives for the same text: elements and
// attributes in document order, text elements for character data (runs of
// white space only left out, CDATA sections kept), with two differences
// that keep text through XmlElement's writer: line ends stay as written
// (JUCE's reader reads a carriage return in text as a line feed, while its
// writer writes one as it is), and white space that is all an element holds
// is kept (so that a whitespace-only CDATA section survives a save), while a
// whitespace-only CDATA section beside child elements is left out (the
// writer would make it layout). A
// DOCTYPE, a processing instruction, a duplicate attribute, a document beyond
// `limits`, or one that is not well-formed XML 1.0 (see readXml) fails as a
// whole with the reason, and `result` is null. Writing stays with XmlElement
// (its output reads back through here unchanged). Each child is put in front
// of its siblings, so building is linear in the document.
//
// Stateless and callable from any thread.
juce::Result parseXml (std::string_view utf8, std::unique_ptr<juce::XmlElement>& result,
                       const Limits& limits = {});
juce::Result parseXml (const juce::String& text, std::unique_ptr<juce::XmlElement>& result,
                       const Limits& limits = {});

// The binary form juce::AudioProcessor::copyXmlToBinary writes (a magic
// number, the text's length, the text), read as getXmlFromBinary would but
// through parseXml. `size` is the whole block's.
juce::Result parseXmlFromBinary (const void* data, std::size_t size, std::unique_ptr<juce::XmlElement>& result,
                                 const Limits& limits = {});

// The check before juce::ValueTree::fromXml (see SafeValueTree.h): every
// attribute named "base64:..." anywhere in the tree, which fromXml turns into
// a memory block, must be in JUCE's base64 form (isJuceBase64).
juce::Result checkBase64Attributes (const juce::XmlElement& xml);

// Whether JUCE's single-line writer (XmlElement::TextFormat().singleLine(),
// which AudioProcessor::copyXmlToBinary and PropertiesFile use) can write the
// tree: it calls strlen (NULL) once an element's text is followed by an
// element, so such a tree fails here.
juce::Result checkSingleLineWritable (const juce::XmlElement& xml);
} // namespace zel::saferead
