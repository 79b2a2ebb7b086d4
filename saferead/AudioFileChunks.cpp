/*
 * Walks the chunk list of a WAV or AIFF file held in memory and decides whether its lengths, list
 * counts and embedded XML are acceptable. audioFileChunksAreSafe picks the format from the first
 * 12 bytes and works out where the walk ends; chunksAreSafe then steps from chunk to chunk and
 * stops at the first one it refuses. XML bodies go through readXml with a sink that accepts each
 * event, so the verdict is the reader's alone.
 */
#include "saferead/AudioFileChunks.h"

#include "saferead/XmlEvents.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace zel::saferead
{
namespace
{
std::uint32_t little32 (const std::uint8_t* p) noexcept
{
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}
std::uint32_t big32 (const std::uint8_t* p) noexcept
{
    return ((std::uint32_t) p[0] << 24) | ((std::uint32_t) p[1] << 16) | ((std::uint32_t) p[2] << 8) | (std::uint32_t) p[3];
}
bool is (const std::uint8_t* p, const char* id) noexcept
{
    return std::memcmp (p, id, 4) == 0;
}

struct AcceptAll final : XmlSink
{
    bool startElement (std::string_view) override { return true; }
    bool attribute (std::string_view, std::string_view) override { return true; }
    bool endElement() override { return true; }
    bool text (std::string_view) override { return true; }
};

bool metadataXmlIsSafe (const std::uint8_t* data, std::size_t size)
{
    // The body need not hold a NUL: without one, find returns the end and the whole chunk is the
    // text.
    const auto* end = std::find (data, data + size, (std::uint8_t) 0);
    std::string_view text (reinterpret_cast<const char*> (data), (std::size_t) (end - data));
    if (text.find_first_not_of (" \t\r\n") == std::string_view::npos)
        return true;
    AcceptAll sink;
    return readXml (text, sink).empty();
}

// Walks the chunks from `at` to `end` (an AIFF's lengths are big-endian).
bool chunksAreSafe (const std::uint8_t* data, std::size_t size, std::size_t at, std::size_t end, bool aiff)
{
    while (at + 8 <= end)
    {
        const auto* chunk = data + at;
        const auto length = (std::uint64_t) (aiff ? big32 (chunk + 4) : little32 (chunk + 4));
        const auto bodyStart = at + 8;
        const auto isAudio = aiff ? is (chunk, "SSND") : is (chunk, "data");
        // The bound is the file's size, not `end`, so a body may run past the form's stated end
        // while its bytes exist.
        if (bodyStart + length > size)
            return isAudio; // only the audio may run past the end (a cut file); nothing follows it
        const auto* body = data + bodyStart;
        if (aiff && (is (chunk, "COMT") || is (chunk, "MARK")))
        {
            // Each comment or marker takes at least 8 bytes.
            if (length < 2)
                return false;
            const auto entries = ((std::uint32_t) body[0] << 8) | body[1];
            // A body of 18 bytes has room for two entries, as 8 * 2 = 18 - 2; a count of three
            // needs 24 bytes and is refused.
            if (entries > (std::uint32_t) maxListEntries || 8u * entries > length - 2)
                return false;
        }
        if (! aiff && (is (chunk, "axml") || is (chunk, "iXML")) && ! metadataXmlIsSafe (body, (std::size_t) length))
            return false;
        // Bodies are padded to an even length: one of 5 bytes at offset 20 puts the next chunk at
        // 26.
        at = bodyStart + (std::size_t) length + (std::size_t) (length & 1);
    }
    return true;
}
} // namespace

bool audioFileChunksAreSafe (const std::uint8_t* data, std::size_t size)
{
    if (data == nullptr || size < 12)
        return true;
    if ((is (data, "RIFF") || is (data, "RF64")) && is (data + 8, "WAVE"))
    {
        // JUCE walks up to the RIFF size (RF64 keeps it in its ds64 chunk).
        const auto riffEnd = is (data, "RIFF") ? (std::uint64_t) little32 (data + 4) + 8 : (std::uint64_t) size;
        return chunksAreSafe (data, size, 12, (std::size_t) std::min<std::uint64_t> (size, riffEnd), false);
    }
    if (is (data, "FORM") && (is (data + 8, "AIFF") || is (data + 8, "AIFC")))
    {
        // The stored length leaves out the 8 bytes of id and length; widening before the addition
        // keeps a value near 4 GiB from wrapping.
        const auto formEnd = (std::uint64_t) big32 (data + 4) + 8;
        return chunksAreSafe (data, size, 12, (std::size_t) std::min<std::uint64_t> (size, formEnd), true);
    }
    return true;
}
} // namespace zel::saferead
