/*
 * Drives file mode's loading with small files whose contents are known in advance. Each case pairs
 * a function that writes a file with the result it must give. check() writes the file, sends it
 * through the format check and the load job on a second thread, then compares either the refusal
 * text or the audio. The helpers build plain files from known samples and then patch single header
 * fields, add chunks or cut bytes off, so the rest of the file stays valid. The files share one
 * temporary folder, so a name used twice means the later file replaces the earlier one.
 */
#include "tests/keva/filemode/TestMaterial.h"
#include "tests/support/KnownRecordings.h"

#include "keva/processor/FileJobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>

// Every kind of damaged or unusual recording file file mode has met, by the
// reader that reads it: each is refused before its frames are read, with one
// message naming what is wrong, or loaded as exactly the audio it holds
// (never padding, never memory left as it was). Files are made here from
// known samples; a load that does not end within a minute fails the test
// (and ends the program, since a hung reader cannot be stopped).
namespace
{
using keva::test::formats;
using keva::test::TestMaterial;

// Carries the outcome from the loading thread to the test. A file refused by the check never
// reaches the load job, so its recording stays null.
struct Loaded
{
    juce::String message; // the refusal, empty when loaded
    std::unique_ptr<juce::AudioBuffer<float>> recording;
};

// Runs the two stages in the order they depend on: the check yields a plan, and an accepted plan
// is moved into the load job. The file is captured by value, so the thread has its own copy.
Loaded loadPromptly (const juce::File& file)
{
    // The async policy is needed: a deferred task would not start until get(), and wait_for would
    // report it as deferred, which the test below would take for a hang.
    auto job = std::async (std::launch::async, [file] {
        Loaded out;
        auto plan = keva::checkFileForLoading (formats(), file);
        if (! plan.accepted())
        {
            out.message = plan.message;
            return out;
        }
        keva::FileJobSignals signals;
        auto r = keva::runLoadJob (std::move (plan), file.getFileName(), -16.0, -1.0, signals);
        // Copied for both outcomes, because check() also wants the message to be empty beside a
        // loaded recording.
        out.message = r.message;
        out.recording = std::move (r.recording);
        return out;
    });
    if (job.wait_for (std::chrono::seconds (60)) != std::future_status::ready)
    {
        ADD_FAILURE() << file.getFileName() << " is still loading after a minute";
        // Returning is no way out here: the destructor of a future from std::async waits for its
        // thread. _Exit ends the process without running destructors, so the temporary folder is
        // left on disk.
        std::_Exit (1);
    }
    // An exception thrown while loading is rethrown here, on the test's own thread.
    return job.get();
}

using zel::test::knownSample;

// The reference that loaded audio is compared with. A sample depends on its frame and channel
// alone, not on the length, so a shorter buffer equals the start of a longer one.
juce::AudioBuffer<float> knownAudio (int channels, int frames)
{
    juce::AudioBuffer<float> audio (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, knownSample (i, c));
    return audio;
}

juce::File withBytes (const juce::String& name, const void* data, std::size_t size)
{
    auto file = TestMaterial::get().folder().getChildFile (name);
    file.replaceWithData (data, size);
    return file;
}

juce::File withBytes (const juce::String& name, const juce::MemoryBlock& data)
{
    return withBytes (name, data.getData(), data.getSize());
}

// A WAV with `chunk` after its data, its RIFF size taking the chunk in.
juce::File wavWithChunk (const juce::String& name, const juce::MemoryBlock& wav, const juce::MemoryBlock& chunk)
{
    // Works on a copy, so the caller's WAV is left as it was.
    juce::MemoryBlock data (wav);
    data.append (chunk.getData(), chunk.getSize());
    // A RIFF size counts what follows the first 8 bytes, the tag and the size itself. It is stored
    // lowest byte first at offset 4: 96048 (0x17730) becomes 30 77 01 00.
    const auto riffSize = (std::uint32_t) data.getSize() - 8;
    for (int i = 0; i < 4; ++i)
        data[(size_t) (4 + i)] = (char) (riffSize >> (8 * i));
    return withBytes (name, data);
}

// The frames written, the block size and the size claimed by the data chunk are separate
// arguments, so that a header can disagree with the bytes behind it.
juce::File writeWav (const juce::String& name, int channels, int rate, int frames, int bits, int blockAlign,
                     std::uint32_t dataClaim, int bytesPerSecond = 0)
{
    return withBytes (name, zel::test::knownWav (channels, rate, frames, bits, blockAlign, dataClaim, bytesPerSecond));
}

// As with writeWav, the header's frame count and the frames really written are given separately;
// the rate is fixed at 48000.
juce::File writeAiff (const juce::String& name, int channels, int claimedFrames, int bits, int dataFrames)
{
    return withBytes (name, zel::test::knownAiff (channels, 48000, claimedFrames, bits, dataFrames));
}

// The known samples through JUCE's writer of `format` (16-bit; Ogg at its top quality).
juce::File writeEncoded (const juce::String& name, juce::AudioFormat& format, int channels, int frames)
{
    auto file = TestMaterial::get().folder().getChildFile (name);
    // JUCE opens an output stream at the end of an existing file, so an older file of this name
    // has to go first.
    file.deleteFile();
    const auto audio = knownAudio (channels, frames);
    // The writer takes over the released stream. Quality is an index into the format's list, where
    // the last entry is the best; a format without a list gets 0 instead of -1.
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (
        file.createOutputStream().release(), 48000.0, (unsigned) channels, 16, {},
        format.getQualityOptions().isEmpty() ? 0 : format.getQualityOptions().size() - 1));
    EXPECT_NE (writer, nullptr);
    // EXPECT_NE does not stop the function, hence the test for null. The file is complete once the
    // writer is destroyed on return, before the caller can read it.
    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (audio, 0, frames);
    return file;
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data;
}

// A FLAC whose stream info claims `total` frames (and has no checksum to disagree with).
juce::File flacClaiming (const juce::String& name, const juce::File& source, std::uint64_t total)
{
    // Stream info is a FLAC's first block and its body starts at byte 8. The total is a 36-bit
    // number, highest bits first, from the low half of byte 21 to byte 25; the high half of byte
    // 21 belongs to the sample size and is kept. An hour at 48000 Hz is 172800000 frames,
    // 0x0A4CB800, giving 0 in the low half, then 0A 4C B8 00.
    auto data = bytesOf (source);
    auto* b = static_cast<std::uint8_t*> (data.getData());
    b[21] = (std::uint8_t) ((b[21] & 0xf0) | ((total >> 32) & 0x0f));
    b[22] = (std::uint8_t) (total >> 24);
    b[23] = (std::uint8_t) (total >> 16);
    b[24] = (std::uint8_t) (total >> 8);
    b[25] = (std::uint8_t) total;
    // These 16 bytes are the MD5 of the audio; FLAC takes all zeros to mean that none was
    // computed.
    std::memset (b + 26, 0, 16);
    return withBytes (name, data.getData(), data.getSize());
}

// The FLAC's metadata blocks alone: a stream with no audio frame.
juce::File flacWithoutFrames (const juce::String& name, const juce::File& source)
{
    const auto data = bytesOf (source);
    const auto* b = static_cast<const std::uint8_t*> (data.getData());
    // Starts after the 4-byte stream marker. Each block has a 4-byte header: the top bit marks the
    // last block and the other three bytes give the length, highest first. The 34-byte stream info
    // thus moves `at` from 4 to 42.
    std::size_t at = 4;
    for (bool last = false; ! last && at + 4 <= data.getSize();)
    {
        last = (b[at] & 0x80) != 0;
        at += 4 + (std::size_t) ((b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]);
    }
    // A length that reaches past the end of the file is held to the file's size.
    return withBytes (name, b, std::min (at, data.getSize()));
}

// Halves the bytes, not the frames: in a compressed file the two need not match, so the cases that
// use this allow a range of lengths.
juce::File firstHalfOf (const juce::String& name, const juce::File& source)
{
    const auto data = bytesOf (source);
    return withBytes (name, data.getData(), data.getSize() / 2);
}

// The extension must belong to a registered format, since the result is dereferenced. The format
// is owned by the manager, which lives as long as the program.
juce::AudioFormat& formatFor (const char* extension)
{
    return *formats().findFormatForFileExtension (extension);
}

// What a loaded recording must be.
struct Expected
{
    // Decides which way check() goes: with any text here, the fields below are not looked at.
    juce::String message;       // a refusal: the exact status text
    // Equal where the length follows from the bytes written, apart where a compressed file is cut.
    int minFrames = 0, maxFrames = 0;
    int channels = 0;
    // Left false for Ogg, which is lossy: its samples come out close to the known ones, not equal.
    bool knownSamples = false;  // every frame is the known samples, bit for bit
};

struct Case
{
    const char* what;
    // Called by check(), so a case's file is written when its turn comes, not when the table is
    // built.
    std::function<juce::File()> make;
    Expected expected;
};

void check (const Case& c)
{
    SCOPED_TRACE (c.what);
    const auto file = c.make();
    const auto loaded = loadPromptly (file);
    if (c.expected.message.isNotEmpty())
    {
        EXPECT_EQ (loaded.recording, nullptr);
        EXPECT_EQ (loaded.message, c.expected.message);
        return;
    }
    // A failed ASSERT leaves check() alone, so the remaining cases of the table still run.
    ASSERT_NE (loaded.recording, nullptr) << loaded.message;
    const auto& r = *loaded.recording;
    EXPECT_TRUE (loaded.message.isEmpty());
    EXPECT_EQ (r.getNumChannels(), c.expected.channels);
    EXPECT_GE (r.getNumSamples(), c.expected.minFrames);
    EXPECT_LE (r.getNumSamples(), c.expected.maxFrames);
    if (! c.expected.knownSamples)
        return;
    // Built to the size that was loaded, not the size expected, so the comparison stays within
    // both buffers even after a failed count above. A cut file passes if it is an exact start of
    // the known audio; silence added at its end fails.
    const auto known = knownAudio (r.getNumChannels(), r.getNumSamples());
    for (int ch = 0; ch < r.getNumChannels(); ++ch)
        EXPECT_EQ (std::memcmp (r.getReadPointer (ch), known.getReadPointer (ch), sizeof (float) * (size_t) r.getNumSamples()), 0)
            << "channel " << ch;
}

// The whole text is compared, so `name` must be the name under which the case writes its file.
juce::String cannotOpen (const juce::String& name, const juce::String& why)
{
    return "Can't open " + name + ": " + why;
}
} // namespace

// JUCE's WAV and AIFF readers, behind the checks of their header's layout.
TEST (RecordingInputTable, UncompressedFiles)
{
    // The widths behind the first refusals: 3000 channels of 2 bytes make 6000 bytes a frame. With
    // 65 bits a sample, JUCE derives the frame from the byte rate instead: 47200000 / 8000 = 5900
    // bytes.
    const Case cases[] {
        { "3000 channels of 16 bit: a frame wider than JUCE's read buffer",
          [] { return writeWav ("3000 channels.wav", 3000, 8000, 4000, 16, 6000, 6000u * 4000u); },
          { cannotOpen ("3000 channels.wav", "its 3000 channels are more than File mode can read.") } },
        { "3000 channels of 16 bit in AIFF",
          [] { return writeAiff ("3000 channels.aiff", 3000, 4000, 16, 4000); },
          { cannotOpen ("3000 channels.aiff", "its 3000 channels are more than File mode can read.") } },
        { "1900 channels whose frame size comes from the byte rate (5900 bytes)",
          [] { return writeWav ("byte rate frame.wav", 1900, 8000, 4000, 65, 5900, 5900u * 4000u, 8000 * 5900); },
          { cannotOpen ("byte rate frame.wav", "its 1900 channels are more than File mode can read.") } },
        { "20-bit PCM WAV (3-byte container)",
          [] { return writeWav ("20 bit.wav", 1, 48000, 48000, 20, 3, 3u * 48000u); },
          { cannotOpen ("20 bit.wav", "20-bit samples are not supported.") } },
        { "12-bit PCM WAV (2-byte container)",
          [] { return writeWav ("12 bit.wav", 2, 48000, 48000, 12, 4, 4u * 48000u); },
          { cannotOpen ("12 bit.wav", "12-bit samples are not supported.") } },
        { "20-bit AIFF",
          [] { return writeAiff ("20 bit.aiff", 1, 48000, 20, 48000); },
          { cannotOpen ("20 bit.aiff", "20-bit samples are not supported.") } },
        { "an AIFF whose sound data offset points before the file's start",
          [] {
              // Byte 46 is the offset field of the sound chunk: 12 bytes of FORM header, 26 of
              // COMM chunk, then 8 of tag and size. Samples would start at 54 plus the offset,
              // here 54 - 54729 = -54675.
              auto data = zel::test::knownAiff (1, 48000, 48000, 16, 48000);
              const std::uint8_t offset[4] { 0xff, 0xff, 0x2a, 0x37 }; // -54729, big-endian
              std::memcpy (static_cast<char*> (data.getData()) + 46, offset, 4);
              return withBytes ("data before the start.aiff", data);
          },
          { cannotOpen ("data before the start.aiff", "unsupported or damaged file.") } },
        { "an AIFF comment list claiming 64256 comments",
          [] {
              auto aiff = zel::test::knownAiff (1, 48000, 48000, 16, 48000);
              juce::MemoryOutputStream comments;
              comments.write ("COMT", 4);
              // The chunk's size is honest: it holds the 2-byte count and no comment at all. Read
              // as unsigned, 0xfb00 is 64256.
              comments.writeIntBigEndian (2);
              comments.writeShortBigEndian ((short) 0xfb00);
              auto* form = static_cast<char*> (aiff.getData());
              juce::MemoryOutputStream out;
              // The comment chunk goes right after the 12-byte FORM header, ahead of the file's
              // other chunks.
              out.write (form, 12);
              out << comments.getMemoryBlock();
              out.write (form + 12, aiff.getSize() - 12);
              auto data = out.getMemoryBlock();
              // AIFF stores sizes highest byte first, so the shifts run from 24 down to 0, the
              // reverse of wavWithChunk.
              const auto formSize = (std::uint32_t) data.getSize() - 8;
              for (int i = 0; i < 4; ++i)
                  data[(size_t) (4 + i)] = (char) (formSize >> (24 - 8 * i));
              return withBytes ("many comments.aiff", data);
          },
          { cannotOpen ("many comments.aiff", "unsupported or damaged file.") } },
        { "a WAV whose cue chunk claims 4 GB",
          [] {
              juce::MemoryOutputStream cue;
              cue.write ("cue ", 4);
              // Claims 4294967280 bytes while 4 follow. The RIFF size is still set correctly, so
              // the chunk's own size is the one thing wrong.
              cue.writeInt ((int) 0xfffffff0u);
              cue.writeInt (1);
              return wavWithChunk ("huge cue chunk.wav", zel::test::knownWav (1, 48000, 48000, 16, 2, 96000),
                                   cue.getMemoryBlock());
          },
          { cannotOpen ("huge cue chunk.wav", "unsupported or damaged file.") } },
        { "a WAV whose iXML chunk is not XML the safe reader takes (100000 nested elements)",
          [] {
              // 300000 bytes of opening tags, none closed. The chunk size matches the text, so the
              // refusal can come only from the XML; a parser that calls itself for each element
              // would go 100000 calls deep.
              juce::String nested;
              for (int i = 0; i < 100000; ++i)
                  nested << "<a>";
              juce::MemoryOutputStream ixml;
              ixml.write ("iXML", 4);
              ixml.writeInt ((int) nested.getNumBytesAsUTF8());
              ixml << nested;
              return wavWithChunk ("deep ixml.wav", zel::test::knownWav (1, 48000, 48000, 16, 2, 96000),
                                   ixml.getMemoryBlock());
          },
          { cannotOpen ("deep ixml.wav", "unsupported or damaged file.") } },
        { "a WAV with a padded iXML chunk after its data",
          [] {
              const juce::String text ("<BWFXML><PROJECT>talk</PROJECT></BWFXML>");
              juce::MemoryOutputStream ixml;
              ixml.write ("iXML", 4);
              // The size takes in the padding: 40 bytes of text and 24 zeros make 64. That is
              // even, so RIFF needs no extra pad byte.
              ixml.writeInt ((int) text.getNumBytesAsUTF8() + 24);
              ixml << text;
              for (int i = 0; i < 24; ++i)
                  ixml.writeByte (0);
              return wavWithChunk ("ixml.wav", zel::test::knownWav (2, 48000, 48000, 16, 4, 4u * 48000u),
                                   ixml.getMemoryBlock());
          },
          { {}, 48000, 48000, 2, true } },
        { "a WAV whose data chunk claims 4 GB holds one second",
          [] { return writeWav ("claims 4 GB.wav", 2, 48000, 48000, 16, 4, 0xfffffffcu); },
          { {}, 48000, 48000, 2, true } },
        { "an AIFF claiming 400 M frames holds one second",
          [] { return writeAiff ("claims 400M.aiff", 2, 400'000'000, 16, 48000); },
          { {}, 48000, 48000, 2, true } },
        { "a WAV cut off in its last frame",
          [] {
              // A frame is 4 bytes, so losing 2 leaves 191998 bytes of samples: 47999 whole frames
              // and half of one, which must be dropped rather than filled up.
              const auto whole = bytesOf (writeWav ("whole.wav", 2, 48000, 48000, 16, 4, 4u * 48000u));
              return withBytes ("cut.wav", whole.getData(), whole.getSize() - 2);
          },
          { {}, 47999, 47999, 2, true } },
        { "a plain 16-bit stereo WAV",
          [] { return writeWav ("plain.wav", 2, 48000, 48000, 16, 4, 4u * 48000u); },
          { {}, 48000, 48000, 2, true } },
        { "a 16-bit AIFF through JUCE's writer",
          [] { return writeEncoded ("plain.aiff", formatFor (".aiff"), 2, 30000); },
          { {}, 30000, 30000, 2, true } },
    };
    for (const auto& c : cases)
        check (c);
}

// FLAC and Ogg Vorbis through their codecs' decoders: what they decode is the recording.
TEST (RecordingInputTable, CompressedFiles)
{
    auto& flac = formatFor (".flac");
    auto& ogg = formatFor (".ogg");
    // The sources are encoded once, before the table, because several cases derive their files
    // from them. The helpers patch or cut a copy in memory, so the plain cases at the end can load
    // the sources themselves.
    const auto twoSeconds = writeEncoded ("two seconds.flac", flac, 2, 96000);
    const auto oneSecond = writeEncoded ("one second.flac", flac, 1, 48000);
    const auto threeSeconds = writeEncoded ("three seconds.ogg", ogg, 1, 144000);
    // Expected lengths follow what can be decoded, not what the header claims: the FLAC claiming
    // 1000 frames must still give 96000. Half of the FLAC's bytes may hold fewer than half its
    // frames, and an incomplete last block is lost, hence 36000 to 48000. For the Ogg, half would
    // be 72000, inside 48000 to 80000.
    const Case cases[] {
        { "a FLAC cut in half: its first second, none of the rest as silence",
          [&] { return firstHalfOf ("half.flac", twoSeconds); },
          { {}, 36000, 48000, 2, true } },
        { "a one-second FLAC claiming an hour",
          [&] { return flacClaiming ("claims an hour.flac", oneSecond, 3600ull * 48000ull); },
          { {}, 48000, 48000, 1, true } },
        { "a FLAC claiming two seconds with no audio frame",
          [&] { return flacWithoutFrames ("no frames.flac", twoSeconds); },
          { "That file is too short." } },
        { "a FLAC claiming under half a second that holds two",
          [&] { return flacClaiming ("claims little.flac", twoSeconds, 1000); },
          { {}, 96000, 96000, 2, true } },
        { "an Ogg cut in half: about its first 1.5 s",
          [&] { return firstHalfOf ("half.ogg", threeSeconds); },
          { {}, 48000, 80000, 1, false } },
        { "a plain FLAC",
          [&] { return twoSeconds; },
          { {}, 96000, 96000, 2, true } },
        { "a plain Ogg",
          [&] { return threeSeconds; },
          { {}, 144000, 144000, 1, false } },
    };
    for (const auto& c : cases)
        check (c);
}
