/*
 * Builds small layer-3 streams bit by bit and checks what checkMp3Frames says of them: whether
 * they are safe, how many frames and samples were counted, and the offset and reason of a refusal.
 * A FrameSpec describes one frame; frame() turns it into bytes through BitWriter, and repeated()
 * and joined() string frames, tags and gaps into a stream for check(). The first test varies the
 * side information inside a frame, the second what lies around and between frames. Cases start
 * from mono() or intensity() and change just what they are about, so the defaults in the specs
 * matter.
 */
#include "saferead/Mp3Frames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace zel::saferead
{
namespace
{
// Packs values most significant bit first, as MPEG headers need: put (0x7ff, 11), put (3, 2), put
// (1, 2), put (1, 1) leave the bytes 0xff 0xfb. count is the number of bits written so far, and
// count % 8 the place of the next one within its byte.
class BitWriter
{
public:
    void put (unsigned value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i)
        {
            // A new byte starts as zero, so a 0 bit needs no write, and back() below has a byte to
            // work on from the first bit.
            if (count % 8 == 0)
                bytes.push_back (0);
            if ((value >> i) & 1u)
                bytes.back() |= (std::uint8_t) (0x80u >> (count % 8));
            ++count;
        }
    }
    std::vector<std::uint8_t> bytes;

private:
    int count = 0;
};

// One channel's settings in a granule. bigValues counts pairs of spectral lines, so 288 fills all
// 576. Cases initialise this by position, so the order of the fields must stay.
struct GranuleSpec
{
    unsigned part23 = 0, bigValues = 0, compression = 0;
    bool switched = false;
    unsigned blockType = 0;
    bool mixed = false;
    unsigned table[3] { 1, 1, 1 };
    unsigned region0 = 7, region1 = 7; // region counts (long blocks)
    bool quadTableB = false;
};

// The default is a mono MPEG-1 frame at 128 kbit/s and 44100 Hz, which mono() relies on; frame()
// ignores right while mode is 3.
struct FrameSpec
{
    bool mpeg1 = true;
    unsigned rate = 0;   // 0..2 within the version
    unsigned bitRate = 9; // index
    unsigned mode = 3;   // 0 stereo, 1 joint, 3 mono
    unsigned modeExt = 0;
    GranuleSpec left, right;
};

// One layer-3 frame: header, side information (both granules alike), and
// zeros for the rest of its bytes.
std::vector<std::uint8_t> frame (const FrameSpec& f)
{
    BitWriter w;
    w.put (0x7ff, 11);
    w.put (f.mpeg1 ? 3 : 2, 2);
    w.put (1, 2); // layer 3
    w.put (1, 1); // no CRC
    w.put (f.bitRate, 4);
    w.put (f.rate, 2);
    w.put (0, 2); // padding, private
    w.put (f.mode, 2);
    w.put (f.modeExt, 2);
    w.put (0, 4);
    const int channels = f.mode == 3 ? 1 : 2;
    w.put (0, f.mpeg1 ? 9 : 8);                               // main data begins here
    // Private bits fill the side information up to whole bytes: 9 + 5 + 4 + 2 * 59 = 136 bits, or
    // 17 bytes, for mono MPEG-1, and 32 bytes for stereo.
    w.put (0, f.mpeg1 ? (channels == 1 ? 5 : 3) : (channels == 1 ? 1 : 2));
    if (f.mpeg1)
        w.put (0, 4 * channels);                               // no shared scale factors
    for (int gr = 0; gr < (f.mpeg1 ? 2 : 1); ++gr)
        for (int ch = 0; ch < channels; ++ch)
        {
            const auto& g = ch == 0 ? f.left : f.right;
            w.put (g.part23, 12);
            w.put (g.bigValues, 9);
            w.put (210, 8);
            w.put (g.compression, f.mpeg1 ? 4 : 9);
            w.put (g.switched ? 1 : 0, 1);
            // Both branches write 22 bits, so the fields after them keep their place. Switched
            // blocks carry two tables, and table[2] is left out.
            if (g.switched)
            {
                w.put (g.blockType, 2);
                w.put (g.mixed ? 1 : 0, 1);
                w.put (g.table[0], 5);
                w.put (g.table[1], 5);
                w.put (0, 9);
            }
            else
            {
                for (auto t : g.table)
                    w.put (t, 5);
                w.put (g.region0, 4);
                w.put (g.region1, 3);
            }
            if (f.mpeg1)
                w.put (0, 1);
            w.put (0, 1);
            w.put (g.quadTableB ? 1 : 0, 1);
        }
    static constexpr int kbps[2][15] { { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 },
                                       { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 } };
    static constexpr int rates[2][3] { { 44100, 48000, 32000 }, { 22050, 24000, 16000 } };
    // 144000 is 1152 samples / 8 bits * 1000. At index 9 MPEG-1 gives 128 * 144000 / 44100 = 417
    // bytes. MPEG-2 frames hold half the samples, so the shift doubles the divisor: 80 * 144000 /
    // 44100 = 261.
    const int size = kbps[f.mpeg1 ? 0 : 1][f.bitRate] * 144000 / (rates[f.mpeg1 ? 0 : 1][f.rate] << (f.mpeg1 ? 0 : 1));
    auto bytes = w.bytes;
    bytes.resize ((std::size_t) size, 0);
    return bytes;
}

std::vector<std::uint8_t> repeated (const std::vector<std::uint8_t>& one, int times)
{
    std::vector<std::uint8_t> all;
    for (int i = 0; i < times; ++i)
        all.insert (all.end(), one.begin(), one.end());
    return all;
}

std::vector<std::uint8_t> joined (std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

Mp3Check check (const std::vector<std::uint8_t>& bytes)
{
    return checkMp3Frames (bytes.data(), bytes.size());
}

FrameSpec mono() { return {}; }

FrameSpec intensity (GranuleSpec right)
{
    FrameSpec f;
    f.mode = 1;
    // Bit 0 of the extension turns on intensity stereo and bit 1 mid/side, so 1 is intensity
    // alone.
    f.modeExt = 1;
    f.left = { 800, 200, 5 };
    f.right = right;
    return f;
}

TEST (Mp3Frames, RefusesFramesThatTakeTheDecoderPastItsArrays)
{
    GranuleSpec lsfMixed;
    lsfMixed.switched = true;
    lsfMixed.blockType = 2;
    lsfMixed.mixed = true;
    lsfMixed.part23 = 300;
    lsfMixed.bigValues = 40;

    struct Case { const char* name; FrameSpec frame; bool safe; const char* reason; };
    std::vector<Case> cases;
    cases.push_back ({ "mono long blocks, full band", [] { auto f = mono(); f.left = { 4000, 288, 5 }; return f; }(), true, "" });
    cases.push_back ({ "intensity, right channel in the low bands", intensity ({ 60, 20, 5 }), true, "" });
    // 288 pairs are 576 lines, so the right channel leaves no room above it.
    cases.push_back ({ "intensity, right channel's big values reach the top", intensity ({ 900, 288, 5 }), false, "intensity" });
    // Table 0 codes zeros without spending bits, so the upper regions hold nothing although the
    // pairs are counted up to the top.
    cases.push_back ({ "intensity, top reached only with the empty table",
                       intensity ({ 30, 288, 5, false, 0, false, { 1, 0, 0 }, 1, 1 }), true, "" });
    // 20 pairs take 40 lines and leave 536, or 134 quadruples, for which 3000 bits are plenty.
    cases.push_back ({ "intensity, quadruples may reach the top", intensity ({ 3000, 20, 5 }), false, "intensity" });
    // Table B spends 4 bits on a quadruple, so 100 bits give at most 25 of them: 40 + 100 = 140
    // lines of 576.
    cases.push_back ({ "intensity, too few bits for the quadruples to reach the top",
                       intensity ({ 100, 20, 5, false, 0, false, { 1, 1, 1 }, 7, 7, true }), true, "" });
    cases.push_back ({ "intensity, right channel in short blocks",
                       intensity ({ 3000, 288, 5, true, 2, false, { 1, 1, 0 } }), true, "" });
    cases.push_back ({ "mid/side only, full band", [] { auto f = intensity ({ 900, 288, 5 }); f.modeExt = 2; return f; }(), true, "" });
    cases.push_back ({ "MPEG-1 mixed block", [&] { auto f = mono(); f.left = lsfMixed; return f; }(), true, "" });
    cases.push_back ({ "MPEG-2 mixed block", [&] { auto f = mono(); f.mpeg1 = false; f.left = lsfMixed; return f; }(), false, "mixed" });
    // In the right channel of an MPEG-2 intensity frame, half the compression value splits by 36
    // and 6 into bit widths: 30 gives 0, 5 and 0.
    cases.push_back ({ "MPEG-2 intensity, 5-bit factors",
                       [] { auto f = intensity ({ 60, 20, 2 * (5 * 6) }); f.mpeg1 = false; f.left.compression = 5; return f; }(),
                       false, "intensity scale factors" });
    // Half is 172 = 4 * 36 + 4 * 6 + 4, so the three widths are 4, one bit under the refused case.
    cases.push_back ({ "MPEG-2 intensity, 4-bit factors, low bands",
                       [] { auto f = intensity ({ 60, 20, 2 * (4 * 36 + 4 * 6 + 4) }); f.mpeg1 = false; f.left.compression = 5; return f; }(),
                       true, "" });

    for (const auto& c : cases)
    {
        // Three copies show whether the walk goes on: a safe stream counts 3 frames, while a
        // refusal stops at the first, counted as 1, at offset 0.
        const auto stream = repeated (frame (c.frame), 3);
        const auto r = check (stream);
        EXPECT_EQ (r.safe, c.safe) << c.name << ": " << r.reason;
        EXPECT_EQ (r.frames, c.safe ? 3 : 1) << c.name;
        // An empty reason is found in any text, so this line tests just the refused cases.
        EXPECT_NE (std::string (r.reason).find (c.reason), std::string::npos) << c.name << ": " << r.reason;
        EXPECT_EQ (r.refusedAt, c.safe ? -1 : 0) << c.name;
    }
}

// The frames are found the way the reader finds them: what it skips (ID3v2,
// a Xing/Info frame's bytes, frame data) is not taken as a frame, what it
// finds after a gap is.
TEST (Mp3Frames, WalksTheFramesTheReaderDecodes)
{
    const auto good = frame (mono());
    const auto bad = frame (intensity ({ 900, 288, 5 }));

    // The tag's size is stored 7 bits to a byte: 417 is 3 * 128 + 33, so the last two bytes are 3
    // and 33. It spans bad exactly.
    const auto tag = std::vector<std::uint8_t> { 'I', 'D', '3', 3, 0, 0, 0, 0, (std::uint8_t) (bad.size() >> 7),
                                                 (std::uint8_t) (bad.size() & 127) };
    const auto taggedBad = joined (joined (tag, bad), repeated (good, 2));
    EXPECT_TRUE (check (taggedBad).safe) << "a frame inside the ID3v2 tag";
    EXPECT_EQ (check (taggedBad).frames, 2);

    auto hidden = good;
    // A mono frame's header and side information end at byte 21, so offset 40 is in its data. The
    // 36 bytes are bad's header and its 32 bytes of side information.
    std::memcpy (hidden.data() + 40, bad.data(), 36);
    EXPECT_TRUE (check (repeated (hidden, 3)).safe) << "a header inside a frame's data";

    auto xing = good;
    std::memcpy (xing.data() + 4 + 17, "Info", 4); // after a mono MPEG-1 frame's side information
    std::memcpy (xing.data() + 60, bad.data(), 36);
    EXPECT_TRUE (check (joined (xing, repeated (good, 2))).safe) << "a header inside the Info frame";
    EXPECT_EQ (check (joined (xing, repeated (good, 2))).frames, 2) << "the Info frame is skipped, not decoded";
    EXPECT_FALSE (check (joined (joined (xing, good), bad)).safe) << "after the Info frame";

    // 0x11 can't be taken for a frame sync, which begins with 0xff. refusedAt counts from the
    // start of the stream: 417 + 5000 = 5417.
    std::vector<std::uint8_t> gap (5000, 0x11);
    const auto afterGap = joined (joined (good, gap), bad);
    const auto r = check (afterGap);
    EXPECT_FALSE (r.safe) << "after a gap the reader searches over";
    EXPECT_EQ (r.refusedAt, (std::int64_t) (good.size() + gap.size()));

    std::vector<std::uint8_t> farGap (40000, 0x11);
    EXPECT_TRUE (check (joined (joined (good, farGap), bad)).safe) << "beyond the reader's 32 kB search it stops";

    // 20 of the 36 bytes leave a whole header with its side information broken off.
    const auto cut = std::vector<std::uint8_t> (bad.begin(), bad.begin() + 20);
    EXPECT_FALSE (check (joined (good, cut)).safe) << "intensity side information cut off by the end";
    const auto cutMono = std::vector<std::uint8_t> (good.begin(), good.begin() + 12);
    EXPECT_TRUE (check (joined (good, cutMono)).safe) << "a mono MPEG-1 frame cut off";

    EXPECT_EQ (check (repeated (good, 3)).samples, 3 * 1152);
    auto lsf = mono();
    lsf.mpeg1 = false;
    EXPECT_EQ (check (repeated (frame (lsf), 3)).samples, 3 * 576) << "MPEG-2 frames hold one granule";

    // Counting and checking part ways here: frames and samples stop at the free-format header, but
    // an unsafe frame behind it still refuses the stream.
    auto freeFormat = good;
    freeFormat[2] &= 0x0f; // bit-rate index 0
    const auto stopped = check (joined (joined (repeated (good, 2), freeFormat), repeated (good, 3)));
    EXPECT_TRUE (stopped.safe);
    EXPECT_EQ (stopped.frames, 2) << "the reader's read ends at a free-format header";
    EXPECT_EQ (stopped.samples, 2 * 1152);
    EXPECT_FALSE (check (joined (joined (good, freeFormat), bad)).safe) << "what follows is still checked";

    EXPECT_TRUE (check ({}).safe);
    EXPECT_EQ (check ({}).frames, 0);
}
} // namespace
} // namespace zel::saferead
