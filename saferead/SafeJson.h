#pragma once

#include "saferead/Limits.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace zel::saferead
{
// JSON to and from juce::var, for every reader of outside JSON in place of
// juce::JSON (whose reader recurses without bound, wraps overlong numbers and
// splits characters beyond U+FFFF into two).
//
// Reading: objects become DynamicObjects (a repeated key keeps its first
// place and its last value, as juce::JSON does), arrays Array<var>, integers
// int when they fit and int64 otherwise, other numbers double (finite
// only), strings juce::String. Anything beyond `limits`, malformed, or not
// well-formed UTF-8 fails the whole document and leaves `result` void.
//
// Writing: the same text juce::JSON::toString gives, except that a double
// is written with as many digits as reading it back needs (up to 17), and a
// value JSON cannot carry (a non-finite double, undefined, a method) is
// written as null.
//
// Stateless and callable from any thread.
juce::Result parseJson (std::string_view utf8, juce::var& result, const Limits& limits = {});
juce::Result parseJson (const juce::String& text, juce::var& result, const Limits& limits = {});

juce::String toJson (const juce::var& value, bool allOnOneLine = false);

// A JSON number (or bool) as an int the way `(int) value` reads it (a double
// loses its fraction), but nothing for a value beyond int's range, where the
// cast is undefined. Void reads as 0, as a missing key does; a string or a
// container gives nothing.
std::optional<int> intOf (const juce::var& value) noexcept;
} // namespace zel::saferead
