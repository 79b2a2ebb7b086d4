/*
 * Lets outside bytes become a juce::String or a memory block only after checking them. Files and
 * streams go through readStreamText, which limits the size and drops a byte order mark, then
 * through stringFromUtf8 for the encoding check. Base64 text passes isJuceBase64 before JUCE
 * decodes it.
 */
#include "saferead/SafeText.h"

#include "saferead/Utf8.h"

#include <cstring>
#include <limits>

namespace zel::saferead
{
std::optional<juce::String> stringFromUtf8 (const char* data, std::size_t size, std::size_t maxBytes)
{
    // Tested before the pointer, so a null pointer with size 0 gives an empty string and not a
    // failure.
    if (size == 0)
        return juce::String();
    if (data == nullptr || size > maxBytes || ! isWellFormedUtf8 ({ data, size }))
        return std::nullopt;
    return juce::String (juce::CharPointer_UTF8 (data), juce::CharPointer_UTF8 (data + size));
}

std::optional<juce::String> stringFromUtf8 (const char* text)
{
    if (text == nullptr)
        return juce::String();
    return stringFromUtf8 (text, std::strlen (text));
}

std::optional<juce::String> readStreamText (juce::InputStream& stream, std::size_t maxBytes)
{
    juce::MemoryBlock bytes;
    // One byte more than allowed is requested, to tell a text that is too long from one that just
    // fits: with a limit of 10, a longer stream yields 11 bytes and is refused.
    const auto limit = (ssize_t) std::min (maxBytes + 1, (std::size_t) std::numeric_limits<juce::int32>::max());
    stream.readIntoMemoryBlock (bytes, limit);
    if (bytes.getSize() > maxBytes)
        return std::nullopt;

    const auto* data = static_cast<const char*> (bytes.getData());
    auto size = bytes.getSize();
    if (size >= 3 && std::memcmp (data, "\xef\xbb\xbf", 3) == 0)
    {
        data += 3;
        size -= 3;
    }
    return stringFromUtf8 (data, size, maxBytes);
}

std::optional<juce::String> readTextFile (const juce::File& file, std::size_t maxBytes)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return std::nullopt;
    return readStreamText (in, maxBytes);
}

bool isJuceBase64 (std::string_view text) noexcept
{
    const auto dot = text.find ('.');
    // The largest int has ten digits, so a longer count is refused before the loop and the sum
    // cannot overflow.
    if (dot == std::string_view::npos || dot == 0 || dot > 10)
        return false;

    std::uint64_t count = 0;
    for (std::size_t i = 0; i < dot; ++i)
    {
        if (text[i] < '0' || text[i] > '9')
            return false;
        count = count * 10 + (std::uint64_t) (text[i] - '0');
    }
    if (count > (std::uint64_t) std::numeric_limits<int>::max())
        return false;

    // JUCE's alphabet: '.', 'A'-'Z', 'a'-'z', '0'-'9', '+'.
    const auto characters = text.substr (dot + 1);
    for (const char c : characters)
        if (! (c == '.' || c == '+' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    // Eight bits per byte in six-bit characters, rounded up: 1 byte needs 2 characters, 3 bytes
    // need 4, and "0." is the empty block. A large count without the characters to match fails
    // here, before any memory is reserved.
    return characters.size() == (count * 8 + 5) / 6;
}

std::optional<juce::MemoryBlock> memoryBlockFromBase64 (const juce::String& text)
{
    if (! isJuceBase64 (bytesOf (text)))
        return std::nullopt;
    juce::MemoryBlock block;
    if (! block.fromBase64Encoding (text))
        return std::nullopt;
    return block;
}

bool isSafeString (const juce::String& text, std::size_t maxBytes) noexcept
{
    const auto bytes = bytesOf (text);
    return bytes.size() <= maxBytes && isWellFormedUtf8 (bytes);
}
} // namespace zel::saferead
