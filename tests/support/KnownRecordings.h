#pragma once

// Uncompressed recording files of known samples, byte by byte, so that a
// test can write exactly the header it needs (claimed sizes, sample sizes,
// frame widths JUCE's own writers never make) and know what every frame holds.

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>

namespace zel::test
{
// The known 16-bit sample of a frame and channel: different on every channel.
inline int knownValue (int frame, int channel)
{
    return ((frame * 37 + channel * 1013) % 20000) - 10000;
}

inline float knownSample (int frame, int channel)
{
    return (float) knownValue (frame, channel) / 32768.0f;
}

// A WAV (PCM) of `frames` known frames, each channel's sample in
// blockAlign / channels bytes (16-bit, or left-justified in 3 bytes) and the
// frame padded to `blockAlign`; the header's fields are written as given.
inline juce::MemoryBlock knownWav (int channels, int rate, int frames, int bits, int blockAlign, std::uint32_t dataClaim,
                                   int bytesPerSecond = 0)
{
    juce::MemoryOutputStream body;
    const auto container = blockAlign / std::max (1, channels);
    for (int i = 0; i < frames; ++i)
    {
        for (int c = 0; c < channels; ++c)
        {
            const auto v = knownValue (i, c);
            if (container == 3)
            {
                const auto left = (std::uint32_t) (v * 256); // 16 significant bits at the top of 24
                for (int b = 0; b < 3; ++b)
                    body.writeByte ((char) ((left >> (8 * b)) & 0xff));
            }
            else
                body.writeShort ((short) v);
        }
        for (int pad = channels * container; pad < blockAlign; ++pad)
            body.writeByte (0);
    }
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) (36 + body.getDataSize()));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt (rate);
    out.writeInt (bytesPerSecond != 0 ? bytesPerSecond : rate * blockAlign);
    out.writeShort ((short) blockAlign);
    out.writeShort ((short) bits);
    out.write ("data", 4);
    out.writeInt ((int) dataClaim);
    out << body.getMemoryBlock();
    return out.getMemoryBlock();
}

// An AIFF whose COMM chunk claims `claimedFrames` frames of `bits` bits and
// whose SSND chunk holds `dataFrames` known frames as 16-bit.
inline juce::MemoryBlock knownAiff (int channels, int rate, int claimedFrames, int bits, int dataFrames)
{
    juce::MemoryOutputStream out;
    const auto dataBytes = (std::uint32_t) (dataFrames * channels * 2);
    out.write ("FORM", 4);
    out.writeIntBigEndian ((int) (4 + 26 + 16 + dataBytes));
    out.write ("AIFFCOMM", 8);
    out.writeIntBigEndian (18);
    out.writeShortBigEndian ((short) channels);
    out.writeIntBigEndian (claimedFrames);
    out.writeShortBigEndian ((short) bits);
    // The rate as an 80-bit extended float: exponent, then a 64-bit mantissa.
    int exponent = 0;
    const auto mantissa = std::frexp ((double) rate, &exponent);
    out.writeShortBigEndian ((short) (16383 + exponent - 1));
    const auto bitsOfMantissa = (std::uint64_t) std::ldexp (mantissa, 64);
    out.writeInt64BigEndian ((juce::int64) bitsOfMantissa);
    out.write ("SSND", 4);
    out.writeIntBigEndian ((int) (8 + dataBytes));
    out.writeIntBigEndian (0);
    out.writeIntBigEndian (0);
    for (int i = 0; i < dataFrames; ++i)
        for (int c = 0; c < channels; ++c)
            out.writeShortBigEndian ((short) knownValue (i, c));
    return out.getMemoryBlock();
}
} // namespace zel::test
