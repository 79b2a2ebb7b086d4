#pragma once

// Shared by the fuzz targets: each defines LLVMFuzzerTestOneInput, built
// with libFuzzer under clang (scripts/fuzz) or with RunCorpus.cpp, which
// replays the seed corpus as an ordinary test.

#include "saferead/SafeText.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A failed round trip or broken promise is a crash, so the fuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                              \
    do                                                                                     \
    {                                                                                      \
        if (! (condition))                                                                 \
        {                                                                                  \
            std::fprintf (stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (false)

namespace zel::fuzz
{
// The input as the module's readers get text: only through the safe layer
// (JUCE's own string functions overrun on malformed UTF-8 before any reader
// could look at it, so no reader is ever handed such a string).
inline std::optional<juce::String> textOf (const std::uint8_t* data, std::size_t size)
{
    return saferead::stringFromUtf8 (reinterpret_cast<const char*> (data), size);
}

} // namespace zel::fuzz
