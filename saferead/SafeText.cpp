#include "saferead/SafeText.h"

#include "saferead/Utf8.h"

#include <cstring>

namespace zel::saferead
{
std::optional<juce::String> stringFromUtf8 (const char* data, std::size_t size, std::size_t maxBytes)
{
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

bool isSafeString (const juce::String& text, std::size_t maxBytes) noexcept
{
    const auto bytes = bytesOf (text);
    return bytes.size() <= maxBytes && isWellFormedUtf8 (bytes);
}
} // namespace zel::saferead
