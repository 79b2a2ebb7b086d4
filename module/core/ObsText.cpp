/*
 * Converts C strings from libobs to juce::String. Text that converts whole takes the short path;
 * otherwise it is rebuilt sequence by sequence with replacement marks, so the final conversion
 * sees only well-formed UTF-8.
 */
#include "module/core/ObsText.h"

#include "saferead/SafeText.h"
#include "saferead/Utf8.h"

#include <cstring>
#include <string>

namespace zel::obsx
{
namespace
{
    // The length of the well-formed sequence at text[i], or 0.
    std::size_t sequenceAt (const char* text, std::size_t length, std::size_t i)
    {
        const auto b = (unsigned char) text[i];
        const std::size_t n = b < 0x80 ? 1 : b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 0;
        if (n == 0 || i + n > length)
            return 0;
        return saferead::isWellFormedUtf8 (std::string_view (text + i, n)) ? n : 0;
    }
} // namespace

juce::String textFromObs (const char* text)
{
    if (text == nullptr)
        return {};
    const auto length = std::strlen (text);
    if (auto whole = saferead::stringFromUtf8 (text, length, length + 1))
        return *whole;

    std::string repaired;
    repaired.reserve (length + 16);
    for (std::size_t i = 0; i < length;)
    {
        if (const auto n = sequenceAt (text, length, i))
        {
            repaired.append (text + i, n);
            i += n;
        }
        else
        {
            // These bytes are U+FFFD. Only one input byte is skipped, so the bytes e2 82 41 give
            // two marks and then an A.
            repaired += "\xef\xbf\xbd";
            ++i;
        }
    }
    return juce::String::fromUTF8 (repaired.data(), (int) repaired.size());
}
} // namespace zel::obsx
