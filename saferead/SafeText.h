#pragma once

#include "saferead/Limits.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace zel::saferead
{
// Outside bytes to JUCE strings: nothing becomes a juce::String before it is
// known to be well-formed UTF-8 without NUL (JUCE's own conversion lets
// overlong forms through, and its string functions then misjudge lengths).
// Stateless and callable from any thread.

// The text, or nothing when the bytes are not well-formed or too long.
std::optional<juce::String> stringFromUtf8 (const char* data, std::size_t size,
                                            std::size_t maxBytes = Limits{}.maxBytes);

// The same for a NUL-terminated text (nullptr reads as empty).
std::optional<juce::String> stringFromUtf8 (const char* text);

// A whole file or the rest of a stream as text: nothing when it cannot be
// read, is longer than maxBytes, or is not well-formed UTF-8 (a UTF-8 byte
// order mark is dropped). Blocks on the file or stream: not for the audio thread.
std::optional<juce::String> readTextFile (const juce::File& file, std::size_t maxBytes = Limits{}.maxBytes);
std::optional<juce::String> readStreamText (juce::InputStream& stream, std::size_t maxBytes = Limits{}.maxBytes);

// A string made elsewhere without checking (JUCE's own readers, host APIs):
// true when its bytes are well-formed UTF-8 and within maxBytes.
bool isSafeString (const juce::String& text, std::size_t maxBytes = Limits{}.maxBytes) noexcept;

// JUCE's base64 form of a memory block (what MemoryBlock::toBase64Encoding
// writes: the byte count in decimal, a dot, then six bits per character from
// JUCE's own alphabet), decoded only when the count is what the characters
// carry. MemoryBlock::fromBase64Encoding sizes the block from the count
// unchecked ("-1." throws std::bad_alloc, "2000000000." allocates 2 GB), so
// outside text reaches it only through here.
bool isJuceBase64 (std::string_view text) noexcept;
std::optional<juce::MemoryBlock> memoryBlockFromBase64 (const juce::String& text);

// The string's stored bytes as the parsers below take them (counted up to
// the terminating NUL: JUCE's own byte count decodes, and trusts, the text).
inline std::string_view bytesOf (const juce::String& text) noexcept
{
    return { text.toRawUTF8() };
}
} // namespace zel::saferead
