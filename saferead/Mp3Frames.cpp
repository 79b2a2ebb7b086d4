#include "saferead/Mp3Frames.h"

#include <algorithm>

namespace zel::saferead
{
namespace
{
// Where each long scale-factor band starts, per sample-rate index
// (44.1, 48, 32 kHz; 22.05, 24, 16 kHz; 11.025, 12, 8 kHz), as the reader
// has them.
constexpr short longBandStart[9][23] = {
    { 0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 52, 62, 74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576 },
    { 0, 4, 8, 12, 16, 20, 24, 30, 36, 42, 50, 60, 72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576 },
    { 0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 54, 66, 82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576 },
    { 0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576 },
    { 0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576 },
    { 0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576 },
    { 0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576 },
    { 0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576 },
    { 0, 12, 24, 36, 48, 60, 72, 88, 108, 132, 160, 192, 232, 280, 336, 400, 476, 566, 568, 570, 572, 574, 576 },
};

constexpr int frequencies[9] { 44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000 };

// kbit/s by [MPEG-2/2.5][layer - 1][bit-rate index].
constexpr short bitRates[2][3][15] = {
    { { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448 },
      { 0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384 },
      { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 } },
    { { 0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256 },
      { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 },
      { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 } },
};

// MPEG-1 scale-factor bit lengths (slen1, slen2) by scalefac_compress.
constexpr unsigned char mpeg1FactorLengths[2][16] = {
    { 0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4 },
    { 0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3 },
};

// The reader's search only takes headers its decoder accepts.
bool isAcceptedHeader (std::uint32_t header, int previousLayer) noexcept
{
    const auto layer = (int) (4 - ((header >> 17) & 3));
    return (header & 0xffe00000u) == 0xffe00000u && layer != 4 && (previousLayer <= 0 || layer == previousLayer)
           && ((header >> 12) & 15) != 15 && ((header >> 10) & 3) != 3 && (header & 3) != 2;
}

std::uint32_t bigEndian32 (const std::uint8_t* p) noexcept
{
    return ((std::uint32_t) p[0] << 24) | ((std::uint32_t) p[1] << 16) | ((std::uint32_t) p[2] << 8) | p[3];
}

class Bits
{
public:
    Bits (const std::uint8_t* bytes, int count) noexcept : data (bytes), size (count) {}

    unsigned read (int count) noexcept
    {
        unsigned value = 0;
        for (int i = 0; i < count; ++i, ++position)
        {
            const auto byte = position / 8;
            const unsigned bit = byte < size ? (data[byte] >> (7 - position % 8)) & 1u : 0u;
            value = (value << 1) | bit;
        }
        return value;
    }

private:
    const std::uint8_t* data;
    int size;
    int position = 0;
};

struct Frame
{
    int layer = 0;
    bool lsf = false;
    int rateIndex = 0;
    bool crc = false;
    int channels = 1;
    bool intensityStereo = false;
    int size = 0; // bytes after the 4 header bytes, as the reader counts them; 0 = free format
};

Frame decodeHeader (std::uint32_t h) noexcept
{
    Frame f;
    const bool mpeg25 = (h & (1u << 20)) == 0;
    f.lsf = mpeg25 || (h & (1u << 19)) == 0;
    f.layer = (int) (4 - ((h >> 17) & 3));
    f.rateIndex = (int) ((h >> 10) & 3) + (mpeg25 ? 6 : (f.lsf ? 3 : 0));
    f.crc = ((h >> 16) & 1) == 0;
    const auto bitRateIndex = (int) ((h >> 12) & 15);
    const auto padding = (int) ((h >> 9) & 1);
    const auto mode = (int) ((h >> 6) & 3);
    f.channels = mode == 3 ? 1 : 2;
    f.intensityStereo = mode == 1 && (((h >> 4) & 3) & 1) != 0;
    if (bitRateIndex == 0)
        return f;
    const int kbps = bitRates[f.lsf ? 1 : 0][f.layer - 1][bitRateIndex];
    const int frequency = frequencies[f.rateIndex];
    switch (f.layer)
    {
        case 1: f.size = ((kbps * 12000) / frequency + padding) * 4 - 4; break;
        case 2: f.size = (kbps * 144000) / frequency + padding - 4; break;
        default: f.size = (kbps * 144000) / (frequency << (f.lsf ? 1 : 0)) + padding - 4; break;
    }
    return f;
}

struct Granule
{
    int part23Length = 0;
    int bigValues = 0;
    int scaleFactorCompression = 0;
    int blockType = 0;
    bool mixed = false;
    int table[3] {};
    int region1 = 0, region2 = 0; // in value pairs
    bool quadTableB = false;
};

Granule readGranule (Bits& bits, const Frame& f) noexcept
{
    Granule g;
    g.part23Length = (int) bits.read (12);
    g.bigValues = std::min (288, (int) bits.read (9));
    bits.read (8); // global gain
    g.scaleFactorCompression = (int) bits.read (f.lsf ? 9 : 4);
    if (bits.read (1) != 0)
    {
        g.blockType = (int) bits.read (2);
        g.mixed = bits.read (1) != 0;
        g.table[0] = (int) bits.read (5);
        g.table[1] = (int) bits.read (5);
        bits.read (9); // sub-block gains
        if (! f.lsf)
            g.region1 = 18;
        else if (g.blockType == 2)
            g.region1 = f.rateIndex == 8 ? 36 : 18;
        else
            g.region1 = f.rateIndex == 8 ? 54 : 27;
        g.region2 = 288;
    }
    else
    {
        for (auto& t : g.table)
            t = (int) bits.read (5);
        const auto r0 = (int) bits.read (4);
        const auto r1 = (int) bits.read (3);
        g.region1 = longBandStart[f.rateIndex][std::min (22, r0 + 1)] >> 1;
        g.region2 = longBandStart[f.rateIndex][std::min (22, r0 + r1 + 2)] >> 1;
    }
    if (! f.lsf)
        bits.read (1); // preflag
    bits.read (1);     // scale-factor scale
    g.quadTableB = bits.read (1) != 0;
    return g;
}

// Bits the reader takes for an MPEG-1 granule's scale factors.
int mpeg1ScaleFactorBits (const Granule& g, int shared) noexcept
{
    const int n0 = mpeg1FactorLengths[0][g.scaleFactorCompression];
    const int n1 = mpeg1FactorLengths[1][g.scaleFactorCompression];
    if (g.blockType == 2)
        return (n0 + n1) * 18 - (g.mixed ? n0 : 0);
    if (shared < 0)
        return 11 * n0 + 10 * n1;
    return ((shared & 8) ? 0 : 6 * n0) + ((shared & 4) ? 0 : 5 * n0) + ((shared & 2) ? 0 : 5 * n1)
           + ((shared & 1) ? 0 : 5 * n1);
}

// Could a long-block granule hold a non-zero value in its last long band?
// Pairs coded with a table other than the empty ones (0, 4, 14) may be
// non-zero; each takes at least one bit, as does each quadruple after them
// (four with table B), so the bits left bound how far the quadruples go.
bool mayReachLastLongBand (const Granule& g, int rateIndex, int scaleFactorBits) noexcept
{
    const int lastBand = longBandStart[rateIndex][21];
    const auto bv = g.bigValues;
    int pairs[3] { bv, 0, 0 };
    if (bv > g.region1)
    {
        pairs[0] = g.region1;
        if (bv <= g.region2)
            pairs[1] = bv - pairs[0];
        else
        {
            pairs[1] = g.region2 - pairs[0];
            pairs[2] = bv - g.region2;
        }
    }
    int firstPair = 0, codedPairs = 0;
    for (int i = 0; i < 3; ++i)
    {
        const auto count = std::max (0, pairs[i]);
        const auto t = g.table[i];
        const bool mayBeNonZero = t != 0 && t != 4 && t != 14;
        if (mayBeNonZero && count > 0)
        {
            codedPairs += count;
            if (2 * (firstPair + count - 1) >= lastBand)
                return true;
        }
        firstPair += count;
    }

    const int bitsLeft = g.part23Length - scaleFactorBits - codedPairs;
    if (bitsLeft <= 0)
        return false;
    const int quadruples = std::min ((288 - bv) >> 1, g.quadTableB ? (bitsLeft + 3) / 4 : bitsLeft);
    return quadruples > 0 && 2 * firstPair + 4 * (quadruples - 1) + 2 >= lastBand;
}

// MPEG-2/2.5 intensity scale factors: 5-bit lengths exist for
// scalefac_compress / 2 below 180 (the 5 x 6 x 6 part of that table).
bool hasFiveBitIntensityFactors (const Granule& g) noexcept
{
    const auto c = g.scaleFactorCompression >> 1;
    return c < 180 && ((c % 36) / 6 == 5 || c % 6 == 5);
}

// The refusal for one layer-3 frame, or nullptr. `side` holds the bytes after
// the header the reader takes as side information (`available` of them).
const char* checkLayer3 (const Frame& f, const std::uint8_t* side, int available) noexcept
{
    const int sideSize = (f.lsf ? (f.channels == 1 ? 9 : 17) : (f.channels == 1 ? 17 : 32)) + (f.crc ? 2 : 0);
    const bool truncated = available < sideSize;
    Bits bits (side, std::min (available, sideSize));
    if (f.crc)
        bits.read (16);

    const int granules = f.lsf ? 1 : 2;
    Granule g[2][2];
    int shared[2] { -1, -1 };
    bits.read (f.lsf ? 8 : 9); // where the main data starts
    bits.read (f.lsf ? (f.channels == 1 ? 1 : 2) : (f.channels == 1 ? 5 : 3));
    if (! f.lsf)
        for (int ch = 0; ch < f.channels; ++ch)
            shared[ch] = (int) bits.read (4);
    for (int gr = 0; gr < granules; ++gr)
        for (int ch = 0; ch < f.channels; ++ch)
            g[gr][ch] = readGranule (bits, f);

    // The reader fills a side information cut short by the end of the file
    // from whatever its buffer held: nothing can be said about it then.
    if (truncated && (f.lsf || f.intensityStereo))
        return "a frame's side information is cut off by the end of the file";

    for (int gr = 0; gr < granules; ++gr)
        for (int ch = 0; ch < f.channels; ++ch)
            if (f.lsf && g[gr][ch].blockType == 2 && g[gr][ch].mixed)
                return "an MPEG-2/2.5 mixed block would overrun the decoder's granule";

    if (f.channels == 2 && f.intensityStereo)
        for (int gr = 0; gr < granules; ++gr)
        {
            const auto& right = g[gr][1];
            // The part-2 bits of an MPEG-2/2.5 granule are not worked out:
            // counting none only lets the bound reach further.
            const int factorBits = f.lsf ? 0 : mpeg1ScaleFactorBits (right, gr == 0 ? -1 : shared[1]);
            if (right.blockType != 2 && mayReachLastLongBand (right, f.rateIndex, factorBits))
                return "intensity stereo on a right channel that may reach the last band";
            if (f.lsf && hasFiveBitIntensityFactors (right))
                return "MPEG-2/2.5 intensity scale factors beyond the decoder's tables";
        }
    return nullptr;
}

// The reader's Xing/Info check at a position; the bytes it then skips, or 0.
int xingSkipAt (const std::uint8_t* data, std::size_t size, std::size_t pos) noexcept
{
    std::uint8_t d[194] {};
    std::copy (data + pos, data + std::min (size, pos + sizeof (d)), d);
    if (((d[1] >> 1) & 3) != 1)
        return 0;
    const int type = (d[1] >> 3) & 1;
    const int rateIndex = (d[2] >> 2) & 3;
    const int mode = (d[3] >> 6) & 3;
    static constexpr short rates[3][16] = {
        { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1 },
        { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1 },
        { 0, 8, 16, 24, 32, 40, 48, 56, 64, -1, -1, -1, -1, -1, -1, -1 },
    };
    static constexpr int frequencies[3][4] = { { 22050, 24000, 16000, -1 }, { 44100, 48000, 32000, -1 },
                                               { 11025, 12000, 8000, -1 } };
    const int bitRate = rates[type][(d[2] >> 4) & 15];
    const int frequency = (d[1] >> 4) == 0xe ? frequencies[2][rateIndex] : frequencies[type][rateIndex];
    const auto* tag = d + (type != 0 ? (mode != 3 ? 36 : 21) : (mode != 3 ? 21 : 13));
    const bool isTag = (tag[0] == 'X' && tag[1] == 'i' && tag[2] == 'n' && tag[3] == 'g')
                       || (tag[0] == 'I' && tag[1] == 'n' && tag[2] == 'f' && tag[3] == 'o');
    if (! isTag)
        return 0;
    return std::max (1, ((type + 1) * 72000 * bitRate) / frequency);
}

// The reader's search: the first header it accepts that starts within 32 kB.
std::int64_t findHeader (const std::uint8_t* data, std::size_t size, std::size_t from, int layer) noexcept
{
    const auto end = std::min (size, from + 32768 + 1);
    for (auto p = from; p + 4 <= end; ++p)
        if (data[p] == 0xff && isAcceptedHeader (bigEndian32 (data + p), layer))
            return (std::int64_t) p;
    return -1;
}
} // namespace

Mp3Check checkMp3Frames (const std::uint8_t* data, std::size_t size) noexcept
{
    Mp3Check result;
    std::size_t pos = 0;
    // An ID3v2 tag at the start is skipped by its size, as the reader does.
    if (size >= 10 && data[0] == 'I' && data[1] == 'D' && data[2] == '3' && data[4] != 0xff
        && ((data[6] | data[7] | data[8] | data[9]) & 0x80) == 0)
        pos = 10 + (((std::size_t) data[6] << 21) | ((std::size_t) data[7] << 14) | ((std::size_t) data[8] << 7) | data[9]);

    int layer = 0;
    bool anyFrame = false, resynced = true, decodes = true;
    std::int64_t found = -1; // a header found from an earlier position at or before it
    while (pos < size)
    {
        const auto header = (found >= (std::int64_t) pos) ? found : findHeader (data, size, pos, layer);
        found = header;
        if (! anyFrame || resynced)
        {
            resynced = false;
            if (const auto skip = xingSkipAt (data, size, pos); skip > 0)
            {
                pos += (std::size_t) skip;
                resynced = true; // the reader looks for a tag again at the next frame
                continue;
            }
        }
        if (header < 0)
            break;
        if ((std::size_t) header > pos)
            resynced = true;
        pos = (std::size_t) header;

        const auto frame = decodeHeader (bigEndian32 (data + pos));
        layer = frame.layer;
        pos += 4;
        if (frame.size == 0)
        {
            // Free format: the reader's decode fails on this header and its
            // read ends there, so nothing after it is decoded. The walk
            // still checks what follows, in case the reader is read again.
            decodes = false;
            continue;
        }
        anyFrame = true;
        if (decodes)
        {
            ++result.frames;
            result.samples += frame.layer == 1 ? 384 : (frame.layer == 3 && frame.lsf ? 576 : 1152);
        }

        if (frame.layer == 3)
        {
            const auto available = (int) std::min<std::size_t> (size - pos, 64);
            if (const auto* refusal = checkLayer3 (frame, data + pos, available))
            {
                result.safe = false;
                result.refusedAt = header;
                result.reason = refusal;
                return result;
            }
        }
        // The reader takes side information and data, then skips to the frame's end.
        pos += (std::size_t) std::max (0, frame.size);
    }
    return result;
}
} // namespace zel::saferead
