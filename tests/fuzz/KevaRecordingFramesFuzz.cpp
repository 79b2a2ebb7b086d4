#include "keva/processor/FileJobs.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/fuzz/RecordingFuzzSetup.h"
#include "tests/support/KnownRecordings.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <unistd.h>

// Whole recording files of known samples, as file mode loads them, with
// only their lengths damaged: the claimed sizes of the header (WAV: RIFF and
// data sizes; AIFF: FORM size, frame count and SSND size; FLAC: the stream
// info's frame count) set to what the input says, and the file cut short
// where the input says. Input: format and channels, length, cut, then the
// new size fields. Promises: a load is refused or gives exactly a prefix of
// the known samples, never more frames than the file's data holds (no
// padding, no uninitialised memory); a file whose data is whole loads all of
// it whatever its header claims; a refusal has a message.
namespace
{
constexpr double rate = 8000.0;
zel::fuzz::RecordingFuzzSetup* setup = nullptr;
using zel::test::knownSample;

struct Reader
{
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint32_t next32()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | (at < size ? data[at++] : 0u);
        return v;
    }
};

// FLAC and Ogg Vorbis through JUCE's writers, made once per shape.
const juce::MemoryBlock& encodedOf (const char* extension, int channels, int frames)
{
    static std::map<std::tuple<std::string, int, int>, juce::MemoryBlock> made;
    auto& block = made[{ extension, channels, frames }];
    if (block.getSize() > 0)
        return block;
    juce::AudioBuffer<float> audio (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, knownSample (i, c));
    auto* format = setup->formats.findFormatForFileExtension (extension);
    auto* stream = new juce::MemoryOutputStream (block, false);
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream, rate, (unsigned) channels, 16, {}, 0));
    FUZZ_CHECK (writer != nullptr);
    writer->writeFromAudioSampleBuffer (audio, 0, frames);
    writer.reset();
    return block;
}

void put32le (juce::MemoryBlock& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + (std::size_t) i] = (char) (v >> (8 * i));
}
void put32be (juce::MemoryBlock& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + (std::size_t) i] = (char) (v >> (24 - 8 * i));
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    setup = new zel::fuzz::RecordingFuzzSetup ("keva-recording-frames-fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const char* const extensions[] { ".wav", ".aiff", ".flac", ".ogg" };
    const auto kind = data[0] % 4;
    // Three channels (two are loaded) for the uncompressed and FLAC files.
    const auto channels = 1 + (data[0] / 4) % (kind == 3 ? 2 : 3);
    const auto frames = 4000 + (data[1] % 64) * 150;
    Reader fields { data + 3, size - 3 };
    const auto changed = [&fields] { return fields.at < fields.size; };
    const auto claimsChanged = size > 3 && kind < 3;

    juce::MemoryBlock file;
    std::int64_t dataStart = 0; // uncompressed: where the frames begin
    if (kind == 0)
    {
        file = zel::test::knownWav (channels, (int) rate, frames, 16, 2 * channels, (std::uint32_t) (2 * channels * frames));
        dataStart = 44;
        if (changed())
            put32le (file, 4, fields.next32());
        if (changed())
            put32le (file, 40, fields.next32());
    }
    else if (kind == 1)
    {
        file = zel::test::knownAiff (channels, (int) rate, frames, 16, frames);
        dataStart = 54;
        if (changed())
            put32be (file, 4, fields.next32());
        if (changed())
            put32be (file, 22, fields.next32());
        if (changed())
            put32be (file, 42, fields.next32());
    }
    else
    {
        file = encodedOf (extensions[kind], channels, frames);
        if (kind == 2 && changed())
        {
            // The stream info's 36-bit frame count; no checksum to disagree with.
            const auto total = ((std::uint64_t) (fields.next32() & 0x0f) << 32) | fields.next32();
            auto* b = static_cast<std::uint8_t*> (file.getData());
            b[21] = (std::uint8_t) ((b[21] & 0xf0) | ((total >> 32) & 0x0f));
            for (int i = 0; i < 4; ++i)
                b[22 + i] = (std::uint8_t) (total >> (24 - 8 * i));
            std::memset (b + 26, 0, 16);
        }
    }
    const auto whole = data[2] == 0;
    if (! whole)
        file.setSize (file.getSize() * data[2] / 256);

    const auto path = setup->folder.getChildFile (juce::String ("input") + extensions[kind]);
    path.replaceWithData (file.getData(), file.getSize());

    auto plan = keva::checkFileForLoading (setup->formats, path);
    std::unique_ptr<juce::AudioBuffer<float>> recording;
    juce::String message = plan.message;
    if (plan.accepted())
    {
        keva::FileJobSignals signals;
        auto loaded = keva::runLoadJob (std::move (plan), path.getFileName(), -16.0, -1.0, signals);
        FUZZ_CHECK (signals.workerDone.load());
        recording = std::move (loaded.recording);
        message = loaded.message;
    }
    // What the file's data holds, in frames.
    const auto held = kind < 2 ? std::min<std::int64_t> (frames, ((std::int64_t) file.getSize() - dataStart) / (2 * channels))
                               : (std::int64_t) frames;

    if (recording == nullptr)
    {
        FUZZ_CHECK (message.isNotEmpty());
        // Whole data under an intact header is loaded; so is a whole FLAC
        // whatever frame count it claims, unless the claim is past the limit.
        FUZZ_CHECK (! (whole && ! claimsChanged));
        if (whole && kind == 2)
            FUZZ_CHECK (message.startsWith ("That file is too long"));
        return 0;
    }
    FUZZ_CHECK (message.isEmpty());
    const auto& r = *recording;
    FUZZ_CHECK (r.getNumChannels() == std::min (channels, 2));
    FUZZ_CHECK (r.getNumSamples() <= held);
    if (whole && (kind >= 2 || ! claimsChanged))
        FUZZ_CHECK (r.getNumSamples() == held);
    if (kind == 3)
        return 0; // lossy: its samples are near the known ones, not equal
    for (int c = 0; c < r.getNumChannels(); ++c)
        for (int i = 0; i < r.getNumSamples(); ++i)
            FUZZ_CHECK (r.getSample (c, i) == knownSample (i, c));
    return 0;
}
