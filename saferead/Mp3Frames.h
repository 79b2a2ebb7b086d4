#pragma once

#include <cstddef>
#include <cstdint>

namespace zel::saferead
{
// MPEG audio streams (.mp3) are checked before JUCE's MP3 reader sees them.
// That reader (JUCE 7.0.5) trusts a frame's side information in a few places
// where a crafted or merely unusual frame takes it past its arrays:
//  - intensity stereo on a long-block right channel whose values reach the
//    last scale-factor band makes it process one band beyond the 576-value
//    granule (it never checks that no intensity band is left);
//  - MPEG-2/2.5 intensity scale factors of five bits (values up to 31) index
//    its 16-entry intensity and gain tables;
//  - an MPEG-2/2.5 mixed block is mapped with eight long bands, which overruns
//    the granule at every MPEG-2/2.5 rate.
// `checkMp3Frames` walks the frames the way that reader finds them (its ID3v2
// skip, its search for the next header, its Xing/Info skip) and refuses a
// stream holding such a frame. Whether the right channel really reaches the
// last band is only known after the Huffman decode; the check takes the most
// the side information allows, so such a stream may be refused while it would
// have decoded cleanly. Encoders that never write intensity stereo or mixed
// blocks (LAME and so ffmpeg) are never refused.
//
// The reader also takes every frame for 1152 samples when it works out a
// stream's length, which doubles an MPEG-2/2.5 stream (576 per frame): the
// walk counts what the frames hold.
//
// Stateless, allocates nothing, callable from any thread on the caller's bytes.

struct Mp3Check
{
    bool safe = true;
    int frames = 0;              // frames the reader decodes (its read ends at a free-format header)
    std::int64_t samples = 0;    // what those frames decode to, per channel
    std::int64_t refusedAt = -1; // offset of the refused frame's header
    const char* reason = "";     // why, for a log; empty when safe
};

Mp3Check checkMp3Frames (const std::uint8_t* data, std::size_t size) noexcept;
} // namespace zel::saferead
