#include "saferead/Mp3Frames.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition) \
    do { if (! (condition)) { std::fprintf (stderr, "check failed: %s\n", #condition); std::abort(); } } while (false)

// The MP3 frame check against JUCE's decoder itself: whatever the check lets
// through is decoded here as file mode's load job reads it (the reader opened
// on the bytes, then read in runs from the start until it runs out), so that a frame the check
// misses shows as a sanitizer report inside the decoder. Promises: the walk
// never counts more frames than the stream has room for, and never crashes.
namespace
{
constexpr int readRun = 4096;
// Bounds one input's decoding (the length a header claims is not checked here).
constexpr juce::int64 maxFrames = 200'000;
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto check = zel::saferead::checkMp3Frames (data, size);
    FUZZ_CHECK ((std::size_t) check.frames * 4 <= size);
    FUZZ_CHECK (check.safe == (check.refusedAt < 0));
    if (! check.safe)
        return 0;

    juce::MP3AudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (new juce::MemoryInputStream (data, size, false), true));
    if (reader == nullptr)
        return 0;
    juce::AudioBuffer<float> buffer (2, readRun);
    const auto frames = std::min<juce::int64> ({ reader->lengthInSamples, check.samples + readRun, maxFrames });
    // As the load job: nothing is asked of the reader after its first short
    // read (it would seek back and decode again).
    for (juce::int64 s = 0; s < frames; s += readRun)
        if (! reader->read (&buffer, 0, (int) std::min<juce::int64> (readRun, frames - s), s, true, true))
            break;
    return 0;
}
