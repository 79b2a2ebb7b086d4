#pragma once

#include <cstddef>
#include <cstdint>

namespace zel::saferead
{
// WAV (RIFF or RF64 "WAVE") and AIFF (FORM "AIFF" or "AIFC") files are
// checked before JUCE's readers parse their headers. Those readers (JUCE
// 7.0.5) allocate what a metadata chunk's length claims, read an AIFF
// comment or marker list as long as its count claims (and then merge the
// keys in time that grows with the square of the count), and parse "axml"
// and "iXML" chunks with JUCE's own XML reader. Accepted are files where
// every chunk but the audio data ("data", "SSND", which may be cut short)
// ends within the file, every AIFF "COMT" and "MARK" list fits its chunk and
// has at most `maxListEntries` entries, and every "axml" and "iXML" chunk
// holds, up to its first NUL, nothing or one XML document the safe XML
// reader takes. Anything that is neither format is accepted (other readers
// take it).
//
// Stateless, callable from any thread on the caller's bytes.
constexpr int maxListEntries = 1024;

bool audioFileChunksAreSafe (const std::uint8_t* data, std::size_t size);
} // namespace zel::saferead
