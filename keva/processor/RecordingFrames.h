#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>

// The frames of a recording file as its decoder really gives them, for file
// mode's load job. JUCE's readers pad with silence whatever their header
// promises beyond the data (and never say where the data ended), so:
// - an uncompressed file (WAV, AIFF) is read through JUCE's reader only up
//   to the frames its bytes hold, worked out from JUCE's own layout of it;
// - a compressed one (FLAC, Ogg Vorbis) is decoded by its codec's library
//   directly, which says when it has nothing more;
// - an MP3 is read through JUCE's reader up to the frames its frame walk
//   counted (saferead/Mp3Frames).
//
// Threading: a `RecordingFrames` is used by one thread at a time (the load
// job's worker); `uncompressedLayout` is stateless and callable from any thread.
namespace keva
{
// What JUCE's WAV or AIFF reader makes of a file's header.
struct UncompressedLayout
{
    bool known = false;               // false: the file is no WAV or AIFF JUCE can map
    int frameBytes = 0;               // JUCE's stride from one frame to the next
    std::int64_t dataStart = 0;       // where JUCE reads frame 0 (an AIFF's offset may make it negative)
    std::int64_t framesOnDisk = 0;    // frames the header promises and the bytes hold
};

UncompressedLayout uncompressedLayout (juce::AudioFormat& format, const juce::File& file);

// JUCE's WAV and AIFF readers copy frames through a stack buffer of this many
// bytes; a wider frame never fits and their read loop makes no progress.
constexpr int juceReadBufferBytes = 480 * 3 * 4;

class RecordingFrames
{
public:
    virtual ~RecordingFrames() = default;

    // Up to `count` frames into channel 0 (and 1, when `into` has two) of
    // `into` from frame `start`: fewer only when the recording ends, 0 once
    // it has ended. A file with one channel gives it to both.
    virtual int read (juce::AudioBuffer<float>& into, int start, int count) = 0;

    // How far through the file the reads have come, 0..1.
    virtual double fractionRead() const = 0;
};

// JUCE's reader up to `frames`, the count already known to be in the file.
std::unique_ptr<RecordingFrames> readerFrames (juce::AudioFormatReader& reader, std::int64_t frames);

// The codec's own decoder of a FLAC or Ogg Vorbis file (the format as JUCE
// names it: "FLAC file", "Ogg-Vorbis file"); nullptr for other formats or a
// file the decoder cannot open.
std::unique_ptr<RecordingFrames> decodedFrames (const juce::File& file, const juce::String& formatName);
} // namespace keva
