#pragma once

// What "read the same" means between the safe XML layer and JUCE's reader,
// for the fuzz targets that hold the safe layer to it.

#include <juce_core/juce_core.h>

namespace zel::fuzz
{
// Texts without their line ends: the safe layer keeps a carriage return in
// text as written (as XmlElement writes it), JUCE's reader reads it, and a
// carriage return before a line feed, as one line feed, and a line feed
// written as a reference cannot be told apart from one written as it is once
// read. Everything else in a text must be the same.
inline juce::String withoutLineEnds (const juce::String& text)
{
    return text.removeCharacters ("\r\n");
}

// White space that is all an element holds: the safe layer keeps it, JUCE's
// reader keeps it only when it came from a CDATA section.
inline bool isLoneWhitespace (const juce::XmlElement& parent)
{
    const juce::XmlElement* text = nullptr;
    for (const auto* child = parent.getFirstChildElement(); child != nullptr; child = child->getNextElement())
    {
        if (! child->isTextElement() || child->getText().containsNonWhitespaceChars() || text != nullptr)
            return false;
        text = child;
    }
    return text != nullptr;
}

inline bool holdsElements (const juce::XmlElement& parent)
{
    for (const auto* child = parent.getFirstChildElement(); child != nullptr; child = child->getNextElement())
        if (! child->isTextElement())
            return true;
    return false;
}

// The next child that carries something: JUCE's reader makes an empty text
// element of an empty CDATA section and keeps a whitespace-only one beside
// elements, the safe layer neither.
inline const juce::XmlElement* nextCarrying (const juce::XmlElement* child, bool besideElements)
{
    while (child != nullptr && child->isTextElement()
           && (child->getText().isEmpty() || (besideElements && ! child->getText().containsNonWhitespaceChars())))
        child = child->getNextElement();
    return child;
}

// Equal names, attributes (in order) and children, with texts compared
// without their line ends, a lone whitespace text and empty texts
// left out.
inline bool sameTree (const juce::XmlElement& a, const juce::XmlElement& b)
{
    if (a.isTextElement() || b.isTextElement())
        return a.isTextElement() && b.isTextElement() && withoutLineEnds (a.getText()) == withoutLineEnds (b.getText());
    if (a.getTagName() != b.getTagName() || a.getNumAttributes() != b.getNumAttributes())
        return false;
    for (int i = 0; i < a.getNumAttributes(); ++i)
        if (a.getAttributeName (i) != b.getAttributeName (i) || a.getAttributeValue (i) != b.getAttributeValue (i))
            return false;

    const bool ea = holdsElements (a), eb = holdsElements (b);
    const auto* x = isLoneWhitespace (a) ? nullptr : nextCarrying (a.getFirstChildElement(), ea);
    const auto* y = isLoneWhitespace (b) ? nullptr : nextCarrying (b.getFirstChildElement(), eb);
    for (; x != nullptr && y != nullptr; x = nextCarrying (x->getNextElement(), ea), y = nextCarrying (y->getNextElement(), eb))
        if (! sameTree (*x, *y))
            return false;
    return x == nullptr && y == nullptr;
}
} // namespace zel::fuzz
